#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>

namespace kavo
{

/** Bits of FileSource::status and of the status column of filesources. */
enum SourceStatus : int
{
    UpToDate = 0x01,
    Scanning = 0x02,
    Tagging = 0x04,
    NeedsRefresh = 0x08,
    KeepMissing = 0x10,
    Analysing = 0x20
};

/** The word shown in status texts for one status bit. */
juce::String getSourceStatusWord (SourceStatus bit);

/** One library: a folder whose audio files are indexed. Every change of a field is followed by a
    change message. The counters are atomic because library jobs and the analysis thread set them
    while the message thread draws them; the name is locked because the message thread renames
    the library (the user, or another host through the counts watcher) while a job reads it. */
class FileSource : public juce::ChangeBroadcaster
{
public:
    FileSource() = default;
    FileSource (int id, const juce::File& folder);

    /** Copies the values; the copy has no listeners. */
    FileSource (const FileSource& other);

    ~FileSource() override = default;

    int id = -1;
    juce::File folder;
    std::atomic<int> fileCount { 0 };
    std::atomic<int> status { 0 };
    std::atomic<int> taggedCount { 0 };
    std::atomic<int> analysedCount { 0 };

    juce::String getName() const;
    void setName (const juce::String& newName);

private:
    juce::CriticalSection nameLock;
    juce::String name;

    FileSource& operator= (const FileSource&) = delete;
};

} // namespace kavo
