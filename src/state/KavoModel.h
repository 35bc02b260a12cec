#pragma once

#include "library/AudioLibraryItem.h"
#include "library/FavouritesModel.h"
#include "library/LibraryState.h"
#include "library/SampleListModel.h"
#include "library/TagsModel.h"
#include "state/KavoLogger.h"
#include "state/SettingsState.h"
#include "state/StateWithTagList.h"
#include "state/ValueTreeWrapper.h"

#include <memory>
#include <vector>

namespace kavo
{

class TagNode;

/** The per-instance application model: owns the plug-in state tree WAVE and its five wrappers,
    and keeps the current selection and the search tags. Message thread only. */
class KavoModel : private juce::ChangeListener
{
public:
    explicit KavoModel (SampleListModel* sampleListModel);
    ~KavoModel() override;

    /** Completes the tree: version, the five branches (new ones reset to their defaults) and
        their wrappers; then applies the installer's analytics opt-in. */
    void createOrUpdateState();

    /** Takes a restored tree as the root when it carries a version; otherwise changes nothing. */
    void setStateTree (const juce::ValueTree& tree);
    juce::ValueTree getStateTree();

    void setDataLoaded();
    void setSearchFilterTagsFromState();
    std::shared_ptr<AudioLibraryItem> setupAudioLibraryItemFromState (const juce::String& samplePath, int sampleId, int libraryId);

    /** Records a library selection in SELECTED_SAMPLE; placeholders are refused. From then on
        SELECTED_SAMPLE keeps the item's tags as its row shows them, also when a search or another
        host's change reaches the item later. */
    void selectItem (const std::shared_ptr<AudioLibraryItem>& item);

    /** No library item is selected any more; SELECTED_SAMPLE is left to the caller. */
    void forgetSelectedItem();

    /** True while SELECTED_SAMPLE names the item's file: only then does the sample panel show the
        item's tags and favourite. A restored state or a failed load may name another file, or none. */
    bool selectionNames (const AudioLibraryItem& item) const;

    /** The selected item while SELECTED_SAMPLE names it, else null: what an edit of "the selected
        sample" may change, so that it lands on the file the panel names or nowhere. */
    std::shared_ptr<AudioLibraryItem> selectedItemShown() const;

    /** Removes the tag from the search when present, else appends it. */
    void addTagToSearchFilter (const std::shared_ptr<TagNode>& tag);

    /** Flips the favourites-only filter, but never switches it on while no favourite exists. */
    void toggleShowFavourites();

    std::unique_ptr<SamplerState> samplerState;
    std::unique_ptr<LayoutState> layoutState;
    std::unique_ptr<SearchFilterState> searchFilterState;
    std::unique_ptr<MidiState> midiState;
    std::unique_ptr<SelectedSampleState> selectedSampleState;
    juce::SharedResourcePointer<SettingsState> settings;
    bool stateRestored = false;
    bool dataLoaded = false;
    std::shared_ptr<AudioLibraryItem> stateItem;
    std::shared_ptr<AudioLibraryItem> selectedItem; // set through selectItem and forgetSelectedItem
    juce::UndoManager undoManager { 30000, 30 };
    SampleListModel* sampleListModel;
    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<FavouritesModel> favouritesModel;
    juce::SharedResourcePointer<KavoLogger> logger;
    juce::ValueTree state;
    std::vector<std::shared_ptr<TagNode>> searchTags;

private:
    /** The selected item changed: its tags go to SELECTED_SAMPLE when they differ, while
        SELECTED_SAMPLE still names it. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void stopFollowingItem();

    /** The item listened to: the one selectItem was last given, whatever else selectedItem is
        set to since. */
    std::shared_ptr<AudioLibraryItem> followedItem;

    /** Nothing ever undoes, so each write closes its own transaction: the history then stays
        within the undo manager's limits instead of growing for as long as the host runs. */
    struct UndoHistoryLimiter : public ValueTreePropertyChangeListener
    {
        explicit UndoHistoryLimiter (juce::UndoManager& um) : undoManager (um) {}
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { undoManager.beginNewTransaction(); }
        juce::UndoManager& undoManager;
    };

    /** Finds or creates the branch and its wrapper; returns whether the branch existed. */
    template <typename Wrapper>
    bool setUpBranch (const juce::Identifier& type, std::unique_ptr<Wrapper>& wrapper);

    void adoptBoundBranch (const juce::Identifier& type, juce::ValueTree bound);
    void applyAnalyticsOptIn();

    UndoHistoryLimiter undoHistoryLimiter { undoManager };

    JUCE_DECLARE_NON_COPYABLE (KavoModel)
};

} // namespace kavo
