// The user's edits of tag links, favourites and library names.
#include "library/LocalDataService.h"

#include "library/ScopedSavepoint.h"

#include <stdexcept>
#include <string>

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

        // Another host may have removed the sample: no link, and no marker, is made for it.
        if (countStoredFiles ({ item.id }) == 0)
            throw std::runtime_error ("no stored sample with id " + std::to_string (item.id));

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

bool LocalDataService::setFavourite (int fileId, bool favourite)
{
    const auto member = favourite ? &LocalDataService::replaceFavouriteQuery : &LocalDataService::deleteFavouriteQuery;

    return written ("setFavourite", { member }, { "Error setting favourite " },
                    [&] { bound (*(this->*member), fileId).exec(); })
        == Outcome::done;
}

bool LocalDataService::writeSourceName (int sourceId, const juce::String& name)
{
    return written ("writeSourceName", { &LocalDataService::updateSourceNameQuery }, { "Exception writing source name " }, [&]
    {
        // Another host may have removed the library: a name stored nowhere is no rename.
        if (bound (*updateSourceNameQuery, name.toStdString(), sourceId).exec() == 0)
            throw std::runtime_error ("no stored library with id " + std::to_string (sourceId));
    }) == Outcome::done;
}

} // namespace kavo
