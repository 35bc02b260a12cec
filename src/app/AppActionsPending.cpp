// Window-facing operations of the controller in their simplest working form.

#include "app/AppActions.h"

#include "plugin/PluginProcessor.h"

namespace kavo
{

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

void AppActions::setEditorBuilt()
{
    editorBuilt = true;
}

void AppActions::editorClosing()
{
    stopTimer();
    analyser->stopAnalysing();
    analysisDataService.stop();
}

} // namespace kavo
