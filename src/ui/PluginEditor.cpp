/*
 * Builds, lays out and tears down one instance's plug-in window. The constructor optionally
 * attaches OpenGL, loads the data and subscribes to note-ons and LAYOUT. It then creates the views
 * so that each has appActions before its componentCreate, adds the overlays as hidden children,
 * and restores the stored size. resized places the panels and overlays and writes the window's
 * size back into LAYOUT. The destructor first tells the processor the editor is closing, then
 * closes the dialog and unsubscribes.
 */
#include "ui/PluginEditor.h"

#include "app/AppActions.h"
#include "app/AppAnalytics.h"
#include "plugin/PluginProcessor.h"
#include "state/AppDataFolder.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"

#include <cmath>

namespace kavo
{

namespace
{
// Sets appActions before calling componentCreate, because a view's componentCreate may read it.
template <typename View>
std::unique_ptr<View> createView (AppActions* appActions)
{
    auto view = std::make_unique<View>();
    view->appActions = appActions;
    view->componentCreate();
    return view;
}
} // namespace

KavoWaveEditor::KavoWaveEditor (QuenzelAudioProcessor& owner, AppActions* controller)
    : juce::AudioProcessorEditor (owner),
      pluginProcessor (owner),
      appActions (controller),
      feedbackUrl ("mailto:" + juce::String (supportMailAddress)),
      feedbackLink (TRANS ("Found a bug? Have a feature request?"), feedbackUrl)
{
    const auto appData = AppDataFolder::getAppDataFolder();
    // OpenGL is enabled only when a file config/useOpenGL exists in the app data folder; an empty
    // folder path leaves it off.
    config.useOpenGL = appData.getFullPathName().isNotEmpty() && appData.getChildFile ("config/useOpenGL").exists();

    if (config.useOpenGL)
    {
        logger->logMessage ("KavoWaveEditor:: using OpenGL rendering");

        // The rendering engine is switched only if the window already has a peer.
        if (auto* peer = getPeer())
            peer->setCurrentRenderingEngine (0);

        openGLContext.attachTo (*getTopLevelComponent());
    }

    // The views that come later must find the loaded state when they ask for their first update.
    appActions->loadData();

    pluginProcessor.getNoteOns().addChangeListener (this);
    layoutState = appActions->getModel().layoutState.get();
    layoutState->addChangeListener (this);
    // This broadcast lets changeListenerCallback read leftPanelOpen from the loaded layout.
    layoutState->sendChangeMessage();

    searchView = createView<SearchView> (appActions);

    leftPanel = createView<LeftPanelView> (appActions);
    leftPanel->layoutState = layoutState;
    layoutState->addChangeListener (leftPanel.get());
    // This is sent again now that the left panel listens, so the panel also receives the stored
    // layout.
    layoutState->sendChangeMessage();

    rightPanel = createView<RightPanelView> (appActions);

    feedbackLink.setFont (fonts::Signika13Bold(), false, juce::Justification::horizontallyCentred);
    feedbackLink.setColour (juce::HyperlinkButton::textColourId, juce::Colours::white);

    addAndMakeVisible (*leftPanel);
    addAndMakeVisible (*rightPanel);
    addAndMakeVisible (*searchView);
    addAndMakeVisible (feedbackLink);

    // quickHelp is a member rather than made by createView, so the same order is kept by hand.
    quickHelp.appActions = appActions;
    quickHelp.componentCreate();
    addChildComponent (quickHelp);

    miniConfirmation = createView<MiniConfirmation> (appActions);
    addChildComponent (*miniConfirmation);

    modals = std::make_unique<Modals> (appActions);
    // The overlays are added as hidden children; they show only when used.
    addChildComponent (*modals);

    // Read before the limits resize the empty window and write its minimum into LAYOUT.
    const auto storedSize = clampStoredSize (layoutState->uiWidth.get(), layoutState->uiHeight.get());

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    // Taken as it is: the default height lies below the minimum, which acts from the next resize.
    setSize (storedSize.x, storedSize.y);

    addKeyListener (appActions);

    AppAnalytics::getInstance()->sendAnalytics (AnalyticsEvent::MainWindowOpened);

    // No text field may hold the focus when the window first shows.
    juce::MessageManager::callAsync ([] { juce::Component::unfocusAllComponents(); });

    // Called last, once every view and overlay exists.
    appActions->setEditorBuilt();
}

KavoWaveEditor::~KavoWaveEditor()
{
    // From here on nothing outside reaches this window or its overlay.
    pluginProcessor.editorClosing (this);

    logger->logMessage ("Closing editor");
    // closeModal does not call resultCallback, so no pending answer runs during teardown.
    modals->closeModal();

    appActions->editorClosing();
    removeKeyListener (appActions);

    pluginProcessor.getNoteOns().removeChangeListener (this);
    layoutState->removeChangeListener (this);
    layoutState = nullptr;

    leftPanel.reset();
    rightPanel.reset();
    searchView.reset();

    AppAnalytics::getInstance()->sendAnalytics (AnalyticsEvent::MainWindowClosed);

    // Detach only if the constructor attached the context.
    if (config.useOpenGL)
        openGLContext.detach();
}

juce::Point<int> KavoWaveEditor::clampStoredSize (int width, int height)
{
    // The height's lower bound is defaultHeight (636), not minimumHeight (648). For example, a
    // stored 500 by 400 becomes 889 by 636, and 2000 by 3000 becomes 1800 by 2100.
    return { juce::jlimit (minimumWidth, maximumWidth, width), juce::jlimit (defaultHeight, maximumHeight, height) };
}

int KavoWaveEditor::feedbackTextWidth()
{
    // Rounded up so that a text width of 212.3 gives 213, and the link and its bar are never
    // narrower than the text.
    return (int) std::ceil (fonts::Signika13Bold().getStringWidthFloat (TRANS ("Found a bug? Have a feature request?")));
}

void KavoWaveEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (ColourScheme::Background);

    g.setColour (ColourScheme::Grey2);
    g.fillRect (0, h - bottomBarHeight, w, bottomBarHeight);

    g.setColour (ColourScheme::Active);
    // The 5-pixel accent bar lies behind the lowest 5 pixels of the feedback link, which spans
    // h-33 to h-19.
    g.fillRect (25, h - 24, feedbackTextWidth(), 5);
}

void KavoWaveEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // The overlays always cover the whole window.
    for (auto* overlay : std::initializer_list<juce::Component*> { modals.get(), miniConfirmation.get(), searchView.get() })
        if (overlay != nullptr)
            overlay->setBounds (0, 0, w, h);

    // The jmin clamps keep the sizes from going negative in a window smaller than the fixed bands;
    // at a width of 889 with the panel open, the right panel gets 531.
    const auto top = juce::jmin (h, topBandHeight);
    const auto left = juce::jmin (w, leftPanelOpen ? leftPanelOpenWidth : leftPanelClosedWidth);

    if (rightPanel != nullptr)
        rightPanel->setBounds (left, top, w - left, h - top);

    if (leftPanel != nullptr)
        leftPanel->setBounds (0, top, left, (h - top) - juce::jmin (h - top, leftPanelBottomSpace));

    if (layoutState != nullptr)
    {
        // The live size is written to LAYOUT so the next window opens at it through
        // clampStoredSize.
        layoutState->uiWidth = w;
        layoutState->uiHeight = h;
    }

    feedbackLink.setBounds (25, h - 33, feedbackTextWidth() + 2, 14);
    // At the minimum width of 889, the quick-help strip is 549 pixels wide.
    quickHelp.setBounds (8, h - 46, w - 340, 38);
}

void KavoWaveEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (layoutState != nullptr && source == layoutState)
    {
        // Only the flag is stored here; the panels move at the next resized.
        leftPanelOpen = layoutState->leftPanelOpen.get();
    }
    else if (source == &pluginProcessor.getNoteOns())
    {
        auto& midiState = *appActions->getModel().midiState;
        // The flag is flipped on each note-on message, so its listeners see a change every time;
        // the value itself does not mark whether MIDI arrived.
        midiState.midiReceived = ! midiState.midiReceived.get();
    }
}

} // namespace kavo
