#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "state/Config.h"
#include "state/KavoLogger.h"
#include "state/ValueTreeWrapper.h"
#include "ui/Modals.h"

#include <memory>

class QuenzelAudioProcessor;

namespace kavo
{

class AppActions;

/** The plug-in window of one instance, made by the processor's createEditor and deleted by the
    host when it closes the window. It loads the instance's data before anything is shown, keeps
    its size in LAYOUT, turns the processor's note-on messages into MIDI midiReceived flips, and
    owns the dialog overlay through which the rest of the instance talks to the user.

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

    /** The dialog overlay; a child covering the whole window, hidden while no dialog is open. */
    std::unique_ptr<Modals> modals;

    static constexpr int minimumWidth = 889;
    static constexpr int minimumHeight = 648;
    static constexpr int maximumWidth = 1800;
    static constexpr int maximumHeight = 2100;
    static constexpr int bottomBarHeight = 50;

private:
    QuenzelAudioProcessor& pluginProcessor;
    AppActions* appActions;
    bool leftPanelOpen = true;
    LayoutState* layoutState = nullptr;
    juce::SharedResourcePointer<KavoLogger> logger;
    Config config;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavoWaveEditor)
};

} // namespace kavo
