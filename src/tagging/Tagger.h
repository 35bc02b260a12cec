#pragma once

#include "library/FileSource.h"
#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "library/TagsModel.h"
#include "state/Config.h"
#include "state/KavoLogger.h"
#include "tagging/TagMatcher.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kavo
{

class ThreadWithModal;

/** The report of the passes one tagger made, read by the caller after its job has ended. It adds
    up over every pass; nothing resets it. */
struct ScanningResults
{
    /** The library of the last pass that was stored; null until one was. */
    FileSource* source = nullptr;

    /** Stored files that got no tag (names shorter than three characters left out). */
    std::vector<juce::File> untaggedFiles;

    /** Files the database refused; shown to the user as "duplicates". */
    std::vector<juce::File> failedFiles;

    /** Number of tags a stored file got -> number of such files (short names left out). */
    std::map<int, int> tagsPerFile;

    /** Set once a pass ends with every file of its library handled; never cleared. */
    bool complete = false;

    /** Set when a pass found its library removed from the database by another host; nothing
        more was stored for it. */
    bool libraryRemoved = false;
};

/** What a pass needs of the job thread it runs on: the thread, asked before each file whether it
    should stop (none: never), and the way to post the progress bar's value. */
struct TaggerJob
{
    juce::Thread* thread = nullptr;
    std::function<void (double)> setProgress;
};

/** Stores the audio files of one library and tags each from its name, or failing that from its
    folder's name (or, with the "allParents" switch, from the nearest enclosing folder below the
    library root that gives a tag), on the job thread.

    The caller has walked the disk: it hands over the library, the folders to record and the files
    to store. A pass advances the progress and the library's tagged count as it goes, then writes
    the use counts, the library's status and its counts (counted by the database), commits, and
    sends usage events.

    Other hosts may share the database: the pass commits in portions (each with its files, their
    use counts and the library's counts), pausing between them so that a write of another host that
    waits for the lock gets it. Each portion first checks that the library is still stored, and
    stores nothing once another host has removed it. The library is stored as Tagging from the
    first portion to the last, so a pass cut short (even by a killed process) leaves a library
    that the next refresh completes without storing any file twice. */
class Tagger
{
public:
    explicit Tagger (LocalDataService* dataService);
    ~Tagger();

    /** One pass over files of the library, on the job's thread. The library's root folder is
        appended to folders. Never throws: a failure is logged, and one that keeps the pass from
        being stored leaves results.source unset. */
    void tagAndAddFiles (const TaggerJob& job, FileSource& source, std::vector<juce::File>& folders,
                         const std::vector<juce::File>& files, float progressStart, float progressScale);

    /** The same pass on a library job's thread, posting progress to its dialog. */
    void tagAndAddFiles (ThreadWithModal* job, FileSource& source, std::vector<juce::File>& folders,
                         const std::vector<juce::File>& files, float progressStart, float progressScale);

    ScanningResults results;
    float progressStart = 0.0f;
    float progressScale = 1.0f;
    LocalDataService* dataService;

    /** Only allParents is consulted; both switches are read from the data folder once. */
    Config config;

    /** A portion ends after this many files, or after this long, whichever comes first. */
    static constexpr int portionFiles = 500;
    static constexpr int portionMs = 100;

    /** The pause between two portions, in which a waiting write of another host takes the lock. */
    static constexpr int portionPauseMs = 3;

private:
    /** What one pass did to its files, for the counts and events at its end. */
    struct PassTally
    {
        /** Tag id -> files of the portion not yet committed given the tag. */
        std::map<int, int> tagCounts;
        int untagged = 0;
        int notTaggedOnFirstPass = 0;
        int folderAttempts = 0;
        /** Files the database refused. */
        int failed = 0;
        /** Files of the pass not handled yet. */
        int remaining = 0;
    };

    /** The open portion of a pass, and the files of the library the pass knows to be stored. */
    struct Portion
    {
        std::unique_ptr<LocalDataService::Transaction> transaction;
        juce::uint32 startMs = 0;
        /** The library's tagged count in memory when the portion began. */
        int taggedBefore = 0;
        /** Files of the pass handled since the portion began. */
        int filesHandled = 0;

        /** (folder relative to the root, file name) of the stored files, and the highest id read. */
        std::set<std::pair<std::string, std::string>> storedNames;
        juce::int64 lastFileId = 0;

        /** Whether the file is stored already: another host refreshing the library at the same
            time may have stored it. */
        bool isStored (const juce::File& file, const FileSource& source) const;
    };

    /** Begins a portion once the write lock is had and the library is still stored, and learns
        the files stored since the last portion; false (logged) otherwise. */
    bool beginPortion (const FileSource& source, Portion& portion);

    /** Whether the open portion has run long enough to be committed. */
    static bool isPortionDue (const Portion& portion);

    /** Writes the portion's use counts and the library's counts as the database holds them (and
        after the last portion the library's status), commits, and gives the library in memory
        the stored counts; false (logged, rolled back) when that failed. */
    bool commitPortion (FileSource& source, PassTally& tally, Portion& portion, bool last);

    /** Commits the portion, pauses, and begins the next one; false when either failed. */
    bool nextPortion (FileSource& source, PassTally& tally, Portion& portion);

    /** Stores the library's folders, its root appended, and marks the library as tagging. */
    void registerFolders (FileSource& source, std::vector<juce::File>& folders);

    /** Matches and stores each file until the job is asked to stop, committing portion after
        portion, then sends the pass's events. False when a portion could not be stored. */
    bool tagFiles (const TaggerJob& job, FileSource& source, const std::vector<juce::File>& files, PassTally& tally,
                   Portion& portion);

    /** Matches one file by its name, or failing that by its folders, and stores it. */
    void tagFile (const juce::File& file, FileSource& source, PassTally& tally);

    /** Adds the pass's use counts to the stored ones; the counts written, up to a failure. */
    std::vector<std::pair<int, int>> storeUseCounts (const std::map<int, int>& tagCounts);

    /** Changes the bits of the library's stored status that the pass decides, from its counts
        as stored; the library in memory follows the stored status. */
    void storeLibraryStatus (FileSource& source, const LocalDataService::SourceCounts& counts, int failedInPass);

    /** The tags of a file found through its folders, nearest first; counts the folders tried. */
    std::vector<std::shared_ptr<TagNode>> matchFolders (const juce::File& file, const juce::File& root, int& folderAttempts);

    juce::SharedResourcePointer<TagMatcher> matcher;
    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::SharedResourcePointer<KavoLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (Tagger)
};

} // namespace kavo
