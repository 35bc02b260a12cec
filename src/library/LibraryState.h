#pragma once

#include "library/FileSource.h"
#include "state/KavoLogger.h"

#include <map>
#include <memory>
#include <vector>

namespace kavo
{

/** What the filesources table holds of one library that any host may change. */
struct StoredSourceFields
{
    int fileCount = 0;
    int taggedCount = 0;
    int status = 0;
    juce::String name;
};

/** The libraries of the host process, shared through juce::SharedResourcePointer.

    Change messages tell views that the set or a counter changed; action messages
    ("SourceAdded", "SourceRemoved", "RefreshSourcesStart", "SourcesRefreshed") announce library
    operations. The list and the map are locked because library jobs and the analysis thread
    use them beside the message thread; collections are handed out as copies. */
class LibraryState : public juce::ChangeBroadcaster,
                     public juce::ActionBroadcaster
{
public:
    LibraryState() = default;
    ~LibraryState() override = default;

    /** A new library, or the existing one of this id unchanged (no message then). */
    FileSource* createFileSource (int id, const juce::File& folder, juce::String name,
                                  int fileCount, int status, int taggedCount, int analysedCount);

    /** The library of this id, or nullptr. */
    FileSource* getFileSourceById (int id) const;

    /** The library's root folder; throws std::out_of_range ("Source not found") for an unknown id. */
    juce::File getSourceFolderFromId (int id) const;

    void updateSourceAnalysedCount (int id, int count);

    /** Gives the library the status this process stored. */
    void updateSourceStatus (int id, int status);

    /** Gives the library the file and tagged counts this process stored, or that a job of this
        process on it shows ahead of the store. The way counts reach a library, so the counts
        watcher knows them as own edits; only a tagging pass counts its files one by one in
        between, under ScopedJobOnSource. A change message of the library and of the state only
        when either differs. */
    void updateSourceCounts (int id, int fileCount, int taggedCount);

    /** Gives the library the name this process stored. */
    void renameSource (int id, const juce::String& name);

    /** How many times this process has changed a library's stored fields in memory (status,
        counts, name) through the calls above, or begun or ended a job on a library. */
    juce::uint64 getOwnEdits() const noexcept { return ownEdits.load(); }

    /** Gives every library this process knows what a reading of the database holds of it, with a
        change message of each library that differs and one of the state. Nothing is followed
        when the reading began before an own edit (getOwnEdits moved since readAtOwnEdits): it
        may lack that edit, and is read again. A library a job of this process is writing keeps
        what the job gives it. Libraries the reading holds and this process does not know, and
        the other way round, are left to syncing the libraries. */
    void followStoredSources (const std::map<int, StoredSourceFields>& stored, juce::uint64 readAtOwnEdits);

    /** Marks a library as one a job of this process is writing, for as long as it lives. What is
        stored of it lags behind what the job gives it in memory until the job commits: stored
        values read meanwhile would set its status and counts back for a moment. Ending it counts
        as an own edit, so what other hosts stored meanwhile is read again. */
    class ScopedJobOnSource
    {
    public:
        ScopedJobOnSource (LibraryState& state, int id);
        ~ScopedJobOnSource();

    private:
        LibraryState& state;
        const int id;

        JUCE_DECLARE_NON_COPYABLE (ScopedJobOnSource)
    };

    /** Ids of the libraries with the KeepMissing bit, ascending. */
    std::vector<int> getSourceIdsMarkedAsKeepMissing() const;

    /** The libraries in creation order. */
    std::vector<std::shared_ptr<FileSource>> getSources() const;

    bool isItemSourceMarkedAsKeepMissing (int sourceId) const;

    void removeFileSource (int id, const juce::File& folder);
    void clearFileSources();

    void refreshStart();
    void refreshEnd();

    /** True from refreshStart to refreshEnd. */
    std::atomic<bool> refreshing { false };

private:
    juce::CriticalSection lock;
    std::vector<std::shared_ptr<FileSource>> sources;
    std::map<int, FileSource*> sourcesById;
    /** Library id -> number of this process's jobs writing it. */
    std::map<int, int> jobsOnSource;
    std::atomic<juce::uint64> ownEdits { 0 };
    juce::SharedResourcePointer<KavoLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (LibraryState)
};

} // namespace kavo
