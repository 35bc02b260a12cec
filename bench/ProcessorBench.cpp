// The plug-in processor as a host meets it:
//  - making an instance and loading the data its window shows (the controller's loadData) on a
//    library database of 200,000 files, beside opening that database with bare sqlite3 and
//    counting its files;
//  - one host block through processBlock with a held note, stretch on and off, beside the same
//    block rendered by the sampler alone. "x_realtime" is audio time rendered per CPU second.
#include <benchmark/benchmark.h>

#include "PluginLibrary.h"
#include "SharedModels.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

using kavo::bench::libraryFiles;
using kavo::bench::libraryDatabase;
// Shared by both block benchmarks and the written loop file. At 48 kHz a 512-sample block lasts
// 512 / 48000 ≈ 10.67 ms, the budget that reportWorstBlock divides by.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

} // namespace

//==================================================================================================
static void BM_ProcessorConstructAndLoadData_200kFiles (benchmark::State& state)
{
    // Called before the loop so that building the 200,000-file database and its warm-up instance
    // happens outside every timed iteration.
    libraryDatabase();
    // Holding one pointer keeps the shared logger alive for the whole run, so it is not made and
    // destroyed with each processor.
    juce::SharedResourcePointer<kavo::KavoLogger> keepOneLogFile;

    for (auto _ : state)
    {
        // The shared models as a new host process has them, whatever ran before.
        kavo::bench::clearSharedModels();

        // Only construction and loadData are timed. The library check and the teardown come after
        // SetIterationTime and are not counted.
        const auto start = Clock::now();
        auto processor = std::make_unique<QuenzelAudioProcessor>();
        processor->getAppActions().loadData();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());

        if (processor->getAppActions().getSampleListModel().librarySize != libraryFiles)
            state.SkipWithError ("the library was not loaded");

        // The processor is destroyed and the message loop runs for 1 ms, so messages it left
        // pending are dispatched before the next iteration starts.
        processor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}
BENCHMARK (BM_ProcessorConstructAndLoadData_200kFiles)->UseManualTime()->Unit (benchmark::kMillisecond);

// Each file in the database has 1 + id % 3 tag rows, so at least one. Counting distinct file_id in
// file_tags therefore gives exactly libraryFiles.
static void BM_Baseline_SqliteOpenAndCountFiles_200kFiles (benchmark::State& state)
{
    const auto file = libraryDatabase();

    for (auto _ : state)
    {
        // The timed span runs from opening the database to finalizing the statement. sqlite3_close
        // comes after SetIterationTime.
        const auto start = Clock::now();
        sqlite3* db = nullptr;

        if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error ("open failed");

        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2 (db, "SELECT COUNT(DISTINCT file_id) FROM file_tags", -1, &count, nullptr);
        int files = 0;

        if (sqlite3_step (count) == SQLITE_ROW)
            files = sqlite3_column_int (count, 0);

        sqlite3_finalize (count);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
        sqlite3_close (db);

        if (files != libraryFiles)
            state.SkipWithError ("wrong count");
    }
}
BENCHMARK (BM_Baseline_SqliteOpenAndCountFiles_200kFiles)->UseManualTime()->Unit (benchmark::kMillisecond);

//==================================================================================================
namespace
{

// Writes 4 seconds of stereo audio: 2 channels × 192,000 samples as 24-bit WAV. Any earlier file
// is deleted first, so it is always written anew.
juce::File writeLoop()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kavo-processor-bench-loop.wav");
    file.deleteFile();
    juce::AudioBuffer<float> loop (2, (int) (rate * 4.0));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loop.getNumSamples(); ++i)
            loop.setSample (c, i, 0.4f * (float) std::sin (0.03 * i * (c + 1)) * (i % 12000 < 2000 ? 1.0f : 0.3f));

    juce::WavAudioFormat wav;
    // The writer owns the released stream. It is destroyed when the function returns, which
    // finishes the file before it is read.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
    return file;
}

void countRealtime (benchmark::State& state)
{
    // kIsRate divides the audio seconds by the measured time. For example, 10,000 iterations are
    // 10,000 × 512 / 48000 ≈ 106.7 s of audio; rendered in 1 s, that gives an x_realtime of about
    // 107.
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
}

/** The slowest block as the audio thread would meet it, beside the mean the rate gives. */
void reportWorstBlock (benchmark::State& state, double worstSeconds)
{
    state.counters["worst_block_us"] = worstSeconds * 1.0e6;
    // A worst block of 2.13 ms against the 10.67 ms budget reports about 20%.
    state.counters["worst_pct_of_budget"] = 100.0 * worstSeconds / (blockSize / rate);
}

juce::MidiBuffer heldNote()
{
    juce::MidiBuffer midi;
    // A single note-on at sample 0 and no note-off, so the note stays held across all the blocks
    // that follow.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    return midi;
}

} // namespace

static void BM_ProcessorBlockWithHeldNote (benchmark::State& state)
{
    const bool stretch = state.range (0) != 0;
    const auto loop = writeLoop();

    QuenzelAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    processor.getAppActions().getModel().createOrUpdateState();
    auto item = std::make_shared<kavo::AudioLibraryItem> (1, "loop", loop, 1);
    item->tempo = 90.0;
    processor.selectItem (item);
    processor.getSampler().setStretchToHost (stretch);
    processor.getSampler().setMidiPlaybackMode (kavo::TimeStretchSampler::midiModeLoop);

    juce::AudioBuffer<float> buffer (2, blockSize);
    auto midi = heldNote();
    // This untimed block takes in the note-on. The timed blocks then get an emptied MIDI buffer
    // while the note keeps sounding.
    processor.processBlock (buffer, midi);

    double worst = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
        // Reading the last sample keeps the compiler from discarding the render.
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        // The worst time includes the two clear calls, as the mean does.
        worst = std::max (worst, std::chrono::duration<double> (Clock::now() - start).count());
    }

    countRealtime (state);
    reportWorstBlock (state, worst);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    loop.deleteFile();
}
// Registers two runs, stretch=0 and stretch=1, which reach the sampler through setStretchToHost.
BENCHMARK (BM_ProcessorBlockWithHeldNote)->ArgName ("stretch")->Arg (0)->Arg (1);

static void BM_Baseline_SamplerAloneBlockWithHeldNote (benchmark::State& state)
{
    const bool stretch = state.range (0) != 0;
    const auto loop = writeLoop();

    kavo::TimeStretchSampler sampler;
    sampler.prepareToPlay (rate);
    kavo::SampleFile item;
    item.file = loop;
    item.tempo = 90.0;
    item.length = -1;
    sampler.setSampleFile (&item);
    sampler.setStretchToHost (stretch);
    sampler.setMidiPlaybackMode (kavo::TimeStretchSampler::midiModeLoop);

    juce::AudioBuffer<float> buffer (2, blockSize);
    auto midi = heldNote();

    const auto render = [&]
    {
        // With stretch on, the block goes through renderStretched; with it off, processNextBlock
        // renders samples 0 to blockSize directly.
        if (stretch)
            sampler.renderStretched (buffer, midi);
        else
            sampler.processNextBlock (buffer, midi, 0, blockSize);
    };

    // This first render starts the note outside the timed loop, as processBlock does in the
    // processor benchmark.
    render();

    double worst = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        buffer.clear();
        midi.clear();
        render();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        worst = std::max (worst, std::chrono::duration<double> (Clock::now() - start).count());
    }

    countRealtime (state);
    reportWorstBlock (state, worst);
    // The temporary loop file is removed only after all iterations and counters are done.
    loop.deleteFile();
}
BENCHMARK (BM_Baseline_SamplerAloneBlockWithHeldNote)->ArgName ("stretch")->Arg (0)->Arg (1);
