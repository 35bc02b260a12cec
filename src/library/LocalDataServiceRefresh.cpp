// The database operations of removing a library and of refreshing libraries.
#include "library/LocalDataService.h"

#include "library/MatchingFiles.h"
#include "library/ScopedSavepoint.h"

#include <algorithm>
#include <stdexcept>

namespace kavo
{

bool LocalDataService::deleteSource (int sourceId)
{
    std::vector<std::pair<int, int>> removedPerTag;

    const std::initializer_list<Slot> statements { &LocalDataService::deleteFileTagsBySourceQuery, &LocalDataService::deleteSampleMetaBySourceQuery,
                                                   &LocalDataService::deleteFilesBySourceQuery, &LocalDataService::deleteFoldersBySourceQuery,
                                                   &LocalDataService::deleteFileSourceQuery, &LocalDataService::recountTagUseQuery,
                                                   &LocalDataService::deleteOrphanFavouritesQuery };

    const auto outcome = guarded ("deleteSource", statements, { "Exception Removing Source " }, [&]
    {
        // Afresh on each attempt: a job's attempt may meet another host's lock and run again.
        removedPerTag.clear();

        ScopedWrite write (*database, "deleteSource");

        // The links going, per tag, for the model: counted here on the job's thread, so the
        // message thread never counts every link after a removal.
        {
            SQLite::Statement links (*database, "SELECT tag_id, count(*) FROM file_tags WHERE file_id IN "
                                                "(SELECT id FROM files WHERE source_id = ?) GROUP BY tag_id");
            links.bind (1, sourceId);

            while (links.executeStep())
                removedPerTag.emplace_back (links.getColumn (0).getInt(), links.getColumn (1).getInt());
        }

        // The tag and measurement rows are found through the files rows, so those go after them.
        for (auto* statement : { deleteFileTagsBySourceQuery.get(), deleteSampleMetaBySourceQuery.get(),
                                 deleteFilesBySourceQuery.get(), deleteFoldersBySourceQuery.get(),
                                 deleteFileSourceQuery.get() })
            bound (*statement, sourceId).exec();

        for (auto* statement : { recountTagUseQuery.get(), deleteOrphanFavouritesQuery.get() })
            bound (*statement).exec();

        write.commit();
    });

    if (outcome != Outcome::done)
        return false;

    // The model follows what was committed; the favourites are read again by the caller.
    forgetDeletedFiles ({}, removedPerTag);
    return true;
}

std::optional<std::vector<LocalDataService::StoredFolder>> LocalDataService::getStoredFolders (int sourceId) const
{
    std::optional<std::vector<StoredFolder>> result;

    guarded ("getStoredFolders", { &LocalDataService::selectFoldersBySourceQuery },
             { "Exception reading the folders of source ", juce::String (sourceId) }, [&]
    {
        std::vector<StoredFolder> folders;
        auto& query = bound (*selectFoldersBySourceQuery, sourceId);

        while (query.executeStep())
        {
            // Text that does not parse reads as time 0, so the folder is compared again.
            const auto stored = juce::String::fromUTF8 (query.getColumn (2).getText());
            folders.push_back ({ juce::String::fromUTF8 (query.getColumn (0).getText()),
                                 juce::Time::fromISO8601 (stored).toMilliseconds() });
        }

        query.reset();
        result = std::move (folders);
    });

    return result;
}

std::optional<std::set<std::pair<std::string, std::string>>> LocalDataService::getStoredFileNames (int sourceId) const
{
    std::optional<std::set<std::pair<std::string, std::string>>> result;

    guarded ("getStoredFileNames", {}, { "Exception reading the files of source ", juce::String (sourceId) }, [&]
    {
        SQLite::Statement query (*database, "SELECT path, name FROM files WHERE source_id = ?");
        query.bind (1, sourceId);

        std::set<std::pair<std::string, std::string>> names;

        while (query.executeStep())
            names.emplace (query.getColumn (0).getString(), query.getColumn (1).getString());

        result = std::move (names);
    });

    return result;
}

bool LocalDataService::readStoredFileNamesAfter (int sourceId, juce::int64& afterId,
                                                 std::set<std::pair<std::string, std::string>>& names) const
{
    return guarded ("readStoredFileNamesAfter", {}, { "Exception reading the files of source ", juce::String (sourceId) }, [&]
    {
        // Ids only grow (AUTOINCREMENT), so the rows above the last one read are the new ones.
        SQLite::Statement query (*database, "SELECT id, path, name FROM files WHERE source_id = ? AND id > ?");
        query.bind (1, sourceId);
        query.bind (2, (int64_t) afterId);

        while (query.executeStep())
        {
            afterId = std::max (afterId, (juce::int64) query.getColumn (0).getInt64());
            names.emplace (query.getColumn (1).getString(), query.getColumn (2).getString());
        }
    }) == Outcome::done;
}

bool LocalDataService::addUnscannedFolders (const std::vector<juce::File>& folders, int sourceId)
{
    std::unique_ptr<Transaction> transaction;

    try
    {
        transaction = std::make_unique<Transaction> (*this);
    }
    catch (const std::exception& e)
    {
        log ("Exception adding unscanned folders : " + juce::String (e.what()));
        return false;
    }

    // With the write lock held, another host cannot remove the library before the folders are in.
    if (! isLibraryStored (sourceId))
    {
        log ("Library " + juce::String (sourceId) + " is no longer stored; its folders are not added");
        return false;
    }

    const auto commit = [&]
    {
        try
        {
            transaction->commit();
            return true;
        }
        catch (const std::exception& e)
        {
            log ("Exception adding unscanned folders : " + juce::String (e.what()));
            return false;
        }
    };

    for (const auto& folder : folders)
    {
        const auto path = folder.getFullPathName();
        int count = 0;

        const auto outcome = guarded ("addUnscannedFolders", { &LocalDataService::countFolderQuery },
                                      { "Exception looking up folder ", path }, [&]
        {
            auto& query = bound (*countFolderQuery, path.toStdString());
            count = query.executeStep() ? query.getColumn (0).getInt() : 0;
            query.reset();
        });

        if (outcome != Outcome::done)
        {
            // The folders added before the failed lookup stay.
            commit();
            return false;
        }

        if (count == 0)
        {
            log ("Adding unscanned folder " + path);
            addFolder (folder, sourceId);
        }
    }

    return commit();
}

std::optional<std::map<std::string, std::map<std::string, std::vector<int>>>>
    LocalDataService::getFilesInSourceFolders (int sourceId, const std::set<std::string>& relativePaths) const
{
    for (const auto& path : relativePaths)
        log ("Compare source files. Relative Path " + juce::String::fromUTF8 (path.c_str()));

    std::optional<std::map<std::string, std::map<std::string, std::vector<int>>>> result;

    guarded ("getFilesInSourceFolders", {}, { "Exception in getFilesInSourceFolder " }, [&]
    {
        // Files are indexed by library, not by folder: one pass over the library's rows serves
        // every folder at once.
        SQLite::Statement query (*database, "SELECT path, name, id FROM files WHERE source_id = ?");
        query.bind (1, sourceId);

        std::map<std::string, std::map<std::string, std::vector<int>>> idsByNameByPath;

        for (const auto& path : relativePaths)
            idsByNameByPath[path];

        while (query.executeStep())
        {
            const auto folder = idsByNameByPath.find (query.getColumn (0).getString());

            if (folder != idsByNameByPath.end())
                folder->second[query.getColumn (1).getString()].push_back (query.getColumn (2).getInt());
        }

        result = std::move (idsByNameByPath);
    });

    return result;
}

int LocalDataService::removeFolderFromSource (int sourceId, const juce::File& folder, const std::vector<int>& fileIds)
{
    const auto path = folder.getFullPathName().toStdString();

    return removeStoredFiles (sourceId, fileIds, { "removeFolderFromSource", "Exception removing folder from source : " },
                              [&] { bound (*deleteFolderByPathQuery, path).exec(); });
}

int LocalDataService::removeFilesFromSource (int sourceId, const std::vector<int>& fileIds)
{
    return removeStoredFiles (sourceId, fileIds, { "removeFilesFromSource", "Exception removing files from library ", juce::String (sourceId) });
}

int LocalDataService::removeStoredFiles (int sourceId, const std::vector<int>& fileIds, const Removal& removal,
                                         const std::function<void()>& alsoRemove)
{
    int removed = -1;
    std::optional<SourceCounts> counts;
    std::vector<std::pair<int, int>> removedPerTag;

    const std::initializer_list<Slot> statements { &LocalDataService::deleteFolderByPathQuery, &LocalDataService::selectTagIdsOfFileQuery,
                                                   &LocalDataService::deleteFileTagQuery, &LocalDataService::addTagUseCountQuery,
                                                   &LocalDataService::deleteFileByIdQuery, &LocalDataService::deleteSampleMetaQuery,
                                                   &LocalDataService::deleteFavouriteQuery };

    written (removal.operation, statements, { removal.failureText, removal.subject }, [&]
    {
        removedPerTag.clear();

        // The write lock first: a read first would make the first delete fail at once, without
        // waiting, whenever another host writes.
        ScopedWrite write (*database, removal.operation);

        if (alsoRemove != nullptr)
            alsoRemove();

        // Another host may have dropped some of them already: only the rows still there count.
        const int present = countStoredFiles (fileIds);

        for (const auto id : fileIds)
            deleteFileRows (id, removedPerTag);

        // Nothing when another host has removed the library meanwhile, with its files.
        counts = writeSourceCounts (sourceId, std::nullopt);
        write.commit();
        removed = present;
    });

    if (removed < 0)
        return -1;

    forgetDeletedFiles (fileIds, removedPerTag);

    if (counts.has_value())
        libraryState->updateSourceCounts (sourceId, counts->fileCount, counts->taggedCount);

    return removed;
}

int LocalDataService::countStoredFiles (const std::vector<int>& fileIds) const
{
    SQLite::Statement query (*database, "SELECT count(*) FROM files WHERE id IN (SELECT value FROM json_each(?))");
    query.bind (1, MatchingFiles::toJsonArray (fileIds));
    return query.executeStep() ? query.getColumn (0).getInt() : 0;
}

bool LocalDataService::updateFolderLastModified (const juce::File& folder, juce::int64 modifiedMs)
{
    return guarded ("updateFolderLastModified", { &LocalDataService::updateFolderLastModifiedQuery },
                    { "Exception updating folder time ", folder.getFullPathName() }, [&]
    {
        bound (*updateFolderLastModifiedQuery, juce::Time (modifiedMs).toISO8601 (true).toStdString(),
               folder.getFullPathName().toStdString()).exec();
    }) == Outcome::done;
}

} // namespace kavo
