// JUCE's own VST3 hosting, as JUCE-based DAWs use it, with no plug-in window ever opened: the host
// reads the latency once as it prepares the plug-in, before activating it, and from then on only
// when the plug-in tells it that the latency changed. It must end with the latency the plug-in
// has, so that a note it places sounds where it was placed once the host has compensated it.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "audio/AudioTestFiles.h"
#include "state/Identifiers.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <cmath>
#include <optional>

namespace
{

constexpr double rate = 48000.0;

/** A host's transport standing at a tempo. */
class TempoPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setBpm (bpm);
        position.setIsPlaying (true);
        return position;
    }

    double bpm = 120.0;
};

/** A project's state of the plug-in, as the host keeps it, naming a sample played straight or
    stretched to the host's tempo ("Sync to DAW"). */
juce::MemoryBlock projectState (const juce::File& sample, bool stretched)
{
    juce::ValueTree root (kavo::ID::WAVE);
    root.setProperty (kavo::ID::version, 2, nullptr);
    juce::ValueTree sampler (kavo::ID::SAMPLER);
    sampler.setProperty (kavo::ID::midiPlaybackMode, "MIDI_MODE_LOOP", nullptr);
    sampler.setProperty (kavo::ID::stretchMode, stretched, nullptr);
    root.appendChild (sampler, nullptr);
    juce::ValueTree selected (kavo::ID::SELECTED_SAMPLE);
    selected.setProperty (kavo::ID::samplePath, sample.getFullPathName(), nullptr);
    selected.setProperty (kavo::ID::sampleId, 1, nullptr);
    selected.setProperty (kavo::ID::sampleSource, 1, nullptr);
    root.appendChild (selected, nullptr);

    juce::MemoryBlock componentState;
    juce::MemoryOutputStream stream (componentState, false);
    root.writeToStream (stream);
    stream.flush();

    // As JUCE's hosting keeps a VST3's state in a project: the component's bytes in base 64.
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (hostState, block);
    return block;
}

/** One second of a tone that starts at full level on its first sample: its onset is sharp. */
juce::File writeToneSample (const juce::File& folder)
{
    const auto file = folder.getChildFile ("Tone.wav");
    const auto tone = kavo::test::makeSignal (2, (int) rate, [] (int, int i)
    {
        return 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * 440.0 * i / rate);
    });

    juce::WavAudioFormat wav;
    return kavo::test::writeAudioFile (file, wav, tone, rate, 24) ? file : juce::File();
}

/** The VST3 as JUCE's hosting loads it, with the plug-in's own answer to the latency beside the
    one the host keeps. */
class HostedVst3
{
public:
    HostedVst3()
    {
        juce::VST3PluginFormat format;
        const auto bundle = juce::File (KAVO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());

        if (found.size() != 1)
            return;

        juce::String error;
        instance = format.createInstanceFromDescription (*found[0], rate, 512, error);

        if (instance == nullptr)
            return;

        instance->enableAllBuses();
        instance->setPlayHead (&playHead);

        struct ProcessorOfComponent final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                if (auto* component = client.getIComponentPtr())
                    component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &found);
            }

            Steinberg::Vst::IAudioProcessor* found = nullptr;
        };

        ProcessorOfComponent visitor;
        instance->getExtensions (visitor);
        audioProcessor = visitor.found;
    }

    ~HostedVst3()
    {
        if (audioProcessor != nullptr)
            audioProcessor->release();

        if (instance != nullptr)
            instance->releaseResources();
    }

    bool isLoaded() const noexcept { return instance != nullptr && audioProcessor != nullptr; }

    void restore (const juce::MemoryBlock& state)
    {
        instance->setStateInformation (state.getData(), (int) state.getSize());
    }

    void prepare (int blockSize)
    {
        block = blockSize;
        instance->prepareToPlay (rate, block);
        output.setSize (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), block);
    }

    /** The latency the host compensates. */
    int hostLatency() const { return instance->getLatencySamples(); }

    /** The latency the plug-in reports now. */
    int pluginLatency() const { return (int) audioProcessor->getLatencySamples(); }

    /** Runs the host's message loop until it holds the plug-in's latency, and the plug-in's
        passes the test given; false if that does not come within the test's bound. */
    bool settle (const std::function<bool (int)>& pluginLatencyIs)
    {
        return kavo::test::pumpUntil ([&] { return pluginLatencyIs (pluginLatency()) && hostLatency() == pluginLatency(); }, 30000);
    }

    /** Renders the given number of samples with the note's on and off events at their places in
        them (negative for none), and keeps what channel 0 sounded. */
    std::vector<float> render (int length, int noteOnAt = -1, int noteOffAt = -1)
    {
        std::vector<float> sounded;

        for (int start = 0; start < length; start += block)
        {
            const auto count = juce::jmin (block, length - start);
            juce::MidiBuffer midi;

            if (noteOnAt >= start && noteOnAt < start + count)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), noteOnAt - start);

            if (noteOffAt >= start && noteOffAt < start + count)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), noteOffAt - start);

            juce::AudioBuffer<float> buffer (output.getArrayOfWritePointers(), output.getNumChannels(), count);
            buffer.clear();
            instance->processBlock (buffer, midi);
            sounded.insert (sounded.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + count);
        }

        return sounded;
    }

    /** Plays one note 1.0 s into a render and returns how much later than its place it sounds;
        empty where it never does or something sounds before it. */
    std::optional<int> noteDelay()
    {
        const auto noteAt = (int) rate;
        const auto sounded = render (noteAt + (int) rate / 2, noteAt, noteAt + (int) rate / 4);
        constexpr float audible = 0.01f; // -40 dB

        for (size_t i = 0; i < sounded.size(); ++i)
        {
            if (std::abs (sounded[i]) <= audible)
                continue;

            if ((int) i < noteAt)
                return std::nullopt;

            return (int) i - noteAt;
        }

        return std::nullopt;
    }

    /** Plays on until what the last note left has died away. */
    void playOutLastNote()
    {
        render ((int) rate * 2);
    }

    TempoPlayHead playHead;

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    Steinberg::Vst::IAudioProcessor* audioProcessor = nullptr;
    juce::AudioBuffer<float> output;
    int block = 512;
};

/** Within 1 ms at the test's rate. */
constexpr int allowedError = 48;

bool isDirect (int latency) { return latency == 0; }
bool isStretched (int latency) { return latency > 0 && latency != 1025; }

class HostLatencyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = std::make_unique<kavo::test::TemporaryHome>();
        sample = writeToneSample (home->getHome());
        ASSERT_TRUE (sample.existsAsFile());
    }

    void TearDown() override { home.reset(); }

    std::unique_ptr<kavo::test::TemporaryHome> home;
    juce::File sample;
};

struct PreparedCase
{
    const char* name;
    bool stretched;
    int block;
    double bpm;
};

const PreparedCase preparedCases[] {
    { "DirectAt512", false, 512, 120.0 },
    { "DirectAt4096", false, 4096, 120.0 },
    { "StretchedAt512", true, 512, 120.0 },
    { "StretchedAt4096", true, 4096, 120.0 },
    { "StretchedAt60BpmAt512", true, 512, 60.0 },
    { "StretchedAt60BpmAt4096", true, 4096, 60.0 },
};

class HostLatencyPreparedTest : public HostLatencyTest, public ::testing::WithParamInterface<PreparedCase>
{
};

// A project restored, then the plug-in prepared and played at the session's tempo: the host ends
// with the plug-in's latency, and a note sounds exactly that much after its place.
TEST_P (HostLatencyPreparedTest, TheHostCompensatesTheLatencyThePluginHas)
{
    const auto& prepared = GetParam();
    HostedVst3 host;
    ASSERT_TRUE (host.isLoaded());
    host.playHead.bpm = prepared.bpm;
    host.restore (projectState (sample, prepared.stretched));
    host.prepare (prepared.block);

    // Prepared, the plug-in has its latency at the tempo it knows until a block tells it another.
    ASSERT_TRUE (host.settle (prepared.stretched ? isStretched : isDirect))
        << "host " << host.hostLatency() << ", plug-in " << host.pluginLatency();

    if (prepared.bpm != 120.0)
    {
        const auto at120 = host.pluginLatency();
        host.render (1);
        ASSERT_TRUE (host.settle ([at120] (int latency) { return latency != at120 && isStretched (latency); }))
            << "host " << host.hostLatency() << ", plug-in " << host.pluginLatency() << ", at 120 BPM " << at120;
    }

    const auto delay = host.noteDelay();
    ASSERT_TRUE (delay.has_value());
    EXPECT_NEAR (*delay, host.hostLatency(), allowedError) << "host latency " << host.hostLatency();
}

INSTANTIATE_TEST_SUITE_P (Cases, HostLatencyPreparedTest, ::testing::ValuesIn (preparedCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A project or preset that switches "Sync to DAW" while the plug-in is prepared: the host follows.
TEST_F (HostLatencyTest, AStateThatSwitchesSyncToDawWhilePreparedIsFollowed)
{
    for (const bool toStretched : { true, false })
    {
        SCOPED_TRACE (toStretched ? "direct to stretched" : "stretched to direct");
        HostedVst3 host;
        ASSERT_TRUE (host.isLoaded());
        host.restore (projectState (sample, ! toStretched));
        host.prepare (512);
        ASSERT_TRUE (host.settle (toStretched ? isDirect : isStretched))
            << "host " << host.hostLatency() << ", plug-in " << host.pluginLatency();
        ASSERT_TRUE (host.noteDelay().has_value());
        host.playOutLastNote();

        host.restore (projectState (sample, toStretched));
        ASSERT_TRUE (host.settle (toStretched ? isStretched : isDirect))
            << "host " << host.hostLatency() << ", plug-in " << host.pluginLatency();

        const auto delay = host.noteDelay();
        ASSERT_TRUE (delay.has_value());
        EXPECT_NEAR (*delay, host.hostLatency(), allowedError) << "host latency " << host.hostLatency();
    }
}

} // namespace
