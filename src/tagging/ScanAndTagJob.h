#pragma once

#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "tagging/Tagger.h"
#include "tagging/ThreadWithModal.h"

#include <memory>
#include <vector>

namespace kavo
{

/** Walks a new library's folder, stores the library's row and record, and hands its folders and
    audio files to the tagger, on the job thread behind the "Add Library" dialog. */
class ScanAndTagJob : public ThreadWithModal
{
public:
    ScanAndTagJob (JobHost* host, LocalDataService* dataService);
    ~ScanAndTagJob() override;

    void run() override;

    /** The library name for a root folder: its name without extension, or, when a library of that
        name (compared without case) exists, its parent folder's name without extension. */
    static juce::String chooseLibraryName (const juce::File& root, const std::vector<std::shared_ptr<FileSource>>& libraries);

    /** True for a file the scan lists: one of the audio extensions in any letter case, and not a
        "._" resource-fork companion. */
    static bool isListedAudioFile (const juce::File& file);

    LocalDataService* dataService;
    Tagger tagger;
    /** The library's root folder; set before the thread starts. */
    juce::File folder;
    juce::SharedResourcePointer<LibraryState> libraryState;

    /** Set when the database already holds a library at this path; nothing was added then. */
    bool libraryExists = false;

    /** Set when the library's row could not be stored (the database stayed locked by other hosts,
        or refused it); nothing was added then. */
    bool notStored = false;

    /** Set when the library was stored but its files could not all be, without the user having
        stopped the job: the library is left for the next refresh to complete. */
    bool incomplete = false;

    static constexpr int stopWaitMs = 1000;
};

} // namespace kavo
