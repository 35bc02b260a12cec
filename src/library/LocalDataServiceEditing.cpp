// The user's edits of tag links, tags, favourites and library names, and the reset of all data.
#include "library/LocalDataService.h"

#include "library/ScopedSavepoint.h"

#include <set>

namespace kavo
{

//==================================================================================================
int LocalDataService::insertFileTagRow (const AudioLibraryItem& item, const std::string& filePath, int tagId) const
{
    // A link that is there already is not stored twice, nor one to a tag another host deleted.
    SQLite::Statement insert (*database,
                              "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
                              "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 "
                              "WHERE NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = ?1 AND tag_id = ?2) "
                              "AND (?2 = 0 OR EXISTS (SELECT 1 FROM tags WHERE id = ?2))");
    insert.bind (1, item.id);
    insert.bind (2, tagId);
    insert.bind (3, filePath);
    insert.bind (4, item.name.toStdString());
    insert.bind (5, item.sourceId);
    insert.bind (6, item.length);
    insert.bind (7, item.loop ? 1 : 0);
    return insert.exec();
}

bool LocalDataService::isTagStored (int tagId) const
{
    SQLite::Statement count (*database, "SELECT count(*) FROM tags WHERE id = ?");
    count.bind (1, tagId);
    return count.executeStep() && count.getColumn (0).getInt() > 0;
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
    TagLinkEdit edit;

    const auto outcome = written (link ? "linkTag" : "unlinkTag", { &LocalDataService::addTagUseCountQuery, &LocalDataService::deleteFileTagQuery },
                                  { link ? "Exception add tag to item : " : "Exception remove tag from file : " }, [&]
    {
        ScopedWrite write (*database, "editTagLinks");

        if (link)
        {
            edit.linksAdded = insertFileTagRow (item, filePath, tagId);

            if (edit.linksAdded > 0)
                bound (*addTagUseCountQuery, edit.linksAdded, tagId).exec();

            // A tag another host has deleted gets no link, and the file keeps its marker.
            if (tagId != 0 && (edit.linksAdded > 0 || isTagStored (tagId)))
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
                    bound (*addTagUseCountQuery, edit.markersAdded, 0).exec();
            }
        }

        write.commit();
    });

    if (outcome != Outcome::done)
        return {};

    return edit;
}

std::optional<int> LocalDataService::deleteTags (const std::vector<std::pair<int, juce::String>>& tags)
{
    int markersAdded = 0;

    const auto outcome = written ("deleteTags", { &LocalDataService::deleteFileTagsByTagQuery, &LocalDataService::deleteTagQuery,
                                                  &LocalDataService::deleteTagNamesQuery, &LocalDataService::tagFileByIdQuery,
                                                  &LocalDataService::addTagUseCountQuery },
                                  { "Delete tag exception: " }, [&]
    {
        ScopedWrite write (*database, "deleteTags");
        std::set<int> linkedFiles;
        SQLite::Statement filesOfTag (*database, "SELECT DISTINCT file_id FROM file_tags WHERE tag_id = ?");
        SQLite::Statement storedName (*database, "SELECT name FROM tags WHERE id = ?");

        for (const auto& [tagId, name] : tags)
        {
            if (tagId <= 0)
                throw std::invalid_argument ("the marker and the root are not deleted");

            // Another host may have deleted the tag and given its id to one of its own.
            storedName.reset();
            storedName.bind (1, tagId);
            const bool seenAsStored = storedName.executeStep() && juce::String::fromUTF8 (storedName.getColumn (0).getText()) == name;
            storedName.reset();

            if (! seenAsStored)
            {
                log ("Tag " + juce::String (tagId) + " " + name + " is no longer stored under that name, not deleted");
                continue;
            }

            filesOfTag.reset();
            filesOfTag.bind (1, tagId);

            while (filesOfTag.executeStep())
                linkedFiles.insert (filesOfTag.getColumn (0).getInt());

            for (auto* statement : { deleteFileTagsByTagQuery.get(), deleteTagQuery.get(), deleteTagNamesQuery.get() })
                bound (*statement, tagId).exec();
        }

        for (const auto fileId : linkedFiles)
            if (countFileTagRows (fileId) == 0)
                markersAdded += bound (*tagFileByIdQuery, 0, fileId).exec();

        if (markersAdded > 0)
            bound (*addTagUseCountQuery, markersAdded, 0).exec();

        write.commit();
    });

    if (outcome != Outcome::done)
        return {};

    return markersAdded;
}

bool LocalDataService::setFavourite (int fileId, bool favourite)
{
    const auto member = favourite ? &LocalDataService::replaceFavouriteQuery : &LocalDataService::deleteFavouriteQuery;

    return written ("setFavourite", { member }, { "Error setting favourite " },
                    [&] { bound (*(this->*member), fileId).exec(); })
        == Outcome::done;
}

bool LocalDataService::writeSourceName (int sourceId, const juce::String& name)
{
    return written ("writeSourceName", { &LocalDataService::updateSourceNameQuery }, { "Exception writing source name " },
                    [&] { bound (*updateSourceNameQuery, name.toStdString(), sourceId).exec(); })
        == Outcome::done;
}

bool LocalDataService::clearLibraryData()
{
    // A job's transaction open on this connection makes this fail rather than join it.
    if (isUsable() && ! isUsableOutsideTransaction())
    {
        log ("Exception clearing library data a job of this instance is writing");
        return false;
    }

    const auto outcome = written ("clearLibraryData", {}, { "Exception clearing library data " }, [&]
    {
        ScopedWrite write (*database, "clearLibraryData");

        for (const auto* table : { "file_tags", "files", "filesources", "folders", "tags", "tag_names",
                                   "favourites", "file_info", "sample_meta" })
            database->exec (std::string ("DELETE FROM ") + table);

        write.commit();
    });

    // Only once committed.
    if (outcome != Outcome::done)
        return false;

    log ("Library data cleared");
    return true;
}

} // namespace kavo
