// kavo::LocalDataService: a new file, the embedded scripts and their parsing, an
// existing file at the current version, closing and reopening, the statement catalogue, and the
// mended faults: a database that cannot be opened or prepared leaves the service unusable without
// leaving startup, and adding a library whose path is stored already keeps the first row.
#include "library/LocalDataServiceTestSupport.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace kavo::test
{

using namespace db;
using LocalDataServiceTest = KavoTest;

namespace
{
// Builds the exact log expected when startup creates a database: three lines for opening and
// creating, then one "DB" line per schema statement, in script order. The 18 schema statements
// plus the "--! 4" header make up the 19 non-empty script lines checked later. Any change to the
// schema resource must be mirrored here.
std::vector<std::string> newFileLines (const juce::File& file)
{
    std::vector<std::string> lines {
        "LocalDataService:: Opened DB at : " + pathOf (file),
        "LocalDataService:: DB doesn't exist, creating new",
        "LocalDataService:: Creating New Database.",
    };
    const std::vector<std::string> schema {
        "LocalDataService:: DB PRAGMA journal_mode=WAL",
        "LocalDataService:: DB PRAGMA temp_store=MEMORY",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS appmeta ( `name` TEXT NOT NULL UNIQUE, `value` TEXT NOT NULL)",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS file_tags (`id` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, `file_id` INTEGER NOT NULL, `tag_id` INTEGER, `file_path` TEXT NOT NULL, `file_name` TEXT NOT NULL, `source_id` INTEGER, `length` INTEGER, `loop` INTEGER )",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS files ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `hash` TEXT NOT NULL, `path` TEXT NOT NULL, `status` INTEGER, `timestamp` INTEGER, `source_id` INTEGER, `name` TEXT, `length` INTEGER, `loop` INTEGER)",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS filesources ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `name` TEXT, `path` TEXT UNIQUE, `status` INTEGER, `file_count` INTEGER, `tagged_count` INTEGER, `analysed_count` INTEGER)",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS tags ( `id` INTEGER NOT NULL UNIQUE, `name` TEXT NOT NULL UNIQUE, `parent_id` INTEGER, `use_count` INTEGER, PRIMARY KEY(`id`) )",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS tag_names ( `tag_id` INTEGER NOT NULL, `name` TEXT NOT NULL)",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS favourites ( `file_id` INTEGER NOT NULL UNIQUE)",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS file_info (`id` INTEGER, `property` TEXT, `value` TEXT, UNIQUE(id, property))",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS folders (`path` TEXT NOT NULL UNIQUE PRIMARY KEY, `source_id` INTEGER, `last_modified` TEXT)",
        "LocalDataService:: DB CREATE TABLE IF NOT EXISTS sample_meta (`id` INTEGER NOT NULL PRIMARY KEY, `tempo` REAL, `key` TEXT, `length` INTEGER, `loop` INTEGER)",
        "LocalDataService:: DB CREATE INDEX IF NOT EXISTS `files_name` ON `files` ( `name` COLLATE NOCASE)",
        "LocalDataService:: DB CREATE INDEX IF NOT EXISTS `file_tags_file_id` ON `file_tags` ( `file_id` )",
        "LocalDataService:: DB CREATE INDEX IF NOT EXISTS `file_tags-tag_id-file_name` ON `file_tags` ( `tag_id`, `file_name` COLLATE NOCASE)",
        "LocalDataService:: DB CREATE INDEX IF NOT EXISTS `file_tags-tag_id` ON `file_tags` ( `tag_id` )",
        "LocalDataService:: DB CREATE INDEX IF NOT EXISTS `file_tags-file_name` ON `file_tags` (`file_name` COLLATE NOCASE)",
        "LocalDataService:: DB CREATE INDEX IF NOT EXISTS `files-source_id` ON `files` ( `source_id` )",
    };
    lines.insert (lines.end(), schema.begin(), schema.end());
    return lines;
}

juce::File sourceResource (const juce::String& name)
{
    // Goes two directories above the fixtures folder and then into src/resources. The caller skips
    // the comparison when the file is not there, so the test still runs without the source tree.
    return juce::File (KAVO_TEST_FIXTURES_DIR).getParentDirectory().getParentDirectory().getChildFile ("src/resources/" + name);
}
} // namespace

//==================================================================================================
TEST_F (LocalDataServiceTest, NewFileGetsTheSchemaVersionFourAndEveryStatement)
{
    const auto file = dataFile();
    ASSERT_FALSE (file.exists());

    LocalDataService service;
    // Before startup there is no connection, no prepared statement and no version, so isUsable
    // must report false.
    EXPECT_EQ (service.dbVersion, 0);
    EXPECT_FALSE (service.isUsable());
    EXPECT_TRUE (noStatements (service));

    LogCapture capture;
    // The file is absent, so this takes the new-file road.
    service.startup (file.getFullPathName());

    EXPECT_EQ (toVector (serviceLines (capture)), newFileLines (file));
    ASSERT_TRUE (service.isUsable());
    ASSERT_NE (service.database, nullptr);
    EXPECT_TRUE (file.existsAsFile());

    // Only the version row, no META child, dbVersion untouched by the new-file road.
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
    EXPECT_EQ (service.appMetaData.getType().toString(), "AppMetaData");
    EXPECT_EQ (service.appMetaData.getNumChildren(), 0);
    // Creating a new file stores version 4 in appmeta but leaves the in-memory dbVersion at 0.
    // That field is only filled from rows that are read back.
    EXPECT_EQ (service.dbVersion, 0);

    EXPECT_EQ (text (file, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ (indexes (file), newFileIndexes());
    EXPECT_EQ (tables (file), (std::set<std::string> { "appmeta", "file_tags", "files", "filesources", "tags", "tag_names",
                                                       "favourites", "file_info", "folders", "sample_meta", "sqlite_sequence" }));

    // The connection: read-write, busy time-out 250 ms (a second writer waits, then gets SQLITE_BUSY
    // while the other still holds the lock).
    EXPECT_EQ (sqlite3_db_readonly (service.database->getHandle(), "main"), 0);
    {
        // BEGIN IMMEDIATE makes this second connection hold the write lock until the ROLLBACK
        // below. The service's insert must therefore wait out its busy time-out and then throw.
        SQLite::Database other (pathOf (file), SQLite::OPEN_READWRITE);
        other.exec ("BEGIN IMMEDIATE");
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_THROW (service.database->exec ("INSERT INTO favourites VALUES (1)"), SQLite::Exception);
        const auto waited = juce::Time::getMillisecondCounterHiRes() - start;
        // The 200 ms bound sits below the 250 ms time-out, leaving slack for timer resolution
        // while still proving the insert waited rather than failing at once.
        EXPECT_GE (waited, 200.0);
        // Masking with 0xff turns an extended result code into its primary code, so any
        // SQLITE_BUSY variant matches.
        EXPECT_EQ (sqlite3_errcode (service.database->getHandle()) & 0xff, SQLITE_BUSY);
        other.exec ("ROLLBACK");
    }

    // Every statement prepared, with its exact SQL, in catalogue order.
    const auto& catalogue = LocalDataService::statementCatalogue();
    const auto& expected = expectedCatalogue();
    // Both lists are counted, so a statement added to only one of them fails here rather than as a
    // misaligned comparison in the loop.
    ASSERT_EQ (catalogue.size(), 65u);
    ASSERT_EQ (expected.size(), 65u);

    for (size_t i = 0; i < catalogue.size(); ++i)
    {
        SCOPED_TRACE (expected[i].first);
        EXPECT_EQ (catalogue[i].name, expected[i].first);
        EXPECT_EQ (catalogue[i].sql, expected[i].second);
        // Each catalogue entry carries a pointer to the member that holds its statement. This
        // dereferences that pointer on the live service, checking that startup prepared every
        // entry with exactly the catalogued SQL.
        const auto& statement = service.*catalogue[i].member;
        ASSERT_NE (statement, nullptr);
        EXPECT_EQ (statement->getQuery(), expected[i].second);
    }

    // Members named as the catalogue names them.
    EXPECT_EQ (service.selectFilesSequenceQuery->getQuery(), "SELECT seq FROM sqlite_sequence WHERE name=\"files\"");
    // The member is named "replace", but its SQL is a plain INSERT. A later test relies on that: a
    // duplicate path fails instead of replacing the row.
    EXPECT_EQ (service.replaceFileSourceQuery->getQuery(), "INSERT INTO filesources VALUES (NULL, ?, ?, ?, ?, ?, ?)");
    EXPECT_EQ (service.deleteSampleMetaBySourceQuery->getQuery(), "DELETE FROM sample_meta WHERE id IN (SELECT id FROM files WHERE source_id = ?)");
    EXPECT_EQ (service.countFilesByNameQuery->getQuery(), "SELECT COUNT(id) FROM files WHERE name LIKE '%' || ? || '%'");
    EXPECT_EQ (service.metaType.toString(), "META");
}

TEST_F (LocalDataServiceTest, EmbeddedScriptsAreByteForByteThePartsText)
{
    const auto schema = LocalDataService::getSchemaScript();
    const auto migrations = LocalDataService::getMigrationScript();

    // The byte counts pin the embedded scripts exactly, so any edit to either resource must update
    // these numbers and the line indexes below.
    EXPECT_EQ (schema.getNumBytesAsUTF8(), 1998u);
    EXPECT_EQ (migrations.getNumBytesAsUTF8(), 1423u);

    const auto schemaLines = LocalDataService::splitScriptLines (schema);
    // 21 lines come from 19 non-empty lines plus the blank line at 13 and the empty string after
    // the final newline at 20.
    EXPECT_EQ (schemaLines.size(), 21);
    EXPECT_EQ (schemaLines[0], "--! 4");
    EXPECT_EQ (schemaLines[13], "");
    EXPECT_EQ (schemaLines[20], "");
    int notEmpty = 0;
    for (const auto& line : schemaLines)
        notEmpty += line.isNotEmpty() ? 1 : 0;
    EXPECT_EQ (notEmpty, 19);
    EXPECT_EQ (schemaLines[3], "CREATE TABLE IF NOT EXISTS appmeta ( `name` TEXT NOT NULL UNIQUE, `value` TEXT NOT NULL)");

    const auto migrationLines = LocalDataService::splitScriptLines (migrations);
    EXPECT_EQ (migrationLines.size(), 35);
    EXPECT_EQ (migrationLines[0], "--! 0");
    EXPECT_EQ (migrationLines[28], "update file_tags set file_path = (SELECT path from files where id=file_tags.file_id);");
    EXPECT_EQ (migrationLines[33], "UPDATE sample_meta SET length = -1 WHERE length > -1");

    // The embedded data is the resource file itself.
    for (const auto& [name, script] : { std::pair<juce::String, juce::String> { "kavo_schema.sql", schema },
                                        std::pair<juce::String, juce::String> { "kavo_migrations.sql", migrations } })
    {
        const auto file = sourceResource (name);
        // When the resources are not found, only the byte-count and line checks above vouch for
        // the embedded text.
        if (! file.existsAsFile())
            continue; // the sources are not beside this build

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString(), script) << name;
    }

    // Sections 1 (1 statement), 2 (15), 3 (1) and 4 (3); section 0 holds only comments.
    LocalDataService service;
    // Only sections that end up with statements are stored, so the comment-only section 0 is
    // absent. That is why four sections remain although five headers exist.
    const auto parsed = service.parseMigrations (migrations);
    EXPECT_EQ (parsed.targetVersion, 4);
    ASSERT_EQ (parsed.sections.size(), 4u);
    EXPECT_EQ (parsed.sections.at (1).size(), 1u);
    EXPECT_EQ (parsed.sections.at (2).size(), 15u);
    EXPECT_EQ (parsed.sections.at (3).size(), 1u);
    EXPECT_EQ (parsed.sections.at (4).size(), 3u);
    EXPECT_EQ (parsed.sections.at (2).front(), "DROP INDEX IF EXISTS `file_paths`");
    EXPECT_EQ (parsed.sections.at (2).back(), "PRAGMA temp_store=MEMORY");
}

TEST_F (LocalDataServiceTest, LinesAndHeadersFollowTheSplitterAndAtoi)
{
    // The split keeps the empty string after a trailing newline, and an empty input still yields
    // one empty line.
    EXPECT_EQ (LocalDataService::splitScriptLines ("a\n\nb\n"), juce::StringArray ({ "a", "", "b", "" }));
    EXPECT_EQ (LocalDataService::splitScriptLines (""), juce::StringArray ({ "" }));
    // Only "\n" splits, so a CRLF line keeps its "\r". The migration parser trims it later.
    EXPECT_EQ (LocalDataService::splitScriptLines ("x\r\ny"), juce::StringArray ({ "x\r", "y" }));

    EXPECT_TRUE (LocalDataService::isVersionHeader ("--! 4"));
    EXPECT_TRUE (LocalDataService::isVersionHeader ("--!4"));
    // The header test needs "--!" directly at the start; a space between the dashes and the mark
    // fails it.
    EXPECT_FALSE (LocalDataService::isVersionHeader ("-- ! 4"));

    EXPECT_EQ (LocalDataService::headerVersion ("--! 4"), 4);
    // The number is read with atoi from the fifth character on. For "--!4" that leaves an empty
    // string and 0, and for "--!12" it leaves "2".
    EXPECT_EQ (LocalDataService::headerVersion ("--!4"), 0);   // the fourth character is the digit
    EXPECT_EQ (LocalDataService::headerVersion ("--!12"), 2);
    // atoi skips leading spaces and accepts a sign, so "  +17 new" gives 17 and " -3" gives -3. A
    // leading letter stops it at 0.
    EXPECT_EQ (LocalDataService::headerVersion ("--! -3"), -3);
    EXPECT_EQ (LocalDataService::headerVersion ("--!   +17 new"), 17);
    EXPECT_EQ (LocalDataService::headerVersion ("--! v5"), 0);
    EXPECT_EQ (LocalDataService::headerVersion ("--!"), 0);

    // Like C atoi: leading whitespace is skipped, parsing stops at the first non-digit, and text
    // with no digits gives 0.
    EXPECT_EQ (LocalDataService::atoiOf (" 2 junk"), 2);
    EXPECT_EQ (LocalDataService::atoiOf ("\t-1"), -1);
    EXPECT_EQ (LocalDataService::atoiOf ("04"), 4);
    EXPECT_EQ (LocalDataService::atoiOf ("four"), 0);
    EXPECT_EQ (LocalDataService::atoiOf (""), 0);
}

TEST_F (LocalDataServiceTest, MigrationParserLogsAndKeepsTheFirstSectionOfAVersion)
{
    LocalDataService service;
    LogCapture capture;
    // The ten lines are the nine terminated ones plus the empty string after the last newline.
    // "A1\r" and "   C2  " are trimmed, while the blank line and the "--" comment line produce no
    // statement.
    const auto parsed = service.parseMigrations ("--! 1\nA1\r\n  \n--! 1\nB1\n--! 2\n-- a comment\n   C2  \n--! 3\n");

    EXPECT_EQ (toVector (serviceLines (capture)), (std::vector<std::string> {
        "LocalDataService:: Migrations has 10 lines",
        "LocalDataService:: Migration version header 1",
        "LocalDataService:: Adding statement : A1",
        "LocalDataService:: Storing migration statements 1",
        "LocalDataService:: Migration version header 1",
        "LocalDataService:: Adding statement : B1",
        "LocalDataService:: Storing migration statements 1",
        "LocalDataService:: Migration version header 2",
        "LocalDataService:: Adding statement : C2",
        "LocalDataService:: Storing migration statements 2",
        "LocalDataService:: Migration version header 3",
    }));

    // The target is the last header seen (3), even though that header has no statements and
    // therefore no stored section.
    EXPECT_EQ (parsed.targetVersion, 3);
    ASSERT_EQ (parsed.sections.size(), 2u);
    // The second "--! 1" section is parsed and logged as stored, but the first section for version
    // 1 stays and B1 is dropped.
    EXPECT_EQ (parsed.sections.at (1), std::vector<juce::String> { "A1" });
    EXPECT_EQ (parsed.sections.at (2), std::vector<juce::String> { "C2" });
}

TEST_F (LocalDataServiceTest, ExistingFileAtVersionFourIsReadNotMigratedAndNotWritten)
{
    const auto file = dataFile();
    {
        LocalDataService service;
        // The first startup creates the file at version 4 and is closed at the end of this scope,
        // releasing the file.
        service.startup (file.getFullPathName());
        ASSERT_TRUE (service.isUsable());
    }

    // The version is rewritten as "04". atoi reads it as 4, equal to the target, so no migration
    // should run. The exact text surviving also proves startup did not rewrite the row. The extra
    // "tags" row shows that every appmeta row becomes a property.
    exec (file, "UPDATE appmeta SET value = '04' WHERE name = 'dbversion'; INSERT INTO appmeta VALUES ('tags', '0')");

    // Counts the commits of every other connection.
    SQLite::Database monitor (pathOf (file), SQLite::OPEN_READONLY);
    const auto commitsBefore = monitor.execAndGet ("PRAGMA data_version").getInt64();

    LocalDataService service;
    LogCapture capture;
    service.startup (file.getFullPathName());
    ASSERT_TRUE (service.isUsable());
    EXPECT_EQ (monitor.execAndGet ("PRAGMA data_version").getInt64(), commitsBefore);

    const auto lines = serviceLines (capture);
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[0], "LocalDataService:: Opened DB at : " + file.getFullPathName());
    EXPECT_EQ (lines[1], "LocalDataService:: DB already exists, checking version");
    EXPECT_EQ (lines[2], "LocalDataService:: Migrations has 35 lines");
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: DB is behind").size(), 0);
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: Applying migration").size(), 0);
    // Twenty statements are logged while the migration script is parsed (1 + 15 + 1 + 3), even
    // though none of them is applied.
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: Adding statement : ").size(), 20);
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("exception"));

    EXPECT_EQ (service.dbVersion, 4);
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "04" }, { "tags", "0" } }));

    // On the existing-file road the appmeta rows are loaded into one META child with one property
    // per row.
    ASSERT_EQ (service.appMetaData.getNumChildren(), 1);
    const auto meta = service.appMetaData.getChild (0);
    EXPECT_EQ (meta.getType(), service.metaType);
    EXPECT_EQ (meta.getNumProperties(), 2);
    EXPECT_EQ (meta.getProperty ("dbversion").toString(), "04");
    EXPECT_EQ (meta.getProperty ("tags").toString(), "0");
}

TEST_F (LocalDataServiceTest, AppMetaThatCannotBeReadGetsTheDefaultRowsAndKeepsAVersionReadBefore)
{
    // appmeta as a view whose second row fails while it is stepped; writes land in a table.
    const auto file = dataFile();
    {
        LocalDataService service;
        service.startup (file.getFullPathName());
    }
    // abs() of the smallest 64-bit integer raises SQLite's "integer overflow" error, so stepping
    // the view fails on its second row after the dbversion row has been read. The INSTEAD OF
    // trigger sends inserts into appmeta_rows, where the test can count them.
    exec (file, R"SQL(
        DROP TABLE appmeta;
        CREATE TABLE appmeta_rows (name TEXT, value TEXT);
        CREATE VIEW appmeta AS SELECT 'dbversion' AS name, '4' AS value
                               UNION ALL SELECT 'broken', abs(-9223372036854775807 - 1);
        CREATE TRIGGER appmeta_insert INSTEAD OF INSERT ON appmeta
            BEGIN INSERT INTO appmeta_rows VALUES (NEW.name, NEW.value); END;
    )SQL");

    LocalDataService service;
    LogCapture capture;
    service.startup (file.getFullPathName());

    EXPECT_TRUE (service.isUsable());
    // The version 4 taken from the first row survives the failure on the second row, so no
    // migration is started.
    EXPECT_EQ (service.dbVersion, 4);
    EXPECT_EQ (service.appMetaData.getNumChildren(), 0);
    EXPECT_EQ (capture.count ("LocalDataService:: Couldn't create app meta integer overflow"), 1);
    EXPECT_EQ (capture.count ("LocalDataService:: Creating app meta"), 1);
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: DB is behind").size(), 0);

    // The version read before the failure is current: it is not written again.
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM appmeta_rows WHERE name = 'tags' AND value = '0'"), 1);
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM appmeta_rows WHERE name = 'dbversion'"), 0);
    const auto lastUpdated = std::stoll (text (file, "SELECT value FROM appmeta_rows WHERE name = 'lastUpdated'"));
    // lastUpdated holds milliseconds since the epoch; a one-minute window tolerates a slow run.
    EXPECT_NEAR ((double) lastUpdated, (double) juce::Time::currentTimeMillis(), 60000.0);
}

//==================================================================================================
TEST_F (LocalDataServiceTest, CloseThenStartupAfterDeletingTheFileCreatesANewOne)
{
    const auto file = dataFile();
    LocalDataService service;
    service.startup (file.getFullPathName());
    ASSERT_TRUE (service.isUsable());

    {
        // The prepared statements are shared, so each use happens while holding the lock this
        // returns. It is reset first so that earlier use cannot leave it mid-step.
        auto lock = service.lockStatements();
        auto& insert = *service.replaceFileSourceQuery;
        insert.reset();
        // The six placeholders are, in table order: name, path, status, file_count, tagged_count
        // and analysed_count.
        insert.bind (1, "Drums");
        insert.bind (2, "/samples/Drums");
        insert.bind (3, 1);
        insert.bind (4, 0);
        insert.bind (5, 0);
        insert.bind (6, 0);
        insert.exec();
    }

    // A second start-up on the open service replaces the connection: the existing-file road.
    service.startup (file.getFullPathName());
    ASSERT_TRUE (service.isUsable());
    EXPECT_EQ (service.appMetaData.getNumChildren(), 1);
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM filesources"), 1);

    service.close();
    EXPECT_FALSE (service.isUsable());
    EXPECT_EQ (service.database, nullptr);
    // close drops the connection and every prepared statement, which returns the service to its
    // pre-startup state.
    EXPECT_TRUE (noStatements (service));

    // Closed: nothing of SQLite holds the file any more, so it and its journal files can go.
    ASSERT_TRUE (file.deleteFile());
    // The WAL and shared-memory files may or may not be present after close, so their deletion is
    // not asserted.
    file.getSiblingFile ("kavo.db3-wal").deleteFile();
    file.getSiblingFile ("kavo.db3-shm").deleteFile();
    ASSERT_FALSE (file.exists());

    LogCapture capture;
    service.startup (file.getFullPathName());
    ASSERT_TRUE (service.isUsable());
    EXPECT_EQ (toVector (serviceLines (capture)), newFileLines (file));
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM filesources"), 0);
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
    // The new-file road neither clears nor fills appMetaData, so the child loaded by the earlier
    // existing-file start is still there.
    EXPECT_EQ (service.appMetaData.getNumChildren(), 1); // earlier META children stay
    EXPECT_EQ (service.replaceFileSourceQuery->getQuery(), "INSERT INTO filesources VALUES (NULL, ?, ?, ?, ?, ?, ?)");
}

TEST_F (LocalDataServiceTest, AddingALibraryWhosePathIsStoredFailsAndKeepsTheFirstRow)
{
    const auto file = dataFile();
    LocalDataService service;
    service.startup (file.getFullPathName());
    ASSERT_TRUE (service.isUsable());

    const auto add = [&service] (const std::string& name) -> juce::int64
    {
        auto lock = service.lockStatements();
        auto& insert = *service.replaceFileSourceQuery;
        insert.reset();
        insert.bind (1, name);
        insert.bind (2, "/samples/Drums");
        insert.bind (3, 1);
        insert.bind (4, 12);
        insert.bind (5, 12);
        insert.bind (6, 0);
        insert.exec();
        // The last rowid comes from the shared connection, so it is read while the statement lock
        // is still held.
        return service.database->getLastInsertRowid();
    };

    const auto firstId = add ("Drums");
    EXPECT_EQ (firstId, 1);

    // Some files of the library, so that a new id would orphan them.
    service.database->exec ("INSERT INTO files VALUES (NULL, '', '.', 1, 0, 1, 'Kick.wav', -1, 0)");

    try
    {
        add ("Drums again");
        FAIL() << "a second insert of the same path must fail";
    }
    catch (const SQLite::Exception& e)
    {
        // filesources.path is UNIQUE, so the plain INSERT fails with the UNIQUE constraint's
        // extended code. SQLite's message names the column.
        EXPECT_EQ (e.getErrorCode(), SQLITE_CONSTRAINT);
        EXPECT_EQ (e.getExtendedErrorCode(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_TRUE (juce::String (e.what()).contains ("filesources.path")) << e.what();
    }

    // The statement is usable again after the failure.
    {
        auto lock = service.lockStatements();
        // After a failed step the statement has to be reset before it can be used again. tryReset
        // returns a code instead of throwing.
        service.replaceFileSourceQuery->tryReset();
    }

    EXPECT_EQ (scalar (file, "SELECT count(*) FROM filesources"), 1);
    EXPECT_EQ (scalar (file, "SELECT id FROM filesources WHERE path = '/samples/Drums'"), firstId);
    EXPECT_EQ (text (file, "SELECT name FROM filesources WHERE id = 1"), "Drums");
    // With one library left, the subquery yields its id, and the file added earlier still belongs
    // to it.
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM files WHERE source_id = (SELECT id FROM filesources)"), 1);

    auto lock = service.lockStatements();
    auto& select = *service.selectAllFileSourcesQuery;
    select.reset();
    ASSERT_TRUE (select.executeStep());
    EXPECT_EQ (select.getColumn (0).getInt(), 1);
    // Exactly one library row exists: the first step returns id 1 and the second finds no more
    // rows.
    EXPECT_FALSE (select.executeStep());
}

//==================================================================================================
// A database that cannot be opened or prepared: startup returns, logs one line, and every later
// call fails quietly.

namespace
{
// Shared checks for a start that must fail. startup must not throw and must log exactly the
// expected lines. Afterwards there is no connection, no statement and no META child. Later calls
// each log one "skipping" line and return false, lockStatements still hands out an owned lock, and
// close still works.
void expectUnusableAfterStartup (const juce::File& file, const std::vector<std::string>& expectedLines)
{
    LocalDataService service;
    LogCapture capture;

    EXPECT_NO_THROW (service.startup (file.getFullPathName()));
    EXPECT_EQ (toVector (serviceLines (capture)), expectedLines);

    EXPECT_FALSE (service.isUsable());
    EXPECT_EQ (service.database, nullptr);
    EXPECT_TRUE (noStatements (service));
    EXPECT_EQ (service.appMetaData.getNumChildren(), 0);

    LogCapture later;
    EXPECT_FALSE (service.createAnalysisQueries());
    EXPECT_FALSE (service.writeDbVersion (4));
    EXPECT_EQ (toVector (serviceLines (later)), (std::vector<std::string> {
        "LocalDataService:: Database not usable, skipping createAnalysisQueries",
        "LocalDataService:: Database not usable, skipping writeDbVersion",
    }));

    { auto lock = service.lockStatements(); EXPECT_TRUE (lock.owns_lock()); }
    service.close();
    EXPECT_FALSE (service.isUsable());
}
} // namespace

TEST_F (LocalDataServiceTest, AFileWithoutTablesIsTakenAsANewDatabase)
{
    // An empty file, or one that a start which failed while creating the schema left behind.
    for (const bool withWal : { false, true })
    {
        // A zero-byte file, or one that only has the WAL setting, has no tables. It must be
        // treated like a missing file and get the full schema and version row.
        SCOPED_TRACE (withWal ? "WAL journal, no tables" : "empty file");
        const auto file = dataFile();
        ASSERT_TRUE (file.create().wasOk());

        if (withWal)
            SQLite::Database (pathOf (file), SQLite::OPEN_READWRITE).exec ("PRAGMA journal_mode=WAL");

        LocalDataService service;
        LogCapture capture;
        service.startup (file.getFullPathName());

        EXPECT_TRUE (service.isUsable());
        EXPECT_EQ (toVector (serviceLines (capture)), newFileLines (file));
        EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
        EXPECT_EQ (text (file, "PRAGMA journal_mode"), "wal");

        service.close();

        // Removes the database and its two companion files so the next pass starts from a freshly
        // created empty file.
        for (const auto* suffix : { "", "-wal", "-shm" })
            file.getSiblingFile (file.getFileName() + suffix).deleteFile();
    }
}

TEST_F (LocalDataServiceTest, FileOfRandomBytesLeavesTheServiceUnusable)
{
    const auto file = dataFile();
    juce::MemoryBlock bytes;
    // A fixed seed makes the 8192 letters and digits the same on every run, and they never form an
    // SQLite header.
    juce::Random random (3);
    for (int i = 0; i < 8192; ++i)
        bytes.append (&"abcdefghijklmnopqrstuvwxyz0123456789"[random.nextInt (36)], 1);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // Opening succeeds because SQLite reads the header lazily. The first statement prepared,
    // replaceAppMetaQuery, is what reports that the file is not a database.
    expectUnusableAfterStartup (file, {
        "LocalDataService:: Opened DB at : " + pathOf (file),
        "LocalDataService:: Prepare statements exception: replaceAppMetaQuery : file is not a database",
    });

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    // The failed start did not change a single byte of the file.
    EXPECT_EQ (after, bytes);
}

TEST_F (LocalDataServiceTest, DirectoryInPlaceOfTheFileLeavesTheServiceUnusable)
{
    const auto file = dataFile();
    ASSERT_TRUE (file.createDirectory().wasOk());

    // Here opening itself fails, so the log has only the exception line and no "Opened DB" line.
    expectUnusableAfterStartup (file, { "LocalDataService:: DB exception: unable to open database file" });
    EXPECT_TRUE (file.isDirectory());
}

TEST_F (LocalDataServiceTest, EmptyPathLeavesTheServiceUnusable)
{
    LocalDataService service;
    LogCapture capture;
    // An empty path is refused before any open is attempted.
    service.startup ({});
    EXPECT_EQ (toVector (serviceLines (capture)), std::vector<std::string> { "LocalDataService:: DB exception: no database path" });
    EXPECT_FALSE (service.isUsable());
}

namespace
{
/** While alive, file-system permission checks of this thread are made as "nobody": root's
    file-system capabilities are dropped for the thread (setfsuid), so that a read-only folder
    refuses root too. Does nothing when not root. */
class ScopedUnprivilegedFileAccess
{
public:
    // Only root is switched, since for other users the folder's permissions already apply.
    // setfsgid and setfsuid affect only the calling thread, so other threads keep their access.
    ScopedUnprivilegedFileAccess()
    {
        if (::geteuid() != 0)
            return;

        ::setfsgid (65534);
        ::setfsuid (65534);
        active = true;
    }

    // Restores root in the reverse order. This also runs when the test skips or fails inside the
    // scope.
    ~ScopedUnprivilegedFileAccess()
    {
        if (active)
        {
            ::setfsuid (0);
            ::setfsgid (0);
        }
    }

private:
    bool active = false;
};

/** Keeps the shared logger (and so its file) alive and lets anyone write that file, so that the
    unprivileged thread can still log. */
struct LogWritableByAnyone
{
    // 0666 lets the logger's file be written while the thread checks file access as another user,
    // so the log lines the tests compare are still recorded.
    LogWritableByAnyone() { ::chmod (logger->getLogFile().getFullPathName().toRawUTF8(), 0666); }
    juce::SharedResourcePointer<KavoLogger> logger;
};

/** True when this thread, as it is now, may not open the file for writing. */
bool writeIsRefused (const juce::File& file)
{
    // Any descriptor that opens is closed at once; only whether the open succeeded matters.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
    if (fd >= 0)
        ::close (fd);
    return fd < 0;
}
/** Whether this process can still create a file in the folder (root ignores permissions). */
bool canCreateFileIn (const juce::File& folder)
{
    const auto probe = folder.getChildFile ("probe");

    // A probe that can be created means folder permissions do not hold back this thread. The probe
    // is deleted again so the folder stays as it was.
    if (! probe.create().wasOk())
        return false;

    probe.deleteFile();
    return true;
}

} // namespace

TEST_F (LocalDataServiceTest, ReadOnlyFolderLeavesTheServiceUnusable)
{
    const auto folder = AppDataFolder::getAppDataFolder();
    const auto file = folder.getChildFile ("kavo.db3");
    LogWritableByAnyone log;
    // The folder is made read-only before the switch so that root can still change its mode.
    ASSERT_TRUE (folder.setReadOnly (true));

    {
        ScopedUnprivilegedFileAccess unprivileged;

        if (canCreateFileIn (folder))
        {
            // The folder is made writable again before skipping, so teardown can clean it up.
            folder.setReadOnly (false);
            GTEST_SKIP() << "file permissions are not enforced for this process";
        }

        // The database file cannot be created in the folder, so opening fails outright.
        expectUnusableAfterStartup (file, { "LocalDataService:: DB exception: unable to open database file" });
    }

    // Checked after the scope ends, once root's file access is restored, so the folder can be
    // read.
    EXPECT_FALSE (file.exists());
    ASSERT_TRUE (folder.setReadOnly (false));
}

TEST_F (LocalDataServiceTest, ReadOnlyFolderWithAnExistingFileLeavesTheServiceUnusable)
{
    const auto folder = AppDataFolder::getAppDataFolder();
    const auto file = folder.getChildFile ("kavo.db3");
    {
        LocalDataService service;
        // This start creates the file in WAL mode. Closing it at the end of the scope leaves no
        // WAL file beside it, as the next assertion requires.
        service.startup (file.getFullPathName());
        ASSERT_TRUE (service.isUsable());
    }
    ASSERT_FALSE (file.getSiblingFile ("kavo.db3-wal").exists());
    const auto before = appMeta (file);

    LogWritableByAnyone log;
    ::chmod (file.getFullPathName().toRawUTF8(), 0666); // the file itself may be written
    ASSERT_TRUE (folder.setReadOnly (true));

    {
        ScopedUnprivilegedFileAccess unprivileged;

        if (canCreateFileIn (folder))
        {
            folder.setReadOnly (false);
            GTEST_SKIP() << "file permissions are not enforced for this process";
        }

        // The WAL journal's files cannot be made beside the database: SQLite could still read
        // it, but nothing could be written.
        expectUnusableAfterStartup (file, { "LocalDataService:: DB exception: attempt to write a readonly database" });
    }

    ASSERT_TRUE (folder.setReadOnly (false));
    // The refused start left the stored metadata as it was.
    EXPECT_EQ (appMeta (file), before);
}

TEST_F (LocalDataServiceTest, ReadOnlyFileLeavesTheServiceUnusable)
{
    const auto file = dataFile();
    {
        LocalDataService service;
        service.startup (file.getFullPathName());
        ASSERT_TRUE (service.isUsable());
    }

    LogWritableByAnyone log;
    ASSERT_TRUE (file.setReadOnly (true));

    {
        ScopedUnprivilegedFileAccess unprivileged;

        // Root can still open a read-only file unless its file-system identity was switched, so a
        // successful write probe means the test cannot prove anything.
        if (! writeIsRefused (file))
        {
            file.setReadOnly (false);
            GTEST_SKIP() << "file permissions are not enforced for this process";
        }

        // SQLite would fall back to a read-only connection; a read-write service refuses it.
        expectUnusableAfterStartup (file, { "LocalDataService:: DB exception: attempt to write a readonly database" });
    }

    ASSERT_TRUE (file.setReadOnly (false));
}

TEST_F (LocalDataServiceTest, AnotherWriterHoldingTheFileDoesNotMakeTheServiceUnusable)
{
    const auto file = dataFile();
    {
        LocalDataService service;
        service.startup (file.getFullPathName());
    }

    // Another connection (another instance or process) is in the middle of a write.
    SQLite::Database other (pathOf (file), SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock. In WAL mode readers are not blocked, so the service
    // can still read everything.
    other.exec ("BEGIN IMMEDIATE");

    LocalDataService service;
    LogCapture capture;
    service.startup (file.getFullPathName());

    // A current file needs no write: nothing waited for the lock, everything is there.
    EXPECT_TRUE (service.isUsable());
    // The version is read and found current, so startup neither migrates nor waits for the lock.
    EXPECT_EQ (service.dbVersion, 4);
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: Create migration data exception: ").size(), 0);
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: DB exception").size(), 0);

    other.exec ("ROLLBACK");
    // With the other writer rolled back, the same service can write again.
    EXPECT_TRUE (service.writeDbVersion (4));
}

namespace
{
/** Another connection takes the file for itself (a rollback-journal file, locked exclusively)
    just as a start-up reads the stored version, and keeps it until that connection runs another
    statement. Installed on the connections opened while it lives. */
class VersionReadKeptBusy
{
public:
    // `other` is opened in the initialiser list, before the hook is registered, so it is not
    // traced itself. Its own BEGIN and ROLLBACK therefore never re-enter onStatement. The static
    // `current` pointer exists because the trace callback gets no context.
    explicit VersionReadKeptBusy (const juce::File& file)
        : other (pathOf (file), SQLite::OPEN_READWRITE)
    {
        current = this;
        // sqlite3_auto_extension runs onOpen for every connection opened in the process from now
        // on, including the service's.
        sqlite3_auto_extension (reinterpret_cast<void (*)()> (&onOpen));
    }

    ~VersionReadKeptBusy()
    {
        // Cancelling only stops new connections being hooked. Connections already traced keep
        // calling onStatement, which returns early once `current` is null.
        sqlite3_cancel_auto_extension (reinterpret_cast<void (*)()> (&onOpen));
        current = nullptr;
        release();
    }

    bool tookTheFile() const { return took; }

private:
    // Installs a trace on each new connection that reports each statement as it starts running.
    static int onOpen (sqlite3* connection, const char**, const sqlite3_api_routines*)
    {
        sqlite3_trace_v2 (connection, SQLITE_TRACE_STMT, &onStatement, nullptr);
        return SQLITE_OK;
    }

    // Runs before the statement takes any lock.
    static int onStatement (unsigned, void*, void* statement, void*)
    {
        auto* self = current;

        if (self == nullptr)
            return 0;

        // The match is on the exact SQL of the version read, so every other statement counts as
        // "another statement".
        const bool versionRead = juce::String (sqlite3_sql (static_cast<sqlite3_stmt*> (statement))) == "SELECT * FROM appmeta";

        if (versionRead && ! self->took)
            self->took = self->holding = self->other.tryExec ("BEGIN EXCLUSIVE") == SQLITE_OK;
        else if (! versionRead)
            self->release();

        return 0;
    }

    void release()
    {
        // std::exchange clears the flag before the rollback, so the lock is given up at most once,
        // whether from the trace or from the destructor.
        if (std::exchange (holding, false))
            other.tryExec ("ROLLBACK");
    }

    static inline VersionReadKeptBusy* current = nullptr;
    SQLite::Database other;
    bool took = false, holding = false;
};
} // namespace

TEST_F (LocalDataServiceTest, AVersionReadThatStaysBusyLeavesTheLibraryAsItIs)
{
    // A library at the current version, measured, in a rollback-journal file: a connection
    // writing there keeps every reader out.
    const auto file = dataFile();
    makeOldDatabase (file, { { { "dbversion", "4" } }, true });
    // The measured lengths are recorded so the test can see whether any migration reset them;
    // there must be at least one.
    const auto lengths = measuredLengths (file);
    ASSERT_GT (lengths, 0);

    LocalDataService service;
    LogCapture capture;
    {
        VersionReadKeptBusy busy (file);
        service.startup (file.getFullPathName());
        // This asserts the exclusive lock really was taken during the version read; otherwise the
        // test would prove nothing.
        ASSERT_TRUE (busy.tookTheFile());
    }

    // The version stayed unknown: the library is said busy and nothing stored changed, so no
    // migration runs again over it and resets its lengths.
    EXPECT_FALSE (service.isUsable());
    EXPECT_EQ (toVector (capture.linesStartingWith ("LocalDataService:: Startup exception: ")),
               std::vector<std::string> { "LocalDataService:: Startup exception: the library database is busy, its version could not be read; it is left as it is" });
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: DB is behind").size(), 0);
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
    EXPECT_EQ (measuredLengths (file), lengths);

    // Once the file is free the next start opens it as it is.
    service.startup (file.getFullPathName());
    EXPECT_TRUE (service.isUsable());
    EXPECT_EQ (measuredLengths (file), lengths);
}

TEST_F (LocalDataServiceTest, AFailedStartupCanBeRetriedOnceTheFileIsFixed)
{
    const auto file = dataFile();
    // Text that is neither empty nor an SQLite file makes the first startup fail.
    ASSERT_TRUE (file.replaceWithText ("not a database, not empty either"));

    LocalDataService service;
    service.startup (file.getFullPathName());
    ASSERT_FALSE (service.isUsable());

    ASSERT_TRUE (file.deleteFile());
    LogCapture capture;
    // The same service object, after the failed start, takes the new-file road once the bad file
    // is gone.
    service.startup (file.getFullPathName());
    EXPECT_TRUE (service.isUsable());
    EXPECT_EQ (toVector (serviceLines (capture)), newFileLines (file));
    EXPECT_TRUE (service.createAnalysisQueries());
    EXPECT_TRUE (service.writeDbVersion (4));
}

TEST_F (LocalDataServiceTest, CreateAnalysisQueriesPreparesTheAnalysisStatementsAgain)
{
    const auto file = dataFile();
    LocalDataService service;
    service.startup (file.getFullPathName());
    ASSERT_TRUE (service.isUsable());

    const auto* before = service.updateFileAnalysisQuery.get();
    LogCapture capture;
    // Success logs nothing, so the capture must stay empty.
    EXPECT_TRUE (service.createAnalysisQueries());
    EXPECT_EQ (serviceLines (capture).size(), 0);
    int prepared = 0;

    for (const auto& info : LocalDataService::statementCatalogue())
    {
        // Only catalogue entries marked for analysis are re-prepared by this call; four of them
        // are expected.
        if (info.preparation != LocalDataService::Preparation::analysis)
            continue;

        ASSERT_NE (service.*info.member, nullptr) << info.name;
        EXPECT_EQ ((service.*info.member)->getQuery(), info.sql);
        ++prepared;
    }

    EXPECT_EQ (prepared, 4);
    (void) before;

    // A failed preparation is logged, returns false and keeps the statements it had.
    service.database->exec ("DROP TABLE sample_meta");
    const auto* kept = service.replaceSampleMetaQuery.get();
    LogCapture failure;
    EXPECT_FALSE (service.createAnalysisQueries());
    EXPECT_EQ (toVector (serviceLines (failure)), std::vector<std::string> {
        "LocalDataService:: Prepare analysis queries exception: replaceSampleMetaQuery : no such table: sample_meta" });
    // On failure the previous statement object is kept rather than cleared, and the service stays
    // usable.
    EXPECT_EQ (service.replaceSampleMetaQuery.get(), kept);
    EXPECT_TRUE (service.isUsable());

    // writeDbVersion writes without changing dbVersion.
    EXPECT_TRUE (service.writeDbVersion (9));
    EXPECT_EQ (appMeta (file).at ("dbversion"), "9");
    EXPECT_EQ (service.dbVersion, 0);
}

} // namespace kavo::test
