#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "library/AudioLibraryItem.h"
#include "audio/TimeStretchSampler.h"
#include "state/Config.h"
#include "state/KavoLogger.h"
#include "plugin/SharedWindowParts.h"

#include <memory>

namespace kavo
{
class AppActions;
class KavoWaveEditor;
class Modals;
}

/** The plug-in processor the host creates: the root of one instance. It owns the instance's
    controller and preview sampler, answers the host, renders the preview on the audio thread,
    passes the host's state blob to and from the controller and loads the samples the controller
    selects.

    Everything but processBlock runs on the message thread (prepareToPlay and releaseResources on
    the thread the host prepares on), except that a host may make and delete the processor on a
    thread of its own: the window parts it shares with the other instances are made and deleted
    on the message thread all the same. processBlock reads no file and allocates nothing; its
    messages to the rest of the instance are the change message of the first note-on of a block
    and, when the host's tempo changes the stretch path's delay, a request to report it. */
class QuenzelAudioProcessor : public juce::AudioProcessor,
                              public juce::ChangeBroadcaster,
                              private juce::AsyncUpdater
{
public:
    QuenzelAudioProcessor();
    ~QuenzelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Loads the controller's selection into the sampler: the first item after construction only
        loads, later ones follow SETTINGS autoPlay. A missing file is marked unreadable (-2) and
        offered for removal; the sampler then keeps what it had. */
    void selectItem (std::shared_ptr<kavo::AudioLibraryItem> item);

    /** Reports the latency of the current stretch setting to the host when it changed: 1025 before
        the stretcher exists, the stretch path's delay (TimeStretchSampler::updateStretchDelay)
        while stretching, else 0. */
    void updateLatency();

    /** The open window, or null: the host deletes the window when it closes it. */
    kavo::KavoWaveEditor* getEditor() const noexcept;

    /** The open window's dialog overlay, or null while no window is open. */
    kavo::Modals* getModals() const noexcept;

    /** Called by the window as it starts closing, so nothing reaches it from then on. */
    void editorClosing (kavo::KavoWaveEditor* closingEditor) noexcept;

    kavo::AppActions& getAppActions() noexcept { return *appActions; }
    kavo::TimeStretchSampler& getSampler() noexcept { return sampler; }

    /** Live processors in this host process; the one made while it was 0 analyses files. */
    static int numInstances;

    /** Reported while no stretcher exists yet. */
    static constexpr int latencyWithoutStretcher = 1025;

private:
    /** What a background read of the selected sample does when it ends without a sound. */
    std::function<void (bool loaded)> loadFailureHandler();

    juce::Component::SafePointer<kavo::KavoWaveEditor> editor;
    kavo::SharedWindowParts windowParts;
    juce::SharedResourcePointer<kavo::KavoLogger> logger;
    kavo::Config config;
    std::unique_ptr<kavo::AppActions> appActions;
    kavo::TimeStretchSampler sampler;

    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenzelAudioProcessor)
};
