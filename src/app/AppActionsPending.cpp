// Operations of the controller that other parts of the system complete; here in their simplest
// working form so that the window and the start-up checks can call them.

#include "app/AppActions.h"

#include "library/TagNode.h"
#include "plugin/PluginProcessor.h"

namespace kavo
{

// Simple forms of controller operations that act through the shared model and services. The update
// check only logs that it is unavailable. Showing settings sets the left panel's content. The
// favourites toggle and tag selection change the search filter and rerun the search from row 0.
// Toggling one favourite updates the favourites model, the cached item, the selected-sample state
// and the local database, in that order.
void AppActions::checkForUpdates (bool interactive)
{
    log ("AppActions:: Update check " + juce::String (interactive ? "asked for" : "at start-up") + " not available");
}

// Reports every key as not handled.
bool AppActions::keyPressed (const juce::KeyPress&, juce::Component*)
{
    return false;
}

void AppActions::showSettings() const
{
    log ("AppActions::showSettings");
    model->layoutState->leftPanelContent = ID::SettingsView.toString();
}

void AppActions::toggleShowFavourites()
{
    log ("AppActions::toggleShowFavourites");
    model->toggleShowFavourites();
    // Rerun the search from row 0 so the list matches the changed filter.
    localSearchService->getMatchingSamples (0);
}

void AppActions::downloadUpdate()
{
    log ("AppActions::downloadUpdate");
    updateWindow.model = model;
    updateWindow.modals = getModals();
    updateWindow.show (latestVersion);
}

void AppActions::showAbout()
{
    aboutWindow.modals = getModals();
    // Without a processor the about window gets the undefined wrapper type.
    aboutWindow.show (processor != nullptr ? processor->wrapperType : juce::AudioProcessor::wrapperType_Undefined);
}

//==============================================================================
void AppActions::toggleFavouriteForItem (int id)
{
    log ("AppActions:: Toggle favourite for item by id " + juce::String (id));

    const auto item = sampleListModel->itemCache.getItemById (id);

    // An id missing from the item cache leaves the favourites model and the database untouched.
    if (item == nullptr)
        return;

    log ("AppActions:: Toggle favourite for item " + juce::String (id));

    if (favouritesModel->isFavourite (id))
        favouritesModel->removeFavouriteById (id);
    else
        favouritesModel->addFavouriteById (id);

    item->sendChangeMessage();

    // Read back from the model rather than negating the earlier test, so the database write below
    // matches what the model now holds.
    const auto isFavourite = favouritesModel->isFavourite (id);

    if (model->selectedSampleState->sampleId.get() == id)
        model->selectedSampleState->favourite = isFavourite;

    try
    {
        const auto lock = localDataService.lockStatements();
        auto* query = isFavourite ? localDataService.replaceFavouriteQuery.get() : localDataService.deleteFavouriteQuery.get();

        if (query != nullptr)
        {
            query->reset();
            query->bind (1, id);
            query->exec();
        }
    }
    catch (const std::exception& e)
    {
        // A database failure is only logged; the model change made above stands.
        log ("LocalDataService:: Error setting favourite " + juce::String (e.what()));
    }

    // Removing the last favourite while the favourites-only filter is on would leave nothing to
    // show, so the filter is switched off and the search rerun.
    if (favouritesModel->getNumFavourites() == 0 && model->searchFilterState->onlyShowFavouriteSounds.get())
    {
        log ("AppActions:: Last favourite removed, turning off favourites filter");
        model->toggleShowFavourites();
        localSearchService->getMatchingSamples (0);
    }
}

void AppActions::tagSelected (const std::shared_ptr<TagNode>& tag)
{
    if (tag == nullptr)
        return;

    log ("AppActions:: Tag Selected " + tag->name);
    model->addTagToSearchFilter (tag);
    localSearchService->getMatchingSamples (0);
}

} // namespace kavo
