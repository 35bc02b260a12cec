#include "library/SearchIndex.h"

#include "state/KavoLogger.h"

namespace kavo
{

namespace
{
constexpr int indexVersion = 4;

struct SchemaObject
{
    const char* type;
    const char* name;
};

const std::vector<SchemaObject>& schemaObjects()
{
    static const std::vector<SchemaObject> objects {
        { "table", "search_files" },
        { "table", "search_state" },
        { "table", "search_names" },
        { "index", "search_files_name" },
        { "index", "search_files_loops" },
        { "index", "search_files_one_shots" },
        { "index", "search_file_tags_tag_name" },
        { "trigger", "search_file_tags_insert" },
        { "trigger", "search_file_tags_delete" },
        { "trigger", "search_file_tags_update" },
        { "trigger", "search_files_insert" },
        { "trigger", "search_files_delete" },
        { "trigger", "search_files_rename" },
    };
    return objects;
}

// Triggers go first: dropping a table they write to would leave them broken.
const char* const dropStatements[] {
    "DROP TRIGGER IF EXISTS search_file_tags_insert",
    "DROP TRIGGER IF EXISTS search_file_tags_delete",
    "DROP TRIGGER IF EXISTS search_file_tags_update",
    "DROP TRIGGER IF EXISTS search_files_insert",
    "DROP TRIGGER IF EXISTS search_files_delete",
    "DROP TRIGGER IF EXISTS search_files_rename",
    "DROP INDEX IF EXISTS search_file_tags_tag_loop",
    "DROP INDEX IF EXISTS search_file_tags_tag_name",
    "DROP TABLE IF EXISTS search_names",
    "DROP TABLE IF EXISTS search_files",
    "DROP TABLE IF EXISTS search_state",
};

// A file is a loop when one of its rows has "loop = 1" and a one-shot when one has "loop = 0",
// exactly where the loop filter holds for a row. The names in search_names go through SQLite's own
// lower(), which folds ASCII only, as LIKE does; the searches lower their text the same way.
const char* const createStatements[] {
    "CREATE TABLE search_files (file_id INTEGER PRIMARY KEY, file_name TEXT NOT NULL, has_loop INTEGER NOT NULL, has_one_shot INTEGER NOT NULL)",
    "CREATE TABLE search_state (id INTEGER PRIMARY KEY CHECK (id = 0), version INTEGER NOT NULL, name_order INTEGER NOT NULL)",
    "CREATE VIRTUAL TABLE search_names USING fts5 (file_name, content='', columnsize=0, detail=full, tokenize='trigram case_sensitive 1')",

    "INSERT INTO search_files SELECT file_id, file_name, max(loop IS 1), max(loop IS 0) FROM file_tags GROUP BY file_id",
    "INSERT INTO search_names (rowid, file_name) SELECT file_id, lower(file_name) FROM search_files",

    // Each keeps its files in result order; the rowid of search_files is the file id.
    "CREATE INDEX search_files_name ON search_files (file_name COLLATE NOCASE)",
    "CREATE INDEX search_files_loops ON search_files (has_loop, file_name COLLATE NOCASE) WHERE has_loop = 1",
    "CREATE INDEX search_files_one_shots ON search_files (has_one_shot, file_name COLLATE NOCASE) WHERE has_one_shot = 1",
    "CREATE INDEX search_file_tags_tag_name ON file_tags (tag_id, file_name COLLATE NOCASE, file_id, loop)",

    // Writes only when something changes: a file's first row, or a flag that turns.
    "CREATE TRIGGER search_file_tags_insert AFTER INSERT ON file_tags BEGIN "
        "INSERT OR IGNORE INTO search_files VALUES (new.file_id, new.file_name, new.loop IS 1, new.loop IS 0); "
        "UPDATE search_files SET has_loop = 1 WHERE new.loop IS 1 AND file_id = new.file_id AND has_loop = 0; "
        "UPDATE search_files SET has_one_shot = 1 WHERE new.loop IS 0 AND file_id = new.file_id AND has_one_shot = 0; "
    "END",

    "CREATE TRIGGER search_file_tags_delete AFTER DELETE ON file_tags BEGIN "
        "DELETE FROM search_files WHERE file_id = old.file_id AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id); "
        "UPDATE search_files SET has_loop = 0 WHERE old.loop IS 1 AND file_id = old.file_id "
            "AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS 1); "
        "UPDATE search_files SET has_one_shot = 0 WHERE old.loop IS 0 AND file_id = old.file_id "
            "AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS 0); "
    "END",

    // An updated row leaves its old file as a deleted one would and joins its new file as an
    // inserted one would; a row whose columns did not change costs nothing (the analysis writes
    // the loop flag of every file).
    "CREATE TRIGGER search_file_tags_update AFTER UPDATE OF file_id, file_name, loop ON file_tags "
    "WHEN old.file_id IS NOT new.file_id OR old.file_name IS NOT new.file_name OR old.loop IS NOT new.loop BEGIN "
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

    "CREATE TRIGGER search_files_insert AFTER INSERT ON search_files BEGIN "
        "INSERT INTO search_names (rowid, file_name) VALUES (new.file_id, lower(new.file_name)); "
        "UPDATE search_state SET name_order = name_order + 1; "
    "END",

    "CREATE TRIGGER search_files_delete AFTER DELETE ON search_files BEGIN "
        "INSERT INTO search_names (search_names, rowid, file_name) VALUES ('delete', old.file_id, lower(old.file_name)); "
        "UPDATE search_state SET name_order = name_order + 1; "
    "END",

    "CREATE TRIGGER search_files_rename AFTER UPDATE OF file_name ON search_files BEGIN "
        "INSERT INTO search_names (search_names, rowid, file_name) VALUES ('delete', old.file_id, lower(old.file_name)); "
        "INSERT INTO search_names (rowid, file_name) VALUES (new.file_id, lower(new.file_name)); "
        "UPDATE search_state SET name_order = name_order + 1; "
    "END",
};
} // namespace

bool SearchIndex::isInstalled (SQLite::Database& database)
{
    SQLite::Statement query (database, "SELECT count(*) FROM sqlite_master WHERE type = ? AND name = ?");

    for (const auto& object : schemaObjects())
    {
        query.reset();
        query.bind (1, object.type);
        query.bind (2, object.name);

        if (! query.executeStep() || query.getColumn (0).getInt() != 1)
            return false;
    }

    SQLite::Statement version (database, "SELECT version FROM search_state WHERE id = 0");
    return version.executeStep() && version.getColumn (0).getInt() == indexVersion;
}

bool SearchIndex::install (const juce::String& databasePath)
{
    juce::SharedResourcePointer<KavoLogger> logger;
    logger->logMessage ("SearchIndex:: Building search index");

    try
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        // No OPEN_CREATE: the read-write service makes the file; a missing one stays missing.
        SQLite::Database database (databasePath.toStdString(), SQLite::OPEN_READWRITE);
        database.setBusyTimeout (250);

        SQLite::Transaction transaction (database, SQLite::TransactionBehavior::IMMEDIATE);

        for (const auto* statement : dropStatements)
            database.exec (statement);

        for (const auto* statement : createStatements)
            database.exec (statement);

        SQLite::Statement state (database, "INSERT INTO search_state VALUES (0, ?, 0)");
        state.bind (1, indexVersion);
        state.exec();

        transaction.commit();

        logger->logMessage ("SearchIndex:: Search index built in "
                            + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start)) + " ms");
        return true;
    }
    catch (const std::exception& e)
    {
        logger->logMessage ("SearchIndex:: Exception building search index : " + juce::String (e.what()));
        return false;
    }
}

} // namespace kavo
