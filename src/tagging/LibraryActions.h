#pragma once

#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "state/KavoModel.h"
#include "tagging/JobHost.h"
#include "tagging/Tagger.h"
#include "tagging/ThreadWithModal.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kavo
{

/** Totals of a batch add (one library per sub-folder of a chosen folder). */
struct BatchScanSummary
{
    /** Sum of the file counts of the libraries added. */
    int filesScanned = 0;
    /** Sum of the files the database refused. */
    int duplicates = 0;
    /** Number of tags -> number of files, over every library of the batch. */
    std::map<int, int> tagsPerFile;
    /** Sub-folders whose scan was started. */
    int libraries = 0;
    /** Set when the user stopped a scan of the batch, or the window went away. */
    bool cancelled = false;
    /** Sub-folders whose library could not be stored, or not completely. */
    juce::StringArray notStored;
};

/** The library operations of one plug-in instance that the user starts from the window: adding one
    library, or one per sub-folder of a chosen folder, removing a library, and refreshing the
    libraries after asking about the ones whose folder has gone. Message thread only.

    An operation that runs a job (or the folder chooser) runs the message loop, in which the
    window or the whole instance may go: what follows from the job is done while the job is still
    there, before its end's message loop, and a caller that uses this object afterwards asks a
    WeakReference to it first. */
class LibraryActions
{
public:
    /** Asks the user for a folder, starting at the given one; returns an empty File when cancelled. */
    using FolderChooser = std::function<juce::File (const juce::File& startFolder)>;

    LibraryActions (std::shared_ptr<KavoModel> model, LocalDataService& dataService, JobHostAccessor modalsAccessor);
    ~LibraryActions();

    /** Adds the folder the user chooses as a library. False when the chooser was cancelled. */
    bool chooseFolderAndCreateSource();

    /** Adds every direct sub-folder of the folder the user chooses as a library of its own, then
        shows the batch's totals. False when the chooser was cancelled. */
    bool chooseFolderAndCreateSources();

    /** Refuses a folder that is, lies inside or contains a library; otherwise scans and adds it. */
    void addSource (const juce::File& folder);

    /** Deletes everything stored about the library (nothing on disk) behind a spinner, reloads
        the favourites, tells the tag views (the job lowered the counts), and drops the library
        from the library state. An unknown id does nothing; a removal that fails keeps the library
        and says so. */
    void removeSource (int id);

    /** Starts a refresh of every library, unless one is running. The libraries are read again
        first: other hosts sharing the database may have added or removed some. */
    void refresh();

    /** Asks whether to keep or remove the libraries whose root folder has gone; a refresh that is
        running goes on once the question is answered, or at once when none has gone. */
    void checkFileSourcesExist();

    /** Runs the refresh job; when it changed anything, tells the tag views (the counts followed
        the job's commits) and reloads the favourites. Then ends the refresh. */
    void continueRefresh();

    /** "Library Scan Results" text of one library. */
    static juce::String formatScanSummary (const ScanningResults& results, int fileCount);

    /** "Library Scan Results" text of a batch. */
    static juce::String formatBatchSummary (const BatchScanSummary& summary);

    /** The "Library Scan Results" text: the number of files per number of tags, the untagged
        files, the duplicates and the files scanned, followed by the number of libraries for a
        batch. */
    static juce::String formatSummary (const std::map<int, int>& tagsPerFile, int duplicates, int filesScanned,
                                       std::optional<int> libraries);

    std::shared_ptr<KavoModel> model;
    LocalDataService& dataService;
    /** The window's dialog overlay, which hosts the jobs and questions; null while no window is open. */
    JobHostAccessor modalsAccessor;
    juce::SharedResourcePointer<LibraryState> libraryState;
    /** Totals of the batch add in progress or last made; null during and after a single add. */
    std::unique_ptr<BatchScanSummary> batchSummary;
    /** Where the folder comes from: the controller gives the system's chooser; none chooses nothing. */
    FolderChooser folderChooser;
    /** Called as the scan of a chosen folder begins, never for a chooser that chose nothing: the
        controller pauses its analysis there ("SourceAdded" brings it back). */
    std::function<void()> beforeScan;

    /** Stops the job running behind the window, if any, and waits for its thread: the instance is
        going, and the job uses its services. */
    void stopRunningJob();

private:
    juce::File chooseFolder();
    void scanAndAddFolder (const juce::File& folder);
    void refuse (const juce::String& body);
    void tellNotStored (bool nothingStored);

    /** Says which folders a refresh could not bring up to date. */
    void tellFoldersNotStored (const std::vector<juce::File>& folders);
    /** Notes which sub-folder of the batch comes next, for its job's dialog. */
    void noteBatchProgress (int index, int count, const juce::File& subFolder);
    JobHost* getHost() const;

    /** What the dialog of the batch's scan under way shows under its title. */
    juce::String batchProgress;

    RunningJob runningJob;

    struct MissingLibraryQuestion;
    void answerMissingLibraries (const std::vector<std::shared_ptr<FileSource>>& missing, bool keep, bool refreshWaiting);

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryActions)
    JUCE_DECLARE_NON_COPYABLE (LibraryActions)
};

} // namespace kavo
