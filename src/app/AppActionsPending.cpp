// Operations of the controller that other parts of the system complete; here in their simplest
// working form so that the window and the start-up checks can call them.

#include "app/AppActions.h"

#include "plugin/PluginProcessor.h"

namespace kavo
{

void AppActions::checkForUpdates (bool interactive)
{
    log ("AppActions:: Update check " + juce::String (interactive ? "asked for" : "at start-up") + " not available");
}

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
    aboutWindow.show (processor != nullptr ? processor->wrapperType : juce::AudioProcessor::wrapperType_Undefined);
}

} // namespace kavo
