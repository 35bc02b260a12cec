#pragma once

#include "library/FileSource.h"
#include "state/KavoLogger.h"

#include <map>
#include <memory>
#include <vector>

namespace kavo
{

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
    void updateSourceStatus (int id, int status);

    /** Gives the library the file and tagged counts read from the database; a change message of
        the library and of the state only when either differs. */
    void updateSourceCounts (int id, int fileCount, int taggedCount);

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
    juce::SharedResourcePointer<KavoLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (LibraryState)
};

} // namespace kavo
