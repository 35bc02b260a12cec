// Where notes sound when a host plays them: at their place in the host's block plus the latency
// the plug-in reports, on the direct and the stretch path, at any block size.
#include "plugin/ProcessorTestSupport.h"

namespace kavo::test
{

namespace
{

constexpr double hostRate = 48000.0;
constexpr double toneLevel = 0.5;
constexpr int tolerance = 96; // 2 ms at the host's rate

struct HostEvent
{
    juce::int64 time;
    juce::MidiMessage message;
};

/** A 1 kHz tone at 44.1 kHz, whose level is easy to follow sample by sample. */
juce::File writeTone (const juce::File& file, double seconds)
{
    file.getParentDirectory().createDirectory();

    if (! writeWav (file, makeSine (2, (int) (44100.0 * seconds), 1000.0, 44100.0, (float) toneLevel), 44100.0, 24))
    {
        ADD_FAILURE() << "could not write " << file.getFullPathName();
    }

    return file;
}

/** Renders channel 0 of the processor in host blocks, each event placed in its block. */
std::vector<float> renderBlocks (QuenzelAudioProcessor& processor, int blockSize, juce::int64 length,
                                 const std::vector<HostEvent>& events)
{
    std::vector<float> out ((size_t) length);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (juce::int64 start = 0; start < length; start += blockSize)
    {
        juce::MidiBuffer midi;

        for (const auto& event : events)
            if (event.time >= start && event.time < start + blockSize)
                midi.addEvent (event.message, (int) (event.time - start));

        buffer.clear();
        processor.processBlock (buffer, midi);

        for (int i = 0; i < blockSize && start + i < length; ++i)
            out[(size_t) (start + i)] = buffer.getSample (0, i);
    }

    return out;
}

/** The first sample from `from` on where the tone rises above half its level. */
juce::int64 riseAfter (const std::vector<float>& out, juce::int64 from)
{
    return firstSampleAbove (out.data(), (int) out.size(), (int) from, (float) (0.5 * toneLevel));
}

/** The first sample from `from` on where the tone's level (over a period) has fallen below half. */
juce::int64 fallAfter (const std::vector<float>& out, juce::int64 from)
{
    return firstLevelBelow (out.data(), (int) out.size(), (int) from, (float) (0.5 * toneLevel), 48);
}

/** A play head at a fixed tempo. */
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    explicit TempoPlayHead (double bpmToReport) : bpm (bpmToReport) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }

private:
    double bpm;
};

juce::MidiMessage on (int note) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 127); }
juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note); }

class NoteTimingTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        processor = std::make_unique<QuenzelAudioProcessor>();
        auto item = makeItem (writeTone (home->getHome().getChildFile ("Samples/Tone.wav"), 3.0));
        item->tempo = 120.0; // the host's tempo (no play head: 120), so nothing is stretched in time
        processor->selectItem (item);
        ASSERT_EQ (loadedSoundLength (processor->getSampler()), 3 * 44100);
    }

    /** Prepares for the block size with the stretch switch, and returns the reported latency. */
    int prepare (int blockSize, bool stretch)
    {
        processor->getSampler().setStretchToHost (stretch);
        processor->prepareToPlay (hostRate, blockSize);
        processor->updateLatency();
        return processor->getLatencySamples();
    }

    std::unique_ptr<QuenzelAudioProcessor> processor;
};

} // namespace

TEST_F (NoteTimingTest, ANoteSoundsAtItsPlacePlusTheLatencyAtEveryBlockSize)
{
    // The tone's release halves its level 25 ms after the note-off.
    constexpr juce::int64 noteOn = 48000, noteOff = 60000, halfRelease = 1200;

    for (const auto stretch : { false, true })
    {
        for (const auto blockSize : { 64, 512, 4096, 8192 })
        {
            SCOPED_TRACE ((stretch ? "stretch, block " : "direct, block ") + juce::String (blockSize));
            const auto latency = prepare (blockSize, stretch);
            EXPECT_EQ (latency, stretch ? processor->getSampler().getStretchDelay() : 0);

            const auto out = renderBlocks (*processor, blockSize, 96000 + latency,
                                           { { noteOn, on (60) }, { noteOff, off (60) } });

            EXPECT_EQ (riseAfter (out, 0), riseAfter (out, noteOn + latency - tolerance));
            EXPECT_NEAR ((double) riseAfter (out, 0), (double) (noteOn + latency), tolerance);
            EXPECT_NEAR ((double) fallAfter (out, noteOn + latency + 100), (double) (noteOff + latency + halfRelease), tolerance);
        }
    }
}

TEST_F (NoteTimingTest, NotesAtTheLastSampleOfABlockAndSeveralInOneBlock)
{
    for (const auto stretch : { false, true })
    {
        for (const auto blockSize : { 32, 1024, 8192 })
        {
            SCOPED_TRACE ((stretch ? "stretch, block " : "direct, block ") + juce::String (blockSize));
            const auto latency = prepare (blockSize, stretch);

            // One note at the last sample of a block, then three notes (a fifth and a third up)
            // with their note-offs, all six events in one 8192-sample stretch of time; each note
            // starts as the one before has almost faded.
            const juce::int64 last = 6 * 8192 - 1, group = 8 * 8192;
            const std::vector<HostEvent> events { { last, on (60) }, { last + 6000, off (60) },
                                                  { group + 100, on (60) }, { group + 1500, off (60) },
                                                  { group + 3800, on (67) }, { group + 4200, off (67) },
                                                  { group + 7000, on (64) }, { group + 7800, off (64) } };
            const auto out = renderBlocks (*processor, blockSize, group + 20000 + latency, events);

            for (const auto start : { last, group + 100, group + 3800, group + 7000 })
            {
                const auto rise = riseAfter (out, start + latency - 500);
                EXPECT_NEAR ((double) rise, (double) (start + latency), tolerance) << start;
            }
        }
    }
}

TEST_F (NoteTimingTest, APreviewStartedBetweenBlocksSoundsTheLatencyLater)
{
    // The preview button's note has no place in a block: it is placed where the host's time line
    // has got to, on both paths.
    constexpr juce::int64 start = 8 * 512;

    for (const auto stretch : { false, true })
    {
        SCOPED_TRACE (stretch ? "stretch" : "direct");
        const auto latency = prepare (512, stretch);
        auto out = renderBlocks (*processor, 512, start, {});
        processor->getSampler().playPreview();

        const auto after = renderBlocks (*processor, 512, 24000 + latency, {});
        out.insert (out.end(), after.begin(), after.end());
        EXPECT_NEAR ((double) riseAfter (out, 0), (double) (start + latency), tolerance);

        processor->getSampler().stopPreview();
        renderBlocks (*processor, 512, 48000, {});
    }
}

TEST_F (NoteTimingTest, TheLatencyFollowsATempoThatStretchesFurther)
{
    // At 50 beats per minute the 120 of the item plays 2.4 times as long: the stretcher needs
    // its input further ahead, the latency grows, and notes still sound where it says.
    const auto latency = prepare (512, true);
    TempoPlayHead playHead (50.0);
    processor->setPlayHead (&playHead);

    renderBlocks (*processor, 512, 512, {});
    ASSERT_TRUE (pumpUntil ([&] { return processor->getLatencySamples() != latency; }));
    const auto stretched = processor->getLatencySamples();
    EXPECT_EQ (stretched, TimeStretchSampler::computeStretchDelay (processor->getSampler().getStretcherLatency(), 2.4));
    EXPECT_GT (stretched, latency);

    const auto out = renderBlocks (*processor, 512, 60000 + stretched, { { 48000, on (60) } });
    EXPECT_NEAR ((double) riseAfter (out, 0), (double) (48000 + stretched), tolerance);
    processor->setPlayHead (nullptr);
}

} // namespace kavo::test
