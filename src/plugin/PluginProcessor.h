#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "library/AudioLibraryItem.h"
#include "audio/TimeStretchSampler.h"
#include "state/KavoLogger.h"
#include "plugin/InstanceSide.h"
#include "plugin/SharedWindowParts.h"

#include <memory>

namespace kavo
{
class AppActions;
class KavoWaveEditor;
class Modals;
}

/** The plug-in processor the host creates: the root of one instance. It answers the host,
    renders the preview on the audio thread, passes the host's state blob to and from the
    controller and hands the samples the controller selects to the sampler. The controller, the
    sampler and all else of the instance that the message thread uses live in its InstanceSide.

    Everything but processBlock runs on the message thread (prepareToPlay and releaseResources on
    the thread the host prepares on), except that a host may make and delete the processor on a
    thread of its own: the side and the window parts it shares with the other instances are then
    connected and deleted on the message thread all the same, never waited for. processBlock
    reads no file and allocates nothing; its messages to the rest of the instance are the change
    message of the first note-on of a block and, when the host's tempo changes the stretch path's
    delay, a request to report it. */
class QuenzelAudioProcessor : public juce::AudioProcessor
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
    void editorClosing (kavo::KavoWaveEditor* closingEditor);

    kavo::AppActions& getAppActions() noexcept { return side->getAppActions(); }
    kavo::TimeStretchSampler& getSampler() noexcept { return sampler; }

    /** Sends a change message, on the message thread, after a block with a note-on. */
    juce::ChangeBroadcaster& getNoteOns() noexcept { return side->getNoteOns(); }

    /** Live instances in this host process, each counted until its side is deleted. */
    static int getNumInstances() noexcept { return kavo::InstanceSide::getNumLive(); }

    /** Reported while no stretcher exists yet. */
    static constexpr int latencyWithoutStretcher = 1025;

private:
    kavo::SharedWindowParts windowParts;
    juce::SharedResourcePointer<kavo::KavoLogger> logger;
    std::unique_ptr<kavo::InstanceSide> side;

    /** The side's, for the audio thread. */
    kavo::TimeStretchSampler& sampler;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenzelAudioProcessor)
};
