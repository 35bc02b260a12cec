// The user's edits of tag links, tags, favourites and library names, and the reset of all data.
#include "library/LocalDataService.h"

#include "library/ScopedSavepoint.h"

#include <set>

namespace kavo
{

//==================================================================================================
int LocalDataService::insertFileTagRow (const AudioLibraryItem& item, const std::string& filePath, int tagId) const
{
    // A link that is there already is not stored twice.
    SQLite::Statement insert (*database,
                              "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
                              "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 "
                              "WHERE NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = ?1 AND tag_id = ?2)");
    insert.bind (1, item.id);
    insert.bind (2, tagId);
    insert.bind (3, filePath);
    insert.bind (4, item.name.toStdString());
    insert.bind (5, item.sourceId);
    insert.bind (6, item.length);
    insert.bind (7, item.loop ? 1 : 0);
    return insert.exec();
}

void LocalDataService::addTagUseCount (int tagId, int amount) const
{
    auto& count = *addTagUseCountQuery;
    count.reset();
    count.bind (1, amount);
    count.bind (2, tagId);
    count.exec();
}

int LocalDataService::countFileTagRows (int fileId) const
{
    SQLite::Statement count (*database, "SELECT count(*) FROM file_tags WHERE file_id = ?");
    count.bind (1, fileId);
    return count.executeStep() ? count.getColumn (0).getInt() : 0;
}

std::optional<LocalDataService::TagLinkEdit> LocalDataService::linkTag (const AudioLibraryItem& item, const juce::String& filePath, int tagId)
{
    return editTagLinks (item, filePath.toStdString(), tagId, true);
}

std::optional<LocalDataService::TagLinkEdit> LocalDataService::unlinkTag (const AudioLibraryItem& item, const juce::String& filePath, int tagId)
{
    return editTagLinks (item, filePath.toStdString(), tagId, false);
}

std::optional<LocalDataService::TagLinkEdit> LocalDataService::editTagLinks (const AudioLibraryItem& item, const std::string& filePath,
                                                                             int tagId, bool link)
{
    const auto lock = lockStatements();

    if (! checkUsable (link ? "linkTag" : "unlinkTag"))
        return {};

    try
    {
        ScopedSavepoint savepoint (*database, "editTagLinks");
        TagLinkEdit edit;

        if (link)
        {
            edit.linksAdded = insertFileTagRow (item, filePath, tagId);

            if (edit.linksAdded > 0)
                addTagUseCount (tagId, edit.linksAdded);

            if (tagId != 0)
                edit.markersRemoved = deleteFileTagRows (item.id, 0);
        }
        else
        {
            edit.linksRemoved = deleteFileTagRows (item.id, tagId);

            // A stored sample always has a link, so every search that lists all samples finds it.
            if (countFileTagRows (item.id) == 0)
            {
                edit.markersAdded = insertFileTagRow (item, filePath, 0);

                if (edit.markersAdded > 0)
                    addTagUseCount (0, edit.markersAdded);
            }
        }

        savepoint.release();
        return edit;
    }
    catch (const std::exception& e)
    {
        for (auto* statement : { addTagUseCountQuery.get(), deleteFileTagQuery.get() })
            statement->tryReset();

        log ((link ? "Exception add tag to item : " : "Exception remove tag from file : ") + juce::String (e.what()));
        return {};
    }
}

std::optional<int> LocalDataService::deleteTags (const std::vector<int>& tagIds)
{
    const auto lock = lockStatements();

    if (! checkUsable ("deleteTags"))
        return {};

    try
    {
        ScopedSavepoint savepoint (*database, "deleteTags");
        std::set<int> linkedFiles;
        SQLite::Statement filesOfTag (*database, "SELECT DISTINCT file_id FROM file_tags WHERE tag_id = ?");

        for (const auto tagId : tagIds)
        {
            if (tagId <= 0)
                throw std::invalid_argument ("the marker and the root are not deleted");

            filesOfTag.reset();
            filesOfTag.bind (1, tagId);

            while (filesOfTag.executeStep())
                linkedFiles.insert (filesOfTag.getColumn (0).getInt());

            for (auto* statement : { deleteFileTagsByTagQuery.get(), deleteTagQuery.get(), deleteTagNamesQuery.get() })
            {
                statement->reset();
                statement->bind (1, tagId);
                statement->exec();
            }
        }

        int markersAdded = 0;
        auto& tagFile = *tagFileByIdQuery;

        for (const auto fileId : linkedFiles)
        {
            if (countFileTagRows (fileId) > 0)
                continue;

            tagFile.reset();
            tagFile.bind (1, 0);
            tagFile.bind (2, fileId);
            markersAdded += tagFile.exec();
        }

        if (markersAdded > 0)
            addTagUseCount (0, markersAdded);

        savepoint.release();
        return markersAdded;
    }
    catch (const std::exception& e)
    {
        for (auto* statement : { deleteFileTagsByTagQuery.get(), deleteTagQuery.get(), deleteTagNamesQuery.get(),
                                 tagFileByIdQuery.get(), addTagUseCountQuery.get() })
            statement->tryReset();

        log ("Delete tag exception: " + juce::String (e.what()));
        return {};
    }
}

bool LocalDataService::setFavourite (int fileId, bool favourite)
{
    const auto lock = lockStatements();

    if (! checkUsable ("setFavourite"))
        return false;

    auto& statement = favourite ? *replaceFavouriteQuery : *deleteFavouriteQuery;

    try
    {
        statement.reset();
        statement.bind (1, fileId);
        statement.exec();
        return true;
    }
    catch (const std::exception& e)
    {
        statement.tryReset();
        log ("Error setting favourite " + juce::String (e.what()));
        return false;
    }
}

bool LocalDataService::writeSourceName (int sourceId, const juce::String& name)
{
    const auto lock = lockStatements();

    if (! checkUsable ("writeSourceName"))
        return false;

    try
    {
        auto& update = *updateSourceNameQuery;
        update.reset();
        update.bind (1, name.toStdString());
        update.bind (2, sourceId);
        update.exec();
        return true;
    }
    catch (const std::exception& e)
    {
        updateSourceNameQuery->tryReset();
        log ("Exception writing source name " + juce::String (e.what()));
        return false;
    }
}

bool LocalDataService::clearLibraryData()
{
    const auto lock = lockStatements();

    if (! checkUsable ("clearLibraryData"))
        return false;

    try
    {
        // A real transaction, not a savepoint: a job's transaction open on this connection makes
        // this fail rather than join it.
        SQLite::Transaction transaction (*database);

        for (const auto* table : { "file_tags", "files", "filesources", "folders", "tags", "tag_names",
                                   "favourites", "file_info", "sample_meta" })
            database->exec (std::string ("DELETE FROM ") + table);

        transaction.commit();
        log ("Library data cleared");
        return true;
    }
    catch (const std::exception& e)
    {
        log ("Exception clearing library data " + juce::String (e.what()));
        return false;
    }
}

} // namespace kavo
