#include "library/LocalDataService.h"

#include "KavoBinaryData.h"
#include "library/WriteAheadLog.h"
#include "state/AppDataFolder.h"

#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>

namespace kavo
{

namespace
{
const juce::String prefix { "LocalDataService:: " };

/** The migration step that sets every measured length back to -1, so that each file is measured again. */
constexpr int remeasureStep = 4;

using Slot = std::unique_ptr<SQLite::Statement> LocalDataService::*;

const LocalDataService::StatementInfo& infoOf (Slot member)
{
    for (const auto& info : LocalDataService::statementCatalogue())
        if (info.member == member)
            return info;

    throw std::logic_error ("statement missing from the catalogue");
}

/** An exception raised while preparing one statement, with the statement's name. */
struct PrepareError : std::runtime_error
{
    PrepareError (const char* statementName, const std::exception& cause)
        : std::runtime_error (std::string (statementName) + " : " + cause.what())
    {
    }
};
} // namespace

//==================================================================================================
const std::vector<LocalDataService::StatementInfo>& LocalDataService::statementCatalogue()
{
    static const std::vector<StatementInfo> catalogue {
        { &LocalDataService::selectAppMetaQuery, "selectAppMetaQuery", "SELECT * FROM appmeta", Preparation::versionCheck },
        { &LocalDataService::replaceAppMetaQuery, "replaceAppMetaQuery", "REPLACE INTO appmeta VALUES (?, ?)", Preparation::versionCheck },
        { &LocalDataService::selectFilesSequenceQuery, "selectFilesSequenceQuery", "SELECT seq FROM sqlite_sequence WHERE name=\"files\"" },
        { &LocalDataService::countFilesByPathAndNameQuery, "countFilesByPathAndNameQuery", "select count(files.id) from files where files.path = ? AND files.name = ?" },
        { &LocalDataService::selectAllFileSourcesQuery, "selectAllFileSourcesQuery", "SELECT * FROM filesources" },
        { &LocalDataService::countFilesPerSourceQuery, "countFilesPerSourceQuery", "select source_id, count(id) from files group by files.source_id" },
        { &LocalDataService::selectFilesOnlyTaggedWithQuery, "selectFilesOnlyTaggedWithQuery", "SELECT file_id FROM (SELECT file_id, tag_id, COUNT(*) AS c FROM file_tags WHERE tag_id != 0 GROUP BY file_id) WHERE c = 1 AND tag_id = ?" },
        { &LocalDataService::replaceTagQuery, "replaceTagQuery", "REPLACE INTO tags VALUES (?, ?, ?, ?)" },
        { &LocalDataService::replaceTagNameQuery, "replaceTagNameQuery", "REPLACE INTO tag_names VALUES (?, ?)" },
        { &LocalDataService::deleteTagQuery, "deleteTagQuery", "DELETE FROM tags WHERE id = ?" },
        { &LocalDataService::deleteTagNamesQuery, "deleteTagNamesQuery", "DELETE FROM tag_names WHERE tag_id = ?" },
        { &LocalDataService::replaceFavouriteQuery, "replaceFavouriteQuery", "REPLACE INTO favourites VALUES (?)" },
        { &LocalDataService::deleteFavouriteQuery, "deleteFavouriteQuery", "DELETE FROM favourites WHERE file_id = ?" },
        { &LocalDataService::selectAllFavouritesQuery, "selectAllFavouritesQuery", "SELECT * FROM favourites" },
        { &LocalDataService::deleteOrphanFavouritesQuery, "deleteOrphanFavouritesQuery", "DELETE FROM favourites WHERE NOT EXISTS(SELECT NULL FROM files f WHERE f.id = file_id)" },
        { &LocalDataService::replaceFolderQuery, "replaceFolderQuery", "REPLACE INTO folders VALUES (?, ?, ?)" },
        { &LocalDataService::deleteFolderByPathQuery, "deleteFolderByPathQuery", "DELETE FROM folders WHERE path = ?" },
        { &LocalDataService::selectFoldersBySourceQuery, "selectFoldersBySourceQuery", "SELECT * FROM folders WHERE source_id = ?" },
        { &LocalDataService::deleteFoldersBySourceQuery, "deleteFoldersBySourceQuery", "DELETE FROM folders WHERE source_id = ?" },
        { &LocalDataService::updateFolderLastModifiedQuery, "updateFolderLastModifiedQuery", "UPDATE folders set last_modified = ? WHERE path = ?" },
        { &LocalDataService::replaceFileQuery, "replaceFileQuery", "REPLACE INTO files VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?)" },
        { &LocalDataService::deleteFileByIdQuery, "deleteFileByIdQuery", "DELETE FROM files WHERE id = ?" },
        { &LocalDataService::insertFileTagQuery, "insertFileTagQuery", "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE ?2 = 0 OR EXISTS (SELECT 1 FROM tags WHERE id = ?2)" },
        { &LocalDataService::deleteFileTagQuery, "deleteFileTagQuery", "DELETE FROM file_tags WHERE file_id = ? AND +tag_id = ?" },
        { &LocalDataService::deleteFileTagsByTagQuery, "deleteFileTagsByTagQuery", "DELETE FROM file_tags WHERE tag_id = ?" },
        { &LocalDataService::addTagUseCountQuery, "addTagUseCountQuery", "UPDATE tags SET use_count = use_count + ? WHERE id = ?" },
        { &LocalDataService::selectUsedTagIdsQuery, "selectUsedTagIdsQuery", "SELECT DISTINCT tag_id FROM file_tags ORDER BY tag_id ASC" },
        { &LocalDataService::selectAllTagsQuery, "selectAllTagsQuery", "SELECT * FROM tags ORDER BY parent_id ASC" },
        { &LocalDataService::countFilesPerTagQuery, "countFilesPerTagQuery", "SELECT tag_id, count(tag_id) FROM file_tags GROUP BY tag_id" },
        { &LocalDataService::recountTagUseQuery, "recountTagUseQuery", "update tags set use_count = (select COUNT(tag_id) from file_tags where tags.id = file_tags.tag_id)" },
        { &LocalDataService::selectTagIdsOfFileQuery, "selectTagIdsOfFileQuery", "SELECT tag_id FROM file_tags WHERE file_id=?" },
        { &LocalDataService::selectAllTagNamesQuery, "selectAllTagNamesQuery", "SELECT * FROM tag_names" },
        { &LocalDataService::replaceFileSourceQuery, "replaceFileSourceQuery", "INSERT INTO filesources VALUES (NULL, ?, ?, ?, ?, ?, ?)" },
        { &LocalDataService::updateSourceStatusQuery, "updateSourceStatusQuery", "UPDATE filesources SET status = (status | ?) & ~? WHERE id = ? RETURNING status" },
        { &LocalDataService::updateSourceFileCountQuery, "updateSourceFileCountQuery", "UPDATE filesources set file_count = ? WHERE id = ?" },
        { &LocalDataService::updateSourceNameQuery, "updateSourceNameQuery", "UPDATE filesources set name = ? WHERE id = ?" },
        { &LocalDataService::updateSourceTaggedCountQuery, "updateSourceTaggedCountQuery", "UPDATE filesources set tagged_count = ? WHERE id = ?" },
        { &LocalDataService::updateSourceAnalysedCountQuery, "updateSourceAnalysedCountQuery", "UPDATE filesources set analysed_count = ? WHERE id = ?" },
        { &LocalDataService::deleteFileSourceQuery, "deleteFileSourceQuery", "DELETE FROM filesources WHERE id=?" },
        { &LocalDataService::deleteFileTagsBySourceQuery, "deleteFileTagsBySourceQuery", "DELETE FROM file_tags WHERE file_tags.file_id IN (SELECT files.id FROM files where files.source_id = ?)" },
        { &LocalDataService::deleteFilesBySourceQuery, "deleteFilesBySourceQuery", "DELETE FROM files WHERE source_id = ?" },
        { &LocalDataService::deleteFilesByPathQuery, "deleteFilesByPathQuery", "DELETE FROM files WHERE path LIKE ?" },
        { &LocalDataService::selectFilesBySourceAndPathQuery, "selectFilesBySourceAndPathQuery", "SELECT * FROM files WHERE source_id = ? AND path = ?" },
        { &LocalDataService::replaceFileInfoQuery, "replaceFileInfoQuery", "INSERT OR REPLACE INTO file_info VALUES (?, ?, ?)" },
        { &LocalDataService::selectFileInfoQuery, "selectFileInfoQuery", "SELECT * FROM file_info WHERE id=?" },
        { &LocalDataService::tagFilesByNameQuery, "tagFilesByNameQuery", "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) SELECT files.id, ?, files.path, files.name, files.source_id, files.length, files.loop FROM files WHERE files.name LIKE '%' || ? || '%' ESCAPE '\\'" },
        { &LocalDataService::setTagUseCountByNameQuery, "setTagUseCountByNameQuery", "UPDATE tags SET use_count = (SELECT count(files.id) FROM files WHERE files.name LIKE '%' || ? || '%') WHERE id = ?" },
        { &LocalDataService::countFilesByNameQuery, "countFilesByNameQuery", "SELECT COUNT(id) FROM files WHERE name LIKE '%' || ? || '%'" },
        { &LocalDataService::selectFilesByNameQuery, "selectFilesByNameQuery", "SELECT id, name FROM files WHERE name LIKE '%' || ? || '%' ESCAPE '\\'" },
        { &LocalDataService::tagFileByIdQuery, "tagFileByIdQuery", "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) SELECT files.id, ?1, files.path, files.name, files.source_id, files.length, files.loop FROM files WHERE files.id = ?2 AND (?1 = 0 OR EXISTS (SELECT 1 FROM tags WHERE id = ?1))" },
        { &LocalDataService::countFolderQuery, "countFolderQuery", "SELECT count(path) FROM folders WHERE path=?" },
        // At most two rows: a file is found only where its folder and name are stored once.
        { &LocalDataService::selectFileInSourceQuery, "selectFileInSourceQuery", "SELECT files.length, files.loop, sample_meta.tempo, files.id FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.path = ?1 AND files.name = ?2 AND files.source_id = ?3 LIMIT 2" },
        { &LocalDataService::selectFileByIdInSourceQuery, "selectFileByIdInSourceQuery", "SELECT files.length, files.loop, sample_meta.tempo, files.id FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.id = ?4 AND files.path = ?1 AND files.name = ?2 AND files.source_id = ?3" },
        // The same through the schema's index of names, compared without case; the library's own
        // index would lead the planner through all of its files.
        { &LocalDataService::selectFileByNameInSourceQuery, "selectFileByNameInSourceQuery", "SELECT files.length, files.loop, sample_meta.tempo, files.id FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.name = ?2 COLLATE NOCASE AND files.name = ?2 AND files.path = ?1 AND +files.source_id = ?3 LIMIT 2" },
        // A measured result lands only on a file still unmeasured (or, for ?5, one that could not
        // be read before), and never replaces a loop flag or tempo the user set (?4, ?3: the marks
        // in file_info). file_tags and sample_meta follow what files then holds.
        { &LocalDataService::updateFileAnalysisQuery, "updateFileAnalysisQuery", "UPDATE files SET length = ?1, loop = CASE WHEN EXISTS (SELECT 1 FROM file_info WHERE id = ?3 AND property = ?4) THEN loop ELSE ?2 END WHERE id = ?3 AND (length = -1 OR (length = -2 AND ?5))", Preparation::analysis },
        { &LocalDataService::updateFileTagsAnalysisQuery, "updateFileTagsAnalysisQuery", "UPDATE file_tags SET (length, loop) = (SELECT length, loop FROM files WHERE id = ?1) WHERE file_id = ?1", Preparation::analysis },
        { &LocalDataService::replaceSampleMetaQuery, "replaceSampleMetaQuery", "INSERT INTO sample_meta (id, tempo, key, length, loop) SELECT id, ?2, '', length, loop FROM files WHERE id = ?1 ON CONFLICT (id) DO UPDATE SET length = excluded.length, loop = excluded.loop, tempo = CASE WHEN EXISTS (SELECT 1 FROM file_info WHERE id = ?1 AND property = ?3) THEN sample_meta.tempo ELSE excluded.tempo END", Preparation::analysis },
        { &LocalDataService::selectStoredAnalysisQuery, "selectStoredAnalysisQuery", "SELECT files.length, files.loop, sample_meta.tempo FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.id = ?", Preparation::analysis },
        { &LocalDataService::updateSampleMetaQuery, "updateSampleMetaQuery", "UPDATE sample_meta SET tempo = ?, key = ?, length = ?, loop = ? WHERE id = ?" },
        { &LocalDataService::updateSampleTempoQuery, "updateSampleTempoQuery", "INSERT INTO sample_meta (id, tempo, key, length, loop) SELECT id, ?1, '', length, loop FROM files WHERE id = ?2 ON CONFLICT (id) DO UPDATE SET tempo = excluded.tempo" },
        { &LocalDataService::updateSampleLoopQuery, "updateSampleLoopQuery", "UPDATE sample_meta SET loop = ? WHERE id = ?" },
        { &LocalDataService::updateFileTagsLoopQuery, "updateFileTagsLoopQuery", "UPDATE file_tags SET loop = ? WHERE file_id = ?" },
        { &LocalDataService::updateFileLoopQuery, "updateFileLoopQuery", "UPDATE files SET loop = ? WHERE id = ?" },
        { &LocalDataService::deleteSampleMetaQuery, "deleteSampleMetaQuery", "DELETE FROM sample_meta WHERE id = ?" },
        { &LocalDataService::deleteSampleMetaBySourceQuery, "deleteSampleMetaBySourceQuery", "DELETE FROM sample_meta WHERE id IN (SELECT id FROM files WHERE source_id = ?)" },
    };
    return catalogue;
}

//==================================================================================================
LocalDataService::LocalDataService() = default;

LocalDataService::~LocalDataService()
{
    close();
}

void LocalDataService::log (const juce::String& message) const
{
    logger->logMessage (prefix + message);
}

void LocalDataService::logFailure (const Failure& failure, const std::exception& e) const
{
    juce::String line (failure.text);

    if (failure.subject.isNotEmpty())
        line << failure.subject << " : ";

    log (line + juce::String (e.what()));
}

void LocalDataService::resetStatements (std::initializer_list<Slot> statements) const
{
    for (const auto member : statements)
        if (const auto& statement = this->*member)
            statement->tryReset();
}

bool LocalDataService::isUsable() const
{
    const std::lock_guard<std::recursive_mutex> lock (statementMutex);
    return usable;
}

void LocalDataService::setJobHost (JobHostAccessor accessor)
{
    jobHost = std::move (accessor);
}

bool LocalDataService::isUsableOutsideTransaction() const
{
    const std::lock_guard<std::recursive_mutex> lock (statementMutex);
    return usable && database != nullptr && sqlite3_get_autocommit (database->getHandle()) != 0;
}

bool LocalDataService::isInTransactionOfThisThread() const
{
    const std::lock_guard<std::recursive_mutex> lock (statementMutex);

    if (database == nullptr)
        return false;

    if (openTransaction != nullptr)
        return ownsOpenTransaction();

    // Any other transaction is begun and ended under the statement lock, which this thread holds.
    return sqlite3_get_autocommit (database->getHandle()) == 0;
}

std::unique_lock<std::recursive_mutex> LocalDataService::lockStatements() const
{
    return std::unique_lock<std::recursive_mutex> (statementMutex);
}

bool LocalDataService::checkUsable (const char* operation) const
{
    if (usable && database != nullptr)
        return true;

    log ("Database not usable, skipping " + juce::String (operation));
    return false;
}

void LocalDataService::close()
{
    // Its thread needs the statement lock to end.
    stopWaitingBehindWindow();

    const std::lock_guard<std::recursive_mutex> lock (statementMutex);
    closeLocked();
}

void LocalDataService::closeLocked()
{
    usable = false;
    tagTreeSaved();

    // A user's write holds it further up the message thread's stack, behind the window's dialog:
    // it is rolled back now, and the write's frames leave it alone once the service has gone.
    if (openTransaction != nullptr && openTransaction->userWrite)
        openTransaction->abandon();

    // Statements first: a connection with statements left cannot close.
    for (const auto& info : statementCatalogue())
        (this->*info.member).reset();

    libraryFileCount.reset();
    database.reset();
}

//==================================================================================================
juce::String LocalDataService::getSchemaScript()
{
    return juce::String::fromUTF8 (KavoBinaryData::kavo_schema_sql, KavoBinaryData::kavo_schema_sqlSize);
}

juce::String LocalDataService::getMigrationScript()
{
    return juce::String::fromUTF8 (KavoBinaryData::kavo_migrations_sql, KavoBinaryData::kavo_migrations_sqlSize);
}

juce::StringArray LocalDataService::splitScriptLines (const juce::String& script)
{
    juce::StringArray lines;
    int start = 0;

    for (;;)
    {
        const auto end = script.indexOfChar (start, '\n');

        if (end < 0)
        {
            lines.add (script.substring (start));
            return lines;
        }

        lines.add (script.substring (start, end));
        start = end + 1;
    }
}

bool LocalDataService::isVersionHeader (const juce::String& trimmedLine)
{
    return trimmedLine.startsWith ("--!");
}

int LocalDataService::headerVersion (const juce::String& trimmedLine)
{
    return atoiOf (trimmedLine.substring (4));
}

int LocalDataService::atoiOf (const juce::String& text)
{
    // glibc's atoi is (int) strtol (text, nullptr, 10); the same here, without atoi's undefined
    // behaviour on overflow.
    return (int) std::strtol (text.toRawUTF8(), nullptr, 10);
}

//==================================================================================================
void LocalDataService::runSchema (const juce::String& script)
{
    int version = 0;

    for (const auto& rawLine : splitScriptLines (script))
    {
        const auto line = rawLine.trim();

        if (line.isEmpty())
            continue;

        if (isVersionHeader (line))
        {
            version = headerVersion (line);
            continue;
        }

        log ("DB " + line);
        database->exec (line.toStdString());
    }

    if (version > 0)
        writeDbVersionOrThrow (version);
}

LocalDataService::MigrationSections LocalDataService::parseMigrations (const juce::String& script)
{
    const auto lines = splitScriptLines (script);
    log ("Migrations has " + juce::String (lines.size()) + " lines");

    MigrationSections result;
    int currentVersion = 0;
    std::vector<juce::String> current;

    const auto store = [&]
    {
        // The first section of a version wins.
        result.sections.emplace (currentVersion, current);
        current.clear();
    };

    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();

        if (isVersionHeader (line))
        {
            if (! current.empty())
            {
                log ("Storing migration statements " + juce::String (currentVersion));
                store();
            }

            currentVersion = headerVersion (line);
            log ("Migration version header " + juce::String (currentVersion));
            continue;
        }

        if (line.isEmpty() || line.startsWith ("--"))
            continue;

        log ("Adding statement : " + line);
        current.push_back (line);
    }

    if (! current.empty())
        store();

    result.targetVersion = currentVersion;
    return result;
}

//==================================================================================================
void LocalDataService::writeDbVersionOrThrow (int version)
{
    database->exec ("REPLACE INTO appmeta VALUES ('dbversion'," + std::to_string (version) + ")");
}

bool LocalDataService::writeDbVersion (int version)
{
    return guarded ("writeDbVersion", {}, { "Write DB version exception: " }, [&] { writeDbVersionOrThrow (version); })
        == Outcome::done;
}

void LocalDataService::prepare (const StatementInfo& info)
{
    try
    {
        this->*info.member = std::make_unique<SQLite::Statement> (*database, info.sql);
    }
    catch (const std::exception& e)
    {
        throw PrepareError (info.name, e);
    }
}

void LocalDataService::prepare (Slot member)
{
    prepare (infoOf (member));
}

void LocalDataService::prepareAll (Preparation preparation)
{
    for (const auto& info : statementCatalogue())
        if (info.preparation == preparation)
            prepare (info);
}

void LocalDataService::prepareAnalysisQueries()
{
    prepareAll (Preparation::analysis);
}

bool LocalDataService::createAnalysisQueries()
{
    // A slot whose preparation failed keeps its earlier statement.
    return guarded ("createAnalysisQueries", {}, { "Prepare analysis queries exception: " }, [this] { prepareAnalysisQueries(); })
        == Outcome::done;
}

//==================================================================================================
void LocalDataService::readAppMeta()
{
    log ("DB already exists, checking version");

    juce::ValueTree meta (metaType);

    try
    {
        // Hosts starting on the same file at once hold it for a moment: a busy table is asked
        // again, not taken as missing.
        WriteLockWait (firstStartWaitMs).run (*database, [&]
        {
            auto& query = *selectAppMetaQuery;
            query.tryReset();
            meta.removeAllProperties (nullptr);

            while (query.executeStep())
            {
                const juce::String name = juce::String::fromUTF8 (query.getColumn (0).getText());
                const juce::String value = juce::String::fromUTF8 (query.getColumn (1).getText());

                if (name.equalsIgnoreCase ("dbversion"))
                    dbVersion = atoiOf (value);

                if (name.isNotEmpty())
                    meta.setProperty (name, value, nullptr);
            }

            query.tryReset();
        });

        appMetaData.appendChild (meta, nullptr);
    }
    catch (const std::exception& e)
    {
        // Never leave the read open: it would pin the WAL snapshot.
        selectAppMetaQuery->tryReset();

        // A stored library whose version is unknown is no old one: migrating it again would
        // undo what later versions stored (the measured lengths above all).
        if (WriteLockWait::isBusy (e))
            throw std::runtime_error ("the library database is busy, its version could not be read; it is left as it is");

        log ("Couldn't create app meta " + juce::String (e.what()));
        log ("Creating app meta");

        try
        {
            SQLite::Transaction transaction (*database);
            auto& replace = *replaceAppMetaQuery;

            replace.tryReset();
            replace.bind (1, "tags");
            replace.bind (2, "0");
            replace.exec();

            replace.reset();
            replace.bind (1, "lastUpdated");
            replace.bind (2, juce::String (juce::Time::currentTimeMillis()).toStdString());
            replace.exec();
            replace.reset();

            transaction.commit();
        }
        catch (const std::exception& inner)
        {
            replaceAppMetaQuery->tryReset();
            log ("Couldn't create app meta " + juce::String (inner.what()));
        }
    }
}

void LocalDataService::migrate()
{
    try
    {
        const auto migrations = parseMigrations (getMigrationScript());
        const auto target = migrations.targetVersion;

        // A current file is only read: a start-up writes nothing there.
        if (target <= dbVersion)
            return;

        // That lock cannot come free while this start-up runs: the steps wait for a later start.
        if (WriteLockWait::isHeldByMessageThread (*database))
        {
            log ("Another write of this host holds the library database, migration to " + juce::String (target)
                 + " left for a later start");
            return;
        }

        log ("DB is behind. Migrating : " + juce::String (dbVersion) + " to " + juce::String (target));

        for (int version = dbVersion + 1; version <= target; ++version)
        {
            log ("Applying migration " + juce::String (version));

            const auto section = migrations.sections.find (version);

            if (section == migrations.sections.end())
                throw std::out_of_range ("map::at:  key not found");

            // Taking the write lock first, a step that finds another host starting on the
            // file waits for it instead of failing half-way.
            WriteLockWait (firstStartWaitMs).run (*database, [&]
            {
                SQLite::Transaction transaction (*database, SQLite::TransactionBehavior::IMMEDIATE);

                // Before its lengths go, while they still tell which samples were measured.
                if (version == remeasureStep)
                    keepMeasuredLoopFlagsAndTempos();

                for (const auto& statement : section->second)
                {
                    log ("DB Exec " + statement);
                    database->exec (statement.toStdString());
                }

                transaction.commit();
            });
        }

        WriteLockWait (firstStartWaitMs).run (*database, [&] { writeDbVersionOrThrow (target); });
    }
    catch (const std::exception& e)
    {
        // The failing step's transaction has rolled back; earlier steps stay, no version is written.
        log ("Create migration data exception: " + juce::String (e.what()));
    }
}

void LocalDataService::keepMeasuredLoopFlagsAndTempos()
{
    // A file of an earlier version cannot tell a loop flag or tempo the user set from a measured
    // one: every one a measured sample holds is kept as the user's, so that measuring it again
    // fills in only its length. A tempo of 0 or less (or none) is no user's, as none can be
    // entered: that sample has its tempo measured. A sample never measured is measured as any other.
    // One statement in (id, property) order: the table and its unique index both grow at their
    // ends, instead of the tempos' entries going back in between the loop flags' and rewriting
    // every index page a second time.
    SQLite::Statement marks (*database, "INSERT OR IGNORE INTO file_info (id, property, value) "
                                        "SELECT id, ?1, '1' FROM files WHERE length > -1 "
                                        "UNION ALL "
                                        "SELECT sample_meta.id, ?2, '1' FROM sample_meta JOIN files ON files.id = sample_meta.id "
                                        "WHERE files.length > -1 AND sample_meta.tempo > 0 "
                                        "ORDER BY 1, 2");
    marks.bind (1, loopSetByUser);
    marks.bind (2, tempoSetByUser);

    log ("Keeping " + juce::String (marks.exec()) + " loop flags and tempos of measured samples");
}

//==================================================================================================
bool LocalDataService::openReadWrite (const juce::String& path)
{
    try
    {
        if (path.isEmpty())
            throw std::invalid_argument ("no database path");

        database = std::make_unique<SQLite::Database> (path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        WriteLockWait::install (*database);
        WriteAheadLog::limit (*database);

        // What the schema script asks of the connection that makes the file, for every start: a
        // write that fires the search index's triggers keeps its statement journal in memory
        // instead of writing every page it touches to a temporary file.
        database->exec ("PRAGMA temp_store=MEMORY");

        // SQLite falls back to a read-only connection when the file cannot be written, and
        // reads a WAL file whose journal files cannot be made in a read-only folder without
        // being able to write it; the read-write service refuses both. (A write lock held by
        // another connection only makes the probe wait and fail busy: that is no refusal.)
        if (sqlite3_db_readonly (database->getHandle(), "main") == 1)
            throw std::runtime_error (sqlite3_errstr (SQLITE_READONLY));

        const int probe = [this]
        {
            // A lock held elsewhere is no refusal: the probe does not wait for it.
            const WriteLockWait::NoWait noWait (*database);
            return database->tryExec ("BEGIN IMMEDIATE");
        }();

        if (probe == SQLITE_OK)
            database->tryExec ("ROLLBACK");
        else if ((probe & 0xff) == SQLITE_READONLY)
            throw std::runtime_error (sqlite3_errstr (SQLITE_READONLY));

        libraryFileCount = std::make_unique<LibraryFileCount> (*database);
        return true;
    }
    catch (const std::exception& e)
    {
        database.reset();
        log ("DB exception: " + juce::String (e.what()));
        return false;
    }
}

bool LocalDataService::lacksTables() const
{
    try
    {
        return database->execAndGet ("SELECT count(*) FROM sqlite_master WHERE type = 'table'").getInt() == 0;
    }
    catch (const std::exception& e)
    {
        // A file locked while another host creates it in rollback-journal mode is taken as new;
        // anything else (a file that is no database) shows when the statements are prepared.
        return WriteLockWait::isBusy (e);
    }
}

void LocalDataService::switchToWal()
{
    // Changing the journal mode needs the file to itself for a moment; it does not wait by itself.
    WriteLockWait (firstStartWaitMs).run (*database, [this] { database->exec ("PRAGMA journal_mode=WAL"); });
}

bool LocalDataService::createSchemaIfMissing()
{
    // A file with its tables needs no write at all; this read waits for no lock.
    if (! lacksTables())
        return false;

    try
    {
        switchToWal();

        // Hosts starting on the same new file at once take turns: the first creates the schema,
        // the others find it made and use it.
        std::unique_ptr<SQLite::Transaction> transaction;

        WriteLockWait (firstStartWaitMs).run (*database, [&]
        {
            transaction = std::make_unique<SQLite::Transaction> (*database, SQLite::TransactionBehavior::IMMEDIATE);
        });

        if (! lacksTables())
        {
            log ("DB was created by another instance meanwhile");
            return false;
        }

        log ("DB doesn't exist, creating new");
        log ("Creating New Database.");
        runSchema (getSchemaScript());
        transaction->commit();
    }
    catch (const std::exception& e)
    {
        // Rolled back: the file keeps no tables, and the next start creates them.
        log ("Create Table exception: " + juce::String (e.what()));
    }

    return true;
}

bool LocalDataService::prepareStatements (bool isNewFile)
{
    try
    {
        // The version check writes its default rows with the one and reads with the other;
        // a broken appmeta table is reported by the writer's name.
        prepare (&LocalDataService::replaceAppMetaQuery);
        prepare (&LocalDataService::selectAppMetaQuery);

        if (! isNewFile)
        {
            readAppMeta();
            migrate();
        }

        // After the migrations, which may change the tables the statements read.
        prepareAll (Preparation::afterMigrations);
        prepareAnalysisQueries();
        return true;
    }
    catch (const PrepareError& e)
    {
        closeLocked();
        log ("Prepare statements exception: " + juce::String (e.what()));
        return false;
    }
}

void LocalDataService::startup (const juce::String& path)
{
    const std::lock_guard<std::recursive_mutex> lock (statementMutex);

    try
    {
        // Whatever is open goes first, statements before the connection.
        closeLocked();

        if (! openReadWrite (path))
            return;

        log ("Opened DB at : " + path);

        const bool isNewFile = createSchemaIfMissing();

        if (! prepareStatements (isNewFile))
            return;

        usable = true;
        recordTagIdMarkIfMissing();
    }
    catch (const std::exception& e)
    {
        closeLocked();
        log ("Startup exception: " + juce::String (e.what()));
    }
    catch (...)
    {
        closeLocked();
        log ("Startup exception: unknown");
    }
}

//==================================================================================================
void LocalDataService::getAllTags() const
{
    int rowCount = 0;

    // A read that failed is no empty table: the tree is neither built anew nor saved over the
    // stored one, and the shared model is left as it was (holding no tags yet).
    const auto readFailed = [this]
    {
        log ("Tags not read; the tag tree is left as it was");
        tagsModel->clearTagsKeepingRoot();
    };

    if (const auto outcome = loadStoredTags (rowCount); outcome != Outcome::done)
    {
        if (outcome == Outcome::failed)
            readFailed();

        return;
    }

    tagsModel->sortAlphabetical();

    if (rowCount > 0)
    {
        log ("Get tag names from DB");

        if (const auto outcome = loadStoredTagNames(); outcome != Outcome::done)
        {
            readFailed();
            return;
        }
    }
    else
    {
        log ("No tags in database, loading from file");
        loadAndSaveTagTree();
    }

    // Every match name the model now holds becomes a keyword.
    for (const auto& tag : tagsModel->getTags())
        for (const auto& name : tag->names)
            if (! name.empty())
                tagMatcher->insertKeyword (name);
}

LocalDataService::Outcome LocalDataService::loadStoredTags (int& rowCount) const
{
    // Parents before children, so that each row finds its parent in the model.
    return guarded ("getAllTags", { &LocalDataService::selectAllTagsQuery }, { "Couldn't get tags " }, [&]
    {
        auto& query = bound (*selectAllTagsQuery);

        while (query.executeStep())
        {
            const int id = query.getColumn (0).getInt();
            const auto name = juce::String::fromUTF8 (query.getColumn (1).getText());
            const int parentId = query.getColumn (2).getInt();
            const int useCount = query.getColumn (3).getInt();
            ++rowCount;

            if (auto parent = tagsModel->getTagById (parentId))
            {
                auto tag = std::make_shared<TagNode> (name, id, parent);
                tag->useCount = useCount;
                tag->inUse = useCount > 0;
                tag->isUserTag = id > 9999;
                parent->children.push_back (tag);
                tagsModel->addTag (tag);
            }
            else
            {
                logger->logMessage ("TagsModel:: Parent not found in tag map for ID " + juce::String (parentId));
            }
        }

        query.reset();
        log ("created " + juce::String (rowCount) + " tags from DB.");
    });
}

LocalDataService::Outcome LocalDataService::loadStoredTagNames() const
{
    // The match names exactly as stored.
    return guarded ("getAllTags", { &LocalDataService::selectAllTagNamesQuery }, { "Couldn't get tags " }, [&]
    {
        auto& query = bound (*selectAllTagNamesQuery);

        while (query.executeStep())
        {
            const int tagId = query.getColumn (0).getInt();
            const std::string name = query.getColumn (1).getString();

            if (auto tag = tagsModel->getTagById (tagId))
                tagsModel->addNameToTag (tag, name);
            else
                logger->logMessage ("TagsModel:: Couldnt find tag in tag map. DB Tags need fixing / restoring");
        }

        query.reset();
    });
}

namespace
{
juce::File tagTreeFile()
{
    const auto folder = AppDataFolder::getAppDataFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("tagTree.json");
}
} // namespace

std::optional<std::vector<StoredTag>> LocalDataService::readTagTreeRows() const
{
    // A model of its own: the shared one stays as the views show it until the reload.
    TagsModel tree;

    if (! tree.loadTagTree (tagTreeFile()))
        return std::nullopt;

    std::vector<StoredTag> rows;

    // In the order built, parents before children.
    for (const auto& tag : tree.getTags())
    {
        if (tag->id < 0 || tag->id >= 10000)
            continue;

        StoredTag row;
        row.id = tag->id;
        row.name = tag->name;
        row.parentId = tag->parent != nullptr ? tag->parent->id : -1;
        row.names = tag->names;
        rows.push_back (std::move (row));
    }

    return rows;
}

void LocalDataService::writeTagTreeRows (const std::vector<StoredTag>& rows) const
{
    for (const auto& row : rows)
    {
        bound (*replaceTagQuery, row.id, row.name.toStdString(), row.parentId, 0).exec();

        for (const auto& name : row.names)
            bound (*replaceTagNameQuery, row.id, name).exec();
    }
}

void LocalDataService::loadAndSaveTagTree() const
{
    // The user's tree file or the built-in tree, saved for later starts.
    const auto treeFile = tagTreeFile();

    // A tree file that cannot be read gives "No Tag" alone; storing that would hide the
    // built-in tree for good, so it is kept out of the database until the file is fixed.
    if (! tagsModel->loadTagTree (treeFile))
        return;

    log ("Saving tags to database");
    tagTreeUnsaved = true;
    saveUnsavedTagTree (true);
}

void LocalDataService::saveUnsavedTagTree (bool waitWhenBusy) const
{
    const auto lock = lockStatements();

    if (! tagTreeUnsaved)
        return;

    // A transaction of this connection under way (a user tag's, begun by a job while the message
    // loop runs) saves the tree itself.
    if (! waitWhenBusy && database != nullptr && sqlite3_get_autocommit (database->getHandle()) == 0)
        return;

    try
    {
        if (database == nullptr)
            throw std::runtime_error ("no database");

        std::optional<WriteLockWait::NoWait> noWait;

        if (! waitWhenBusy)
            noWait.emplace (*database);

        Transaction transaction (*this);
        writeUnsavedTagTree();
        transaction.commit();
        tagTreeSaved();
    }
    catch (const std::exception& e)
    {
        // Another connection writing, such as the search index build of a large library: the tree
        // stays in memory and goes in once the lock is free, or with the first user tag.
        if (WriteLockWait::isBusy (e) && database != nullptr)
        {
            if (! tagTreeRetry.isTimerRunning())
            {
                log ("Tags will be saved once the library database is free");
                tagTreeRetry.onTimer = [this] { saveUnsavedTagTree (false); };
                tagTreeRetry.startTimer (tagTreeRetryMs);
            }

            return;
        }

        // The tree stays in memory; the next start finds the table empty and saves it again.
        tagTreeSaved();
        log ("Couldn't save tags " + juce::String (e.what()));
    }
}

void LocalDataService::writeUnsavedTagTree() const
{
    if (! tagTreeUnsaved)
        return;

    // Hosts starting on a new file at once take turns: the first saves the tree, the others
    // find it saved (from the same tree file) and keep theirs in memory only.
    if (database->execAndGet ("SELECT count(*) FROM tags WHERE id < 10000").getInt() > 0)
    {
        log ("Tags were saved by another instance meanwhile");
        return;
    }

    for (const auto& tag : tagsModel->getTags())
        if (tag->id < 10000)
            saveTagToDB (tag);
}

void LocalDataService::tagTreeSaved() const
{
    tagTreeUnsaved = false;
    tagTreeRetry.stopTimer();
}

bool LocalDataService::isTagNameTakenByAnotherTag (const TagNode& tag) const
{
    // SQLite folds ASCII letters only; a stored name can only collide through the unique
    // constraint when it is byte for byte the same, which this catches too.
    SQLite::Statement query (*database, "SELECT count(id) FROM tags WHERE name = ? COLLATE NOCASE AND id <> ?");
    query.bind (1, tag.name.toStdString());
    query.bind (2, tag.id);
    return query.executeStep() && query.getColumn (0).getInt() > 0;
}

void LocalDataService::saveTagToDB (const std::shared_ptr<TagNode>& tag) const
{
    if (tag == nullptr || tag->id < 0)
        return;

    const std::initializer_list<Slot> statements { &LocalDataService::replaceTagQuery, &LocalDataService::replaceTagNameQuery };

    guarded ("saveTagToDB", statements, { "Insert tag exception: " }, [&]
    {
        // A REPLACE would delete the other tag's row through the unique name.
        if (isTagNameTakenByAnotherTag (*tag))
        {
            log ("Tag name already stored, not saving tag " + juce::String (tag->id) + " " + tag->name);
            return;
        }

        bound (*replaceTagQuery, tag->id, tag->name.toStdString(), tag->parent != nullptr ? tag->parent->id : -1, 0).exec();

        for (const auto& name : tag->names)
            bound (*replaceTagNameQuery, tag->id, name).exec();
    });
}

} // namespace kavo
