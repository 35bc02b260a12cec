/*
 * Implements the host-facing processor as a thin shell over its InstanceSide: the constructor
 * makes the side first, and the destructor hands it to InstanceSide::release. The audio thread
 * renders through the sampler reference taken from the side. Host calls about state, selection,
 * latency and the window are forwarded to the side or its controller. processBlock scans MIDI only
 * for a sounding note-on, feeds the host's tempo to the sampler and picks the stretched or plain
 * render path.
 */
#include "plugin/PluginProcessor.h"

#include "app/AppActions.h"
#include "app/AppAnalytics.h"
#include "app/EngineConnections.h"
#include "state/Identifiers.h"
#include "ui/PluginEditor.h"

#include <cmath>

namespace
{

/** A note-on with a velocity above 0, read from the raw bytes so that no event is copied. */
bool isSoundingNoteOn (const juce::MidiMessageMetadata& event) noexcept
{
    // In MIDI, a status byte whose high nibble is 0x90 is a note-on, and the third byte is its
    // velocity; a note-on with velocity 0 counts as a note-off, so 0x93 0x40 0x00 is skipped while
    // 0x93 0x40 0x64 sounds.
    return event.numBytes >= 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] != 0;
}

} // namespace

//==============================================================================
QuenzelAudioProcessor::QuenzelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      side (std::make_unique<kavo::InstanceSide> (*this)),
      sampler (side->getSampler())
{
    kavo::AppAnalytics::getInstance()->sendAnalytics (kavo::AnalyticsEvent::Startup);
}

QuenzelAudioProcessor::~QuenzelAudioProcessor()
{
    // Moving the side out leaves this processor's pointer null. Off the message thread the side's
    // deletion is posted and can run after this processor is gone, which is why release cuts the
    // side's link back here first.
    kavo::InstanceSide::release (std::move (side));
}

//==============================================================================
const juce::String QuenzelAudioProcessor::getName() const { return "KAVO Trovel"; }

void QuenzelAudioProcessor::prepareToPlay (double sampleRate, int)
{
    sampler.prepareToPlay (sampleRate);

    // The stretcher exists from here on, so the placeholder latency gives way to the real one.
    updateLatency();
}

void QuenzelAudioProcessor::releaseResources()
{
    sampler.clearVoices();
}

bool QuenzelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Any input layout is accepted, including none; only a stereo main output is required.
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void QuenzelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Output channels with no matching input are silenced before rendering: with no inputs and two
    // outputs both are cleared, while with stereo in and out the loop does not run.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, buffer.getNumSamples());

    for (const auto event : midi)
    {
        if (isSoundingNoteOn (event))
        {
            side->getNoteOns().sendChangeMessage();
            // One message per block is enough, so the scan stops at the first sounding note-on.
            break;
        }
    }

    // A host without a transport, or one that reports no tempo, leaves the last good tempo.
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm())
                if (std::isfinite (*bpm) && *bpm > 0.0)
                    sampler.setHostTempo (*bpm);

    // A tempo that needs the stretcher further ahead (or less) changes the latency to report.
    if (sampler.isStretchToHost() && sampler.isStretchDelayStale())
        side->latencyMayHaveChanged();

    if (sampler.isStretchToHost())
        sampler.renderStretched (buffer, midi);
    else
        sampler.processNextBlock (buffer, midi, 0, buffer.getNumSamples());
}

double QuenzelAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuenzelAudioProcessor::acceptsMidi() const { return true; }
bool QuenzelAudioProcessor::producesMidi() const { return false; }
bool QuenzelAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QuenzelAudioProcessor::createEditor()
{
    logger->logMessage ("Processor:: Create Editor");
    // Makes the shared window parts here, on the message thread, if no hold has made them yet, so
    // they exist before the editor is built.
    windowParts.getTooltipWindow().setOpaque (false);

    auto* newEditor = new kavo::KavoWaveEditor (*this, &side->getAppActions());
    // Registers the window with the side, which also tells the analyser turn that this instance's
    // window is open.
    side->setEditor (newEditor);
    return newEditor;
}

bool QuenzelAudioProcessor::hasEditor() const { return true; }

int QuenzelAudioProcessor::getNumPrograms() { return 1; }
int QuenzelAudioProcessor::getCurrentProgram() { return 0; }
void QuenzelAudioProcessor::setCurrentProgram (int) {}
const juce::String QuenzelAudioProcessor::getProgramName (int) { return {}; }
void QuenzelAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void QuenzelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    logger->logMessage ("Processor::Saving state");
    side->getAppActions().saveState (destData);
    logger->logMessage ("Processor::BLOCK " + destData.toBase64Encoding());
}

void QuenzelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    logger->logMessage ("Processor:: Set state information");
    auto& appActions = side->getAppActions();
    const bool restored = appActions.loadState (data, sizeInBytes);

    // The sampler's mode and stretch setting are taken from the model even when loadState reports
    // failure, so they follow whatever the model holds afterwards.
    const auto& samplerState = *appActions.getModel().samplerState;
    sampler.setMidiPlaybackMode (kavo::SamplerState::modeFromText (samplerState.midiPlaybackMode.get()));
    sampler.setStretchToHost (samplerState.stretchMode.get());

    if (restored)
        side->playRestoredSample();

    // Runs after the stretch setting is applied, since the latency reported depends on whether
    // stretching is on.
    updateLatency();

    // After the load, so that a window selecting the same sample hands its own item over last.
    side->stateRestored();
}

//==============================================================================
void QuenzelAudioProcessor::selectItem (std::shared_ptr<kavo::AudioLibraryItem> item)
{
    side->selectItem (std::move (item));
}

void QuenzelAudioProcessor::updateLatency()
{
    side->updateLatency();
}

kavo::KavoWaveEditor* QuenzelAudioProcessor::getEditor() const noexcept
{
    return side->getEditor();
}

kavo::Modals* QuenzelAudioProcessor::getModals() const noexcept
{
    return side->getModals();
}

void QuenzelAudioProcessor::editorClosing (kavo::KavoWaveEditor* closingEditor)
{
    side->editorClosing (closingEditor);
}

//==============================================================================
// The plug-in wrappers create the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Runs for every processor the wrappers create, before the processor and its side are made.
    kavo::connectEngine();
    return new QuenzelAudioProcessor();
}
