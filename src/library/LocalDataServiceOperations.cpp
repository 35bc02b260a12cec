// The read and write operations of the library database service that the tagger, the library
// jobs, the analysis service and the controller call.
#include "library/LocalDataService.h"

#include "library/ScopedSavepoint.h"
#include "tagging/TagExistingJob.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace kavo
{

namespace
{
/** A modification time in whole seconds, as the folders and files tables keep it; 0 when the
    entry cannot be examined. */
juce::int64 wholeSecondsMs (const juce::File& file)
{
    const auto ms = file.getLastModificationTime().toMilliseconds();
    return ms > 0 ? (ms / 1000) * 1000 : 0;
}

int primaryCode (const SQLite::Exception& e)
{
    return e.getErrorCode() & 0xff;
}

/** The text for a LIKE ... ESCAPE '\' pattern that matches it literally: a tag name such as
    "100%" or "hi_hat" must not act as a wildcard. */
std::string escapeLikePattern (const juce::String& text)
{
    std::string escaped;

    for (const char c : text.toStdString())
    {
        if (c == '\\' || c == '%' || c == '_')
            escaped += '\\';

        escaped += c;
    }

    return escaped;
}
} // namespace

//==================================================================================================
void LocalDataService::getAllTagCounts() const
{
    {
        const auto lock = lockStatements();

        if (! checkUsable ("getAllTagCounts"))
            return;

        for (const auto& tag : tagsModel->getTags())
        {
            tag->useCount = 0;
            tag->inUse = false;
        }

        try
        {
            auto& query = *countFilesPerTagQuery;
            query.reset();

            while (query.executeStep())
            {
                const int tagId = query.getColumn (0).getInt();
                const int count = query.getColumn (1).getInt();

                // A link to a tag that was never loaded counts for nothing.
                if (auto tag = tagsModel->getTagById (tagId))
                {
                    tag->useCount = count;
                    tag->inUse = count > 0;
                }
            }

            query.reset();
        }
        catch (const std::exception& e)
        {
            countFilesPerTagQuery->tryReset();
            log ("Couldn't get tag counts " + juce::String (e.what()));
        }
    }

    tagsModel->root->sendChangeMessage();
    tagsModel->root->sendTreeStructureMessage();
}

int LocalDataService::deleteFileTagRows (int fileId, int tagId) const
{
    auto& remove = *deleteFileTagQuery;
    remove.reset();
    remove.bind (1, fileId);
    remove.bind (2, tagId);
    const int removed = remove.exec();

    if (removed > 0)
    {
        auto& count = *addTagUseCountQuery;
        count.reset();
        count.bind (1, -removed);
        count.bind (2, tagId);
        count.exec();
    }

    return removed;
}

bool LocalDataService::removeTagFromFile (int fileId, int tagId) const
{
    int removed = 0;

    {
        const auto lock = lockStatements();

        if (! checkUsable ("removeTagFromFile"))
            return false;

        try
        {
            // Both statements or neither, also inside a job's transaction.
            ScopedSavepoint savepoint (*database, "removeTagFromFile");
            removed = deleteFileTagRows (fileId, tagId);
            savepoint.release();
        }
        catch (const std::exception& e)
        {
            deleteFileTagQuery->tryReset();
            addTagUseCountQuery->tryReset();
            log ("Exception remove tag from file : " + juce::String (e.what()));
            return false;
        }
    }

    // A link that was not there lowers nothing.
    return tagsModel->addTagCount (tagId, -removed);
}

void LocalDataService::deleteFileById (int fileId)
{
    log ("Delete file by id " + juce::String (fileId));

    std::vector<std::pair<int, int>> removedPerTag;

    {
        const auto lock = lockStatements();

        if (! checkUsable ("deleteFileById"))
            return;

        try
        {
            // The links first, so no row is deleted under the cursor that lists them.
            std::vector<int> tagIds;
            auto& select = *selectTagIdsOfFileQuery;
            select.reset();
            select.bind (1, fileId);

            while (select.executeStep())
                tagIds.push_back (select.getColumn (0).getInt());

            select.reset();

            ScopedSavepoint savepoint (*database, "deleteFileById");

            for (const auto tagId : tagIds)
            {
                log ("Removing tag from file " + juce::String (fileId) + ". Tag " + juce::String (tagId));

                if (const int removed = deleteFileTagRows (fileId, tagId); removed > 0)
                    removedPerTag.emplace_back (tagId, removed);
            }

            for (auto* statement : { deleteFileByIdQuery.get(), deleteSampleMetaQuery.get(), deleteFavouriteQuery.get() })
            {
                statement->reset();
                statement->bind (1, fileId);
                statement->exec();
            }

            savepoint.release();
        }
        catch (const std::exception& e)
        {
            for (auto* statement : { selectTagIdsOfFileQuery.get(), deleteFileTagQuery.get(), addTagUseCountQuery.get(),
                                     deleteFileByIdQuery.get(), deleteSampleMetaQuery.get(), deleteFavouriteQuery.get() })
                statement->tryReset();

            log ("Exception deleting file " + juce::String (e.what()));
            return;
        }
    }

    // The models follow only what was stored.
    for (const auto& [tagId, removed] : removedPerTag)
        tagsModel->addTagCount (tagId, -removed);

    favouritesModel->removeFavouriteById (fileId);
}

void LocalDataService::setSourceStatus (int sourceId, int status) const
{
    if (sourceId == -1)
        return;

    log ("Set source status " + juce::String (sourceId) + " -> " + juce::String (status));

    {
        const auto lock = lockStatements();

        if (! checkUsable ("setSourceStatus"))
            return;

        try
        {
            auto& update = *updateSourceStatusQuery;
            update.reset();
            update.bind (1, status);
            update.bind (2, sourceId);
            update.exec();
        }
        catch (const std::exception& e)
        {
            updateSourceStatusQuery->tryReset();
            log ("Exception updating source status " + juce::String (e.what()));
            return;
        }
    }

    libraryState->updateSourceStatus (sourceId, status);
}

void LocalDataService::getFavourites() const
{
    favouritesModel->clearFavourites();

    const auto lock = lockStatements();

    if (! checkUsable ("getFavourites"))
        return;

    try
    {
        auto& query = *selectAllFavouritesQuery;
        query.reset();

        while (query.executeStep())
            favouritesModel->addFavouriteById (query.getColumn (0).getInt());

        query.reset();
    }
    catch (const std::exception& e)
    {
        selectAllFavouritesQuery->tryReset();
        log ("Error getting all favourites " + juce::String (e.what()));
    }
}

//==================================================================================================
bool LocalDataService::addNewTaggedFileFromDisk (const juce::File& file, const FileSource& source,
                                                 const std::vector<std::shared_ptr<TagNode>>& tags) const
{
    const auto folderPath = file.getParentDirectory().getRelativePathFrom (source.folder).toStdString();
    const auto fileName = file.getFileName().toStdString();
    const auto timestamp = wholeSecondsMs (file);

    const auto lock = lockStatements();

    if (! checkUsable ("addNewTaggedFileFromDisk"))
        return false;

    juce::int64 fileId = -1;

    try
    {
        auto& insertFile = *replaceFileQuery;
        insertFile.reset();
        insertFile.bind (1, "");
        insertFile.bind (2, folderPath);
        insertFile.bind (3, 1);
        insertFile.bind (4, (int64_t) timestamp);
        insertFile.bind (5, source.id);
        insertFile.bind (6, fileName);
        insertFile.bind (7, -1);
        insertFile.bind (8, 0);

        try
        {
            insertFile.exec();
        }
        catch (const SQLite::Exception& e)
        {
            if (primaryCode (e) != SQLITE_CONSTRAINT)
                throw;

            insertFile.tryReset();
            log ("File not added to db because of CONSTRAINT error");
            return false;
        }

        fileId = database->getLastInsertRowid();

        auto& insertTag = *insertFileTagQuery;
        const auto insertLink = [&] (int tagId)
        {
            insertTag.reset();
            insertTag.bind (1, (int64_t) fileId);
            insertTag.bind (2, tagId);
            insertTag.bind (3, folderPath);
            insertTag.bind (4, fileName);
            insertTag.bind (5, source.id);
            insertTag.bind (6, -1);
            insertTag.bind (7, 0);
            insertTag.exec();
        };

        if (tags.empty())
            insertLink (0);

        for (const auto& tag : tags)
            insertLink (tag->id);

        return true;
    }
    catch (const std::exception& e)
    {
        replaceFileQuery->tryReset();
        insertFileTagQuery->tryReset();
        log ("Exception adding tagged file " + juce::String (e.what()));
    }

    // A files row without its links would be a sample no search finds: take it out again.
    if (fileId > 0)
    {
        try
        {
            SQLite::Statement removeLinks (*database, "DELETE FROM file_tags WHERE file_id = ?");
            removeLinks.bind (1, (int64_t) fileId);
            removeLinks.exec();

            auto& removeFile = *deleteFileByIdQuery;
            removeFile.reset();
            removeFile.bind (1, (int64_t) fileId);
            removeFile.exec();
        }
        catch (const std::exception&)
        {
            // Already logged above; the pass's transaction decides what stays.
            deleteFileByIdQuery->tryReset();
        }
    }

    return false;
}

std::shared_ptr<TagNode> LocalDataService::createUserTag (const juce::String& name, bool skipStoredFiles, JobHost* host) const
{
    log ("Creating user tag " + name);

    int largestId = 10000;
    for (const auto& entry : tagsModel->getTagsById())
        largestId = std::max (largestId, entry.first);

    const auto matchName = name.toLowerCase().toStdString();
    auto tag = std::make_shared<TagNode> (name, largestId + 1, tagsModel->root);
    tag->isUserTag = true;

    // Stored with the tag; the model indexes it only once the tag is committed.
    tag->names.push_back (matchName);

    std::unique_ptr<SQLite::Transaction> transaction;
    int linked = 0;
    int markersRemoved = 0;

    try
    {
        // An empty name would be contained in every file name.
        if (name.trim().isEmpty())
            throw std::invalid_argument ("the tag name is empty");

        {
            const auto lock = lockStatements();

            if (! checkUsable ("createUserTag"))
                throw std::runtime_error ("the library database is not open");

            transaction = std::make_unique<SQLite::Transaction> (*database);
            saveTagToDB (tag);

            // saveTagToDB keeps quiet about a name that another tag has, and about its own failures.
            SQLite::Statement stored (*database, "SELECT count(id) FROM tags WHERE id = ?");
            stored.bind (1, tag->id);

            if (! stored.executeStep() || stored.getColumn (0).getInt() != 1)
                throw std::runtime_error ("the tag could not be stored");
        }

        if (! skipStoredFiles)
        {
            if (! config.useRegex)
            {
                const auto lock = lockStatements();
                auto& tagFiles = *tagFilesByNameQuery;
                tagFiles.reset();
                tagFiles.bind (1, tag->id);
                tagFiles.bind (2, escapeLikePattern (name));
                linked = tagFiles.exec();
            }
            else
            {
                std::map<int, std::string> candidates;

                {
                    const auto lock = lockStatements();
                    auto& select = *selectFilesByNameQuery;
                    select.reset();
                    select.bind (1, escapeLikePattern (name));

                    while (select.executeStep())
                        candidates.emplace (select.getColumn (0).getInt(), select.getColumn (1).getString());

                    select.reset();
                }

                // The statement lock is not held while the job runs: the message loop goes on.
                TagExistingJob job (host, std::move (candidates));
                job.setTag (name, tag->id);

                if (! job.runJob())
                    throw std::runtime_error ("no window to show the job in");

                const auto lock = lockStatements();
                auto& tagFile = *tagFileByIdQuery;

                for (const auto fileId : job.matchingIds)
                {
                    tagFile.reset();
                    tagFile.bind (1, tag->id);
                    tagFile.bind (2, fileId);
                    linked += tagFile.exec();
                }
            }

            const auto lock = lockStatements();

            // A file that now has a tag is no longer untagged.
            SQLite::Statement removeMarkers (*database, "DELETE FROM file_tags WHERE tag_id = 0 AND file_id IN "
                                                        "(SELECT file_id FROM file_tags WHERE tag_id = ?)");
            removeMarkers.bind (1, tag->id);
            markersRemoved = removeMarkers.exec();

            auto& count = *addTagUseCountQuery;

            if (markersRemoved > 0)
            {
                count.reset();
                count.bind (1, -markersRemoved);
                count.bind (2, 0);
                count.exec();
            }

            log ("Tag Count " + juce::String (linked));
            count.reset();
            count.bind (1, linked);
            count.bind (2, tag->id);
            count.exec();
        }

        const auto lock = lockStatements();
        transaction->commit();
    }
    catch (const std::exception& e)
    {
        {
            const auto lock = lockStatements();

            for (auto* statement : { tagFilesByNameQuery.get(), selectFilesByNameQuery.get(), tagFileByIdQuery.get(), addTagUseCountQuery.get() })
                if (statement != nullptr)
                    statement->tryReset();

            transaction.reset();
        }

        log ("Exception creating user tag " + juce::String (e.what()));
        return {};
    }

    // Committed: now the views, the matcher and the counts may know the tag.
    tag->names.clear();
    tagsModel->addNameToTag (tag, matchName);
    tagsModel->addTag (tag);
    tagMatcher->insertKeyword (matchName);
    tagsModel->addTagCount (tag->id, linked);

    if (markersRemoved > 0)
        tagsModel->addTagCount (0, -markersRemoved);

    return tag;
}

void LocalDataService::addFolder (const juce::File& folder, int sourceId)
{
    const auto path = folder.getFullPathName().toStdString();
    const auto modified = juce::Time (wholeSecondsMs (folder)).toISO8601 (true).toStdString();

    const auto lock = lockStatements();

    if (! checkUsable ("addFolder"))
        return;

    try
    {
        auto& replace = *replaceFolderQuery;
        replace.reset();
        replace.bind (1, path);
        replace.bind (2, sourceId);
        replace.bind (3, modified);
        replace.exec();
    }
    catch (const std::exception& e)
    {
        replaceFolderQuery->tryReset();
        log ("Exception adding folder " + juce::String (e.what()));
    }
}

void LocalDataService::writeSourceTotal (int sourceId, int total)
{
    const auto lock = lockStatements();

    if (! checkUsable ("writeSourceTotal"))
        return;

    try
    {
        auto& update = *updateSourceFileCountQuery;
        update.reset();
        update.bind (1, total);
        update.bind (2, sourceId);
        update.exec();
    }
    catch (const std::exception& e)
    {
        updateSourceFileCountQuery->tryReset();
        log ("Exception writing source total " + juce::String (e.what()));
    }
}

bool LocalDataService::writeAnalysisResult (const AnalysisResult& result)
{
    return tryWriteAnalysisResult (result) == WriteOutcome::written;
}

LocalDataService::WriteOutcome LocalDataService::tryWriteAnalysisResult (const AnalysisResult& result, bool waitWhenBusy)
{
    const auto lock = lockStatements();

    if (! checkUsable ("writeAnalysisResult"))
        return WriteOutcome::failed;

    // The time-out belongs to the connection: it is changed and restored under the statement
    // lock, so no other statement runs with it meanwhile.
    struct BusyTimeout
    {
        BusyTimeout (SQLite::Database& db, bool wait) : database (db), changed (! wait) { if (changed) database.setBusyTimeout (0); }
        ~BusyTimeout() { if (changed) database.setBusyTimeout (busyTimeoutMs); }
        SQLite::Database& database;
        const bool changed;
    };

    const BusyTimeout busyTimeout (*database, waitWhenBusy);

    const int loop = result.isLoop ? 1 : 0;

    try
    {
        SQLite::Transaction transaction (*database);

        int filesUpdated = 0;

        for (auto* statement : { updateFileAnalysisQuery.get(), updateFileTagsAnalysisQuery.get() })
        {
            statement->reset();
            statement->bind (1, loop);
            statement->bind (2, result.lengthMs);
            statement->bind (3, result.fileId);
            const int changed = statement->exec();

            if (statement == updateFileAnalysisQuery.get())
                filesUpdated = changed;
        }

        // The file went (its library was removed, or everything was reset) while it was measured:
        // a sample_meta row would be an orphan that a later file of the same id inherits.
        if (filesUpdated == 0)
        {
            log ("Write analysis result : no file with id " + juce::String (result.fileId));
            return WriteOutcome::written;
        }

        auto& meta = *replaceSampleMetaQuery;
        meta.reset();
        meta.bind (1, result.fileId);
        meta.bind (2, result.tempo);
        meta.bind (3, "");
        meta.bind (4, result.lengthMs);
        meta.bind (5, loop);
        meta.exec();

        transaction.commit();
        return WriteOutcome::written;
    }
    catch (const SQLite::Exception& e)
    {
        // The transaction has rolled back by now.
        for (auto* statement : { updateFileAnalysisQuery.get(), updateFileTagsAnalysisQuery.get(), replaceSampleMetaQuery.get() })
            statement->tryReset();

        if (e.getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY)
        {
            log ("Write analysis result : result already written!");
            return WriteOutcome::written;
        }

        if (primaryCode (e) == SQLITE_BUSY)
        {
            log ("Write analysis result : Database is busy.");
            return WriteOutcome::busy;
        }

        log ("Write analysis result : SQLITE error " + juce::String (e.getErrorCode()) + ":"
             + juce::String (e.getExtendedErrorCode() / 256));
        return WriteOutcome::failed;
    }
    catch (const std::exception& e)
    {
        for (auto* statement : { updateFileAnalysisQuery.get(), updateFileTagsAnalysisQuery.get(), replaceSampleMetaQuery.get() })
            statement->tryReset();

        log ("Exception in writeAnalysisResult " + juce::String (e.what()));
        return WriteOutcome::failed;
    }
}

bool LocalDataService::setSampleProperty (int fileId, const juce::String& property, const juce::String& value) const
{
    const auto lock = lockStatements();

    if (! checkUsable ("setSampleProperty"))
        return false;

    try
    {
        auto& replace = *replaceFileInfoQuery;
        replace.reset();
        replace.bind (1, fileId);
        replace.bind (2, property.toStdString());
        replace.bind (3, value.toStdString());
        replace.exec();
        return true;
    }
    catch (const std::exception& e)
    {
        replaceFileInfoQuery->tryReset();
        log ("Exception setting sample property " + juce::String (e.what()));
        return false;
    }
}

bool LocalDataService::updateFileLoop (int fileId, bool loop)
{
    const auto lock = lockStatements();

    if (! checkUsable ("updateFileLoop"))
        return false;

    const auto statements = { updateSampleLoopQuery.get(), updateFileTagsLoopQuery.get(), updateFileLoopQuery.get() };

    try
    {
        SQLite::Transaction transaction (*database);

        for (auto* statement : statements)
        {
            statement->reset();
            statement->bind (1, loop ? 1 : 0);
            statement->bind (2, fileId);
            statement->exec();
        }

        transaction.commit();
        return true;
    }
    catch (const std::exception& e)
    {
        // The transaction has rolled back by now.
        for (auto* statement : statements)
            statement->tryReset();

        log ("Exception updating file loop " + juce::String (e.what()));
        return false;
    }
}

//==================================================================================================
void LocalDataService::getAllFileSources() const
{
    const auto lock = lockStatements();

    if (! checkUsable ("getAllFileSources"))
        return;

    try
    {
        auto& query = *selectAllFileSourcesQuery;
        query.reset();

        while (query.executeStep())
        {
            const int id = query.getColumn (0).getInt();
            const auto name = juce::String::fromUTF8 (query.getColumn (1).getText());
            const auto path = juce::String::fromUTF8 (query.getColumn (2).getText());
            const int status = query.getColumn (3).getInt();
            const int fileCount = query.getColumn (4).getInt();
            const int taggedCount = query.getColumn (5).getInt();
            const int analysedCount = query.getColumn (6).getInt();

            try
            {
                // An empty path is a library whose folder is missing; a relative one names no folder.
                if (path.isNotEmpty() && ! juce::File::isAbsolutePath (path))
                    throw std::invalid_argument ("not an absolute path: " + path.toStdString());

                const auto folder = path.isEmpty() ? juce::File() : juce::File (path);
                libraryState->createFileSource (id, folder, name, fileCount, status, taggedCount, analysedCount);
            }
            catch (const std::exception& e)
            {
                logger->logMessage ("LocalDataService::getAllFileSources exception " + juce::String (e.what()));
            }
        }

        query.reset();
    }
    catch (const std::exception& e)
    {
        selectAllFileSourcesQuery->tryReset();
        log ("Couldn't get file sources from DB " + juce::String (e.what()));
    }
}

std::pair<bool, int> LocalDataService::checkFileExists (const juce::String& path) const
{
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    const auto folder = file.getParentDirectory();

    std::shared_ptr<FileSource> holder;
    juce::String relativePath;

    for (const auto& source : libraryState->getSources())
    {
        const auto root = source->folder;

        if (root == juce::File())
            continue;

        if (folder.getFullPathName().equalsIgnoreCase (root.getFullPathName()))
        {
            holder = source;
            relativePath = ".";
            break;
        }

        if (folder.isAChildOf (root))
        {
            holder = source;
            relativePath = folder.getRelativePathFrom (root);
            break;
        }
    }

    if (holder == nullptr)
    {
        log ("Source folder not found for " + path);
        return { false, -1 };
    }

    log ("Checking file exists with relative path " + relativePath);

    const auto lock = lockStatements();

    if (! checkUsable ("checkFileExists"))
        return { false, holder->id };

    try
    {
        // The library id as well: the same relative file may lie in two libraries.
        auto& query = *countFileInSourceQuery;
        query.reset();
        query.bind (1, relativePath.toStdString());
        query.bind (2, file.getFileName().toStdString());
        query.bind (3, holder->id);

        int count = 0;

        if (query.executeStep())
        {
            log ("Check exists col count " + juce::String (query.getColumnCount()));

            if (query.getColumnCount() > 0)
            {
                count = query.getColumn (0).getInt();
                log ("Check File Exists in db " + juce::String (count));
            }
        }

        query.reset();
        return { count == 1, holder->id };
    }
    catch (const std::exception& e)
    {
        countFileInSourceQuery->tryReset();
        log ("Exception checking path exists " + juce::String (e.what()));
        return { false, holder->id };
    }
}

} // namespace kavo
