#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include "state/Config.h"
#include "state/KavoLogger.h"
#include "state/ValueTreeWrapper.h"
#include "ui/LeftPanelView.h"
#include "ui/MiniConfirmation.h"
#include "ui/Modals.h"
#include "ui/QuickHelpView.h"
#include "ui/RightPanelView.h"
#include "ui/SearchView.h"

#include <memory>

class QuenzelAudioProcessor;

namespace kavo
{

class AppActions;

/** The plug-in window of one instance, made by the processor's createEditor and deleted by the
    host when it closes the window. It loads the instance's data before any view exists, builds
    the views in a fixed order, keeps its size in LAYOUT, turns the processor's note-on messages
    into MIDI midiReceived flips, and owns the two overlays through which the rest of the instance
    talks to the user.

    Message thread only. */
class KavoWaveEditor : public juce::AudioProcessorEditor,
                       public juce::ChangeListener
{
public:
    KavoWaveEditor (QuenzelAudioProcessor& processor, AppActions* appActions);
    ~KavoWaveEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** A stored window size made usable: the width within the limits, the height from the default
        636 up to the maximum (a host's state may hold anything). */
    static juce::Point<int> clampStoredSize (int width, int height);

    /** Width of the feedback link's text, rounded up to a whole pixel. */
    static int feedbackTextWidth();

    /** The dialog overlay; a child covering the whole window, hidden while no dialog is open. */
    std::unique_ptr<Modals> modals;
    /** The small Yes/No popup; a child covering the whole window, hidden until used. */
    std::unique_ptr<MiniConfirmation> miniConfirmation;

    static constexpr int minimumWidth = 889;
    static constexpr int minimumHeight = 648;
    static constexpr int maximumWidth = 1800;
    static constexpr int maximumHeight = 2100;
    static constexpr int defaultHeight = 636;
    static constexpr int topBandHeight = 54;
    static constexpr int leftPanelOpenWidth = 358;
    static constexpr int leftPanelClosedWidth = 66;
    static constexpr int leftPanelBottomSpace = 54;
    static constexpr int bottomBarHeight = 50;
    static constexpr const char* supportMailAddress = "support@kavoaudio.com";

    juce::OpenGLContext openGLContext;

private:
    QuenzelAudioProcessor& pluginProcessor;
    AppActions* appActions;

public:
    std::unique_ptr<SearchView> searchView;
    std::unique_ptr<LeftPanelView> leftPanel;
    std::unique_ptr<RightPanelView> rightPanel;
    QuickHelpView quickHelp;
    juce::URL feedbackUrl;
    juce::HyperlinkButton feedbackLink;

private:
    bool leftPanelOpen = true;
    LayoutState* layoutState = nullptr;
    juce::SharedResourcePointer<KavoLogger> logger;
    Config config;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavoWaveEditor)
};

} // namespace kavo
