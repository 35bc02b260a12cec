/*
 * Lets the LocalDataService tests build, change and inspect SQLite files in the app data folder
 * without going through the service. Each reader opens its own SQLite::Database on the path from
 * pathOf, runs its query and closes the connection when it returns, so it sees only what is
 * already written to the file. makeOldDatabase writes a fixture with raw SQL before a service
 * opens that file. The tests then compare what the service leaves behind with appMeta, indexes and
 * tables, and with the fixed lists from expectedCatalogue, newFileIndexes and migratedIndexes.
 * noStatements walks the service's statement catalogue through member pointers to see whether any
 * slot is filled.
 */
#pragma once
// Helpers of the LocalDataService tests: database files in the per-test data folder, fixture
// databases of older schema versions made with plain SQL, and readers that look at a file through
// a connection of their own.

#include "support/TestSupport.h"

#include "library/LocalDataService.h"
#include "state/AppDataFolder.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kavo::test::db
{

// Resolves a name inside the folder that AppDataFolder reports, kavo.db3 by default; getChildFile
// only builds the path, so the file need not exist yet.
inline juce::File dataFile (const juce::String& name = "kavo.db3")
{
    return AppDataFolder::getAppDataFolder().getChildFile (name);
}

inline std::string pathOf (const juce::File& file)
{
    // The readers below pass this to SQLiteCpp, whose Database constructor takes the filename as a
    // std::string.
    return file.getFullPathName().toStdString();
}

/** The service's own log lines written since the capture was made. */
inline juce::StringArray serviceLines (const LogCapture& capture)
{
    // The prefix ends with the scope operator, so a class whose name only begins with
    // LocalDataService is not matched.
    return capture.linesStartingWith ("LocalDataService::");
}

inline std::vector<std::string> toVector (const juce::StringArray& lines)
{
    // Keeps the order of the StringArray; an empty array gives an empty vector.
    std::vector<std::string> result;
    for (const auto& line : lines)
        result.push_back (line.toStdString());
    return result;
}

/** The appmeta rows of a file, read through a connection of the test's own. */
inline std::map<std::string, std::string> appMeta (const juce::File& file)
{
    // Opened read-only, without OPEN_CREATE, so calling this on a path the service never wrote
    // fails when the database is opened and no empty file is made.
    SQLite::Database db (pathOf (file), SQLite::OPEN_READONLY);
    SQLite::Statement query (db, "SELECT name, value FROM appmeta");
    std::map<std::string, std::string> rows;

    // A repeated name would overwrite the earlier value, but the UNIQUE constraint on appmeta.name
    // keeps that out of the fixtures made here.
    while (query.executeStep())
        rows[query.getColumn (0).getString()] = query.getColumn (1).getString();

    return rows;
}

/** Index name to its SQL, without SQLite's own automatic indexes. */
inline std::map<std::string, std::string> indexes (const juce::File& file)
{
    SQLite::Database db (pathOf (file), SQLite::OPEN_READONLY);
    // The filter drops the indexes SQLite makes for UNIQUE and PRIMARY KEY constraints, so only
    // indexes made by CREATE INDEX are compared.
    SQLite::Statement query (db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'");
    std::map<std::string, std::string> result;

    while (query.executeStep())
        result[query.getColumn (0).getString()] = query.getColumn (1).getString();

    return result;
}

inline std::set<std::string> tables (const juce::File& file)
{
    SQLite::Database db (pathOf (file), SQLite::OPEN_READONLY);
    // The set also holds sqlite_sequence, which SQLite creates along with the first AUTOINCREMENT
    // table, as in makeOldDatabase.
    SQLite::Statement query (db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    std::set<std::string> result;

    while (query.executeStep())
        result.insert (query.getColumn (0).getString());

    return result;
}

inline long long scalar (const juce::File& file, const std::string& sql)
{
    SQLite::Database db (pathOf (file), SQLite::OPEN_READONLY);
    // execAndGet reads the first column of the first row, so the SQL should be an aggregate or
    // another query that yields a single value.
    return db.execAndGet (sql).getInt64();
}

inline std::string text (const juce::File& file, const std::string& sql)
{
    // Read-only like the others, so a text lookup never changes the file under test.
    SQLite::Database db (pathOf (file), SQLite::OPEN_READONLY);
    return db.execAndGet (sql).getString();
}

/** The rows of a query, columns joined with "|". */
inline juce::StringArray rows (const juce::File& file, const std::string& sql)
{
    // sql is run exactly as given, so it must be one statement that returns rows.
    SQLite::Database db (pathOf (file), SQLite::OPEN_READONLY);
    SQLite::Statement query (db, sql);
    juce::StringArray result;

    while (query.executeStep())
    {
        juce::StringArray columns;
        // The column count belongs to the statement, so every row has the same number of fields; a
        // value that itself contains '|' cannot be told apart from a separator.
        for (int i = 0; i < query.getColumnCount(); ++i)
            columns.add (juce::String::fromUTF8 (query.getColumn (i).getText()));
        result.add (columns.joinIntoString ("|"));
    }

    return result;
}

inline void exec (const juce::File& file, const std::string& sql)
{
    // Read-write without OPEN_CREATE, so the file must already exist; Database::exec runs every
    // statement in the string in turn, and closing the connection on return leaves the changes in
    // the file before the service reads it again.
    SQLite::Database db (pathOf (file), SQLite::OPEN_READWRITE);
    db.exec (sql);
}

/** Number of stored lengths above -1 in files, file_tags and (when it exists) sample_meta. */
inline long long measuredLengths (const juce::File& file)
{
    // A NULL length fails the comparison and is not counted. In the old fixture files and
    // file_tags each give 2, so this sum is 4.
    auto n = scalar (file, "SELECT (SELECT count(*) FROM files WHERE length > -1) + (SELECT count(*) FROM file_tags WHERE length > -1)");

    // sample_meta is checked first because it is absent when withSampleMeta is false, and counting
    // from a missing table would fail; with it present the fixture adds its two rows, 350 and
    // 4000, for 6 in all.
    if (tables (file).count ("sample_meta") != 0)
        n += scalar (file, "SELECT count(*) FROM sample_meta WHERE length > -1");

    return n;
}

/** A database as an older version of the system left it: the tables of the time without the
    indexes of migration step 2 but with the six indexes that step drops, two files of one
    library with measured lengths, file_tags rows whose file_path is stale, and the given appmeta
    rows. sample_meta (migration step 1) only when asked for. */
struct OldDatabase
{
    // Inserted in this order after the tables are made; two pairs with the same name break the
    // UNIQUE constraint on appmeta.name, and the insert throws.
    std::vector<std::pair<std::string, std::string>> appMetaRows;
    // Also decides whether measuredLengths finds a third table to count.
    bool withSampleMeta = true;
};

inline void makeOldDatabase (const juce::File& file, const OldDatabase& spec)
{
    // OPEN_CREATE lets the fixture be made at a fresh path; the CREATE TABLE statements carry no
    // IF NOT EXISTS, so on a file that already has these tables the exec fails.
    SQLite::Database db (pathOf (file), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Both files belong to source 1, which claims file_count 2, tagged_count 2 and analysed_count
    // 0. The second file_tags row uses tag id 0, which has no row in tags, while tag 5 has one.
    // Both hash values are empty.
    db.exec (R"SQL(
        CREATE TABLE appmeta ( `name` TEXT NOT NULL UNIQUE, `value` TEXT NOT NULL);
        CREATE TABLE file_tags (`id` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, `file_id` INTEGER NOT NULL, `tag_id` INTEGER, `file_path` TEXT NOT NULL, `file_name` TEXT NOT NULL, `source_id` INTEGER, `length` INTEGER, `loop` INTEGER );
        CREATE TABLE files ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `hash` TEXT NOT NULL, `path` TEXT NOT NULL, `status` INTEGER, `timestamp` INTEGER, `source_id` INTEGER, `name` TEXT, `length` INTEGER, `loop` INTEGER);
        CREATE TABLE filesources ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `name` TEXT, `path` TEXT UNIQUE, `status` INTEGER, `file_count` INTEGER, `tagged_count` INTEGER, `analysed_count` INTEGER);
        CREATE TABLE tags ( `id` INTEGER NOT NULL UNIQUE, `name` TEXT NOT NULL UNIQUE, `parent_id` INTEGER, `use_count` INTEGER, PRIMARY KEY(`id`) );
        CREATE TABLE tag_names ( `tag_id` INTEGER NOT NULL, `name` TEXT NOT NULL);
        CREATE TABLE favourites ( `file_id` INTEGER NOT NULL UNIQUE);
        CREATE TABLE file_info (`id` INTEGER, `property` TEXT, `value` TEXT, UNIQUE(id, property));
        CREATE TABLE folders (`path` TEXT NOT NULL UNIQUE PRIMARY KEY, `source_id` INTEGER, `last_modified` TEXT);
        CREATE INDEX `file_paths` ON `files` (`path`);
        CREATE INDEX `file_names` ON `files` (`name`);
        CREATE INDEX `ft_names` ON `file_tags` (`file_name`);
        CREATE INDEX `ft_path` ON `file_tags` (`file_path`);
        CREATE INDEX `ft_tagid_path` ON `file_tags` (`tag_id`, `file_path`);
        CREATE INDEX `file_id_tag_id` ON `file_tags` (`file_id`, `tag_id`);
        INSERT INTO filesources VALUES (1, 'Drums', '/samples/Drums', 1, 2, 2, 0);
        INSERT INTO files VALUES (1, '', 'Kicks', 1, 1000, 1, 'Kick 01.wav', 350, 0);
        INSERT INTO files VALUES (2, '', 'Loops/Funk', 1, 2000, 1, 'Funk 120.wav', 4000, 1);
        INSERT INTO file_tags VALUES (1, 1, 5, 'stale', 'Kick 01.wav', 1, 350, 0);
        INSERT INTO file_tags VALUES (2, 2, 0, 'stale', 'Funk 120.wav', 1, 4000, 1);
        INSERT INTO tags VALUES (5, 'Kick', -1, 1);
    )SQL");

    // These rows repeat the length and loop of files 1 and 2, and only the second has a tempo
    // above zero.
    if (spec.withSampleMeta)
        db.exec (R"SQL(
            CREATE TABLE sample_meta (`id` INTEGER NOT NULL PRIMARY KEY, `tempo` REAL, `key` TEXT, `length` INTEGER, `loop` INTEGER);
            INSERT INTO sample_meta VALUES (1, 0, '', 350, 0);
            INSERT INTO sample_meta VALUES (2, 120, '', 4000, 1);
        )SQL");

    // One prepared statement is reused: reset makes it ready to run again, and binding both
    // parameters each time replaces the earlier values.
    SQLite::Statement insert (db, "INSERT INTO appmeta VALUES (?, ?)");
    for (const auto& [name, value] : spec.appMetaRows)
    {
        insert.reset();
        insert.bind (1, name);
        insert.bind (2, value);
        insert.exec();
    }
}

/** The statements (name and SQL in member order), written out here on their
    own so that the service's catalogue is checked against it. replaceFileSourceQuery is the
    mended plain INSERT; updateSampleTempoQuery makes the row of a stored file that has none. */
inline const std::vector<std::pair<std::string, std::string>>& expectedCatalogue()
{
    // Entries follow member order, so a statement added to the service needs its pair at the
    // matching position here. Numbered parameters such as ?1 can be used more than once in one
    // statement. A unary plus, as in +tag_id, keeps SQLite from using an index for that term.
    // updateSourceStatusQuery sets bits before clearing them: status 1, set 4, clear 1 gives
    // (1|4)&~1 = 4. updateFileAnalysisQuery writes only where the length is -1, or -2 when ?5 is
    // true.
    static const std::vector<std::pair<std::string, std::string>> catalogue {
    { "selectAppMetaQuery", "SELECT * FROM appmeta" },
    { "replaceAppMetaQuery", "REPLACE INTO appmeta VALUES (?, ?)" },
    { "selectFilesSequenceQuery", "SELECT seq FROM sqlite_sequence WHERE name=\"files\"" },
    { "countFilesByPathAndNameQuery", "select count(files.id) from files where files.path = ? AND files.name = ?" },
    { "selectAllFileSourcesQuery", "SELECT * FROM filesources" },
    { "countFilesPerSourceQuery", "select source_id, count(id) from files group by files.source_id" },
    { "selectFilesOnlyTaggedWithQuery", "SELECT file_id FROM (SELECT file_id, tag_id, COUNT(*) AS c FROM file_tags WHERE tag_id != 0 GROUP BY file_id) WHERE c = 1 AND tag_id = ?" },
    { "replaceTagQuery", "REPLACE INTO tags VALUES (?, ?, ?, ?)" },
    { "replaceTagNameQuery", "REPLACE INTO tag_names VALUES (?, ?)" },
    { "deleteTagQuery", "DELETE FROM tags WHERE id = ?" },
    { "deleteTagNamesQuery", "DELETE FROM tag_names WHERE tag_id = ?" },
    { "replaceFavouriteQuery", "REPLACE INTO favourites VALUES (?)" },
    { "deleteFavouriteQuery", "DELETE FROM favourites WHERE file_id = ?" },
    { "selectAllFavouritesQuery", "SELECT * FROM favourites" },
    { "deleteOrphanFavouritesQuery", "DELETE FROM favourites WHERE NOT EXISTS(SELECT NULL FROM files f WHERE f.id = file_id)" },
    { "replaceFolderQuery", "REPLACE INTO folders VALUES (?, ?, ?)" },
    { "deleteFolderByPathQuery", "DELETE FROM folders WHERE path = ?" },
    { "selectFoldersBySourceQuery", "SELECT * FROM folders WHERE source_id = ?" },
    { "deleteFoldersBySourceQuery", "DELETE FROM folders WHERE source_id = ?" },
    { "updateFolderLastModifiedQuery", "UPDATE folders set last_modified = ? WHERE path = ?" },
    { "replaceFileQuery", "REPLACE INTO files VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?)" },
    { "deleteFileByIdQuery", "DELETE FROM files WHERE id = ?" },
    { "insertFileTagQuery", "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE ?2 = 0 OR EXISTS (SELECT 1 FROM tags WHERE id = ?2)" },
    { "deleteFileTagQuery", "DELETE FROM file_tags WHERE file_id = ? AND +tag_id = ?" },
    { "deleteFileTagsByTagQuery", "DELETE FROM file_tags WHERE tag_id = ?" },
    { "addTagUseCountQuery", "UPDATE tags SET use_count = use_count + ? WHERE id = ?" },
    { "selectUsedTagIdsQuery", "SELECT DISTINCT tag_id FROM file_tags ORDER BY tag_id ASC" },
    { "selectAllTagsQuery", "SELECT * FROM tags ORDER BY parent_id ASC" },
    { "countFilesPerTagQuery", "SELECT tag_id, count(tag_id) FROM file_tags GROUP BY tag_id" },
    { "recountTagUseQuery", "update tags set use_count = (select COUNT(tag_id) from file_tags where tags.id = file_tags.tag_id)" },
    { "selectTagIdsOfFileQuery", "SELECT tag_id FROM file_tags WHERE file_id=?" },
    { "selectAllTagNamesQuery", "SELECT * FROM tag_names" },
    { "replaceFileSourceQuery", "INSERT INTO filesources VALUES (NULL, ?, ?, ?, ?, ?, ?)" },
    { "updateSourceStatusQuery", "UPDATE filesources SET status = (status | ?) & ~? WHERE id = ? RETURNING status" },
    { "updateSourceFileCountQuery", "UPDATE filesources set file_count = ? WHERE id = ?" },
    { "updateSourceNameQuery", "UPDATE filesources set name = ? WHERE id = ?" },
    { "updateSourceTaggedCountQuery", "UPDATE filesources set tagged_count = ? WHERE id = ?" },
    { "updateSourceAnalysedCountQuery", "UPDATE filesources set analysed_count = ? WHERE id = ?" },
    { "deleteFileSourceQuery", "DELETE FROM filesources WHERE id=?" },
    { "deleteFileTagsBySourceQuery", "DELETE FROM file_tags WHERE file_tags.file_id IN (SELECT files.id FROM files where files.source_id = ?)" },
    { "deleteFilesBySourceQuery", "DELETE FROM files WHERE source_id = ?" },
    { "deleteFilesByPathQuery", "DELETE FROM files WHERE path LIKE ?" },
    { "selectFilesBySourceAndPathQuery", "SELECT * FROM files WHERE source_id = ? AND path = ?" },
    { "replaceFileInfoQuery", "INSERT OR REPLACE INTO file_info VALUES (?, ?, ?)" },
    { "selectFileInfoQuery", "SELECT * FROM file_info WHERE id=?" },
    { "tagFilesByNameQuery", "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) SELECT files.id, ?, files.path, files.name, files.source_id, files.length, files.loop FROM files WHERE files.name LIKE '%' || ? || '%' ESCAPE '\\'" },
    { "setTagUseCountByNameQuery", "UPDATE tags SET use_count = (SELECT count(files.id) FROM files WHERE files.name LIKE '%' || ? || '%') WHERE id = ?" },
    { "countFilesByNameQuery", "SELECT COUNT(id) FROM files WHERE name LIKE '%' || ? || '%'" },
    { "selectFilesByNameQuery", "SELECT id, name FROM files WHERE name LIKE '%' || ? || '%' ESCAPE '\\'" },
    { "tagFileByIdQuery", "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) SELECT files.id, ?1, files.path, files.name, files.source_id, files.length, files.loop FROM files WHERE files.id = ?2 AND (?1 = 0 OR EXISTS (SELECT 1 FROM tags WHERE id = ?1))" },
    { "countFolderQuery", "SELECT count(path) FROM folders WHERE path=?" },
    { "selectFileInSourceQuery", "SELECT files.length, files.loop, sample_meta.tempo, files.id FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.path = ?1 AND files.name = ?2 AND files.source_id = ?3 LIMIT 2" },
    { "selectFileByIdInSourceQuery", "SELECT files.length, files.loop, sample_meta.tempo, files.id FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.id = ?4 AND files.path = ?1 AND files.name = ?2 AND files.source_id = ?3" },
    { "selectFileByNameInSourceQuery", "SELECT files.length, files.loop, sample_meta.tempo, files.id FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.name = ?2 COLLATE NOCASE AND files.name = ?2 AND files.path = ?1 AND +files.source_id = ?3 LIMIT 2" },
    { "updateFileAnalysisQuery", "UPDATE files SET length = ?1, loop = CASE WHEN EXISTS (SELECT 1 FROM file_info WHERE id = ?3 AND property = ?4) THEN loop ELSE ?2 END WHERE id = ?3 AND (length = -1 OR (length = -2 AND ?5))" },
    { "updateFileTagsAnalysisQuery", "UPDATE file_tags SET (length, loop) = (SELECT length, loop FROM files WHERE id = ?1) WHERE file_id = ?1" },
    { "replaceSampleMetaQuery", "INSERT INTO sample_meta (id, tempo, key, length, loop) SELECT id, ?2, '', length, loop FROM files WHERE id = ?1 ON CONFLICT (id) DO UPDATE SET length = excluded.length, loop = excluded.loop, tempo = CASE WHEN EXISTS (SELECT 1 FROM file_info WHERE id = ?1 AND property = ?3) THEN sample_meta.tempo ELSE excluded.tempo END" },
    { "selectStoredAnalysisQuery", "SELECT files.length, files.loop, sample_meta.tempo FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.id = ?" },
    { "updateSampleMetaQuery", "UPDATE sample_meta SET tempo = ?, key = ?, length = ?, loop = ? WHERE id = ?" },
    { "updateSampleTempoQuery", "INSERT INTO sample_meta (id, tempo, key, length, loop) SELECT id, ?1, '', length, loop FROM files WHERE id = ?2 ON CONFLICT (id) DO UPDATE SET tempo = excluded.tempo" },
    { "updateSampleLoopQuery", "UPDATE sample_meta SET loop = ? WHERE id = ?" },
    { "updateFileTagsLoopQuery", "UPDATE file_tags SET loop = ? WHERE file_id = ?" },
    { "updateFileLoopQuery", "UPDATE files SET loop = ? WHERE id = ?" },
    { "deleteSampleMetaQuery", "DELETE FROM sample_meta WHERE id = ?" },
    { "deleteSampleMetaBySourceQuery", "DELETE FROM sample_meta WHERE id IN (SELECT id FROM files WHERE source_id = ?)" },
    };
    // Returned by reference to the function-local static, which is built on the first call and
    // shared by every later caller.
    return catalogue;
}

/** The six indexes of a new file with their SQL as the schema script creates them. */
inline std::map<std::string, std::string> newFileIndexes()
{
    // Each SQL string must match the text stored in sqlite_master, backticks and spacing included,
    // because indexes returns the CREATE statement as it was written.
    return {
        { "files_name", "CREATE INDEX `files_name` ON `files` ( `name` COLLATE NOCASE)" },
        { "file_tags_file_id", "CREATE INDEX `file_tags_file_id` ON `file_tags` ( `file_id` )" },
        { "file_tags-tag_id-file_name", "CREATE INDEX `file_tags-tag_id-file_name` ON `file_tags` ( `tag_id`, `file_name` COLLATE NOCASE)" },
        { "file_tags-tag_id", "CREATE INDEX `file_tags-tag_id` ON `file_tags` ( `tag_id` )" },
        { "file_tags-file_name", "CREATE INDEX `file_tags-file_name` ON `file_tags` (`file_name` COLLATE NOCASE)" },
        { "files-source_id", "CREATE INDEX `files-source_id` ON `files` ( `source_id` )" },
    };
}

/** The seven indexes that migration step 2 leaves. */
inline std::map<std::string, std::string> migratedIndexes()
{
    // Compared with newFileIndexes, this adds file_tags-tag_id-file_id and gives it and
    // file_tags-tag_id the condition tag_id > 0, so rows with tag 0 stay out of both. None of the
    // six indexes from makeOldDatabase remain.
    return {
        { "files_name", "CREATE INDEX `files_name` ON `files` ( `name` COLLATE NOCASE)" },
        { "file_tags_file_id", "CREATE INDEX `file_tags_file_id` ON `file_tags` ( `file_id` )" },
        { "file_tags-tag_id-file_name", "CREATE INDEX `file_tags-tag_id-file_name` ON `file_tags` ( `tag_id`, `file_name` COLLATE NOCASE)" },
        { "file_tags-tag_id-file_id", "CREATE INDEX `file_tags-tag_id-file_id` ON `file_tags` ( `tag_id`, `file_id` ) WHERE tag_id > 0" },
        { "file_tags-tag_id", "CREATE INDEX `file_tags-tag_id` ON `file_tags` ( `tag_id` ) WHERE tag_id > 0" },
        { "file_tags-file_name", "CREATE INDEX `file_tags-file_name` ON `file_tags` (`file_name` COLLATE NOCASE)" },
        { "files-source_id", "CREATE INDEX `files-source_id` ON `files` ( `source_id` )" },
    };
}

/** True when no statement slot of the service holds a statement. */
inline bool noStatements (const LocalDataService& service)
{
    // Each catalogue entry holds a pointer to a statement member, and service.*info.member reads
    // that slot of this service; one filled slot returns false, and an empty catalogue gives true.
    for (const auto& info : LocalDataService::statementCatalogue())
        if (service.*info.member != nullptr)
            return false;

    return true;
}

} // namespace kavo::test::db
