// The plug-in processor as a host meets it:
//  - making an instance and loading the data its window shows (the controller's loadData) on a
//    library database of 200,000 files, beside opening that database with bare sqlite3 and
//    counting its files;
//  - one host block through processBlock with a held note, stretch on and off, beside the same
//    block rendered by the sampler alone. "x_realtime" is audio time rendered per CPU second.
#include <benchmark/benchmark.h>

#include "SharedModels.h"

#include "app/AppActions.h"
#include "plugin/PluginProcessor.h"
#include "state/AppDataFolder.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int libraryFiles = 200000;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** The data folder's database with one library of 200,000 files, made once: the read-write
    service creates the file and its tag tree, the rows go in with plain SQL in one transaction,
    and one instance is made so that the search index exists before anything is timed. */
juce::File libraryDatabase()
{
    static const juce::File file = []
    {
        const auto f = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
        f.deleteFile();
        {
            // The built-in tree alone, whatever another benchmark left in the shared tag model.
            kavo::bench::clearSharedModels();
            kavo::LocalDataService service;
            service.startup (f.getFullPathName());
            service.getAllTags();
        }

        {
            SQLite::Database db (f.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            SQLite::Transaction transaction (db);
            db.exec ("INSERT INTO filesources VALUES (1, 'Library', '/samples/Library', 1, "
                     + std::to_string (libraryFiles) + ", " + std::to_string (libraryFiles) + ", "
                     + std::to_string (libraryFiles) + ")");

            SQLite::Statement fileRow (db, "INSERT INTO files VALUES (?, '', ?, 1, 1552000000000, 1, ?, ?, ?)");
            SQLite::Statement tagRow (db, "INSERT INTO file_tags VALUES (NULL, ?, ?, ?, ?, 1, ?, ?)");
            SQLite::Statement metaRow (db, "INSERT INTO sample_meta VALUES (?, ?, '', ?, ?)");

            for (int id = 1; id <= libraryFiles; ++id)
            {
                const auto folder = "Pack " + std::to_string (id / 500) + "/Folder " + std::to_string (id / 100);
                const auto name = "Sample " + std::to_string (id) + (id % 3 == 0 ? " Loop 120.wav" : " Hit.wav");
                const int length = 200 + (id * 37) % 8000;
                const int loop = length >= 1200 ? 1 : 0;

                fileRow.reset();
                fileRow.bind (1, id);
                fileRow.bind (2, folder);
                fileRow.bind (3, name);
                fileRow.bind (4, length);
                fileRow.bind (5, loop);
                fileRow.exec();

                for (int tag = 0; tag < 1 + id % 3; ++tag)
                {
                    tagRow.reset();
                    tagRow.bind (1, id);
                    tagRow.bind (2, 1 + (id * 7 + tag * 31) % 270);
                    tagRow.bind (3, folder);
                    tagRow.bind (4, name);
                    tagRow.bind (5, length);
                    tagRow.bind (6, loop);
                    tagRow.exec();
                }

                metaRow.reset();
                metaRow.bind (1, id);
                metaRow.bind (2, loop ? 120.0 : 0.0);
                metaRow.bind (3, length);
                metaRow.bind (4, loop);
                metaRow.exec();
            }

            db.exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE file_tags.tag_id = tags.id)");
            transaction.commit();
        }

        QuenzelAudioProcessor warmUp;
        warmUp.getAppActions().loadData();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        return f;
    }();

    return file;
}

} // namespace

//==================================================================================================
static void BM_ProcessorConstructAndLoadData_200kFiles (benchmark::State& state)
{
    libraryDatabase();
    juce::SharedResourcePointer<kavo::KavoLogger> keepOneLogFile;

    for (auto _ : state)
    {
        // The shared models as a new host process has them, whatever ran before.
        kavo::bench::clearSharedModels();

        const auto start = Clock::now();
        auto processor = std::make_unique<QuenzelAudioProcessor>();
        processor->getAppActions().loadData();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());

        if (processor->getAppActions().sampleListModel->librarySize != libraryFiles)
            state.SkipWithError ("the library was not loaded");

        processor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}
BENCHMARK (BM_ProcessorConstructAndLoadData_200kFiles)->UseManualTime()->Unit (benchmark::kMillisecond);

static void BM_Baseline_SqliteOpenAndCountFiles_200kFiles (benchmark::State& state)
{
    const auto file = libraryDatabase();

    for (auto _ : state)
    {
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

juce::File writeLoop()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kavo-processor-bench-loop.wav");
    file.deleteFile();
    juce::AudioBuffer<float> loop (2, (int) (rate * 4.0));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loop.getNumSamples(); ++i)
            loop.setSample (c, i, 0.4f * (float) std::sin (0.03 * i * (c + 1)) * (i % 12000 < 2000 ? 1.0f : 0.3f));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
    return file;
}

void countRealtime (benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
}

juce::MidiBuffer heldNote()
{
    juce::MidiBuffer midi;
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
    processor.getAppActions().model->createOrUpdateState();
    auto item = std::make_shared<kavo::AudioLibraryItem> (1, "loop", loop, 1);
    item->tempo = 90.0;
    processor.selectItem (item);
    processor.getSampler().setStretchToHost (stretch);
    processor.getSampler().setMidiPlaybackMode (kavo::TimeStretchSampler::midiModeLoop);

    juce::AudioBuffer<float> buffer (2, blockSize);
    auto midi = heldNote();
    processor.processBlock (buffer, midi);

    for (auto _ : state)
    {
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
    }

    countRealtime (state);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    loop.deleteFile();
}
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
        if (stretch)
            sampler.renderStretched (buffer, midi);
        else
            sampler.processNextBlock (buffer, midi, 0, blockSize);
    };

    render();

    for (auto _ : state)
    {
        buffer.clear();
        midi.clear();
        render();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
    }

    countRealtime (state);
    loop.deleteFile();
}
BENCHMARK (BM_Baseline_SamplerAloneBlockWithHeldNote)->ArgName ("stretch")->Arg (0)->Arg (1);
