#include "support/TestSupport.h"

#include "library/SampleFile.h"
#include "audio/AudioTestFiles.h"
#include "audio/TimeStretchSampler.h"

#include <atomic>
#include <random>
#include <thread>

namespace kavo::test
{

namespace
{

constexpr double rate = 44100.0;

struct Event
{
    int sample;
    juce::MidiMessage message;
};

juce::MidiMessage on (int note, int channel = 1) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 127); }
juce::MidiMessage off (int note, int channel = 1) { return juce::MidiMessage::noteOff (channel, note); }
int at (double seconds) { return (int) (seconds * rate); }

struct Offer
{
    juce::String message;
    int sampleId, libraryId;
};

class TimeStretchSamplerTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        folder = home->getHome().getChildFile ("samples");
        folder.createDirectory();

        sampler.onRemoveSample = [this] (const juce::String& message, int sampleId, int libraryId)
        {
            offers.push_back ({ message, sampleId, libraryId });
        };

        sampler.prepareToPlay (rate);
        sampler.setStretchToHost (false);
    }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& buffer, double sampleRate = rate, int bits = 16)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeWav (file, buffer, sampleRate, bits));
        return file;
    }

    juce::File writeDc (const juce::String& name, int length, float level = 0.5f, int channels = 1)
    {
        return write (name, makeSignal (channels, length, [=] (int, int) { return level; }), rate, 24);
    }

    std::unique_ptr<SampleFile> makeItem (const juce::File& file, double tempo = 120.0, double startPoint = 0.0)
    {
        auto item = std::make_unique<SampleFile>();
        item->file = file;
        item->tempo = tempo;
        item->startPoint = startPoint;
        item->length = -1;
        return item;
    }

    std::unique_ptr<SampleFile> load (const juce::File& file, double tempo = 120.0, double startPoint = 0.0)
    {
        auto item = makeItem (file, tempo, startPoint);
        EXPECT_TRUE (sampler.setSampleFile (item.get()));
        return item;
    }

    /** Renders in host blocks, placing each event in its block, on the direct or the stretch path. */
    juce::AudioBuffer<float> render (int numSamples, const std::vector<Event>& events = {}, bool stretched = false,
                                     int channels = 2, int blockSize = 512)
    {
        juce::AudioBuffer<float> out (channels, numSamples);
        out.clear();
        juce::AudioBuffer<float> block (channels, blockSize);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, numSamples - start);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
            view.clear();
            juce::MidiBuffer midi;

            for (const auto& e : events)
                if (e.sample >= start && e.sample < start + n)
                    midi.addEvent (e.message, e.sample - start);

            if (stretched)
                sampler.renderStretched (view, midi);
            else
                sampler.processNextBlock (view, midi, 0, n);

            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, start, view, c, 0, n);
        }

        return out;
    }

    int countVoices (const std::function<bool (const TimeStretchSamplerVoice&)>& predicate) const
    {
        const juce::ScopedLock sl (sampler.getLock());
        int count = 0;

        for (int i = 0; i < sampler.getNumVoices(); ++i)
            if (predicate (*sampler.getVoice (i)))
                ++count;

        return count;
    }

    std::vector<int> playingNotes() const
    {
        const juce::ScopedLock sl (sampler.getLock());
        std::vector<int> notes;

        for (int i = 0; i < sampler.getNumVoices(); ++i)
            if (sampler.getVoice (i)->isPlaying())
                notes.push_back (sampler.getVoice (i)->getPlayingNote());

        std::sort (notes.begin(), notes.end());
        return notes;
    }

    static bool isSilent (const juce::AudioBuffer<float>& buffer, int start, int length)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (buffer.getMagnitude (c, start, length) != 0.0f)
                return false;

        return true;
    }

    /** Where the bursts of a click train peak: a burst begins where the level rises above the
        threshold after at least 100 ms below it, and peaks within the next 100 ms. */
    static std::vector<int> burstPeaks (const juce::AudioBuffer<float>& buffer, float threshold)
    {
        std::vector<int> peaks;
        int lastLoud = -at (1.0);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (std::abs (buffer.getSample (0, i)) <= threshold)
                continue;

            if (i - lastLoud > at (0.1))
            {
                int peak = i;

                for (int k = i; k < juce::jmin (buffer.getNumSamples(), i + at (0.1)); ++k)
                    if (std::abs (buffer.getSample (0, k)) > std::abs (buffer.getSample (0, peak)))
                        peak = k;

                peaks.push_back (peak);
            }

            lastLoud = i;
        }

        return peaks;
    }

    juce::File folder;
    TimeStretchSampler sampler;
    std::vector<Offer> offers;
};

} // namespace

TEST_F (TimeStretchSamplerTest, MakesThreeVoicesAndStartsNothingWithoutASound)
{
    EXPECT_EQ (sampler.getNumVoices(), 3);
    EXPECT_GT (sampler.getStretcherLatency(), 0);

    const auto out = render (2048, { { 0, on (60) }, { 700, on (64) } });
    EXPECT_TRUE (isSilent (out, 0, 2048));
    EXPECT_TRUE (playingNotes().empty());
}

TEST_F (TimeStretchSamplerTest, NoteOffAndSampleEndFollowThePlaybackMode)
{
    // A quarter second of constant level: what sounds when is easy to read off the output.
    const auto item = load (writeDc ("dc.wav", at (0.25)));

    struct Case
    {
        int mode;
        double noteOffAt; // < 0: the key stays down
        std::vector<double> soundingAt, silentFrom;
    };

    const Case cases[] = {
        { TimeStretchSampler::midiModeLoop, 0.5, { 0.1, 0.3, 0.45 }, { 0.56 } }, // loops while held, releases
        { TimeStretchSampler::midiModeLoop, -1.0, { 0.3, 0.9 }, {} },
        { TimeStretchSampler::midiModeFull, 0.05, { 0.1, 0.2 }, { 0.251 } },    // plays on to the end
        { TimeStretchSampler::midiModeStop, 0.05, { 0.04 }, { 0.101 } },        // 50 ms release
        { TimeStretchSampler::midiModeStop, -1.0, { 0.2 }, { 0.251 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + " off at " + juce::String (c.noteOffAt));
        sampler.setMidiPlaybackMode (c.mode);

        std::vector<Event> events { { 0, on (60) } };

        if (c.noteOffAt >= 0.0)
            events.push_back ({ at (c.noteOffAt), off (60) });

        const auto out = render (at (1.0), events);

        for (auto t : c.soundingAt)
            EXPECT_NEAR (out.getSample (0, at (t)), 0.5f, 1.0e-4f) << t;

        for (auto t : c.silentFrom)
            EXPECT_TRUE (isSilent (out, at (t), at (1.0) - at (t))) << t;

        render (at (0.1), { { 0, juce::MidiMessage::allNotesOff (1) } });
        render (at (0.1));
        ASSERT_TRUE (playingNotes().empty());
    }
}

TEST_F (TimeStretchSamplerTest, PreviewPlaysOnceAndOnlyAHostNoteEndsIt)
{
    const auto item = load (writeDc ("dc.wav", at (0.25)));
    sampler.setMidiPlaybackMode (TimeStretchSampler::midiModeLoop);
    sampler.setSelectedIds (7, 3);

    sampler.playPreview();
    auto out = render (at (0.5), { { at (0.05), off (60) } });

    EXPECT_EQ (sampler.getPlayingSampleId(), 7);
    EXPECT_NEAR (out.getSample (0, at (0.1)), 0.5f * 0.8f, 1.0e-4f); // the host's note-off did nothing
    EXPECT_TRUE (isSilent (out, at (0.251), at (0.2)));            // no loop for a preview

    sampler.playPreview();
    render (at (0.05));
    EXPECT_EQ (countVoices ([] (auto& v) { return v.isPlaying() && v.isPlayOnce(); }), 1);

    render (at (0.1), { { 0, on (64) } });
    EXPECT_EQ (countVoices ([] (auto& v) { return v.isPlaying() && v.isPlayOnce(); }), 0);
    EXPECT_EQ (playingNotes(), std::vector<int> { 64 });

    sampler.stopPreview();
    render (at (0.1));
    EXPECT_TRUE (playingNotes().empty());
}

TEST_F (TimeStretchSamplerTest, StealsTheOldestUnprotectedVoiceAndNeverThePreview)
{
    const auto item = load (writeDc ("dc.wav", at (1.0)));

    // Three held notes inside one release time: the fourth takes the middle one, as the lowest
    // and the highest held notes are protected.
    render (512, { { 0, on (60) }, { 100, on (64) }, { 200, on (67) }, { 300, on (62) } });
    EXPECT_EQ (playingNotes(), (std::vector<int> { 60, 62, 67 }));

    render (at (0.1), { { 0, juce::MidiMessage::allNotesOff (1) } });
    render (at (0.1));
    ASSERT_TRUE (playingNotes().empty());

    sampler.playPreview();
    render (512, { { 0, on (48) }, { 100, on (72) }, { 200, on (55) } });
    EXPECT_EQ (playingNotes(), (std::vector<int> { 48, 55, 60 }));
    EXPECT_EQ (countVoices ([] (auto& v) { return v.isPlayOnce() && v.getPlayingNote() == 60; }), 1);
}

TEST_F (TimeStretchSamplerTest, NoteStartsAtItsSampleAndEveryEventIsHandledOnce)
{
    const auto item = load (writeDc ("dc.wav", at (1.0)));

    auto out = render (512, { { 100, on (60) } });
    EXPECT_TRUE (isSilent (out, 0, 100));
    EXPECT_FLOAT_EQ (out.getSample (0, 100), 0.5f);

    render (at (0.1), { { 0, off (60) } });
    ASSERT_TRUE (playingNotes().empty());

    // An event beyond the rendered part is handled once, at its end.
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (on (60), 300);
    sampler.processNextBlock (buffer, midi, 0, 256);

    EXPECT_TRUE (isSilent (buffer, 0, 512));
    EXPECT_EQ (countVoices ([] (auto& v) { return v.isPlaying(); }), 1);
}

TEST_F (TimeStretchSamplerTest, StartPointStartsNotesInsideTheSampleWithAShortFade)
{
    // Level 0.25 at the start rising to 0.75 at the end, so the output tells where a voice reads.
    const auto length = at (1.0);
    const auto file = write ("ramp.wav", makeSignal (1, length, [=] (int, int i) { return 0.25f + 0.5f * (float) i / (float) length; }),
                             rate, 24);
    const auto item = load (file, 120.0, 0.5);
    sampler.setMidiPlaybackMode (TimeStretchSampler::midiModeLoop);

    auto out = render (at (0.6), { { 0, on (60) } });
    EXPECT_EQ (sampler.getSound (0)->getAttackLength(), 88); // 2 ms
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.0f);
    EXPECT_NEAR (out.getSample (0, 44), 0.5f * 0.5f, 0.01f);
    EXPECT_NEAR (out.getSample (0, 200), 0.5f, 0.01f);
    EXPECT_NEAR (out.getSample (0, at (0.5) + 441), 0.255f, 0.01f); // a held loop restarts at the file's start

    render (at (0.1), { { 0, off (60) } });

    sampler.setStartPoint (0.0);
    EXPECT_EQ (sampler.getSound (0)->getAttackLength(), 0);
    out = render (512, { { 0, on (60) } });
    EXPECT_NEAR (out.getSample (0, 0), 0.25f, 1.0e-3f);

    // Seeking restarts the note at the new place, again with the fade.
    sampler.seekPlayhead (0.75);
    out = render (at (0.06));
    EXPECT_NEAR (out.getSample (0, at (0.055)), 0.25f + 0.5f * (0.75f + 0.055f), 0.01f);

    for (auto [requested, expected] : { std::pair { std::nan (""), 0.0 }, { -1.0, 0.0 }, { 7.0, 1.0 }, { 0.3, 0.3 } })
    {
        sampler.setStartPoint (requested);
        const juce::ScopedLock sl (sampler.getLock());
        EXPECT_EQ (sampler.getVoice (0)->getStartPoint(), expected) << requested;
    }
}

TEST_F (TimeStretchSamplerTest, AStartPointSetAfterALoadIsWhereTheFirstNoteStarts)
{
    // Level 0.25 at the start rising to 0.75 at the end, so the output tells where a voice reads.
    const auto length = at (1.0);
    const auto file = write ("ramp.wav", makeSignal (1, length, [=] (int, int i) { return 0.25f + 0.5f * (float) i / (float) length; }),
                             rate, 24);
    sampler.setMidiPlaybackMode (TimeStretchSampler::midiModeStop);

    struct Case
    {
        const char* what;
        bool playedBefore;
        double start;
    };

    // Loaded with the start point it had, then moved before any note sounds.
    const Case cases[] = {
        { "the first sound", false, 0.5 },
        { "a sound loaded after another one sounded", true, 0.25 },
        { "moved back to the file's start", true, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.playedBefore)
        {
            const auto before = load (file, 120.0, 0.75);
            render (at (0.1), { { 0, on (60) } });
            render (at (0.1), { { 0, off (60) } });
        }

        const auto item = load (file, 120.0, c.start > 0.0 ? 0.0 : 0.5);
        sampler.setStartPoint (c.start);

        const auto out = render (at (0.05), { { 0, on (60) } });
        EXPECT_NEAR (out.getSample (0, 200), 0.25f + 0.5f * (float) c.start, 0.01f);
        EXPECT_EQ (sampler.getSound (0)->getAttackLength(), c.start > 0.0 ? 88 : 0); // a fade inside the sample
        render (at (0.1), { { 0, off (60) } });
    }
}

TEST_F (TimeStretchSamplerTest, AnItemHandedOverAgainBeforeItsFirstNoteStartsWhereItSaysThen)
{
    // Level 0.25 at the start rising to 0.75 at the end, so the output tells where a voice reads.
    const auto length = at (1.0);
    const auto file = write ("ramp.wav", makeSignal (1, length, [=] (int, int i) { return 0.25f + 0.5f * (float) i / (float) length; }),
                             rate, 24);
    sampler.setMidiPlaybackMode (TimeStretchSampler::midiModeStop);

    // Handed over at 0.25; its stored point, read again as a new selection of its row does, is 0.6.
    const auto item = load (file, 120.0, 0.25);
    item->startPoint = 0.6;
    EXPECT_TRUE (sampler.setSampleFile (item.get()));

    const auto out = render (at (0.05), { { 0, on (60) } });
    EXPECT_NEAR (out.getSample (0, 200), 0.25f + 0.5f * 0.6f, 0.01f);
}

TEST_F (TimeStretchSamplerTest, ALoadOnAnotherThreadNeverTakesTheTempoHandedOverForTheSampleBefore)
{
    // The window's sample is loaded; a host restores its project on its own thread, loading
    // another, while the window's sample keeps getting tempos (its row follows what is stored).
    auto window = makeItem (writeDc ("window.wav", at (0.2)), 90.0);
    auto restored = makeItem (writeDc ("restored.wav", at (0.2)), 60.0);
    const auto restoredRatio = TimeStretchSampler::computeTimeRatio (60.0, 120.0);
    int wrong = 0;

    for (int round = 0; round < 300; ++round)
    {
        ASSERT_TRUE (sampler.setSampleFile (window.get()));
        std::atomic<bool> loaded { false };

        std::thread host ([&]
        {
            sampler.setSampleFile (restored.get());
            loaded = true;
        });

        for (int i = 0; ! loaded.load(); ++i)
            sampler.setItemTempo (window.get(), i % 2 == 0 ? 100.0 : 110.0);

        host.join();
        sampler.playPreview();

        if (sampler.getTimeRatio() != restoredRatio)
            ++wrong;

        sampler.stopPreview();
    }

    EXPECT_EQ (wrong, 0);
}

TEST_F (TimeStretchSamplerTest, TwoThreadsLoadingAtOnceLeaveOneSoundPlayedWithItsOwnTempoStartPointAndIds)
{
    // Two samples told apart by ear: their level, and how long a preview sounds from their start
    // point (a whole 0.3 s, or the second half of 0.2 s).
    struct Sample
    {
        juce::File file;
        float level;
        int length;
        double tempo, startPoint;
        int sampleId;
    };

    const Sample samples[] = { { writeDc ("low.wav", at (0.3), 0.2f), 0.2f, at (0.3), 60.0, 0.0, 101 },
                               { writeDc ("high.wav", at (0.2), 0.6f), 0.6f, at (0.2), 90.0, 0.5, 102 } };
    sampler.setMidiPlaybackMode (TimeStretchSampler::midiModeStop);
    sampler.setHostTempo (120.0);

    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        std::unique_ptr<SampleFile> items[2];

        for (int i = 0; i < 2; ++i)
            items[i] = makeItem (samples[i].file, samples[i].tempo, samples[i].startPoint);

        std::atomic<bool> rendering { true };
        std::atomic<int> started { 0 }, loaded { 0 };

        // The host's audio thread plays notes of whatever sound is there meanwhile.
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            std::mt19937 random ((unsigned int) round);

            while (rendering)
            {
                buffer.clear();
                midi.clear();

                if (random() % 4 == 0)
                    midi.addEvent (on (48 + (int) (random() % 24)), (int) (random() % 512));

                sampler.processNextBlock (buffer, midi, 0, 512);
            }
        });

        // Each thread sets the ids of its sample and loads it, as the window's selection and a
        // host's restore do; the two start together, and swap samples every round.
        std::thread loaders[2];

        for (int t = 0; t < 2; ++t)
        {
            loaders[t] = std::thread ([&, t]
            {
                const auto i = (t + round) % 2;
                ++started;

                while (started.load() < 2)
                    std::this_thread::yield();

                sampler.setSelectedIds (samples[i].sampleId, 7);
                EXPECT_NE (sampler.loadSampleFile (items[i].get(), [] (bool) {}), TimeStretchSampler::LoadResult::failed);
                ++loaded;
            });
        }

        ASSERT_TRUE (pumpUntil ([&] { return loaded.load() == 2; }));

        for (auto& loader : loaders)
            loader.join();

        rendering = false;
        audio.join();
        render (at (0.1), { { 0, juce::MidiMessage::allNotesOff (1) } });
        render (at (0.1));
        ASSERT_TRUE (playingNotes().empty());

        ASSERT_EQ (sampler.getNumSounds(), 1);
        sampler.playPreview();
        const auto ratio = sampler.getTimeRatio();
        const auto out = render (at (0.4));

        // What is heard tells which load won; everything else must be that load's.
        const auto heard = out.getSample (0, at (0.05)) / 0.8f;
        const auto winner = std::abs (heard - samples[0].level) < 1.0e-3f ? 0 : 1;
        const auto& sample = samples[winner];
        ASSERT_NEAR (heard, sample.level, 1.0e-3f);

        int sounding = 0;

        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (0, i) - 0.8f * sample.level) < 1.0e-3f)
                ++sounding;

        EXPECT_EQ (sampler.getSound (0)->getLength(), sample.length);
        EXPECT_EQ (ratio, TimeStretchSampler::computeTimeRatio (sample.tempo, 120.0));
        EXPECT_NEAR (sounding, sample.length * (1.0 - sample.startPoint), 100.0); // a 2 ms fade inside the sample
        EXPECT_EQ (sampler.getPlayingSampleId(), sample.sampleId);

        // The item handed over is the winner's: only its tempo reaches the sound.
        sampler.setItemTempo (items[1 - winner].get(), 150.0);
        EXPECT_EQ (sampler.getTimeRatio(), ratio);
        sampler.setItemTempo (items[winner].get(), 180.0);
        EXPECT_EQ (sampler.getTimeRatio(), 1.5);

        sampler.stopPreview();
        render (at (0.1));
    }
}

TEST_F (TimeStretchSamplerTest, ResamplesForPitchWhenNotStretching)
{
    const auto item = load (write ("sine.wav", makeSine (1, at (1.0), 441.0, rate)));

    for (auto [note, frequency] : { std::pair { 60, 441.0 }, { 72, 882.0 }, { 84, 1764.0 }, { 48, 220.5 } })
    {
        SCOPED_TRACE (note);
        const auto out = render (at (0.3), { { 0, on (note) }, { at (0.2), off (note) } });
        EXPECT_NEAR (estimateFrequency (out.getReadPointer (0), at (0.15), rate), frequency, frequency * 0.01);
        render (at (0.1));
    }

    EXPECT_EQ (sampler.getPitchScale(), 1.0); // the stretcher is not asked to shift when it is not used
}

TEST_F (TimeStretchSamplerTest, ChannelsOfSoundAndOutputAreMapped)
{
    // A three-channel file plays its first two channels; a one-channel output gets their mean.
    const auto threeChannels = write ("three.wav", makeSignal (3, at (0.5), [] (int c, int) { return 0.2f * (float) (1 << c); }),
                                      rate, 24);
    auto item = load (threeChannels);
    EXPECT_EQ (sampler.getSound (0)->getAudioData()->getNumChannels(), 2);

    auto out = render (1024, { { 0, on (60) } });
    EXPECT_NEAR (out.getSample (0, 500), 0.2f, 1.0e-4f);
    EXPECT_NEAR (out.getSample (1, 500), 0.4f, 1.0e-4f);

    auto mono = render (1024, {}, false, 1);
    EXPECT_NEAR (mono.getSample (0, 500), 0.3f, 1.0e-4f);

    // A one-channel sound plays the same on both sides.
    render (at (0.1), { { 0, off (60) } });
    item = load (writeDc ("mono.wav", at (0.5), 0.3f));
    out = render (1024, { { 0, on (60) } });
    EXPECT_NEAR (out.getSample (0, 800), 0.3f, 1.0e-4f);
    EXPECT_EQ (out.getSample (0, 800), out.getSample (1, 800));
}

TEST_F (TimeStretchSamplerTest, TempoAndPitchRules)
{
    for (auto [itemTempo, host, ratio] : { std::tuple { 90.0, 120.0, 0.75 }, { 90.0, 60.0, 1.5 }, { 150.0, 30.0, 2.5 },
                                           { 60.0, 300.0, 0.4 }, { 0.0, 120.0, 1.0 }, { std::nan (""), 120.0, 1.0 } })
        EXPECT_DOUBLE_EQ (TimeStretchSampler::computeTimeRatio (itemTempo, host), ratio) << itemTempo << "@" << host;

    for (auto [lengthMs, tempo] : { std::pair { 2000, 120.0 }, { 1000, 120.0 }, { 8000, 120.0 }, { 1600, 150.0 }, { 3200, 150.0 } })
        EXPECT_DOUBLE_EQ (TimeStretchSampler::guessTempo (lengthMs), tempo) << lengthMs;

    for (auto [note, scale] : { std::pair { 60, 1.0 }, { 72, 2.0 }, { 84, 4.0 }, { 100, 4.0 }, { 48, 0.5 }, { 10, 0.25 } })
        EXPECT_DOUBLE_EQ (TimeStretchSampler::computePitchScale (note), scale) << note;
}

TEST_F (TimeStretchSamplerTest, FollowsTheItemTempoTheHostTempoAndTheNote)
{
    // Without a tempo of its own, a two-second file is taken as one bar at 120.
    auto unmeasured = load (write ("bar.wav", makeSine (1, at (2.0), 441.0, rate)), 0.0);
    EXPECT_EQ (unmeasured->length, 2000);
    EXPECT_EQ (unmeasured->tempo, 120.0);

    const auto item = load (write ("loop.wav", makeSine (1, at (2.0), 441.0, rate)), 90.0);
    sampler.setHostTempo (120.0);
    EXPECT_EQ (sampler.getTimeRatio(), 1.0); // taken up by the next note, not by the load

    sampler.playPreview();
    EXPECT_EQ (sampler.getTimeRatio(), 0.75);

    for (auto nonsense : { 0.0, -10.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        sampler.setHostTempo (nonsense);
        EXPECT_EQ (sampler.getTimeRatio(), 0.75) << nonsense;
    }

    sampler.setHostTempo (60.0);
    EXPECT_EQ (sampler.getTimeRatio(), 1.5);

    // A tempo stored for the loaded sample since is what it stretches from; another sample's is not.
    sampler.setItemTempo (unmeasured.get(), 150.0);
    EXPECT_EQ (sampler.getTimeRatio(), 1.5);
    sampler.setItemTempo (item.get(), 75.0);
    EXPECT_EQ (sampler.getTimeRatio(), 1.25);

    // No tempo stored (an unreadable file stores 0) keeps the one it stretches from.
    for (auto none : { 0.0, -97.0, std::nan ("") })
    {
        sampler.setItemTempo (item.get(), none);
        EXPECT_EQ (sampler.getTimeRatio(), 1.25) << none;
        sampler.playPreview();
        EXPECT_EQ (sampler.getTimeRatio(), 1.25) << none;
    }

    render (512, { { 0, on (72) } });
    EXPECT_EQ (sampler.getPitchScale(), 1.0); // no stretcher pitch while not stretching

    sampler.setStretchToHost (true);
    render (512, { { 0, on (72) } }, true);
    EXPECT_EQ (sampler.getPitchScale(), 2.0);
}

TEST_F (TimeStretchSamplerTest, StretchPathChangesTimeButKeepsTheRhythm)
{
    // Bursts every 500 ms; at 90 beats per minute under a host at 120 they come every 375 ms.
    const auto train = makeSignal (1, at (2.0), [] (int, int i)
    {
        const auto inBurst = i % at (0.5);
        return inBurst < at (0.005) ? 0.8f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * inBurst / rate) : 0.0f;
    });
    const auto item = load (write ("train.wav", train, rate, 24), 90.0);
    sampler.setMidiPlaybackMode (TimeStretchSampler::midiModeFull);
    sampler.setHostTempo (120.0);

    const auto direct = render (at (2.2), { { 0, on (60) } });
    const auto directPeaks = burstPeaks (direct, 0.1f);
    ASSERT_EQ (directPeaks.size(), 4u);
    EXPECT_EQ (directPeaks[3] - directPeaks[2], at (0.5));

    sampler.setStretchToHost (true);
    const auto stretched = render (at (2.2), { { 0, on (60) } }, true);
    const auto peaks = burstPeaks (stretched, 0.05f);
    ASSERT_EQ (peaks.size(), 4u);

    // The first burst meets the stretcher fresh from its reset, which softens and smears it.
    for (size_t i = 2; i < peaks.size(); ++i)
        EXPECT_NEAR (peaks[i] - peaks[i - 1], at (0.375), at (0.005)) << i;
}

TEST_F (TimeStretchSamplerTest, StretchPathShiftsThePitchOfTheNote)
{
    const auto item = load (write ("sine.wav", makeSine (1, at (1.0), 441.0, rate)), 120.0);
    sampler.setStretchToHost (true);
    sampler.setHostTempo (120.0);

    const auto out = render (at (0.8), { { 0, on (72) } }, true);
    EXPECT_EQ (sampler.getPitchScale(), 2.0);
    EXPECT_EQ (sampler.getTimeRatio(), 1.0);
    EXPECT_NEAR (peakFrequency (out.getReadPointer (0, at (0.4)), 8192, rate), 882.0, 2.0);
    EXPECT_GT (out.getMagnitude (1, at (0.4), at (0.4)), 0.2f);
}

TEST_F (TimeStretchSamplerTest, StretchedNotesAreInTuneTwoOctavesEitherWayAtAnyTempo)
{
    // A 44.1 kHz file at a 48 kHz host; the item's tempo is 120, the host's 120, 240 and 60.
    constexpr double hostRate = 48000.0;
    const auto file = write ("a440.wav", makeSine (1, at (2.0), 440.0, rate));
    TimeStretchSampler stretched;
    stretched.prepareToPlay (hostRate);
    stretched.setStretchToHost (true);
    auto item = makeItem (file, 120.0);
    ASSERT_TRUE (stretched.setSampleFile (item.get()));

    constexpr int window = 8192;
    juce::AudioBuffer<float> block (2, 512), heard (1, window);

    for (const auto hostTempo : { 120.0, 240.0, 60.0 })
    {
        stretched.setHostTempo (hostTempo);

        for (int semitones = -24; semitones <= 24; ++semitones)
        {
            SCOPED_TRACE (juce::String (hostTempo) + " bpm, " + juce::String (semitones) + " semitones");
            stretched.prepareToPlay (hostRate); // each note from a quiet stretcher
            const auto delay = stretched.updateStretchDelay();

            // What sounds from a quarter second after the note's start.
            const auto from = delay + (int) (0.25 * hostRate);
            juce::MidiBuffer midi;
            midi.addEvent (on (60 + semitones), 0);

            for (int start = 0; start < from + window; start += 512)
            {
                block.clear();
                stretched.renderStretched (block, midi);

                for (int i = juce::jmax (start, from); i < juce::jmin (start + 512, from + window); ++i)
                    heard.setSample (0, i - from, block.getSample (0, i - start));
            }

            const auto expected = 440.0 * std::pow (2.0, semitones / 12.0);
            ASSERT_GT (heard.getMagnitude (0, 0, window), 0.01f);
            EXPECT_NEAR (centsBetween (strongestFrequencyNear (heard.getReadPointer (0), window, hostRate, expected), expected), 0.0, 5.0);
        }
    }

    // Every note and tempo found its windows and buffers made beforehand.
    EXPECT_EQ (stretched.getStretcherWarnings(), 0);
}

TEST_F (TimeStretchSamplerTest, StretchPathRendersLargeBlocksInPassesAndMonoOutputsInBounds)
{
    const auto item = load (writeDc ("dc.wav", at (2.0), 0.5f, 2));
    sampler.setStretchToHost (true);
    sampler.setMidiPlaybackMode (TimeStretchSampler::midiModeLoop);

    // 20000 samples is more than one scratch pass; the note at 15000 is handled once, at its
    // place, and the one-channel output gets the mean of the stretcher's two.
    const auto delay = sampler.updateStretchDelay();
    ASSERT_LT (15000 + delay, 19000);
    juce::AudioBuffer<float> block (1, 20000);
    block.clear();
    juce::MidiBuffer midi;
    midi.addEvent (on (60), 15000);
    sampler.renderStretched (block, midi);

    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (countVoices ([] (auto& v) { return v.isPlaying(); }), 1);
    EXPECT_TRUE (isSilent (block, 0, 15000 + delay));
    EXPECT_NEAR (block.getSample (0, 19999), 0.5f, 0.05f);

    sampler.renderStretched (block, midi);
    EXPECT_NEAR (block.getSample (0, 19999), 0.5f, 0.05f);
}

TEST_F (TimeStretchSamplerTest, ANoteReleasesInItsOwnLaneWhileTheNextStarts)
{
    // A 441 Hz tone; note 60 plays it, note 72 an octave up. The second note starts while the
    // first sounds: the first's release keeps its pitch and plays out beside the second.
    const auto item = load (write ("a441.wav", makeSine (1, at (2.0), 441.0, rate)), 120.0);
    sampler.setStretchToHost (true);
    const auto delay = sampler.updateStretchDelay();
    const auto second = at (0.5);
    const auto out = render (second + delay + at (0.3), { { 0, on (60) }, { second, on (72) } }, true);

    const auto level = [&] (int from, double frequency)
    {
        constexpr int length = 441; // 10 ms: the release lasts 50 ms
        const auto expected = frequency;
        const auto* samples = out.getReadPointer (0, from);
        double re = 0.0, im = 0.0;

        for (int i = 0; i < length; ++i)
        {
            re += samples[i] * std::cos (juce::MathConstants<double>::twoPi * expected * i / rate);
            im += samples[i] * std::sin (juce::MathConstants<double>::twoPi * expected * i / rate);
        }

        return 2.0 * std::sqrt (re * re + im * im) / length;
    };

    const auto heard = second + delay;
    EXPECT_NEAR (level (heard - at (0.02), 441.0), 0.5, 0.1);   // the first note, whole
    EXPECT_LT (level (heard - at (0.02), 882.0), 0.1);          // before the second
    EXPECT_GT (level (heard + at (0.01), 441.0), 0.15);         // the first note's release
    EXPECT_LT (level (heard + at (0.01), 441.0), 0.45);
    EXPECT_NEAR (level (heard + at (0.1), 882.0), 0.5, 0.1);    // the second note, whole
    EXPECT_LT (level (heard + at (0.1), 441.0), 0.05);          // the first has ended
}

TEST_F (TimeStretchSamplerTest, SwitchingToTheStretchPathKeepsWhatSoundsAndThePreview)
{
    const auto item = load (writeDc ("dc.wav", at (2.0), 0.5f, 2));
    sampler.setMidiPlaybackMode (TimeStretchSampler::midiModeLoop);
    render (at (0.1), { { 0, on (60) } });

    // A note of the direct path carries on through a stretcher.
    sampler.setStretchToHost (true);
    const auto delay = sampler.updateStretchDelay();
    auto out = render (delay + at (0.1), {}, true);
    EXPECT_NEAR (out.getSample (0, delay + at (0.05)), 0.5f, 0.05f);

    // The preview starts at once from the window, and sounds after the delay.
    sampler.playPreview();
    EXPECT_EQ (countVoices ([] (auto& v) { return v.isPlaying() && v.isPlayOnce() && ! v.isInRelease(); }), 1);
    out = render (delay + at (0.2), {}, true);
    EXPECT_NEAR (out.getSample (0, delay + at (0.15)), 0.5f * 0.8f, 0.05f);
}

TEST_F (TimeStretchSamplerTest, StretcherOptionsReachTheStretcher)
{
    const auto item = load (write ("sine.wav", makeSine (2, at (1.0), 441.0, rate)));
    sampler.setStretchToHost (true);
    const auto standardLatency = sampler.getStretcherLatency();

    // Live options are taken up by the next pass; the window only by a new stretcher.
    sampler.setTransientsOption (RubberBand::RubberBandStretcher::OptionTransientsSmooth);
    sampler.setDetectorOption (RubberBand::RubberBandStretcher::OptionDetectorSoft);
    sampler.setFormantOption (RubberBand::RubberBandStretcher::OptionFormantPreserved);
    sampler.setPitchOption (RubberBand::RubberBandStretcher::OptionPitchHighConsistency);
    sampler.setWindowOption (RubberBand::RubberBandStretcher::OptionWindowShort);
    auto out = render (at (0.3), { { 0, on (60) } }, true);
    EXPECT_GT (out.getMagnitude (0, at (0.2), at (0.1)), 0.2f);
    EXPECT_EQ (sampler.getStretcherLatency(), standardLatency);

    sampler.prepareToPlay (rate);
    EXPECT_LT (sampler.getStretcherLatency(), standardLatency);
    out = render (at (0.3), { { 0, on (60) } }, true);
    EXPECT_GT (out.getMagnitude (0, at (0.2), at (0.1)), 0.2f);
}

TEST_F (TimeStretchSamplerTest, FailedLoadsOfferRemovalAndKeepTheOldSound)
{
    sampler.setSelectedIds (11, 4);
    const auto empty = write ("empty.wav", juce::AudioBuffer<float> (1, 0));
    const auto garbage = folder.getChildFile ("garbage.wav");
    garbage.replaceWithText ("This is not audio, whatever its name says.\n");

    const juce::String question = "\n\nWould you like to remove it from the library database?";

    struct Case
    {
        juce::File file;
        juce::String expectedMessage;
    };

    const Case cases[] = {
        { folder.getChildFile ("missing.wav"), "Couldn't read " + folder.getChildFile ("missing.wav").getFullPathName() + question },
        { garbage, "Couldn't read " + garbage.getFullPathName() + question },
        { empty, "Couldn't read " + empty.getFullPathName() + ". No audio data in file." + question },
    };

    // Without any sound a failed load leaves the sampler silent.
    auto first = makeItem (garbage);
    EXPECT_FALSE (sampler.setSampleFile (first.get()));
    EXPECT_EQ (sampler.getNumSounds(), 0);
    EXPECT_TRUE (isSilent (render (1024, { { 0, on (60) } }), 0, 1024));
    offers.clear();

    const auto good = load (writeDc ("dc.wav", at (1.0)), 90.0);
    sampler.setHostTempo (120.0);
    sampler.playPreview();
    const auto sound = sampler.getSound (0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        offers.clear();
        auto item = makeItem (c.file, 150.0);

        EXPECT_FALSE (sampler.setSampleFile (item.get()));
        ASSERT_EQ (offers.size(), 1u);
        EXPECT_EQ (offers[0].message, c.expectedMessage);
        EXPECT_EQ (offers[0].sampleId, 11);
        EXPECT_EQ (offers[0].libraryId, 4);
        EXPECT_EQ (item->length, -2);

        EXPECT_EQ (sampler.getSound (0), sound);
        sampler.playPreview();
        EXPECT_EQ (sampler.getTimeRatio(), 0.75); // still the old sound's tempo
    }
}

TEST_F (TimeStretchSamplerTest, LoadsAtMostThreeHundredSeconds)
{
    constexpr double lowRate = 8000.0;
    const auto file = write ("long.wav", makeSignal (1, (int) (301 * lowRate), [] (int, int) { return 0.1f; }), lowRate, 8);
    const auto item = load (file);

    EXPECT_EQ (item->length, 301000);
    ASSERT_EQ (sampler.getNumSounds(), 1);
    EXPECT_EQ (sampler.getSound (0)->getLength(), (int) (300 * lowRate));
    EXPECT_EQ (sampler.getSound (0)->getAudioData()->getNumSamples(), (int) (300 * lowRate) + 4);
}

TEST_F (TimeStretchSamplerTest, HandingOverThePendingItemAgainDoesNothing)
{
    const auto file = writeDc ("dc.wav", at (0.5));
    const auto item = load (file);
    ASSERT_TRUE (file.deleteFile());

    EXPECT_TRUE (sampler.setSampleFile (item.get())); // still pending: not read again
    EXPECT_TRUE (offers.empty());

    sampler.playPreview();                             // taken up: a new hand-over reads the file
    EXPECT_FALSE (sampler.setSampleFile (item.get()));
    EXPECT_EQ (offers.size(), 1u);
}

TEST_F (TimeStretchSamplerTest, AudioThreadRendersWhileTheMessageThreadChangesEverything)
{
    const auto a = writeDc ("a.wav", at (0.3), 0.4f, 2);
    const auto b = write ("b.wav", makeSine (1, at (0.7), 300.0, rate));
    std::atomic<bool> running { true }, finite { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        std::mt19937 random (3);
        int block = 0;

        while (running)
        {
            buffer.clear();
            midi.clear();

            if (random() % 8 == 0)
                midi.addEvent (on (48 + (int) (random() % 36)), (int) (random() % 512));

            if (random() % 8 == 0)
                midi.addEvent (off (48 + (int) (random() % 36)), (int) (random() % 512));

            sampler.setHostTempo (block % 50 == 0 ? 0.0 : 90.0 + (block / 50) % 60);

            if (sampler.isStretchToHost())
                sampler.renderStretched (buffer, midi);
            else
                sampler.processNextBlock (buffer, midi, 0, 512);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;

            ++block;
        }
    });

    std::vector<std::unique_ptr<SampleFile>> items;
    const auto end = juce::Time::getMillisecondCounter() + 1500;

    for (int step = 0; juce::Time::getMillisecondCounter() < end; ++step)
    {
        switch (step % 7)
        {
            case 0: items.push_back (makeItem (step % 2 == 0 ? a : b, step % 3 == 0 ? 0.0 : 100.0, 0.1 * (step % 5)));
                    sampler.setSampleFile (items.back().get()); break;
            case 1: sampler.playPreview(); break;
            case 2: sampler.seekPlayhead (0.01 * (step % 100)); break;
            case 3: sampler.setStartPoint (step % 4 == 0 ? std::nan ("") : 0.2); break;
            case 4: sampler.setStretchToHost (! sampler.isStretchToHost()); break;
            case 5: sampler.setMidiPlaybackMode (step % 3); break;
            default: sampler.stopPreview(); break;
        }

        juce::Thread::sleep (1);
    }

    running = false;
    audio.join();
    EXPECT_TRUE (finite);
}

} // namespace kavo::test
