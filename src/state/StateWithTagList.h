#pragma once

#include "library/FavouritesModel.h"
#include "library/SampleFile.h"
#include "library/TagsModel.h"
#include "state/MessageThreadSubscription.h"
#include "state/ValueTreeWrapper.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kavo
{

class TagNode;

/** A wrapper whose `tagList` property holds tag ids joined with "|". */
class StateWithTagList : public ValueTreeWrapper
{
public:
    StateWithTagList (const juce::ValueTree& branch, juce::UndoManager* undoManager);
    ~StateWithTagList() override;

    /** Writes the tags' ids in order (duplicates kept) and always sends a change message. */
    void setTags (const std::vector<std::shared_ptr<TagNode>>& tags);

    /** The tags named by the list, in order; ids that name no tag are skipped. */
    std::vector<std::shared_ptr<TagNode>> getTags() const;

    void clearTags();

    juce::CachedValue<juce::String> tagList;

protected:
    juce::SharedResourcePointer<TagsModel> tagsModel;
};

/** Wrapper of the SEARCH_FILTER branch; keeps the favourite count in step with the favourites. */
class SearchFilterState : public StateWithTagList,
                          public juce::ChangeListener
{
public:
    SearchFilterState (const juce::ValueTree& branch, juce::UndoManager* undoManager);
    ~SearchFilterState() override;

    /** Everything goes back to its default: a search replaced (see searchReplaced). */
    void resetToDefault();
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Says that the whole search is about to be replaced from elsewhere (a restore, a reset),
        whatever its values: a text that happens to equal the last one typed is still the new
        one. Any thread; sends a change message. */
    void searchReplaced();

    /** How many times the search was replaced: a view that saw another count has not yet shown
        the search as it is now. */
    int searchReplacements() const noexcept { return replacements.load(); }

    juce::CachedValue<juce::String> searchText;
    juce::CachedValue<bool> onlyShowFavouriteSounds;
    juce::CachedValue<int> showLoops;
    juce::CachedValue<bool> anyFavouritesInLibrary;
    juce::CachedValue<int> favouriteCount;

private:
    juce::SharedResourcePointer<FavouritesModel> favouritesModel;
    std::atomic<int> replacements { 0 };

    /** Made last in the constructor: the message thread may call this wrapper from then on. */
    std::unique_ptr<MessageThreadSubscription> favouritesListening;
};

/** Wrapper of the SELECTED_SAMPLE branch; follows favourite changes of the selected file. */
class SelectedSampleState : public StateWithTagList,
                            public juce::ChangeListener
{
public:
    SelectedSampleState (const juce::ValueTree& branch, juce::UndoManager* undoManager);
    ~SelectedSampleState() override;

    /** Everything but isStateOnly goes back to its default. */
    void resetToDefault();
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Copies the selection into a sample record and lets the record announce it. */
    void populateSampleFile (SampleFile* file) const;

    juce::CachedValue<juce::String> samplePath;
    juce::CachedValue<int> sampleId;
    juce::CachedValue<int> sampleSource;
    juce::CachedValue<bool> favourite;
    juce::CachedValue<bool> loop;
    juce::CachedValue<int> sampleLength;
    juce::CachedValue<float> startPoint;
    juce::CachedValue<float> endPoint;
    juce::CachedValue<float> loopStart;
    juce::CachedValue<float> loopEnd;
    juce::CachedValue<bool> isStateOnly;

private:
    juce::SharedResourcePointer<FavouritesModel> favouritesModel;

    /** Made last in the constructor: the message thread may call this wrapper from then on. */
    std::unique_ptr<MessageThreadSubscription> favouritesListening;
};

} // namespace kavo
