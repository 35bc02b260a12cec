/*
 * Holds one instance's state tree rooted at WAVE and the wrappers bound to its LAYOUT, SAMPLER,
 * SEARCH_FILTER, SELECTED_SAMPLE and MIDI branches. A restored tree comes in through setStateTree.
 * createOrUpdateState then fills in missing branches, and moves branches that wrappers are already
 * bound to into the new root, so views keep listening to the same branch objects. A selection
 * flows through selectItem into SELECTED_SAMPLE. The model listens to the selected item so that
 * its later tag changes reach the panel. Tree writes go through undoManager, and a listener closes
 * a transaction on each property change.
 */
#include "state/KavoModel.h"

#include "library/TagNode.h"
#include "state/AppDataFolder.h"
#include "state/Identifiers.h"

#include <algorithm>

namespace kavo
{

KavoModel::KavoModel (SampleListModel* listModel)
    : sampleListModel (listModel),
      state (ID::WAVE)
{
    state.addListener (&undoHistoryLimiter);
    logger->logMessage ("Model:: Create KAVO Model");
}

KavoModel::~KavoModel()
{
    // The item is shared and may outlive this model, so the listener registration must be removed
    // before the model goes.
    stopFollowingItem();
    state.removeListener (&undoHistoryLimiter);
}

void KavoModel::createOrUpdateState()
{
    logger->logMessage ("KavoModel:: Create or update state");

    // The tooltip property is emptied on every call, whether the tree was restored or not.
    state.setProperty (ID::version, 2, &undoManager);
    state.setProperty (ID::tooltip, juce::String(), &undoManager);

    // setUpBranch returns false for a branch it had to create, and only such a branch is reset; a
    // restored branch keeps its values.
    if (! setUpBranch (ID::LAYOUT, layoutState))
        layoutState->resetToDefault();

    if (! setUpBranch (ID::SAMPLER, samplerState))
        samplerState->resetToDefault();

    if (! setUpBranch (ID::SEARCH_FILTER, searchFilterState))
        searchFilterState->resetToDefault();

    if (! setUpBranch (ID::SELECTED_SAMPLE, selectedSampleState))
        selectedSampleState->resetToDefault();

    // MIDI gets a branch and a wrapper like the others, but whether the branch existed is ignored.
    setUpBranch (ID::MIDI, midiState); // never reset

    applyAnalyticsOptIn();
}

template <typename Wrapper>
bool KavoModel::setUpBranch (const juce::Identifier& type, std::unique_ptr<Wrapper>& wrapper)
{
    // Tested before getOrCreateChildWithName below, because afterwards every branch would look as
    // if it had existed.
    const bool existed = state.getChildWithName (type).isValid();

    // After a second restore the wrappers are still bound to the previous tree's branches, which
    // the views listen to: move those branches into the new tree, taking over the restored values.
    if (wrapper != nullptr && wrapper->getBranch().getParent() != state)
        adoptBoundBranch (type, wrapper->getBranch());

    auto child = state.getOrCreateChildWithName (type, &undoManager);

    // A wrapper is made once, on the first call. Later calls keep it and its branch, and rely on
    // adoptBoundBranch having placed that branch in the current tree.
    if (wrapper == nullptr)
        wrapper = std::make_unique<Wrapper> (child, &undoManager);

    return existed;
}

void KavoModel::adoptBoundBranch (const juce::Identifier& type, juce::ValueTree bound)
{
    const auto restored = state.getChildWithName (type);

    // A ValueTree can have only one parent, so the branch is detached first; these moves are kept
    // out of the undo history.
    if (auto oldParent = bound.getParent(); oldParent.isValid())
        oldParent.removeChild (bound, nullptr);

    if (restored.isValid())
    {
        // The restored values are copied onto the bound branch, and the bound branch takes the
        // restored one's index so the child order stays as restored. Example: a restored SAMPLER
        // at index 1 is removed, and the bound SAMPLER is inserted at index 1.
        bound.copyPropertiesFrom (restored, &undoManager);
        const auto index = state.indexOf (restored);
        state.removeChild (index, nullptr);
        state.addChild (bound, index, nullptr);
    }
    else
    {
        // existed was computed before this call, so setUpBranch still returns false here and its
        // caller resets the appended branch to its defaults.
        state.appendChild (bound, nullptr);
    }
}

void KavoModel::applyAnalyticsOptIn()
{
    // Already opted in: nothing changes, and any marker file stays where it is.
    if (settings->sendAnalytics.get())
        return;

    const auto folder = AppDataFolder::getAppDataFolder();

    if (folder.getFullPathName().isEmpty() || ! folder.getChildFile ("opt.in").exists())
        return;

    logger->logMessage ("Model:: User opted in during install");
    // sendAnalytics was false, so the toggle turns it on, enables usage events and saves the
    // settings.
    settings->toggleSendAnalytics();

    // Deleting the marker makes the install opt-in apply only once; the folder is looked up again
    // because lookups are not cached.
    const auto again = AppDataFolder::getAppDataFolder();

    if (again.getFullPathName().isNotEmpty())
        again.getChildFile ("opt.in").deleteFile();
}

void KavoModel::setStateTree (const juce::ValueTree& tree)
{
    logger->logMessage ("Model::  set state tree");

    // A tree without a version leaves the current root and its branches as they are.
    if (! tree.hasProperty (ID::version))
        return;

    const auto version = tree.getProperty (ID::version);

    if ((int) version != 2)
        logger->logMessage ("Model:: State version is different, convert if necessary");

    logger->logMessage ("Model:: State tree version " + version.toString());

    state.removeListener (&undoHistoryLimiter);
    // The root now shares the caller's tree. The wrappers stay bound to the old branches until
    // createOrUpdateState adopts them.
    state = tree;
    state.addListener (&undoHistoryLimiter);
}

juce::ValueTree KavoModel::getStateTree()
{
    logger->logMessage ("Model:: Getting state tree");
    return state;
}

void KavoModel::setDataLoaded()
{
    logger->logMessage ("Model:: Data Loaded");
    dataLoaded = true;
}

void KavoModel::setSearchFilterTagsFromState()
{
    logger->logMessage ("Model:: Set search filter tags from restored state");

    // Without the wrapper, the current searchTags are kept as they are.
    if (searchFilterState != nullptr)
        searchTags = searchFilterState->getTags();

    // Sent even when the tags are unchanged, so that listeners of the tag root read the restored
    // search again.
    tagsModel->root->sendChangeMessage();
}

std::shared_ptr<AudioLibraryItem> KavoModel::setupAudioLibraryItemFromState (const juce::String& samplePath, int sampleId, int libraryId)
{
    logger->logMessage ("Model:: Setup audio library item from state");

    // A relative or empty path gives an empty File, and with it an empty file name.
    const auto file = juce::File::isAbsolutePath (samplePath) ? juce::File (samplePath) : juce::File();
    stateItem = std::make_shared<AudioLibraryItem> (sampleId, file.getFileName(), file, libraryId);

    if (selectedSampleState != nullptr)
        selectedSampleState->populateSampleFile (stateItem.get());

    // The ids found for the path win over the stored ones (a library re-added gets a new id).
    stateItem->sampleId = sampleId;
    stateItem->sourceId = libraryId;

    // Keeps the list's selected id in step with the restored selection, as selectItem does.
    if (sampleListModel != nullptr)
        sampleListModel->selectedId = sampleId;

    return stateItem;
}

void KavoModel::selectItem (const std::shared_ptr<AudioLibraryItem>& item)
{
    if (item == nullptr || selectedSampleState == nullptr)
        return;

    // id -1 marks a placeholder row; the previous selection and its listener registration stay
    // untouched.
    if (item->id == -1)
    {
        logger->logMessage ("KavoModel::selectItem . Trying to select placeholder");
        return;
    }

    selectedItem = item;

    // Selecting the followed item again keeps its single registration; a different item moves the
    // registration to itself.
    if (followedItem != item)
    {
        stopFollowingItem();
        followedItem = item;
        followedItem->addChangeListener (this);
    }

    logger->logMessage ("Model:: KavoModel Item Selected " + item->file.getFullPathName());

    // isStateOnly is cleared because SELECTED_SAMPLE now describes a library item, not only a
    // restored state.
    auto& selected = *selectedSampleState;
    selected.isStateOnly = false;
    selected.samplePath = item->file.getFullPathName();
    selected.sampleId = item->id;
    selected.sampleSource = item->sourceId;
    selected.favourite = favouritesModel->isFavourite (item->id);
    selected.sampleLength = item->length;
    selected.startPoint = (float) SampleFile::clampStartPoint (item->startPoint);
    selected.setTags (item->tags);

    if (sampleListModel != nullptr)
        sampleListModel->selectedId = item->id;
}

void KavoModel::forgetSelectedItem()
{
    stopFollowingItem();
    selectedItem.reset();
}

bool KavoModel::selectionNames (const AudioLibraryItem& item) const
{
    // Both the id and the full path must match. For example, sampleId 7 stored with another path
    // gives false.
    return selectedSampleState != nullptr && selectedSampleState->sampleId.get() == item.id
        && selectedSampleState->samplePath.get() == item.file.getFullPathName();
}

std::shared_ptr<AudioLibraryItem> KavoModel::selectedItemShown() const
{
    return selectedItem != nullptr && selectionNames (*selectedItem) ? selectedItem : nullptr;
}

void KavoModel::stopFollowingItem()
{
    if (followedItem != nullptr)
        followedItem->removeChangeListener (this);

    followedItem.reset();
}

void KavoModel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Ignores broadcasts from any other item, from a selected item that is no longer the followed
    // one, and from an item whose file SELECTED_SAMPLE no longer names.
    if (selectedItem == nullptr || source != selectedItem.get() || selectedItem != followedItem || ! selectionNames (*selectedItem))
        return;

    const auto shown = selectedSampleState->getTags();
    // Tags are compared by id and in order. A null entry on either side counts as a difference,
    // and lists of different lengths never match. Example: shown {3,5} against the item's {5,3}
    // differs, so the tags are written again.
    const auto sameTags = std::equal (shown.begin(), shown.end(), selectedItem->tags.begin(), selectedItem->tags.end(),
                                      [] (const auto& a, const auto& b) { return a != nullptr && b != nullptr && a->id == b->id; });

    if (! sameTags)
        selectedSampleState->setTags (selectedItem->tags);
}

void KavoModel::addTagToSearchFilter (const std::shared_ptr<TagNode>& tag)
{
    // Matched by pointer identity, not by tag id, so removal needs the very same TagNode object.
    const auto found = std::find_if (searchTags.begin(), searchTags.end(),
                                     [&tag] (const auto& t) { return t.get() == tag.get(); });

    if (found != searchTags.end())
        searchTags.erase (found);
    else
        searchTags.push_back (tag);

    if (searchFilterState != nullptr)
        searchFilterState->setTags (searchTags);
}

void KavoModel::toggleShowFavourites()
{
    if (searchFilterState == nullptr)
        return;

    const bool newValue = ! searchFilterState->onlyShowFavouriteSounds.get();

    // Example: with zero favourites, switching the filter on returns early, but switching it off
    // always goes through.
    if (newValue && favouritesModel->getNumFavourites() == 0)
        return;

    searchFilterState->onlyShowFavouriteSounds = newValue;
}

} // namespace kavo
