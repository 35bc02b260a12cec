#pragma once

#include <juce_core/juce_core.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <optional>

namespace kavo
{

/** The search service's own objects in the library database, beside the schema of the
    read-write service, that let searches skip deep OFFSET scans and LIKE scans of every row:

    - search_files: one row per file of file_tags (its name and whether any of its rows is a loop
      or a one-shot), so result order and counts work on files instead of tag rows;
    - search_names: a contentless FTS5 trigram index of the ASCII-lower-cased file names, which
      answers which names hold every trigram of a text (for a text of three characters exactly
      what LIKE answers);
    - search_state: a counter that changes whenever a file is added, removed or renamed, so a
      cached name order can tell that it is still valid, and the first file id whose rows are
      still to be written (none once every file has its rows);
    - search_tag_rows: a counter that changes whenever a row of file_tags is added, removed or
      moved to another tag or file, so that a searcher's kept files of a tag can tell what
      happened since; search_removed_tag_rows and search_removed_files log the last rows and
      files removed, so that what a searcher keeps can lose them instead of being read again;
    - indexes that keep all files, loops and one-shots in name order, an index of file_tags by tag
      (with the loop flag) for the searches' and the read-write service's questions by tag, and
      triggers on file_tags that keep all of it in step with every write of the other
      connections, except for the files whose rows are still to be written.

    Files from that first id on are left to whoever set it: a build writes them in portions, and
    a tagging pass writes the rows of the files it added in one go before it commits, which costs
    far less than the triggers do row by row. */
class SearchIndex
{
public:
    /** True when every object exists in the current version and holds the rows of every file,
        and none of the schema's indexes that the objects make redundant is left. Throws on SQLite
        errors. */
    static bool isInstalled (SQLite::Database& database);

    /** True when search_files of this version is there, kept in step with file_tags by its
        triggers: it then holds the name of every file that has a row of file_tags (as every
        stored file has), except the files from search_state's pending_from on, whose rows a
        build or a deferral is still to write. Throws on SQLite errors. */
    static bool holdsFileNames (SQLite::Database& database);

    /** Builds the objects, or finishes a build that was stopped, through a read-write connection
        of its own: the empty objects first (dropping any left from an older or broken build), then
        the index by tag in place of the schema's indexes that the objects make redundant, then
        the rows of portionSize files at a time, each step in a transaction of its own, so that
        other writers never wait long for the lock. A checkpoint follows each step, so that the
        write-ahead log never holds more than about one step, and a finished build empties the log
        when no other connection is using it.

        With shouldStop the build waits for the lock as long as shouldStop() is false, and a true
        answer also stops the statement under way; without it, a step waits for the lock as long
        as a start-up does (WriteLockWait::startUpMs), then fails the build. Never throws: false
        (logged) when stopped or failed. What was built stays, and a later call goes on from
        there. */
    static bool install (const juce::String& databasePath, const std::function<bool()>& shouldStop = {});

    /** Inside a transaction of the caller: the files from this id on get their rows from
        writeDeferredRows, which the caller must run before it commits, instead of row by row.
        Only takes effect on a complete index (a build under way writes those rows itself).
        True when the rows are deferred. Never throws. */
    static bool deferRowsFrom (SQLite::Database& database, juce::int64 firstFileId);

    /** Writes the rows of every deferred file in one go and ends the deferral. Throws on SQLite
        errors. */
    static void writeDeferredRows (SQLite::Database& database);

    /** The ids of deleted tags whose links are still to be removed (see
        LocalDataService::markTagsDeleted), which the triggers pass over. The table is made with
        the objects, or by the first tag deleted, and outlives the objects. Throws on SQLite
        errors. */
    static void makeDeletedTagsTable (SQLite::Database& database);

    /** Whether that table exists. Throws on SQLite errors. */
    static bool hasDeletedTagsTable (SQLite::Database& database);

    /** Inside a transaction of the caller: every searcher, on every host, reads the files of the
        tags it keeps afresh at its next search. For links that the triggers pass over (those of
        deleted tags), which a kept tag's files would otherwise go on holding. Throws on SQLite
        errors. */
    static void forgetKeptTagFiles (SQLite::Database& database);

    /** Whether a deleted tag's links are still to be removed (false without the table). Throws
        on SQLite errors. */
    static bool hasDeletedTags (SQLite::Database& database);

    /** The rows (as f) of the files that such a deletion has left without a link of a stored tag
        and that carry no untagged marker yet: every row of theirs is of a deleted tag. They are
        untagged all the same until their markers are written. A caller may add conditions on f. */
    static constexpr const char* rowsAwaitingMarker =
        "SELECT f.file_id FROM file_tags f WHERE f.tag_id IN (SELECT tag_id FROM search_deleted_tags) "
        "AND NOT EXISTS (SELECT 1 FROM file_tags g WHERE g.file_id = f.file_id "
                        "AND g.tag_id NOT IN (SELECT tag_id FROM search_deleted_tags))";

    /** The number of those files, or none while no deletion is unfinished. Throws on SQLite
        errors. */
    static std::optional<int> countFilesAwaitingMarker (SQLite::Database& database);

    /** Inside a transaction of the caller: drops the search objects, runs deleteRows (which
        empties the library's tables) and makes the objects again, complete for the empty library.
        Throws on SQLite errors. */
    static void emptyAround (SQLite::Database& database, const std::function<void()>& deleteRows);

    /** Files whose rows one step of a build writes. */
    static constexpr int portionSize = 5000;

    /** Tag rows of a library whose index is built in less time than a search takes. */
    static constexpr int smallLibraryRows = 2000;
};

} // namespace kavo
