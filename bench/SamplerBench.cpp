// The preview sampler, each figure beside a baseline timed in the same run (read the ratio).
//
// Rendering: a held loop at 48 kHz, with the real-time factor (`rt_factor`, audio time / render
// time), the 99th-percentile block time (`p99_us`), the worst block time (`worst_us`) and the
// worst block as a share of the block's time budget (`worst_pct_of_budget`):
//   - the direct path against a bare interpolating read of the same sample, 60 s in 512-sample
//     blocks;
//   - the stretch path at time ratios 0.5, 0.75, 1.0, 1.5 and 2.0 with notes 53, 60 and 67
//     (pitch within +-7 semitones), and a worst case of ratio 0.75 at note 84 (pitch x4), in
//     512- and 64-sample blocks, each against the stretcher alone with the sampler's options fed
//     in the same portions and drained for the same audio at the same ratio and pitch (the
//     sampler's own work is the difference). The machine is shared, so 20 s are rendered three
//     times over and each block counts with its fastest time of the three: a block that another
//     process slowed in one run is not slow in all. `single_run_worst_pct` is the slowest block
//     of the first run alone, as one render meets it, and `any_worst_pct` the slowest block of
//     any run, as measured.
// Tuning: a 440 Hz sine (44.1 kHz file, 48 kHz host) played through the stretch path at notes
// two octaves either way, at the sample's tempo and at half and double host tempo: the cents
// between the strongest frequency near the note's and the note's (`cents`), beside the same note
// with crisp transients (`crisp_cents`), the stretcher's option before.
// Timing: a note at 1.0 s and its note-off at 1.25 s at block sizes 64 to 8192: how far its
// sound starts and its release halves from their places plus the reported latency
// (`onset_error_ms`, `release_error_ms`), beside the direct path (`direct_onset_error_ms`).
// Targets (printed, not asserted):
//   direct path        >= 500x real time
//   typical stretch    >= 20x real time
//   worst case stretch >= 4x real time
//   worst block        < 50% of the block's time budget, at 512 and 64 samples
//   tuning             within 5 cents; timing within 2 ms
//
// Loading: setSampleFile for a 10 s and a 300 s WAV and 300 s FLAC, Ogg Vorbis and MP3 files,
// written once per run into the benchmarks' temporary home (MP3 through `lame` when it is on the
// PATH), as audio length / load time (`x_realtime`), against reading the same file fully with a
// bare format manager's reader (for MP3 the project's SampleFormats, which decodes it).
#include <benchmark/benchmark.h>

#include "BareReader.h"
#include "BenchSupport.h"
#include "BenchAudioFiles.h"

#include "library/SampleFile.h"
#include "audio/AudioTestFiles.h"
#include "audio/SampleFormats.h"
#include "audio/TimeStretchSampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace
{

constexpr double rate = 48000.0;
constexpr double hostTempo = 120.0;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

juce::File benchHome()
{
    // The benchmark main points HOME at a temporary folder that it deletes at exit.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::AudioBuffer<float> makeLoop()
{
    juce::AudioBuffer<float> loop (2, (int) (rate * 4.0));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loop.getNumSamples(); ++i)
            loop.setSample (c, i, 0.4f * (float) std::sin (0.03 * i * (c + 1)) * (i % 12000 < 2000 ? 1.0f : 0.3f));

    return loop;
}

juce::File writeAudio (const juce::String& name, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto file = benchHome().getChildFile (name);

    if (! file.existsAsFile())
        kavo::test::writeWav (file, audio, sampleRate, 24);

    return file;
}

/** Per-block times of a render repeated a few times; each block counts with its fastest time. */
class BlockTimes
{
public:
    BlockTimes (int blockSizeToUse, double seconds)
        : blockSize (blockSizeToUse),
          fastest ((size_t) (seconds * rate / blockSizeToUse), std::numeric_limits<double>::max())
    {
    }

    /** makeRun() sets up a run and returns the function that renders its next block. */
    void run (int repetitions, const std::function<std::function<void()>()>& makeRun)
    {
        for (int repetition = 0; repetition < repetitions; ++repetition)
        {
            const auto renderBlock = makeRun();
            double slowestOfThisRun = 0.0;

            for (auto& time : fastest)
            {
                const auto start = Clock::now();
                renderBlock();
                const auto micros = secondsSince (start) * 1.0e6;
                time = std::min (time, micros);
                slowestOfThisRun = std::max (slowestOfThisRun, micros);
                total += micros;
                ++blocks;
            }

            slowestOfAnyRun = std::max (slowestOfAnyRun, slowestOfThisRun);

            if (repetition == 0)
                slowestOfFirstRun = slowestOfThisRun;
        }
    }

    void report (benchmark::State& state) const
    {
        if (blocks == 0)
            return;

        const auto p99 = kavo::bench::percentile (fastest, 0.99);
        const auto worst = *std::max_element (fastest.begin(), fastest.end());
        const auto budget = blockSize / rate * 1.0e6;

        state.counters["rt_factor"] = (double) blocks * budget / total;
        state.counters["p99_us"] = p99;
        state.counters["worst_us"] = worst;
        state.counters["worst_pct_of_budget"] = 100.0 * worst / budget;
        state.counters["any_worst_pct"] = 100.0 * slowestOfAnyRun / budget;
        state.counters["single_run_worst_pct"] = 100.0 * slowestOfFirstRun / budget;
    }

private:
    int blockSize;
    std::vector<double> fastest;
    double slowestOfAnyRun = 0.0, slowestOfFirstRun = 0.0, total = 0.0;
    juce::int64 blocks = 0;
};

/** A prepared sampler holding a note of a file (the item's tempo is the ratio times the host's);
    a note below 0 plays nothing. */
struct HeldNote
{
    HeldNote (const juce::File& file, bool stretch, int note, double ratio, int blockSize)
        : buffer (2, blockSize)
    {
        item.file = file;
        item.tempo = hostTempo * ratio;
        item.length = -1;
        sampler.prepareToPlay (rate);
        sampler.setSampleFile (&item);
        sampler.setHostTempo (hostTempo);
        sampler.setStretchToHost (stretch);
        sampler.setMidiPlaybackMode (kavo::TimeStretchSampler::midiModeLoop);
        sampler.updateStretchDelay();

        if (note >= 0)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            render (midi);
        }
    }

    void render (juce::MidiBuffer& midi)
    {
        buffer.clear();

        if (sampler.isStretchToHost())
            sampler.renderStretched (buffer, midi);
        else
            sampler.processNextBlock (buffer, midi, 0, buffer.getNumSamples());
    }

    kavo::SampleFile item;
    kavo::TimeStretchSampler sampler;
    juce::AudioBuffer<float> buffer;
};

juce::File loopFile() { return writeAudio ("kavo-bench-loop.wav", makeLoop(), rate); }

double ratioArg (const benchmark::State& state) { return (double) state.range (0) / 100.0; }

void stretchArgs (benchmark::internal::Benchmark* b)
{
    for (int blockSize : { 512, 64 })
    {
        for (int ratio : { 50, 75, 100, 150, 200 })
            for (int note : { 53, 60, 67 })
                b->Args ({ ratio, note, blockSize });

        b->Args ({ 75, 84, blockSize }); // the worst case: pitch x4
    }

    b->ArgNames ({ "ratio_pct", "note", "block" })->Iterations (1)->Unit (benchmark::kMillisecond);
}

constexpr int stretchRepetitions = 3;
constexpr double stretchSeconds = 20.0;

} // namespace

//==============================================================================
static void BM_SamplerDirectRender (benchmark::State& state)
{
    const auto file = loopFile();
    BlockTimes times (512, 60.0);

    for (auto _ : state)
    {
        times.run (1, [&]
        {
            auto held = std::make_shared<HeldNote> (file, false, 60, 1.0, 512);
            return [held]
            {
                juce::MidiBuffer midi;
                held->render (midi);
                benchmark::DoNotOptimize (held->buffer.getReadPointer (0)[511]);
            };
        });
    }

    times.report (state);
}
BENCHMARK (BM_SamplerDirectRender)->Iterations (1)->Unit (benchmark::kMillisecond);

static void BM_Baseline_SamplerInterpolatedRead (benchmark::State& state)
{
    const auto loop = makeLoop();
    BlockTimes times (512, 60.0);

    for (auto _ : state)
    {
        times.run (1, [&]
        {
            auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, 512);
            auto position = std::make_shared<double> (0.0);

            return [&loop, buffer, position]
            {
                for (int i = 0; i < 512; ++i)
                {
                    const auto index = (int) *position;
                    const auto alpha = (float) (*position - index);

                    for (int c = 0; c < 2; ++c)
                        buffer->getWritePointer (c)[i] = loop.getSample (c, index) * (1.0f - alpha) + loop.getSample (c, index + 1) * alpha;

                    *position += 1.0;

                    if (*position >= loop.getNumSamples() - 1)
                        *position = 0.0;
                }

                benchmark::DoNotOptimize (buffer->getReadPointer (0)[511]);
            };
        });
    }

    times.report (state);
}
BENCHMARK (BM_Baseline_SamplerInterpolatedRead)->Iterations (1)->Unit (benchmark::kMillisecond);

static void BM_SamplerStretchedRender (benchmark::State& state)
{
    const auto ratio = ratioArg (state);
    const auto note = (int) state.range (1);
    const auto blockSize = (int) state.range (2);
    const auto file = loopFile();
    BlockTimes times (blockSize, stretchSeconds);

    for (auto _ : state)
    {
        times.run (stretchRepetitions, [&]
        {
            // The note starts in an untimed first block, as a host would have played it.
            auto held = std::make_shared<HeldNote> (file, true, note, ratio, blockSize);

            return std::function<void()> ([held, blockSize]
            {
                juce::MidiBuffer midi;
                held->render (midi);
                benchmark::DoNotOptimize (held->buffer.getReadPointer (0)[blockSize - 1]);
            });
        });
    }

    HeldNote check (file, true, note, ratio, blockSize);

    if (std::abs (check.sampler.getTimeRatio() - ratio) > 1.0e-9 || check.sampler.getStretcherWarnings() != 0)
        state.SkipWithError ("the sampler did not take up the time ratio, or its stretcher allocated");

    times.report (state);
}
BENCHMARK (BM_SamplerStretchedRender)->Apply (stretchArgs);

static void BM_Baseline_SamplerStretcherAlone (benchmark::State& state)
{
    using Stretcher = RubberBand::RubberBandStretcher;
    const auto ratio = ratioArg (state);
    const auto blockSize = (int) state.range (2);
    const auto loop = makeLoop();
    BlockTimes times (blockSize, stretchSeconds);

    for (auto _ : state)
    {
        times.run (stretchRepetitions, [&]
        {
            // The options the sampler builds its stretchers with (window and phase at their
            // defaults), fed in the sampler's portions for as long as the block needs output.
            auto stretcher = std::make_shared<Stretcher> ((size_t) rate, 2,
                                                          Stretcher::OptionProcessRealTime | Stretcher::OptionPitchHighQuality
                                                            | Stretcher::OptionTransientsSmooth);
            stretcher->setTimeRatio (ratio);
            stretcher->setPitchScale (kavo::TimeStretchSampler::computePitchScale ((int) state.range (1)));
            auto output = std::make_shared<juce::AudioBuffer<float>> (2, blockSize);
            auto position = std::make_shared<int> (0);

            const auto renderBlock = [&loop, stretcher, output, position, blockSize]
            {
                constexpr int portion = kavo::TimeStretchSampler::feedPortion;

                while ((int) stretcher->available() < blockSize)
                {
                    if (*position + portion >= loop.getNumSamples())
                        *position = 0;

                    const float* input[2] = { loop.getReadPointer (0, *position), loop.getReadPointer (1, *position) };
                    stretcher->process (input, (size_t) portion, false);
                    *position += portion;
                }

                stretcher->retrieve (output->getArrayOfWritePointers(), (size_t) blockSize);
                benchmark::DoNotOptimize (output->getReadPointer (0)[blockSize - 1]);
            };

            // Untimed first block, as the sampler's note starts in one before its timing.
            renderBlock();
            return std::function<void()> (renderBlock);
        });
    }

    times.report (state);
}
BENCHMARK (BM_Baseline_SamplerStretcherAlone)->Apply (stretchArgs);

//==============================================================================
namespace
{

using kavo::bench::writeAudio;
using kavo::bench::writeMp3;

/** Cents off the note's frequency of a 440 Hz sine played at the note, a quarter second after it
    starts sounding, with the stretcher's transients option given. */
double centsOff (const juce::File& sine, double ratio, int semitones, int transientsOption)
{
    constexpr int window = 8192;
    HeldNote held (sine, true, -1, ratio, 512);
    held.sampler.setTransientsOption (transientsOption);
    const auto from = held.sampler.updateStretchDelay() + (int) (0.25 * rate);
    juce::AudioBuffer<float> heard (1, window);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60 + semitones, (juce::uint8) 100), 0);

    for (int start = 0; start < from + window; start += 512)
    {
        held.render (midi);

        for (int i = std::max (start, from); i < std::min (start + 512, from + window); ++i)
            heard.setSample (0, i - from, held.buffer.getSample (0, i - start));
    }

    const auto expected = 440.0 * std::pow (2.0, semitones / 12.0);
    return kavo::test::centsBetween (kavo::test::strongestFrequencyNear (heard.getReadPointer (0), window, rate, expected), expected);
}

} // namespace

static void BM_SamplerStretchedTuning (benchmark::State& state)
{
    using Stretcher = RubberBand::RubberBandStretcher;
    const auto sine = writeAudio ("kavo-bench-a440.wav", kavo::test::makeSine (1, 88200, 440.0, 44100.0), 44100.0);
    const auto ratio = ratioArg (state);
    const auto semitones = (int) state.range (1);
    double cents = 0.0, crisp = 0.0;

    for (auto _ : state)
    {
        cents = centsOff (sine, ratio, semitones, Stretcher::OptionTransientsSmooth);
        crisp = centsOff (sine, ratio, semitones, Stretcher::OptionTransientsCrisp);
    }

    state.counters["cents"] = cents;
    state.counters["crisp_cents"] = crisp;
}
BENCHMARK (BM_SamplerStretchedTuning)
    ->ArgsProduct ({ { 100, 50, 200 }, benchmark::CreateDenseRange (-24, 24, 3) })
    ->ArgNames ({ "ratio_pct", "semitones" })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

static void BM_SamplerNoteTiming (benchmark::State& state)
{
    // A 1 kHz tone, so the level is followed to within half a millisecond.
    const auto tone = writeAudio ("kavo-bench-tone.wav", kavo::test::makeSine (2, 3 * 44100, 1000.0, 44100.0), 44100.0);
    const auto blockSize = (int) state.range (0);
    constexpr int noteOn = 48000, noteOff = 60000, halfRelease = 1200;
    double onsetError = 0.0, releaseError = 0.0, directError = 0.0;

    const auto errors = [&] (bool stretch)
    {
        HeldNote held (tone, stretch, -1, 1.0, blockSize);
        const auto latency = stretch ? held.sampler.updateStretchDelay() : 0;
        const auto length = 96000 + latency;
        std::vector<float> out ((size_t) length);

        for (int start = 0; start < length; start += blockSize)
        {
            juce::MidiBuffer midi;

            for (const auto& [time, message] : { std::pair { noteOn, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127) },
                                                 std::pair { noteOff, juce::MidiMessage::noteOff (1, 60) } })
                if (time >= start && time < start + blockSize)
                    midi.addEvent (message, time - start);

            held.render (midi);

            for (int i = 0; i < blockSize && start + i < length; ++i)
                out[(size_t) (start + i)] = held.buffer.getSample (0, i);
        }

        const auto onset = kavo::test::firstSampleAbove (out.data(), length, 0, 0.25f);
        const auto release = kavo::test::firstLevelBelow (out.data(), length, onset + 100, 0.25f, 48);
        return std::pair { (onset - noteOn - latency) / rate * 1000.0, (release - noteOff - latency - halfRelease) / rate * 1000.0 };
    };

    for (auto _ : state)
    {
        std::tie (onsetError, releaseError) = errors (true);
        directError = errors (false).first;
    }

    state.counters["onset_error_ms"] = onsetError;
    state.counters["release_error_ms"] = releaseError;
    state.counters["direct_onset_error_ms"] = directError;
}
BENCHMARK (BM_SamplerNoteTiming)->ArgName ("block")->Arg (64)->Arg (512)->Arg (4096)->Arg (8192)
    ->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
namespace
{

enum LoadCase { wav10 = 0, wav300, flac300, ogg300, mp3300 };

using LoadFile = kavo::bench::BenchFile;

LoadFile makeLoadFile (int which)
{
    LoadFile result;
    const auto folder = benchHome().getChildFile ("sampler-load");
    folder.createDirectory();
    result.seconds = which == wav10 ? 10.0 : 300.0;

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    switch (which)
    {
        case wav10:
        case wav300:
            result.file = folder.getChildFile (which == wav10 ? "10s.wav" : "300s.wav");
            if (! writeAudio (wav, result.file, result.seconds, rate, 24, 0))
                result.error = "could not write the WAV file";
            break;

        case flac300:
            result.file = folder.getChildFile ("300s.flac");
            if (! writeAudio (flac, result.file, result.seconds, rate, 24, 5))
                result.error = "could not write the FLAC file";
            break;

        case ogg300:
            result.file = folder.getChildFile ("300s.ogg");
            if (! writeAudio (ogg, result.file, result.seconds, rate, 16, 4))
                result.error = "could not write the Ogg Vorbis file";
            break;

        case mp3300:
            result.file = folder.getChildFile ("300s.mp3");
            result.error = writeMp3 (result.file, result.seconds, rate);
            break;

        default:
            result.error = "no such case";
    }

    return result;
}

/** The file of a load case, written at its first use in the run. */
const LoadFile& loadFile (int which)
{
    static std::map<int, LoadFile> files;
    return kavo::bench::fileOfCase (files, which, makeLoadFile);
}

void loadArgs (benchmark::internal::Benchmark* b)
{
    for (int which : { wav10, wav300, flac300, ogg300, mp3300 })
        b->Arg (which);

    b->ArgName ("file")->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
}

const char* loadLabel (int which)
{
    static const char* labels[] = { "wav_10s", "wav_300s", "flac_300s", "ogg_300s", "mp3_300s" };
    return labels[which];
}

void reportLoad (benchmark::State& state, double audioSeconds, double loadSeconds)
{
    state.SetLabel (loadLabel ((int) state.range (0)));

    if (loadSeconds > 0.0)
        state.counters["x_realtime"] = audioSeconds * (double) state.iterations() / loadSeconds;
}

} // namespace

static void BM_SamplerLoad (benchmark::State& state)
{
    const auto& source = loadFile ((int) state.range (0));

    if (source.error.isNotEmpty())
    {
        state.SkipWithError (source.error.toRawUTF8());
        return;
    }

    double total = 0.0;

    for (auto _ : state)
    {
        kavo::SampleFile item;
        item.file = source.file;
        item.tempo = 120.0;
        item.length = (int) (source.seconds * 1000.0);
        kavo::TimeStretchSampler sampler;

        const auto start = Clock::now();
        const auto loaded = sampler.setSampleFile (&item);
        const auto elapsed = secondsSince (start);

        if (! loaded)
        {
            state.SkipWithError ("the sampler could not load the file");
            return;
        }

        state.SetIterationTime (elapsed);
        total += elapsed;
    }

    reportLoad (state, source.seconds, total);
}
BENCHMARK (BM_SamplerLoad)->Apply (loadArgs);

static void BM_Baseline_SamplerLoadBareReader (benchmark::State& state)
{
    const auto which = (int) state.range (0);
    const auto& source = loadFile (which);

    if (source.error.isNotEmpty())
    {
        state.SkipWithError (source.error.toRawUTF8());
        return;
    }

    kavo::bench::BareReader reader;
    double total = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();

        if (! reader.readWhole (source.file, which == mp3300))
        {
            state.SkipWithError ("no reader for the file");
            return;
        }

        const auto elapsed = secondsSince (start);
        state.SetIterationTime (elapsed);
        total += elapsed;
    }

    reportLoad (state, source.seconds, total);
}
BENCHMARK (BM_Baseline_SamplerLoadBareReader)->Apply (loadArgs);
