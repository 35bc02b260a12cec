#include "plugin/PluginProcessor.h"

#include "state/Constants.h"

int QuenzelAudioProcessor::numInstances = 0;

QuenzelAudioProcessor::QuenzelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      state (kavo::ID::WAVE)
{
    state.setProperty (kavo::ID::version, 2, nullptr);
    ++numInstances;
    logger->logMessage ("Processor::version " + juce::String ("1.0.0"));
    logger->logMessage ("Processor::Num instances " + juce::String (numInstances));
}

QuenzelAudioProcessor::~QuenzelAudioProcessor()
{
    --numInstances;
}

void QuenzelAudioProcessor::prepareToPlay (double, int) {}

void QuenzelAudioProcessor::releaseResources() {}

bool QuenzelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void QuenzelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

juce::AudioProcessorEditor* QuenzelAudioProcessor::createEditor() { return nullptr; }
bool QuenzelAudioProcessor::hasEditor() const { return false; }

const juce::String QuenzelAudioProcessor::getName() const { return "KAVO Trovel"; }
bool QuenzelAudioProcessor::acceptsMidi() const { return true; }
bool QuenzelAudioProcessor::producesMidi() const { return false; }
bool QuenzelAudioProcessor::isMidiEffect() const { return false; }
double QuenzelAudioProcessor::getTailLengthSeconds() const { return 0.0; }

int QuenzelAudioProcessor::getNumPrograms() { return 1; }
int QuenzelAudioProcessor::getCurrentProgram() { return 0; }
void QuenzelAudioProcessor::setCurrentProgram (int) {}
const juce::String QuenzelAudioProcessor::getProgramName (int) { return {}; }
void QuenzelAudioProcessor::changeProgramName (int, const juce::String&) {}

void QuenzelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void QuenzelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto restored = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);

    if (restored.isValid() && restored.hasProperty (kavo::ID::version))
        state = restored;
}

// The plug-in wrappers create the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenzelAudioProcessor();
}
