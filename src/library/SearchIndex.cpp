#include "library/SearchIndex.h"

#include "library/MatchingFiles.h"
#include "library/WriteAheadLog.h"
#include "library/WriteLockWait.h"

#include "state/KavoLogger.h"

#include <sqlite3.h>

#include <limits>
#include <optional>

namespace kavo
{

namespace
{
constexpr int indexVersion = 9;

// The version before differs only in the triggers below, which an upgrade replaces in place.
constexpr int versionWithOlderTriggers = 8;

struct SchemaObject
{
    const char* type;
    const char* name;
};

// The index by tag comes last: it is made in a step of its own.
const std::vector<SchemaObject>& schemaObjects()
{
    static const std::vector<SchemaObject> objects {
        { "table", "search_files" },
        { "table", "search_state" },
        { "table", "search_names" },
        { "index", "search_files_name" },
        { "index", "search_files_loops" },
        { "index", "search_files_one_shots" },
        { "trigger", "search_file_tags_insert" },
        { "trigger", "search_file_tags_delete" },
        { "trigger", "search_file_tags_update" },
        { "trigger", "search_files_insert" },
        { "trigger", "search_files_delete" },
        { "trigger", "search_files_rename" },
        { "table", "search_tag_rows" },
        { "table", "search_removed_files" },
        { "table", "search_removed_tag_rows" },
        { "trigger", "search_tag_rows_insert" },
        { "trigger", "search_tag_rows_delete" },
        { "trigger", "search_tag_rows_update" },
        { "index", "search_file_tags_tag" },
    };
    return objects;
}

// Triggers go first: dropping a table they write to would leave them broken. Older versions kept
// the tag rows in name order in a table of their own, and an index by tag without the loop flag.
const char* const dropStatements[] {
    "DROP TRIGGER IF EXISTS search_file_tags_insert",
    "DROP TRIGGER IF EXISTS search_file_tags_delete",
    "DROP TRIGGER IF EXISTS search_file_tags_update",
    "DROP TRIGGER IF EXISTS search_files_insert",
    "DROP TRIGGER IF EXISTS search_files_delete",
    "DROP TRIGGER IF EXISTS search_files_rename",
    "DROP TRIGGER IF EXISTS search_tag_files_insert",
    "DROP TRIGGER IF EXISTS search_tag_files_delete",
    "DROP TRIGGER IF EXISTS search_tag_files_update",
    "DROP TRIGGER IF EXISTS search_tag_rows_insert",
    "DROP TRIGGER IF EXISTS search_tag_rows_delete",
    "DROP TRIGGER IF EXISTS search_tag_rows_update",
    "DROP TABLE IF EXISTS search_tag_rows",
    "DROP TABLE IF EXISTS search_removed_files",
    "DROP TABLE IF EXISTS search_removed_tag_rows",
    "DROP INDEX IF EXISTS search_file_tags_tag_loop",
    "DROP TABLE IF EXISTS search_tag_files",
    "DROP TABLE IF EXISTS search_names",
    "DROP TABLE IF EXISTS search_files",
    "DROP TABLE IF EXISTS search_state",
    "DROP INDEX IF EXISTS search_file_tags_tag",
};

// The links of a deleted tag (see search_deleted_tags) go in portions, each file keeping a row (the
// untagged marker where it had no other), and no searcher keeps the files of a deleted tag. So a
// removed link of a deleted tag is not logged, and where its file keeps a row with the same loop
// flag, which changes nothing of the file's search row, the triggers stop at that one lookup.
const char* const fileTagsDeleteTrigger =
    "CREATE TRIGGER search_file_tags_delete AFTER DELETE ON file_tags "
    "WHEN NOT EXISTS (SELECT 1 FROM search_state WHERE pending_from <= old.file_id) "
        "AND NOT (EXISTS (SELECT 1 FROM search_deleted_tags WHERE tag_id = old.tag_id) "
            "AND EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS old.loop)) BEGIN "
        "DELETE FROM search_files WHERE file_id = old.file_id AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id); "
        "UPDATE search_files SET has_loop = 0 WHERE old.loop IS 1 AND file_id = old.file_id "
            "AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS 1); "
        "UPDATE search_files SET has_one_shot = 0 WHERE old.loop IS 0 AND file_id = old.file_id "
            "AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS 0); "
    "END";

const char* const tagRowsDeleteTrigger =
    "CREATE TRIGGER search_tag_rows_delete AFTER DELETE ON file_tags "
    "WHEN NOT EXISTS (SELECT 1 FROM search_deleted_tags WHERE tag_id = old.tag_id) BEGIN "
        "UPDATE search_tag_rows SET changes = changes + 1; "
        "INSERT INTO search_removed_tag_rows SELECT changes, old.file_id, old.tag_id FROM search_tag_rows; "
        "DELETE FROM search_removed_tag_rows WHERE change <= (SELECT changes FROM search_tag_rows) - 10000; "
    "END";

// A file is a loop when one of its rows has "loop = 1" and a one-shot when one has "loop = 0",
// exactly where the loop filter holds for a row. The names in search_names go through SQLite's own
// lower(), which folds ASCII only, as LIKE does; the searches lower their text the same way. It
// keeps which names hold each trigram but not where (a third of the size with positions), so a
// longer text is found through all of its trigrams and checked on the names found.
// Every file starts without rows (pending_from 0); the build writes them.
const char* const createStatements[] {
    "CREATE TABLE search_files (file_id INTEGER PRIMARY KEY, file_name TEXT NOT NULL, has_loop INTEGER NOT NULL, has_one_shot INTEGER NOT NULL)",
    "CREATE TABLE search_state (id INTEGER PRIMARY KEY CHECK (id = 0), version INTEGER NOT NULL, name_order INTEGER NOT NULL, pending_from INTEGER)",
    "CREATE VIRTUAL TABLE search_names USING fts5 (file_name, content='', columnsize=0, detail=none, tokenize='trigram case_sensitive 1')",

    // Each keeps its files in result order; the rowid of search_files is the file id.
    "CREATE INDEX search_files_name ON search_files (file_name COLLATE NOCASE)",
    "CREATE INDEX search_files_loops ON search_files (has_loop, file_name COLLATE NOCASE) WHERE has_loop = 1",
    "CREATE INDEX search_files_one_shots ON search_files (has_one_shot, file_name COLLATE NOCASE) WHERE has_one_shot = 1",

    // Writes only when something changes: a file's first row, or a flag that turns. The rows of a
    // file whose search row is still to be written are left alone.
    "CREATE TRIGGER search_file_tags_insert AFTER INSERT ON file_tags "
    "WHEN NOT EXISTS (SELECT 1 FROM search_state WHERE pending_from <= new.file_id) BEGIN "
        "INSERT OR IGNORE INTO search_files VALUES (new.file_id, new.file_name, new.loop IS 1, new.loop IS 0); "
        "UPDATE search_files SET has_loop = 1 WHERE new.loop IS 1 AND file_id = new.file_id AND has_loop = 0; "
        "UPDATE search_files SET has_one_shot = 1 WHERE new.loop IS 0 AND file_id = new.file_id AND has_one_shot = 0; "
    "END",

    fileTagsDeleteTrigger,

    // An updated row leaves its old file as a deleted one would and joins its new file as an
    // inserted one would; a row whose columns did not change costs nothing (the analysis writes
    // the loop flag of every file). A row that stays among the files still to be written is left
    // alone; a search row this makes for one of those files is written again with the others.
    "CREATE TRIGGER search_file_tags_update AFTER UPDATE OF file_id, file_name, loop ON file_tags "
    "WHEN (old.file_id IS NOT new.file_id OR old.file_name IS NOT new.file_name OR old.loop IS NOT new.loop) "
        "AND NOT EXISTS (SELECT 1 FROM search_state WHERE pending_from <= min (old.file_id, new.file_id)) BEGIN "
        "DELETE FROM search_files WHERE file_id = old.file_id AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id); "
        "UPDATE search_files SET has_loop = 0 WHERE old.loop IS 1 AND file_id = old.file_id "
            "AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS 1); "
        "UPDATE search_files SET has_one_shot = 0 WHERE old.loop IS 0 AND file_id = old.file_id "
            "AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS 0); "
        "INSERT OR IGNORE INTO search_files VALUES (new.file_id, new.file_name, new.loop IS 1, new.loop IS 0); "
        "UPDATE search_files SET has_loop = 1 WHERE new.loop IS 1 AND file_id = new.file_id AND has_loop = 0; "
        "UPDATE search_files SET has_one_shot = 1 WHERE new.loop IS 0 AND file_id = new.file_id AND has_one_shot = 0; "
        "UPDATE search_files SET file_name = new.file_name WHERE file_id = new.file_id AND file_name IS NOT new.file_name; "
    "END",

    // The names of files whose rows are still to be written go into search_names with theirs,
    // in one statement.
    "CREATE TRIGGER search_files_insert AFTER INSERT ON search_files "
    "WHEN NOT EXISTS (SELECT 1 FROM search_state WHERE pending_from <= new.file_id) BEGIN "
        "INSERT INTO search_names (rowid, file_name) VALUES (new.file_id, lower(new.file_name)); "
        "UPDATE search_state SET name_order = name_order + 1; "
    "END",

    // The last 10000 files removed are logged by the name order they left at (see
    // MatchingFiles::withFilesChanged); a searcher that missed more reads the names again.
    "CREATE TABLE search_removed_files (generation INTEGER PRIMARY KEY, file_id INTEGER NOT NULL)",

    "CREATE TRIGGER search_files_delete AFTER DELETE ON search_files "
    "WHEN NOT EXISTS (SELECT 1 FROM search_state WHERE pending_from <= old.file_id) BEGIN "
        "INSERT INTO search_names (search_names, rowid, file_name) VALUES ('delete', old.file_id, lower(old.file_name)); "
        "UPDATE search_state SET name_order = name_order + 1; "
        "INSERT INTO search_removed_files SELECT name_order, old.file_id FROM search_state; "
        "DELETE FROM search_removed_files WHERE generation <= (SELECT name_order FROM search_state) - 10000; "
    "END",

    "CREATE TRIGGER search_files_rename AFTER UPDATE OF file_name ON search_files "
    "WHEN NOT EXISTS (SELECT 1 FROM search_state WHERE pending_from <= old.file_id) BEGIN "
        "INSERT INTO search_names (search_names, rowid, file_name) VALUES ('delete', old.file_id, lower(old.file_name)); "
        "INSERT INTO search_names (rowid, file_name) VALUES (new.file_id, lower(new.file_name)); "
        "UPDATE search_state SET name_order = name_order + 1; "
    "END",

    // Counts every change of file_tags that can change which files a tag has, whatever files
    // wait for their rows, and logs the last 10000 rows removed, so that a searcher can tell when
    // rows were only added or removed since it read a tag's files (see MatchingFiles::tagFiles).
    // Tables of their own: an older version's build drops search_state, which these triggers
    // would then fail to write.
    "CREATE TABLE search_tag_rows (id INTEGER PRIMARY KEY CHECK (id = 0), changes INTEGER NOT NULL)",
    "CREATE TABLE search_removed_tag_rows (change INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, tag_id INTEGER)",
    "CREATE TRIGGER search_tag_rows_insert AFTER INSERT ON file_tags BEGIN "
        "UPDATE search_tag_rows SET changes = changes + 1; "
    "END",
    tagRowsDeleteTrigger,
    "CREATE TRIGGER search_tag_rows_update AFTER UPDATE OF id, tag_id, file_id ON file_tags "
    "WHEN old.id IS NOT new.id OR old.tag_id IS NOT new.tag_id OR old.file_id IS NOT new.file_id BEGIN "
        "UPDATE search_tag_rows SET changes = changes + 1; "
    "END",
};

// The read-write service's questions by tag (counts, deleting a tag, whether a file has a tag)
// need an index of file_tags that begins with the tag; with the loop flag it holds all that a
// search reads of a tag's rows (see MatchingFiles::readTagFiles).
const char* const createTagIdIndex = "CREATE INDEX IF NOT EXISTS search_file_tags_tag ON file_tags (tag_id, file_id, loop)";

// Every library message asks whether any file still waits for its length; without this the answer
// scans every file once all are measured. It holds only the files still to be measured.
const char* const createUnanalysedIndex = "CREATE INDEX IF NOT EXISTS search_unanalysed_files ON files (source_id) WHERE length = -1";

bool unanalysedIndexExists (SQLite::Database& database)
{
    return database.execAndGet ("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'search_unanalysed_files'").getInt() == 1;
}

// Indexes that the search objects make redundant: search_files_name holds the names of files_name,
// and the name order that the plain queries took from file_tags-file_name is search_files_name's
// too; search_file_tags_tag begins with file_tags-tag_id. The searches put a tag's files in name
// order through the library's name order, so nothing reads file_tags-tag_id-file_name (or the
// tag rows' index of older versions).
const char* const coveredIndexes[] { "files_name", "file_tags-file_name", "file_tags-tag_id", "file_tags-tag_id-file_name", "search_file_tags_tag_name" };

void dropIndexes (SQLite::Database& database, const char* const* names, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        database.exec ("DROP INDEX IF EXISTS \"" + std::string (names[i]) + "\"");
}

bool anyCoveredIndexLeft (SQLite::Database& database)
{
    SQLite::Statement query (database, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?");

    for (const auto* name : coveredIndexes)
    {
        query.reset();
        query.bind (1, name);

        if (query.executeStep() && query.getColumn (0).getInt() != 0)
            return true;
    }

    return false;
}

/** The index by tag in place of the indexes it and the other objects cover, in one step before
    the search rows are written, so that those take up the pages that the dropped ones free. */
void replaceTagIndexes (SQLite::Database& database)
{
    SQLite::Transaction transaction (database, SQLite::TransactionBehavior::IMMEDIATE);
    dropIndexes (database, coveredIndexes, std::size (coveredIndexes));
    database.exec (createTagIdIndex);
    database.exec (createUnanalysedIndex);
    transaction.commit();
}

constexpr auto noLimit = std::numeric_limits<juce::int64>::max();
constexpr int writersTurnMs = 5;

constexpr int finalCheckpointWaitMs = 100;

bool objectsExist (SQLite::Database& database, size_t count)
{
    SQLite::Statement query (database, "SELECT count(*) FROM sqlite_master WHERE type = ? AND name = ?");

    for (size_t i = 0; i < count; ++i)
    {
        const auto& object = schemaObjects()[i];
        query.reset();
        query.bind (1, object.type);
        query.bind (2, object.name);

        if (! query.executeStep() || query.getColumn (0).getInt() != 1)
            return false;
    }

    return true;
}

bool isCurrentVersion (SQLite::Database& database)
{
    SQLite::Statement version (database, "SELECT version FROM search_state WHERE id = 0");
    return version.executeStep() && version.getColumn (0).getInt() == indexVersion;
}

/** The search objects other than the index by tag exist in this version. */
bool searchObjectsExist (SQLite::Database& database)
{
    return objectsExist (database, schemaObjects().size() - 1) && isCurrentVersion (database);
}

/** The first column of the query's first row; none without a row or for a null. */
std::optional<juce::int64> valueOf (SQLite::Statement& query)
{
    if (! query.executeStep() || query.getColumn (0).isNull())
        return std::nullopt;

    return query.getColumn (0).getInt64();
}

std::optional<juce::int64> pendingFrom (SQLite::Database& database)
{
    SQLite::Statement query (database, "SELECT pending_from FROM search_state WHERE id = 0");
    return valueOf (query);
}

/** Writes the search rows of the files from first up to (not including) end, and makes next the
    first file still to be written (none: every file has its rows). Rows are written in name order,
    which keeps the writes to the name indexes together, and their names go into search_names in
    one statement. */
void writeRows (SQLite::Database& database, juce::int64 first, juce::int64 end, std::optional<juce::int64> next)
{
    const auto run = [&database, first, end] (const char* sql)
    {
        SQLite::Statement statement (database, sql);
        statement.bind (1, (int64_t) first);
        statement.bind (2, (int64_t) end);
        return statement.exec();
    };

    // Rows made for these files meanwhile (see the update trigger) are made again with the rest;
    // like theirs, their names are not in search_names yet.
    const auto deleted = run ("DELETE FROM search_files WHERE file_id >= ? AND file_id < ?");
    const auto inserted = run ("INSERT INTO search_files SELECT file_id, file_name, max(loop IS 1), max(loop IS 0) "
                               "FROM file_tags WHERE file_id >= ? AND file_id < ? GROUP BY file_id ORDER BY file_name COLLATE NOCASE");
    run ("INSERT INTO search_names (rowid, file_name) SELECT file_id, lower(file_name) FROM search_files WHERE file_id >= ? AND file_id < ?");

    // The name order moves on by one for each row, as the triggers move it (see
    // MatchingFiles::withFilesChanged), and always, since the files waiting change.
    SQLite::Statement state (database, "UPDATE search_state SET pending_from = ?, name_order = name_order + ? WHERE id = 0");

    if (next.has_value())
        state.bind (1, (int64_t) *next);
    else
        state.bind (1);

    state.bind (2, juce::jmax (1, deleted + inserted));
    state.exec();
}

/** A random start for a counter, far below where it could overflow. */
int64_t anyStart()
{
    return juce::Random::getSystemRandom().nextInt64() & ((int64_t (1) << 40) - 1);
}

/** Objects of the version before get this version's triggers, keeping every row. */
bool upgradeTriggers (SQLite::Database& database)
{
    if (! objectsExist (database, schemaObjects().size() - 1))
        return false;

    {
        SQLite::Statement version (database, "SELECT version FROM search_state WHERE id = 0");

        if (! version.executeStep() || version.getColumn (0).getInt() != versionWithOlderTriggers)
            return false;
    }

    SearchIndex::makeDeletedTagsTable (database);
    database.exec ("DROP TRIGGER search_file_tags_delete");
    database.exec ("DROP TRIGGER search_tag_rows_delete");
    database.exec (fileTagsDeleteTrigger);
    database.exec (tagRowsDeleteTrigger);

    SQLite::Statement update (database, "UPDATE search_state SET version = ? WHERE id = 0");
    update.bind (1, indexVersion);
    update.exec();
    return true;
}

/** Drops whatever objects there are and makes this version's empty ones, every file still to be
    written (pendingFrom 0) or none (no value), inside the caller's transaction. */
void makeObjects (SQLite::Database& database, std::optional<int> pendingFrom)
{
    for (const auto* statement : dropStatements)
        database.exec (statement);

    SearchIndex::makeDeletedTagsTable (database);

    for (const auto* statement : createStatements)
        database.exec (statement);

    // The counters start anywhere, so that a name order or tag's files kept from an index built
    // before are never taken for this one's.
    SQLite::Statement state (database, "INSERT INTO search_state VALUES (0, ?, ?, ?)");
    state.bind (1, indexVersion);
    state.bind (2, anyStart());

    if (pendingFrom.has_value())
        state.bind (3, *pendingFrom);
    else
        state.bind (3);

    state.exec();

    SQLite::Statement tagRows (database, "INSERT INTO search_tag_rows VALUES (0, ?)");
    tagRows.bind (1, anyStart());
    tagRows.exec();
}

/** Makes the empty objects, unless a build of this version was begun already. */
void createObjects (SQLite::Database& database)
{
    SQLite::Transaction transaction (database, SQLite::TransactionBehavior::IMMEDIATE);

    if (searchObjectsExist (database))
        return;

    if (! upgradeTriggers (database))
        makeObjects (database, 0);

    transaction.commit();
}

/** The id a query of ids from one on finds at that offset. The statement is done with when this
    returns: a statement still on a row would keep this connection's read of the old snapshot open
    past the step's commit, and with it every checkpoint from starting the log over. */
std::optional<juce::int64> idAtOffset (SQLite::Database& database, const char* sql, juce::int64 from, int offset)
{
    SQLite::Statement query (database, sql);
    query.bind (1, (int64_t) from);
    query.bind (2, offset);
    return valueOf (query);
}

/** Writes the rows of the next portion of files; false once every file has its rows. */
bool writeNextPortion (SQLite::Database& database)
{
    SQLite::Transaction transaction (database, SQLite::TransactionBehavior::IMMEDIATE);
    const auto first = pendingFrom (database);

    if (! first.has_value())
        return false;

    const auto next = idAtOffset (database, "SELECT DISTINCT file_id FROM file_tags WHERE file_id >= ? ORDER BY file_id LIMIT 1 OFFSET ?",
                                  *first, SearchIndex::portionSize);
    writeRows (database, *first, next.value_or (noLimit), next);
    transaction.commit();
    return next.has_value();
}

/** Waits for the lock, and stops the statement under way, as the build's owner asks. */
struct StopCheck
{
    const std::function<bool()>& shouldStop;

    static int onBusy (void* context, int)
    {
        if (static_cast<StopCheck*> (context)->shouldStop())
            return 0;

        // Polled often: a writer that pauses only briefly between its portions still lets us in.
        juce::Thread::sleep (1);
        return 1;
    }

    static int onProgress (void* context)
    {
        return static_cast<StopCheck*> (context)->shouldStop() ? 1 : 0;
    }
};
} // namespace

bool SearchIndex::isInstalled (SQLite::Database& database)
{
    return objectsExist (database, schemaObjects().size()) && isCurrentVersion (database) && ! pendingFrom (database).has_value()
        && ! anyCoveredIndexLeft (database) && unanalysedIndexExists (database);
}

bool SearchIndex::holdsFileNames (SQLite::Database& database)
{
    return searchObjectsExist (database);
}

bool SearchIndex::install (const juce::String& databasePath, const std::function<bool()>& shouldStop)
{
    juce::SharedResourcePointer<KavoLogger> logger;
    logger->logMessage ("SearchIndex:: Building search index");

    StopCheck stopCheck { shouldStop };

    try
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        // No OPEN_CREATE: the read-write service makes the file; a missing one stays missing.
        SQLite::Database database (databasePath.toStdString(), SQLite::OPEN_READWRITE);

        if (shouldStop)
        {
            sqlite3_busy_handler (database.getHandle(), &StopCheck::onBusy, &stopCheck);
            sqlite3_progress_handler (database.getHandle(), 10000, &StopCheck::onProgress, &stopCheck);
        }
        else
        {
            WriteLockWait::install (database);
        }

        const auto stopped = [&] { return shouldStop && shouldStop(); };

        // Writes waiting for the lock look every millisecond: a pause between the steps of a
        // background build lets them in, instead of after the whole build.
        const auto letWritersIn = [&] { if (shouldStop) juce::Thread::sleep (writersTurnMs); };

        // Overwriting the pages of dropped objects (the schema's covered indexes, an older
        // version's objects) with zeros would put every one of them in the log; they hold nothing
        // that the tables do not.
        database.exec ("PRAGMA secure_delete = FAST");

        // Each step asks for a checkpoint, so that the log never holds more than about one step.
        WriteAheadLog::limit (database);

        // The portions read file_tags through its index by file, a row here and a row there:
        // mapped pages spare a read call for each.
        MatchingFiles::mapIntoMemory (database);

        // Built at once, as a search service opens: a step that finds hosts starting on the same
        // file writing is tried again while a start-up waits for them. Each step is a transaction
        // of its own that takes the lock first, so a refused one changed nothing.
        std::optional<WriteLockWait> startUp;

        if (! shouldStop)
            startUp.emplace (WriteLockWait::startUpMs);

        const auto step = [&] (auto&& write)
        {
            if (startUp.has_value())
                startUp->run (database, write);
            else
                write();
        };

        step ([&] { createObjects (database); });
        letWritersIn();

        if (! stopped())
        {
            step ([&] { replaceTagIndexes (database); });
            WriteAheadLog::checkpoint (database);
            letWritersIn();
        }

        for (bool more = true; more && ! stopped();)
        {
            step ([&] { more = writeNextPortion (database); });

            if (more)
            {
                WriteAheadLog::checkpoint (database);
                letWritersIn();
            }
        }

        if (stopped())
        {
            logger->logMessage ("SearchIndex:: Search index build stopped");
            return false;
        }

        // Gives back the log's disk space unless somebody is reading or writing just now.
        WriteAheadLog::truncate (database, finalCheckpointWaitMs);

        logger->logMessage ("SearchIndex:: Search index built in "
                            + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start)) + " ms");
        return true;
    }
    catch (const std::exception& e)
    {
        if (shouldStop && shouldStop())
            logger->logMessage ("SearchIndex:: Search index build stopped");
        else
            logger->logMessage ("SearchIndex:: Exception building search index : " + juce::String (e.what()));

        return false;
    }
}

void SearchIndex::makeDeletedTagsTable (SQLite::Database& database)
{
    // Writes nothing, and so waits for no lock, once the table is there.
    database.exec ("CREATE TABLE IF NOT EXISTS search_deleted_tags (tag_id INTEGER PRIMARY KEY)");
}

bool SearchIndex::hasDeletedTagsTable (SQLite::Database& database)
{
    return database.execAndGet ("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'search_deleted_tags'").getInt() == 1;
}

void SearchIndex::forgetKeptTagFiles (SQLite::Database& database)
{
    // A change that no row of search_removed_tag_rows explains: kept files are read afresh.
    if (database.execAndGet ("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'search_tag_rows'").getInt() == 1)
        database.exec ("UPDATE search_tag_rows SET changes = changes + 1");
}

bool SearchIndex::hasDeletedTags (SQLite::Database& database)
{
    return hasDeletedTagsTable (database) && database.execAndGet ("SELECT EXISTS (SELECT 1 FROM search_deleted_tags)").getInt() != 0;
}

std::optional<int> SearchIndex::countFilesAwaitingMarker (SQLite::Database& database)
{
    if (! hasDeletedTags (database))
        return std::nullopt;

    return database.execAndGet ("SELECT count (DISTINCT file_id) FROM (" + std::string (rowsAwaitingMarker) + ")").getInt();
}

void SearchIndex::emptyAround (SQLite::Database& database, const std::function<void()>& deleteRows)
{
    makeDeletedTagsTable (database);

    // Without their triggers the tables are emptied whole instead of row by row, and the search
    // objects are dropped whole instead of emptied.
    for (const auto* statement : dropStatements)
        database.exec (statement);

    deleteRows();

    makeObjects (database, std::nullopt);
    dropIndexes (database, coveredIndexes, std::size (coveredIndexes));
    database.exec (createTagIdIndex);
    database.exec (createUnanalysedIndex);
}

bool SearchIndex::deferRowsFrom (SQLite::Database& database, juce::int64 firstFileId)
{
    try
    {
        // Files from that id on must have no rows yet: theirs are all written again.
        SQLite::Statement defer (database, "UPDATE search_state SET pending_from = ?1 WHERE id = 0 AND version = ?2 "
                                           "AND pending_from IS NULL AND NOT EXISTS (SELECT 1 FROM search_files WHERE file_id >= ?1)");
        defer.bind (1, (int64_t) firstFileId);
        defer.bind (2, indexVersion);
        return defer.exec() == 1;
    }
    catch (const std::exception&)
    {
        // No index, or one of another version: its triggers write the rows.
        return false;
    }
}

void SearchIndex::writeDeferredRows (SQLite::Database& database)
{
    if (const auto first = pendingFrom (database))
        writeRows (database, *first, noLimit, std::nullopt);
}

} // namespace kavo
