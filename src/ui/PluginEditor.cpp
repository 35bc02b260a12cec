#include "ui/PluginEditor.h"

#include "app/AppActions.h"
#include "app/AppAnalytics.h"
#include "plugin/PluginProcessor.h"
#include "ui/Colours.h"

namespace kavo
{

KavoWaveEditor::KavoWaveEditor (QuenzelAudioProcessor& owner, AppActions* controller)
    : juce::AudioProcessorEditor (owner),
      pluginProcessor (owner),
      appActions (controller)
{
    // The views that come later must find the loaded state when they ask for their first update.
    appActions->loadData();

    pluginProcessor.addChangeListener (this);
    layoutState = appActions->model->layoutState.get();
    layoutState->addChangeListener (this);
    layoutState->sendChangeMessage();

    modals = std::make_unique<Modals> (appActions);
    addChildComponent (modals.get());

    // Read before the limits resize the empty window and write its minimum into LAYOUT.
    const auto width = layoutState->uiWidth.get();
    const auto height = layoutState->uiHeight.get();

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    // The stored size is taken as it is; the limits act from the next resize on.
    setSize (width, height);

    AppAnalytics::getInstance()->sendAnalytics (AnalyticsEvent::MainWindowOpened);
    appActions->editorBuilt = true;
}

KavoWaveEditor::~KavoWaveEditor()
{
    // From here on nothing outside reaches this window or its overlay.
    pluginProcessor.editorClosing (this);

    logger->logMessage ("Closing editor");
    modals->closeModal();

    appActions->stopTimer();
    appActions->analyser->stopAnalysing();
    appActions->analysisDataService.stop();

    pluginProcessor.removeChangeListener (this);
    layoutState->removeChangeListener (this);
    layoutState = nullptr;

    AppAnalytics::getInstance()->sendAnalytics (AnalyticsEvent::MainWindowClosed);
}

void KavoWaveEditor::paint (juce::Graphics& g)
{
    g.fillAll (ColourScheme::Background);
    g.setColour (ColourScheme::Grey2);
    g.fillRect (0, getHeight() - bottomBarHeight, getWidth(), bottomBarHeight);
}

void KavoWaveEditor::resized()
{
    modals->setBounds (getLocalBounds());

    if (layoutState != nullptr)
    {
        layoutState->uiWidth = getWidth();
        layoutState->uiHeight = getHeight();
    }
}

void KavoWaveEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (layoutState != nullptr && source == layoutState)
    {
        leftPanelOpen = layoutState->leftPanelOpen.get();
    }
    else if (source == &pluginProcessor)
    {
        auto& midiState = *appActions->model->midiState;
        midiState.midiReceived = ! midiState.midiReceived.get();
    }
}

} // namespace kavo
