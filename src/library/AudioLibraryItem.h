#pragma once

#include "library/AnalysisResult.h"
#include "library/FavouritesModel.h"
#include "library/SampleFile.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kavo
{

class TagNode;

/** A sample that is also a row of the library. It follows the process-wide favourites and
    re-broadcasts when its own favourite state may have changed, so views bound to it redraw.
    Always made as a shared object. */
class AudioLibraryItem : public SampleFile,
                         public juce::ChangeListener
{
public:
    /** A real row: the item's file and library. */
    AudioLibraryItem (int id, juce::String name, const juce::File& file, int sourceId);

    /** A placeholder row: no file and no library. */
    AudioLibraryItem (int id, juce::String name);

    ~AudioLibraryItem() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Takes the length, loop flag and tempo that the database holds for the file and tells the
        views. */
    void showStored (const AnalysisResult& stored);

    /** Whether the database held a measure of the file when the item last read what is stored.
        While it did not, the length and tempo a preview reads are the window's own and stored by
        nobody yet: what gets stored later replaces them. */
    bool measureStored = false;

    int id;
    juce::String name;
    std::vector<std::shared_ptr<TagNode>> tags;
    juce::SharedResourcePointer<FavouritesModel> favourites;
    bool propertiesLoaded = false;

private:
    JUCE_DECLARE_NON_COPYABLE (AudioLibraryItem)
};

/** Keeps exactly one shared item per file id, so every holder sees the same object. */
class AudioLibraryItemCache
{
public:
    /** The cached item of this id, or an empty pointer; no entry is created. */
    std::shared_ptr<AudioLibraryItem> getItemById (int id);

    /** The cached item of this id (its fields untouched), or a new one that is cached. */
    std::shared_ptr<AudioLibraryItem> getItem (int id, const std::string& name, const juce::File& file, int sourceId);

    /** Forgets the items that nobody but the cache holds: no holder can tell, and a later
        getItem makes them again from the database. */
    void dropUnshared();

    juce::CriticalSection lock;
    std::map<int, std::shared_ptr<AudioLibraryItem>> items;
};

} // namespace kavo
