// One host block of the preview sampler at 48 kHz / 512 samples with a held loop: the direct
// path against a bare interpolating read of the same sample, and the stretch path against the
// stretcher alone at the same ratio and pitch (the sampler's own overhead is the difference).
#include <benchmark/benchmark.h>

#include "library/SampleFile.h"
#include "plugin/TimeStretchSampler.h"

#include <cmath>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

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
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kavo-bench-loop.wav");
    file.deleteFile();
    juce::WavAudioFormat wav;
    const auto loop = makeLoop();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
    return file;
}

/** A prepared sampler holding a note of the loop (item at 90 beats per minute, host at 120). */
struct HeldLoop
{
    HeldLoop (bool stretch, int note)
    {
        item.file = writeLoop();
        item.tempo = 90.0;
        item.length = -1;
        sampler.prepareToPlay (rate);
        sampler.setSampleFile (&item);
        sampler.setHostTempo (120.0);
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

} // namespace

static void BM_SamplerDirectBlock (benchmark::State& state)
{
    HeldLoop held (false, 60);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        held.render (midi);
        benchmark::DoNotOptimize (held.buffer.getReadPointer (0)[blockSize - 1]);
    }
}
BENCHMARK (BM_SamplerDirectBlock);

static void BM_Baseline_InterpolatedReadBlock (benchmark::State& state)
{
    const auto loop = makeLoop();
    juce::AudioBuffer<float> buffer (2, blockSize);
    double position = 0.0;

    for (auto _ : state)
    {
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
    }
}
BENCHMARK (BM_Baseline_InterpolatedReadBlock);

static void BM_SamplerStretchedBlock (benchmark::State& state)
{
    HeldLoop held (true, (int) state.range (0));
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        held.render (midi);
        benchmark::DoNotOptimize (held.buffer.getReadPointer (0)[blockSize - 1]);
    }
}
BENCHMARK (BM_SamplerStretchedBlock)->Arg (60)->Arg (84);

static void BM_Baseline_StretcherAloneBlock (benchmark::State& state)
{
    const auto loop = makeLoop();
    RubberBand::RubberBandStretcher stretcher ((size_t) rate, 2,
                                               RubberBand::RubberBandStretcher::OptionProcessRealTime
                                                 | RubberBand::RubberBandStretcher::OptionPitchHighQuality);
    stretcher.setMaxProcessSize (kavo::TimeStretchSampler::scratchSize);
    stretcher.setTimeRatio (0.75);
    stretcher.setPitchScale (kavo::TimeStretchSampler::computePitchScale ((int) state.range (0)));

    juce::AudioBuffer<float> output (2, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        while (stretcher.available() < blockSize)
        {
            const auto required = (int) juce::jmin (stretcher.getSamplesRequired(), (size_t) 8192);

            if (position + required >= loop.getNumSamples())
                position = 0;

            const float* input[2] = { loop.getReadPointer (0, position), loop.getReadPointer (1, position) };
            stretcher.process (input, (size_t) required, false);
            position += required;
        }

        stretcher.retrieve (output.getArrayOfWritePointers(), blockSize);
        benchmark::DoNotOptimize (output.getReadPointer (0)[blockSize - 1]);
    }
}
BENCHMARK (BM_Baseline_StretcherAloneBlock)->Arg (60)->Arg (84);
