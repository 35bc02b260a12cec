// Deleting tags and resetting all data: the two edits that can touch every row of a library.
#include "library/LocalDataService.h"

#include "library/ScopedSavepoint.h"
#include "library/SearchIndex.h"
#include "library/WriteAheadLog.h"

#include <sqlite3.h>

#include <limits>

namespace kavo
{

std::optional<std::vector<int>> LocalDataService::markTagsDeleted (const std::vector<std::pair<int, juce::String>>& tags)
{
    std::vector<int> deleted;

    const auto outcome = written ("markTagsDeleted", { &LocalDataService::deleteTagQuery, &LocalDataService::deleteTagNamesQuery },
                                  { "Delete tag exception: " }, [&]
    {
        deleted.clear();
        ScopedWrite write (*database, "markTagsDeleted");
        SearchIndex::makeDeletedTagsTable (*database);
        SQLite::Statement storedName (*database, "SELECT name FROM tags WHERE id = ?");
        SQLite::Statement markDeleted (*database, "INSERT OR IGNORE INTO search_deleted_tags VALUES (?)");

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

            bound (markDeleted, tagId).exec();

            for (auto* statement : { deleteTagQuery.get(), deleteTagNamesQuery.get() })
                bound (*statement, tagId).exec();

            // Recorded as given, so that it is never given again, whatever happens to its rows.
            raiseTagIdMark (tagId);
            deleted.push_back (tagId);
        }

        // The tags' links go without the triggers telling the searchers, which may keep their files.
        if (! deleted.empty())
            SearchIndex::forgetKeptTagFiles (*database);

        write.commit();
    });

    if (outcome != Outcome::done)
        return {};

    return deleted;
}

bool LocalDataService::hasDeletedTags() const
{
    bool any = false;

    guarded ("hasDeletedTags", {}, { "Exception reading deleted tags " },
             [&] { any = SearchIndex::hasDeletedTagsTable (*database)
                         && database->execAndGet ("SELECT EXISTS (SELECT 1 FROM search_deleted_tags)").getInt() != 0; });

    return any;
}

std::optional<int> LocalDataService::clearDeletedTagRows (const std::function<bool()>& shouldStop,
                                                          const std::function<void (double)>& progress)
{
    std::vector<int> tagIds;
    juce::int64 total = 0;

    const auto listed = guarded ("clearDeletedTagRows", {}, { "Exception reading deleted tags " }, [&]
    {
        tagIds.clear();

        if (! SearchIndex::hasDeletedTagsTable (*database))
            return;

        SQLite::Statement query (*database, "SELECT tag_id FROM search_deleted_tags ORDER BY tag_id");

        while (query.executeStep())
            tagIds.push_back (query.getColumn (0).getInt());

        total = database->execAndGet ("SELECT count(*) FROM file_tags WHERE tag_id IN (SELECT tag_id FROM search_deleted_tags)").getInt64();
    });

    if (listed != Outcome::done)
        return {};

    int markersAdded = 0;
    juce::int64 removed = 0;

    for (const auto tagId : tagIds)
    {
        // Portions of the tag's files in id order; each in a write of its own, so that other
        // hosts' writes get in between.
        juce::int64 from = std::numeric_limits<juce::int64>::min();
        std::optional<juce::int64> end;

        do
        {
            if (shouldStop != nullptr && shouldStop())
                return {};

            bool stillDeleted = true;

            const auto outcome = guarded ("clearDeletedTagRows", { &LocalDataService::addTagUseCountQuery },
                                          { "Exception removing the links of deleted tag ", juce::String (tagId) }, [&]
            {
                ScopedWrite write (*database, "clearDeletedTagRows");

                // Another host may have finished it meanwhile; the rows of the id are then no
                // longer a deleted tag's.
                SQLite::Statement marked (*database, "SELECT 1 FROM search_deleted_tags WHERE tag_id = ?");
                marked.bind (1, tagId);
                stillDeleted = marked.executeStep();
                marked.reset();

                if (! stillDeleted)
                    return;

                SQLite::Statement next (*database, "SELECT file_id FROM file_tags WHERE tag_id = ? AND file_id >= ? "
                                                   "ORDER BY file_id LIMIT 1 OFFSET ?");
                next.bind (1, tagId);
                next.bind (2, (int64_t) from);
                next.bind (3, deletedTagPortion);
                end = next.executeStep() ? std::optional<juce::int64> (next.getColumn (0).getInt64()) : std::nullopt;
                next.reset();

                // More rows of one file than a portion holds: the portion takes that file whole.
                if (end.has_value() && *end <= from)
                    end = from + 1;

                const auto bindRange = [&] (SQLite::Statement& statement)
                {
                    statement.bind (1, tagId);
                    statement.bind (2, (int64_t) from);
                    statement.bind (3, (int64_t) end.value_or (std::numeric_limits<juce::int64>::max()));
                };

                // First the marker for files that keep no link of a stored tag, so that every file
                // always has a row and the search index need not look at the ones removed.
                SQLite::Statement markers (*database,
                    "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
                    "SELECT f.file_id, 0, f.file_path, f.file_name, f.source_id, f.length, f.loop FROM file_tags f "
                    "WHERE f.tag_id = ?1 AND f.file_id >= ?2 AND f.file_id < ?3 "
                    "AND NOT EXISTS (SELECT 1 FROM file_tags g WHERE g.file_id = f.file_id "
                                    "AND g.tag_id NOT IN (SELECT tag_id FROM search_deleted_tags)) "
                    "GROUP BY f.file_id");
                bindRange (markers);
                const int added = markers.exec();

                SQLite::Statement links (*database, "DELETE FROM file_tags WHERE tag_id = ?1 AND file_id >= ?2 AND file_id < ?3");
                bindRange (links);
                const int gone = links.exec();

                if (added > 0)
                    bound (*addTagUseCountQuery, added, 0).exec();

                // The tag is done with its last portion.
                if (! end.has_value())
                {
                    SQLite::Statement done (*database, "DELETE FROM search_deleted_tags WHERE tag_id = ?");
                    done.bind (1, tagId);
                    done.exec();

                    // A search of the tag made meanwhile on another host kept files it has no more.
                    SearchIndex::forgetKeptTagFiles (*database);
                }

                write.commit();
                markersAdded += added;
                removed += gone;
            });

            if (outcome != Outcome::done)
                return {};

            if (! stillDeleted)
                break;

            if (progress != nullptr && total > 0)
                progress (juce::jlimit (0.0, 1.0, (double) removed / (double) total));

            if (end.has_value())
                from = *end;

            // Writers of other connections poll for the lock every millisecond.
            juce::Thread::sleep (writersTurnMs);
        }
        while (end.has_value());
    }

    log ("Links of deleted tags removed: " + juce::String (removed) + ", untagged markers added: " + juce::String (markersAdded));
    return markersAdded;
}

std::optional<int> LocalDataService::deleteTags (const std::vector<std::pair<int, juce::String>>& tags)
{
    if (! markTagsDeleted (tags).has_value())
        return {};

    return clearDeletedTagRows();
}

namespace
{
/** While it lives, a statement of the connection is interrupted once shouldStop answers true. */
class StopWhenAsked
{
public:
    StopWhenAsked (SQLite::Database& db, const std::function<bool()>& stop) : database (db), shouldStop (stop)
    {
        // Emptying or dropping a table whole is one step however large it is: asked every few
        // steps, so a stop lands between two tables.
        if (shouldStop != nullptr)
            sqlite3_progress_handler (database.getHandle(), 4, &StopWhenAsked::onProgress, this);
    }

    ~StopWhenAsked()
    {
        if (shouldStop != nullptr)
            sqlite3_progress_handler (database.getHandle(), 0, nullptr, nullptr);
    }

private:
    static int onProgress (void* context)
    {
        return static_cast<StopWhenAsked*> (context)->shouldStop() ? 1 : 0;
    }

    SQLite::Database& database;
    const std::function<bool()>& shouldStop;

    JUCE_DECLARE_NON_COPYABLE (StopWhenAsked)
};
/** While it lives, pages freed on the connection are not overwritten with zeros: emptying a large
    library would otherwise put every page of it in the write-ahead log. */
class FreedPagesKept
{
public:
    explicit FreedPagesKept (SQLite::Database& db) : database (db)
    {
        // Some builds of SQLite overwrite them by default.
        before = database.execAndGet ("PRAGMA secure_delete").getInt();

        if (before == 1)
            database.exec ("PRAGMA secure_delete = FAST");
    }

    ~FreedPagesKept()
    {
        if (before == 1)
            database.tryExec ("PRAGMA secure_delete = 1");
    }

private:
    SQLite::Database& database;
    int before = 0;

    JUCE_DECLARE_NON_COPYABLE (FreedPagesKept)
};
} // namespace

bool LocalDataService::clearLibraryData (const std::optional<std::vector<StoredTag>>& tree, const std::function<bool()>& shouldStop)
{
    // A job's transaction open on this connection makes this fail rather than join it.
    if (isUsable() && ! isUsableOutsideTransaction())
    {
        log ("Exception clearing library data a job of this instance is writing");
        return false;
    }

    const auto outcome = written ("clearLibraryData", { &LocalDataService::replaceTagQuery, &LocalDataService::replaceTagNameQuery },
                                  { "Exception clearing library data " }, [&]
    {
        // One transaction: a reset cut short leaves the library as it was. The stop is asked
        // only inside it, so that its rollback is never cut short too.
        const FreedPagesKept freedPagesKept (*database);
        ScopedWrite write (*database, "clearLibraryData");
        const StopWhenAsked stop (*database, shouldStop);

        // The user tags' ids about to go stay given: a saved search may still name them.
        if (const int largest = largestStoredTagId(); largest > userTagIdsAbove)
            raiseTagIdMark (largest);

        SearchIndex::emptyAround (*database, [this]
        {
            for (const auto* table : { "file_tags", "files", "filesources", "folders", "tags", "tag_names",
                                       "favourites", "file_info", "sample_meta", "search_deleted_tags" })
                database->exec (std::string ("DELETE FROM ") + table);
        });

        // The tree goes in with the reset: a tag another host makes right after it must not be
        // the only one stored, which would hide the tree for good. A user's file that holds no
        // tree leaves the table empty, as a new library does.
        if (tree.has_value())
            writeTagTreeRows (*tree);

        write.commit();
    });

    // Only once committed.
    if (outcome != Outcome::done)
        return false;

    // Here rather than in the next write, which may be the message thread's.
    {
        const auto lock = lockStatements();

        if (database != nullptr)
            WriteAheadLog::checkpoint (*database);
    }

    log ("Library data cleared");
    return true;
}

} // namespace kavo
