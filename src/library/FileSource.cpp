/*
 * Gives status bits their display words and implements the copy and the locked name of FileSource.
 * The copy loads each atomic counter once and reads the name through its lock.
 */
#include "library/FileSource.h"

namespace kavo
{

juce::String getSourceStatusWord (SourceStatus bit)
{
    switch (bit)
    {
        case UpToDate:     return "Up To Date";
        case Scanning:     return "Scanning";
        case Tagging:      return "Tagging";
        case NeedsRefresh: return "Needs Refresh";
        case KeepMissing:  return "Keep Missing";
        case Analysing:    return "Analysing";
    }

    // A value that is not a single listed bit, such as Scanning | Tagging, falls out of the switch
    // and gets an empty string.
    return {};
}

FileSource::FileSource (int sourceId, const juce::File& sourceFolder)
    : id (sourceId),
      folder (sourceFolder)
{
}

FileSource::FileSource (const FileSource& other)
    : juce::ChangeBroadcaster(),
      id (other.id),
      folder (other.folder),
      fileCount (other.fileCount.load()),
      status (other.status.load()),
      taggedCount (other.taggedCount.load()),
      analysedCount (other.analysedCount.load()),
      name (other.getName())
{
}

juce::String FileSource::getName() const
{
    const juce::ScopedLock sl (nameLock);
    return name;
}

void FileSource::setName (const juce::String& newName)
{
    const juce::ScopedLock sl (nameLock);
    name = newName;
}

} // namespace kavo
