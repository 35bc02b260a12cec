// The preview sampler, each figure beside a baseline timed in the same run (read the ratio).
//
// Rendering: 60 s of a held loop at 48 kHz in 512-sample blocks, with the real-time factor
// (`rt_factor`, audio time / render time), the 99th-percentile block time (`p99_us`), the worst
// block time (`worst_us`) and the worst block as a share of the block's time budget of
// 512 / 48000 s (`worst_pct_of_budget`):
//   - the direct path against a bare interpolating read of the same sample;
//   - the stretch path at time ratios 0.5, 0.75, 1.0, 1.5 and 2.0 with notes 53, 60 and 67
//     (pitch within +-7 semitones), and a worst case of ratio 0.75 at note 84 (pitch x4),
//     each against the stretcher alone, with the sampler's options, fed and drained for the same
//     audio at the same ratio and pitch (the sampler's own overhead is the difference).
// Targets (printed, not asserted):
//   direct path        >= 500x real time
//   typical stretch    >= 20x real time
//   worst case stretch >= 4x real time
//   worst block        <= 40% of the block's time budget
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
#include "audio/SampleFormats.h"
#include "audio/TimeStretchSampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double renderSeconds = 60.0;
constexpr int blocksPerRender = (int) (renderSeconds * rate / blockSize);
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

juce::File writeLoop()
{
    const auto file = benchHome().getChildFile ("kavo-bench-loop.wav");
    file.deleteFile();
    juce::WavAudioFormat wav;
    const auto loop = makeLoop();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
    return file;
}

/** Per-block times of a render, reported as the counters every render case shares. */
class BlockTimes
{
public:
    BlockTimes() { micros.reserve ((size_t) blocksPerRender * 10); }

    template <typename RenderBlock>
    void render (RenderBlock&& renderBlock)
    {
        for (int block = 0; block < blocksPerRender; ++block)
        {
            const auto start = Clock::now();
            renderBlock();
            micros.push_back (secondsSince (start) * 1.0e6);
        }
    }

    void report (benchmark::State& state)
    {
        if (micros.empty())
            return;

        double total = 0.0;

        for (auto t : micros)
            total += t;

        const auto p99 = kavo::bench::percentile (micros, 0.99);
        const auto worst = *std::max_element (micros.begin(), micros.end());
        const auto budget = blockSize / rate * 1.0e6;
        const auto audio = (double) micros.size() * budget;

        state.counters["rt_factor"] = audio / total;
        state.counters["p99_us"] = p99;
        state.counters["worst_us"] = worst;
        state.counters["worst_pct_of_budget"] = 100.0 * worst / budget;
    }

private:
    std::vector<double> micros;
};

/** A prepared sampler holding a note of the loop (the item's tempo is the ratio times the host's). */
struct HeldLoop
{
    HeldLoop (bool stretch, int note, double ratio)
    {
        item.file = writeLoop();
        item.tempo = hostTempo * ratio;
        item.length = 4000;
        sampler.prepareToPlay (rate);
        sampler.setSampleFile (&item);
        sampler.setHostTempo (hostTempo);
        sampler.setStretchToHost (stretch);
        sampler.setMidiPlaybackMode (kavo::TimeStretchSampler::midiModeLoop);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        render (midi);
    }

    ~HeldLoop() { item.file.deleteFile(); }

    void render (juce::MidiBuffer& midi)
    {
        buffer.clear();

        if (sampler.isStretchToHost())
            sampler.renderStretched (buffer, midi);
        else
            sampler.processNextBlock (buffer, midi, 0, blockSize);
    }

    kavo::SampleFile item;
    kavo::TimeStretchSampler sampler;
    juce::AudioBuffer<float> buffer { 2, blockSize };
};

double ratioArg (const benchmark::State& state) { return (double) state.range (0) / 100.0; }

void stretchArgs (benchmark::internal::Benchmark* b)
{
    for (int ratio : { 50, 75, 100, 150, 200 })
        for (int note : { 53, 60, 67 })
            b->Args ({ ratio, note });

    b->Args ({ 75, 84 }); // the worst case: pitch x4
    b->ArgNames ({ "ratio_pct", "note" })->Iterations (1)->Unit (benchmark::kMillisecond);
}

} // namespace

//==============================================================================
static void BM_SamplerDirectRender (benchmark::State& state)
{
    HeldLoop held (false, 60, 1.0);
    juce::MidiBuffer midi;
    BlockTimes times;

    for (auto _ : state)
        times.render ([&] {
            held.render (midi);
            benchmark::DoNotOptimize (held.buffer.getReadPointer (0)[blockSize - 1]);
        });

    times.report (state);
}
BENCHMARK (BM_SamplerDirectRender)->Iterations (5)->Unit (benchmark::kMillisecond);

static void BM_Baseline_SamplerInterpolatedRead (benchmark::State& state)
{
    const auto loop = makeLoop();
    juce::AudioBuffer<float> buffer (2, blockSize);
    double position = 0.0;
    BlockTimes times;

    for (auto _ : state)
        times.render ([&] {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto index = (int) position;
                const auto alpha = (float) (position - index);

                for (int c = 0; c < 2; ++c)
                    buffer.getWritePointer (c)[i] = loop.getSample (c, index) * (1.0f - alpha) + loop.getSample (c, index + 1) * alpha;

                position += 1.0;

                if (position >= loop.getNumSamples() - 1)
                    position = 0.0;
            }

            benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        });

    times.report (state);
}
BENCHMARK (BM_Baseline_SamplerInterpolatedRead)->Iterations (5)->Unit (benchmark::kMillisecond);

static void BM_SamplerStretchedRender (benchmark::State& state)
{
    const auto ratio = ratioArg (state);
    HeldLoop held (true, (int) state.range (1), ratio);
    juce::MidiBuffer midi;
    BlockTimes times;

    if (std::abs (held.sampler.getTimeRatio() - ratio) > 1.0e-9)
    {
        state.SkipWithError ("the sampler did not take up the time ratio");
        return;
    }

    for (auto _ : state)
        times.render ([&] {
            held.render (midi);
            benchmark::DoNotOptimize (held.buffer.getReadPointer (0)[blockSize - 1]);
        });

    times.report (state);
}
BENCHMARK (BM_SamplerStretchedRender)->Apply (stretchArgs);

static void BM_Baseline_SamplerStretcherAlone (benchmark::State& state)
{
    const auto loop = makeLoop();
    // The options the sampler builds its stretcher with (window and phase at their defaults).
    RubberBand::RubberBandStretcher stretcher ((size_t) rate, 2,
                                               RubberBand::RubberBandStretcher::OptionProcessRealTime
                                                 | RubberBand::RubberBandStretcher::OptionPitchHighQuality);
    stretcher.setMaxProcessSize (kavo::TimeStretchSampler::scratchSize);
    stretcher.setTimeRatio (ratioArg (state));
    stretcher.setPitchScale (kavo::TimeStretchSampler::computePitchScale ((int) state.range (1)));

    juce::AudioBuffer<float> output (2, blockSize);
    int position = 0;
    BlockTimes times;

    const auto renderBlock = [&] {
        while ((int) stretcher.available() < blockSize)
        {
            const auto required = (int) juce::jmin (stretcher.getSamplesRequired(),
                                                    (size_t) kavo::TimeStretchSampler::scratchSize);

            if (position + required >= loop.getNumSamples())
                position = 0;

            const float* input[2] = { loop.getReadPointer (0, position), loop.getReadPointer (1, position) };
            stretcher.process (input, (size_t) required, false);
            position += required;
        }

        stretcher.retrieve (output.getArrayOfWritePointers(), blockSize);
        benchmark::DoNotOptimize (output.getReadPointer (0)[blockSize - 1]);
    };

    // Untimed first block, as the sampler's note start renders one before its timing.
    renderBlock();

    for (auto _ : state)
        times.render (renderBlock);

    times.report (state);
}
BENCHMARK (BM_Baseline_SamplerStretcherAlone)->Apply (stretchArgs);

//==============================================================================
namespace
{

using kavo::bench::writeAudio;
using kavo::bench::writeMp3;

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
