/*
 * Builds library rows that tell their views when their own favourite state may have changed, and a
 * cache that keeps one shared row per file id. Each item listens to the process-wide favourites
 * from construction until destruction. The cache hands every caller the same object for an id, and
 * later forgets the rows that only the cache still holds.
 */
#include "library/AudioLibraryItem.h"

namespace kavo
{

AudioLibraryItem::AudioLibraryItem (int itemId, juce::String itemName, const juce::File& itemFile, int itemSourceId)
    : id (itemId),
      name (std::move (itemName))
{
    file = itemFile;
    sourceId = itemSourceId;
    favourites->addChangeListener (this);
}

AudioLibraryItem::AudioLibraryItem (int itemId, juce::String itemName)
    : AudioLibraryItem (itemId, std::move (itemName), juce::File(), -1)
{
}

AudioLibraryItem::~AudioLibraryItem()
{
    favourites->removeChangeListener (this);
}

void AudioLibraryItem::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Several favourite changes can arrive as one message, so the item asks whether its own id was
    // among them and re-broadcasts only then.
    if (source == &favourites.get() && favourites->hasChanged (id))
        sendChangeMessage();
}

void AudioLibraryItem::showStored (const AnalysisResult& stored)
{
    takeStored (stored);
    // A stored length of -1 marks a file not measured yet, so measureStored stays false until a
    // real length is stored.
    measureStored = stored.lengthMs != -1.0;
    sendChangeMessage();
}

std::shared_ptr<AudioLibraryItem> AudioLibraryItemCache::getItemById (int id)
{
    const juce::ScopedLock sl (lock);
    const auto found = items.find (id);
    return found != items.end() ? found->second : nullptr;
}

std::shared_ptr<AudioLibraryItem> AudioLibraryItemCache::getItem (int id, const std::string& name, const juce::File& file, int sourceId)
{
    const juce::ScopedLock sl (lock);

    // getItemById takes the same lock again; juce::CriticalSection is re-entrant, so this nested
    // lock does not deadlock.
    if (auto cached = getItemById (id))
        return cached;

    auto item = std::make_shared<AudioLibraryItem> (id, juce::String::fromUTF8 (name.c_str(), (int) name.size()), file, sourceId);
    items.emplace (id, item);
    return item;
}

void AudioLibraryItemCache::dropUnshared()
{
    const juce::ScopedLock sl (lock);

    // A use count of 1 means only the map holds the item; erase returns the following iterator, so
    // the loop never advances twice.
    for (auto it = items.begin(); it != items.end();)
        it = it->second.use_count() == 1 ? items.erase (it) : std::next (it);
}

} // namespace kavo
