#pragma once

#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "tagging/Tagger.h"
#include "tagging/ThreadWithModal.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kavo
{

/** How one library's folders on disk differ from the stored ones. */
struct SourceFolderChanges
{
    /** True when any of the lists below is non-empty. */
    bool hasChanges = false;
    /** Stored folders that exist and were modified after their stored time. */
    std::vector<juce::File> modifiedFolders;
    /** Stored folders that no longer exist. */
    std::vector<juce::File> deletedFolders;
    /** Folders below the library root that are not stored, in path order. */
    std::vector<juce::File> newFolders;
};

/** Brings the database in line with the library folders on disk, on the job thread behind the
    "Refresh Libraries" dialog: first it completes libraries whose first scan never finished, then
    it compares each library's stored folders with the disk by their modification times, then it
    drops what is gone and tags and stores what is new.

    A library whose root folder is missing is left alone: a drive that is not mounted must not
    empty it. Only the user's "Remove" does that. */
class RefreshLibraryJob : public ThreadWithModal
{
public:
    RefreshLibraryJob (JobHost* host, LocalDataService& dataService);
    ~RefreshLibraryJob() override;

    void run() override;

    /** The change record of every library worth examining, by id. */
    std::map<int, SourceFolderChanges> checkSourcesForChanges (std::vector<std::shared_ptr<FileSource>> sources);

    /** Applies the change records; true when anything was written in any library. */
    bool processSourceChanges (std::map<int, SourceFolderChanges> changes);

    /** A folder's modification time in whole seconds, as stored; 0 when it cannot be read. */
    static juce::int64 folderTimeMs (const juce::File& folder);

    /** True when the library's root folder is not there (or not set). */
    static bool isRootMissing (const FileSource& source);

    LocalDataService& dataService;
    Tagger tagger;
    juce::SharedResourcePointer<LibraryState> libraryState;
    /** Set when anything was written; read by the starter after the job. */
    bool changed = false;

    /** Folders whose changes could not be stored (another host held the database past the
        wait, or it failed); they keep their stored time, so the next refresh does them again. */
    std::vector<juce::File> foldersNotStored;

    static constexpr int stopWaitMs = 10000;

private:
    /** Completes the libraries whose scan or tagging never finished. */
    void completeIncompleteSources();

    /** How the library's folders on disk differ from the stored ones; progress runs from base
        over share while the disk is walked. */
    SourceFolderChanges compareFolders (const FileSource& source, const std::vector<LocalDataService::StoredFolder>& stored,
                                        float base, float share);

    /** Stores the audio files of the library that are not stored yet. False when stopped. */
    bool completeSource (FileSource& source, float base, float share);

    /** What updating one library has found and done so far. */
    struct SourceUpdate
    {
        /** Stored files dropped with their folders. */
        int deletedCount = 0;
        /** Audio files on disk that are not stored. */
        std::vector<juce::File> newFiles;
        /** Folders to store with the new files. */
        std::vector<juce::File> foldersToRegister;
        /** Folders whose names were compared, with the time they had before their listing: a
            change made while a folder is compared is found by the next refresh. */
        std::vector<std::pair<juce::File, juce::int64>> compared;
    };

    /** Applies one library's changes. False when the job was asked to stop. */
    bool updateSource (FileSource& source, const SourceFolderChanges& change, float& progress, float share, bool& wrote);

    /** Brings the library's counters in memory in line with the files dropped and added. */
    void settleCounters (const FileSource& source, int deleted, int added);

    /** Gives the library in memory its counts as stored, when they were read. */
    void takeStoredCounts (const FileSource& source, const std::optional<LocalDataService::SourceCounts>& counts);

    /** Drops the folders that are gone with their files. False when the job was asked to stop. */
    bool removeDeletedFolders (FileSource& source, const SourceFolderChanges& change, SourceUpdate& update);

    /** Compares the names in each modified folder with the stored ones. False when stopped. */
    bool compareModifiedFolders (FileSource& source, const SourceFolderChanges& change, SourceUpdate& update);

    /** Drops the stored files that are gone from the folder and notes the new ones. False when
        the files gone could not be dropped. */
    bool compareFolder (FileSource& source, const juce::File& folder, const std::map<std::string, std::vector<int>>& stored,
                        const std::vector<juce::File>& onDisk, SourceUpdate& update);

    /** Lists the audio files of the new folders. False when stopped. */
    bool listNewFolders (const SourceFolderChanges& change, SourceUpdate& update);

    /** Tags and stores the new files, then the compared folders' times. False when stopped. */
    bool tagNewFiles (FileSource& source, SourceUpdate& update, float progress, float share);

    /** The audio files directly in the folder. False when the job was asked to stop meanwhile. */
    bool listAudioFiles (const juce::File& folder, std::vector<juce::File>& files);
};

} // namespace kavo
