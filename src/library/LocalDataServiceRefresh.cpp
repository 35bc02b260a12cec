// The database operations of removing a library and of refreshing libraries.
#include "library/LocalDataService.h"

#include <stdexcept>

namespace kavo
{

namespace
{
void tryReset (std::initializer_list<SQLite::Statement*> statements)
{
    for (auto* statement : statements)
        if (statement != nullptr)
            statement->tryReset();
}
} // namespace

bool LocalDataService::deleteSource (int sourceId)
{
    const auto lock = lockStatements();

    if (! checkUsable ("deleteSource"))
        return false;

    try
    {
        SQLite::Transaction transaction (*database);

        // The tag and measurement rows are found through the files rows, so those go after them.
        for (auto* statement : { deleteFileTagsBySourceQuery.get(), deleteSampleMetaBySourceQuery.get(),
                                 deleteFilesBySourceQuery.get(), deleteFoldersBySourceQuery.get(),
                                 deleteFileSourceQuery.get() })
        {
            statement->reset();
            statement->bind (1, sourceId);
            statement->exec();
        }

        for (auto* statement : { recountTagUseQuery.get(), deleteOrphanFavouritesQuery.get() })
        {
            statement->reset();
            statement->exec();
        }

        transaction.commit();
        return true;
    }
    catch (const std::exception& e)
    {
        tryReset ({ deleteFileTagsBySourceQuery.get(), deleteSampleMetaBySourceQuery.get(), deleteFilesBySourceQuery.get(),
                    deleteFoldersBySourceQuery.get(), deleteFileSourceQuery.get(), recountTagUseQuery.get(),
                    deleteOrphanFavouritesQuery.get() });
        log ("Exception Removing Source " + juce::String (e.what()));
        return false;
    }
}

std::optional<std::vector<LocalDataService::StoredFolder>> LocalDataService::getStoredFolders (int sourceId) const
{
    const auto lock = lockStatements();

    if (! checkUsable ("getStoredFolders"))
        return std::nullopt;

    try
    {
        std::vector<StoredFolder> folders;
        auto& query = *selectFoldersBySourceQuery;
        query.reset();
        query.bind (1, sourceId);

        while (query.executeStep())
        {
            // Text that does not parse reads as time 0, so the folder is compared again.
            const auto stored = juce::String::fromUTF8 (query.getColumn (2).getText());
            folders.push_back ({ juce::String::fromUTF8 (query.getColumn (0).getText()),
                                 juce::Time::fromISO8601 (stored).toMilliseconds() });
        }

        query.reset();
        return folders;
    }
    catch (const std::exception& e)
    {
        selectFoldersBySourceQuery->tryReset();
        log ("Exception reading the folders of source " + juce::String (sourceId) + " : " + juce::String (e.what()));
        return std::nullopt;
    }
}

std::optional<std::set<std::pair<std::string, std::string>>> LocalDataService::getStoredFileNames (int sourceId) const
{
    const auto lock = lockStatements();

    if (! checkUsable ("getStoredFileNames"))
        return std::nullopt;

    try
    {
        SQLite::Statement query (*database, "SELECT path, name FROM files WHERE source_id = ?");
        query.bind (1, sourceId);

        std::set<std::pair<std::string, std::string>> names;

        while (query.executeStep())
            names.emplace (query.getColumn (0).getString(), query.getColumn (1).getString());

        return names;
    }
    catch (const std::exception& e)
    {
        log ("Exception reading the files of source " + juce::String (sourceId) + " : " + juce::String (e.what()));
        return std::nullopt;
    }
}

bool LocalDataService::addUnscannedFolders (const std::vector<juce::File>& folders, int sourceId)
{
    for (const auto& folder : folders)
    {
        const auto path = folder.getFullPathName();
        int count = 0;

        {
            const auto lock = lockStatements();

            if (! checkUsable ("addUnscannedFolders"))
                return false;

            try
            {
                auto& query = *countFolderQuery;
                query.reset();
                query.bind (1, path.toStdString());
                count = query.executeStep() ? query.getColumn (0).getInt() : 0;
                query.reset();
            }
            catch (const std::exception& e)
            {
                countFolderQuery->tryReset();
                log ("Exception looking up folder " + path + " : " + juce::String (e.what()));
                return false;
            }
        }

        if (count == 0)
        {
            log ("Adding unscanned folder " + path);
            addFolder (folder, sourceId);
        }
    }

    return true;
}

std::optional<std::map<std::string, std::map<std::string, std::vector<int>>>>
    LocalDataService::getFilesInSourceFolders (int sourceId, const std::set<std::string>& relativePaths) const
{
    for (const auto& path : relativePaths)
        log ("Compare source files. Relative Path " + juce::String::fromUTF8 (path.c_str()));

    const auto lock = lockStatements();

    if (! checkUsable ("getFilesInSourceFolders"))
        return std::nullopt;

    try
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

        return idsByNameByPath;
    }
    catch (const std::exception& e)
    {
        log ("Exception in getFilesInSourceFolder " + juce::String (e.what()));
        return std::nullopt;
    }
}

int LocalDataService::removeFolderFromSource (const juce::File& folder, int sourceId, const juce::String& relativePath)
{
    const auto lock = lockStatements();

    if (! checkUsable ("removeFolderFromSource"))
        return -1;

    try
    {
        SQLite::Transaction transaction (*database);

        auto& removeFolder = *deleteFolderByPathQuery;
        removeFolder.reset();
        removeFolder.bind (1, folder.getFullPathName().toStdString());
        removeFolder.exec();

        // The stored folder path is matched exactly: "Kick_Drums" must not take "Kick Drums" along.
        const auto selectIds = [&]
        {
            std::vector<int> ids;
            auto& select = *selectFilesBySourceAndPathQuery;
            select.reset();
            select.bind (1, sourceId);
            select.bind (2, relativePath.toStdString());

            while (select.executeStep())
                ids.push_back (select.getColumn (0).getInt());

            select.reset();
            return ids;
        };

        const auto ids = selectIds();

        for (const auto id : ids)
            deleteFileById (id);

        // deleteFileById keeps its failures to itself; a file left behind fails the whole folder.
        if (! selectIds().empty())
            throw std::runtime_error ("a stored file of the folder could not be deleted");

        transaction.commit();
        return (int) ids.size();
    }
    catch (const std::exception& e)
    {
        tryReset ({ deleteFolderByPathQuery.get(), selectFilesBySourceAndPathQuery.get() });
        log ("Exception removing folder from source : " + juce::String (e.what()));
        return -1;
    }
}

bool LocalDataService::deleteFileByIdConfirmed (int fileId)
{
    deleteFileById (fileId);

    const auto lock = lockStatements();

    if (! checkUsable ("deleteFileByIdConfirmed"))
        return false;

    try
    {
        SQLite::Statement query (*database, "SELECT count(id) FROM files WHERE id = ?");
        query.bind (1, fileId);
        return query.executeStep() && query.getColumn (0).getInt() == 0;
    }
    catch (const std::exception& e)
    {
        log ("Exception checking deleted file " + juce::String (fileId) + " : " + juce::String (e.what()));
        return false;
    }
}

bool LocalDataService::updateFolderLastModified (const juce::File& folder, juce::int64 modifiedMs)
{
    const auto lock = lockStatements();

    if (! checkUsable ("updateFolderLastModified"))
        return false;

    try
    {
        auto& update = *updateFolderLastModifiedQuery;
        update.reset();
        update.bind (1, juce::Time (modifiedMs).toISO8601 (true).toStdString());
        update.bind (2, folder.getFullPathName().toStdString());
        update.exec();
        return true;
    }
    catch (const std::exception& e)
    {
        updateFolderLastModifiedQuery->tryReset();
        log ("Exception updating folder time " + folder.getFullPathName() + " : " + juce::String (e.what()));
        return false;
    }
}

} // namespace kavo
