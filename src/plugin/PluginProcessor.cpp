#include "plugin/PluginProcessor.h"

#include "app/AppActions.h"
#include "app/AppAnalytics.h"
#include "app/EngineConnections.h"
#include "library/UnreadableSample.h"
#include "state/Identifiers.h"
#include "ui/PluginEditor.h"

#include <cmath>

int QuenzelAudioProcessor::numInstances = 0;

namespace
{

/** A note-on with a velocity above 0, read from the raw bytes so that no event is copied. */
bool isSoundingNoteOn (const juce::MidiMessageMetadata& event) noexcept
{
    return event.numBytes >= 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] != 0;
}

} // namespace

//==============================================================================
QuenzelAudioProcessor::QuenzelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      appActions (std::make_unique<kavo::AppActions>())
{
    ++numInstances;
    logger->logMessage ("Processor::version " + juce::String (kavo::AppAnalytics::productVersion));
    logger->logMessage ("Processor::Num instances " + juce::String (numInstances));

    sampler.onRemoveSample = [actions = appActions.get()] (const juce::String& message, int sampleId, int libraryId)
    {
        actions->removeSample (message, sampleId, libraryId);
    };

    sampler.onOpenedInBackground = [actions = appActions.get()] (kavo::SampleFile& item)
    {
        actions->sampleOpened (item);
    };

    // Only an instance made while no other lives analyses: several analysers in one process
    // would measure and write the same files.
    if (numInstances == 1)
        appActions->enableAnalyser();

    appActions->setProcessor (this);
    appActions->startup();
    appActions->setSampler (&sampler);

    kavo::AppAnalytics::getInstance()->sendAnalytics (kavo::AnalyticsEvent::Startup);
}

QuenzelAudioProcessor::~QuenzelAudioProcessor()
{
    appActions->processorClosing();

    kavo::AppAnalytics::getInstance()->sendAnalytics (kavo::AnalyticsEvent::Shutdown);
    --numInstances;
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
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void QuenzelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, buffer.getNumSamples());

    for (const auto event : midi)
    {
        if (isSoundingNoteOn (event))
        {
            sendChangeMessage();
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
        triggerAsyncUpdate();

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
    windowParts.getTooltipWindow().setOpaque (false);

    auto* newEditor = new kavo::KavoWaveEditor (*this, appActions.get());
    editor = newEditor;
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
    appActions->saveState (destData);
    logger->logMessage ("Processor::BLOCK " + destData.toBase64Encoding());
}

void QuenzelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    logger->logMessage ("Processor:: Set state information");
    appActions->loadState (data, sizeInBytes);

    const auto& samplerState = *appActions->getModel().samplerState;
    sampler.setMidiPlaybackMode (kavo::SamplerState::modeFromText (samplerState.midiPlaybackMode.get()));
    sampler.setStretchToHost (samplerState.stretchMode.get());

    auto& selected = appActions->getSelectedSample();

    if (selected.file.getFullPathName().isNotEmpty() && selected.file.exists())
    {
        logger->logMessage ("Processor:: Using previously selected sample");
        sampler.setSelectedIds (selected.sampleId, selected.sourceId);

        if (sampler.loadSampleFile (&selected, loadFailureHandler()) == kavo::TimeStretchSampler::LoadResult::failed)
            appActions->selectedSampleLoadFailed();
    }

    updateLatency();
}

//==============================================================================
void QuenzelAudioProcessor::selectItem (std::shared_ptr<kavo::AudioLibraryItem> item)
{
    if (item == nullptr)
        return;

    const auto path = item->file.getFullPathName();

    if (path.isEmpty() || ! item->file.existsAsFile())
    {
        logger->logMessage ("Processor:: Play sample from file, missing file " + path);
        item->length = -2;
        item->sendChangeMessage();
        appActions->removeSample (kavo::UnreadableSample::removalQuestion (path), item->id, item->sourceId);
        return;
    }

    logger->logMessage ("Processor:: Audio Item Selected " + path);
    sampler.setSelectedIds (item->id, item->sourceId);

    const bool autoPlay = appActions->takeAutoPlayForSelection();

    // A long file, or one slow to open, is loaded in the background: the old sound stays until
    // the new one is in, and the preview starts then; a file found unreadable there fails as one
    // found so at once.
    const auto whenRead = [this, autoPlay] (bool loaded)
    {
        if (loaded)
        {
            if (autoPlay)
                sampler.playPreview();

            return;
        }

        if (autoPlay)
            sampler.stopPreview();

        appActions->selectedSampleLoadFailed();
    };

    switch (sampler.loadSampleFile (item.get(), whenRead))
    {
        case kavo::TimeStretchSampler::LoadResult::loaded:
            if (autoPlay)
                sampler.playPreview(); // restarts a sounding preview with the new sound
            break;

        case kavo::TimeStretchSampler::LoadResult::failed:
            if (autoPlay)
                sampler.stopPreview();

            appActions->selectedSampleLoadFailed();
            break;

        case kavo::TimeStretchSampler::LoadResult::loading:
            break;
    }

    updateLatency();
}

std::function<void (bool)> QuenzelAudioProcessor::loadFailureHandler()
{
    return [this] (bool loaded)
    {
        if (! loaded)
            appActions->selectedSampleLoadFailed();
    };
}

void QuenzelAudioProcessor::updateLatency()
{
    int latency = 0;

    // While stretching, notes sound exactly this late, so the host can line them up.
    if (sampler.getStretcherLatency() < 0)
        latency = latencyWithoutStretcher;
    else if (sampler.isStretchToHost())
        latency = sampler.updateStretchDelay();

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void QuenzelAudioProcessor::handleAsyncUpdate()
{
    updateLatency();
}

//==============================================================================
kavo::KavoWaveEditor* QuenzelAudioProcessor::getEditor() const noexcept
{
    return editor.getComponent();
}

kavo::Modals* QuenzelAudioProcessor::getModals() const noexcept
{
    if (auto* window = editor.getComponent())
        return window->modals.get();

    return nullptr;
}

void QuenzelAudioProcessor::editorClosing (kavo::KavoWaveEditor* closingEditor) noexcept
{
    if (editor.getComponent() == closingEditor)
        editor = nullptr;
}

//==============================================================================
// The plug-in wrappers create the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    kavo::connectEngine();
    return new QuenzelAudioProcessor();
}
