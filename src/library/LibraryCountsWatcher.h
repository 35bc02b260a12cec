#pragma once

#include "library/AnalysisResult.h"
#include "library/LibraryState.h"
#include "library/TagsFollower.h"
#include "state/KavoLogger.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kavo
{

/** Keeps the libraries in memory (their file and tagged counts, status and name), and the tags,
    in line with the database, which other hosts write as well as this one: a thread of its own
    watches the database's data version on a read-only connection and, whenever it changed, reads
    every library's stored fields and every stored tag in one snapshot; the message thread then
    gives the fields to the libraries this host knows (see LibraryState::followStoredSources; the
    library manager follows through their change messages) and the tags to the TagsFollower.
    "No Tag" is counted with the files that an unfinished tag deletion has left without a stored
    tag (see SearchIndex::rowsAwaitingMarker), and such a deletion is told to whoever finishes it.
    Adding and dropping whole libraries is left to LocalDataService::syncFileSources.

    It also follows the files a window shows as unmeasured and its selected file (followMeasures):
    after any commit, those of them stored measured since, and the selected file, are read on the
    same connection and told to onMeasured. */
class LibraryCountsWatcher : private juce::Thread,
                             private juce::AsyncUpdater
{
public:
    LibraryCountsWatcher();
    ~LibraryCountsWatcher() override;

    /** Watches the database at the path, reading the counts and tags once at once; a watch under
        way is stopped first. */
    void start (const juce::String& databasePath);

    /** Stops watching and waits for the thread; what was read and not yet given is dropped. */
    void stop();

    /** How often the data version is read. */
    static constexpr int pollMs = 250;

    /** How many snapshots the thread has read so far, given to the models or not yet. */
    juce::uint64 getSnapshotsRead() const noexcept { return snapshotsRead.load(); }

    /** Called on the message thread while a tag deletion is unfinished (see
        SearchIndex::hasDeletedTags): after each reading that found one, and again every poll
        until a reading finds none. Told the number of the reading, which a poll that read
        nothing new repeats. Set before start. */
    std::function<void (juce::uint64 reading)> onUnfinishedTagDeletion;

    /** The files whose stored length, loop flag and tempo are wanted once they are measured; the
        ones stored measured already are read at once, the others after each later commit. The
        selected file, one of them, is read whether measured or not: a tempo another host's user
        typed for it is wanted before anyone measures it. Replaces the files followed until now.
        Message thread. */
    void followMeasures (std::vector<int> fileIds, int selectedFileId = -1);

    /** This host changed a followed file's loop flag or tempo: a reading from before the change
        is not told, but read again. Message thread. */
    void measuresEditedHere() noexcept { ++measureEdits; }

    /** Called on the message thread with what is stored of the followed files measured by now
        (their ids among those followed when they were read). Set before start. */
    std::function<void (const std::vector<AnalysisResult>&)> onMeasured;

private:
    void run() override;
    void handleAsyncUpdate() override;

    /** Gives "No Tag" among the tags read the files awaiting their marker, in the same
        snapshot, and notes whether a deletion is unfinished. Throws on SQLite errors. */
    void countAwaitingMarker (SQLite::Database& database, std::vector<StoredTag>& tags);

    /** Reads the followed files stored measured and keeps them for the message thread. Throws on
        SQLite errors. */
    void readMeasures (SQLite::Database& database);

    juce::String path;

    /** Library id -> its stored fields, read and not yet given to the libraries. */
    std::map<int, StoredSourceFields> readSources;
    /** The libraries' own edits when those fields were read. */
    juce::uint64 readSourcesAtEdits = 0;

    /** The tags read and not yet given to the follower; none when their read failed. */
    std::optional<std::vector<StoredTag>> readTags;
    /** The tag model's own edits when those tags were read. */
    juce::uint64 readTagsAtEdits = 0;
    std::mutex readMutex;

    /** Set when tags read were older than an edit of this process: the next round reads again,
        also when no commit has come since. */
    std::atomic<bool> readTagsAgain { false };

    /** Whether the last reading found a tag deletion unfinished, and how many readings of the
        tags there have been. */
    std::atomic<bool> deletionUnfinished { false };
    std::atomic<juce::uint64> snapshotsRead { 0 };

    /** The files followed, and the measures read of them and not yet told, with this host's
        measure edits when they were read; under readMutex. */
    std::vector<int> followedFiles;
    int followedSelection = -1;
    std::optional<std::vector<AnalysisResult>> readMeasured;
    juce::uint64 readMeasuredAtEdits = 0;
    std::atomic<juce::uint64> measureEdits { 0 };

    /** Set when the followed files changed, or a reading was older than an edit here: the next
        round reads them, also when no commit has come since. */
    std::atomic<bool> readMeasuresAgain { false };

    TagsFollower tagsFollower;

    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<KavoLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (LibraryCountsWatcher)
};

} // namespace kavo
