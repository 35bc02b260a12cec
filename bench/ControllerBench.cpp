// The controller as the user meets it, each figure beside a baseline timed in the same run:
//
//  - Selecting a row until the preview is heard: selectItemAtRow on a processor prepared at
//    44.1 kHz with SETTINGS autoPlay on, then processBlock (512 samples) until a block is not
//    silent, for a 10 s WAV, a 300 s WAV and a 60 s MP3 (through `lame` when it is on the PATH),
//    stretching to the host tempo off and on. Reported: the time to the first audible block
//    (`ms`, the manual time), how long the selection held the message thread (`blocked_ms`) and
//    the blocks rendered until then (`blocks`). Files longer than the sampler's background limit
//    are read on its loading thread: the message loop runs between the blocks, as it would in a
//    host. Baseline: a bare reader opening and reading the same file fully.
//    Goal: under 50 ms for the 10 s WAV.
//  - One write of the analysis results while another connection holds the database's write lock
//    (the message thread's time for one retry tick), beside the same write on a free database.
#include <benchmark/benchmark.h>

#include "BareReader.h"

#include "app/AppActions.h"
#include "plugin/PluginProcessor.h"
#include "state/AppDataFolder.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;

enum SelectCase { wav10 = 0, wav300, mp360 };

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

juce::File benchFolder()
{
    return kavo::AppDataFolder::getAppDataFolder().getParentDirectory().getChildFile ("controller-bench");
}

/** A stereo tone with a beat, written second by second. */
bool writeWav (const juce::File& file, double seconds)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    juce::AudioBuffer<float> second (2, (int) rate);

    for (int s = 0; s < (int) seconds; ++s)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < second.getNumSamples(); ++i)
                second.setSample (c, i, (i % 22050 < 2205 ? 0.5f : 0.2f) * (float) std::sin (0.05 * (i + 1) * (c + 1)));

        if (! writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples()))
            return false;
    }

    return true;
}

bool lameIsAvailable()
{
    juce::ChildProcess probe;
    return probe.start (juce::StringArray { "lame", "--version" }, 0) && probe.waitForProcessToFinish (10000)
        && probe.getExitCode() == 0;
}

struct SelectFile
{
    juce::String name;
    double seconds = 0.0;
    juce::String error;
};

/** The case's file in the bench folder, written at its first use. */
const SelectFile& selectFile (int which)
{
    static std::map<int, SelectFile> files;

    if (const auto found = files.find (which); found != files.end())
        return found->second;

    SelectFile result;
    const auto folder = benchFolder();
    folder.createDirectory();

    switch (which)
    {
        case wav10:
        case wav300:
            result.seconds = which == wav10 ? 10.0 : 300.0;
            result.name = which == wav10 ? "B 10s.wav" : "C 300s.wav";
            if (! writeWav (folder.getChildFile (result.name), result.seconds))
                result.error = "could not write the WAV file";
            break;

        case mp360:
        {
            result.seconds = 60.0;
            result.name = "D 60s.mp3";
            const auto source = folder.getChildFile ("mp3-source.wav");
            juce::ChildProcess lame;

            if (! lameIsAvailable())
                result.error = "lame is not on the PATH";
            else if (! writeWav (source, result.seconds))
                result.error = "could not write the WAV file for lame";
            else if (! lame.start (juce::StringArray { "lame", "--silent", "-b", "192", source.getFullPathName(),
                                                       folder.getChildFile (result.name).getFullPathName() }, 0)
                     || ! lame.waitForProcessToFinish (120000) || lame.getExitCode() != 0)
                result.error = "lame did not make the MP3 file";

            source.deleteFile();
            break;
        }

        default:
            result.error = "no such case";
    }

    return files.emplace (which, result).first->second;
}

/** A database whose one library is the bench folder, holding a short WAV ("A") and the case
    files that could be written; stored with plain SQL, as a scan would have left them. */
void storeLibrary()
{
    static bool stored = false;

    if (stored)
        return;

    stored = true;
    writeWav (benchFolder().getChildFile ("A short.wav"), 1.0);
    juce::StringArray names { "A short.wav" };
    std::vector<int> lengths { 1000 };

    for (int which : { wav10, wav300, mp360 })
    {
        if (const auto& file = selectFile (which); file.error.isEmpty())
        {
            names.add (file.name);
            lengths.push_back ((int) (file.seconds * 1000.0));
        }
    }

    // A database of its own (other benchmarks make theirs under the same name), with every length
    // known, so that no analysis runs beside the timings.
    const auto database = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");

    for (const auto& suffix : { "", "-wal", "-shm" })
        database.getSiblingFile (database.getFileName() + suffix).deleteFile();

    {
        QuenzelAudioProcessor maker; // creates the database
    }

    SQLite::Database db (database.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Transaction transaction (db);
    SQLite::Statement library (db, "INSERT INTO filesources VALUES (1, 'Bench', ?, 1, ?, ?, 0)");
    library.bind (1, benchFolder().getFullPathName().toStdString());
    library.bind (2, names.size());
    library.bind (3, names.size());
    library.exec();

    for (int id = 1; id <= names.size(); ++id)
    {
        const auto name = names[id - 1].toStdString();
        const auto length = lengths[(size_t) id - 1];
        SQLite::Statement file (db, "INSERT INTO files VALUES (?, '', '.', 1, 0, 1, ?, ?, 1)");
        SQLite::Statement tag (db, "INSERT INTO file_tags VALUES (NULL, ?, 0, '.', ?, 1, ?, 1)");

        for (auto* statement : { &file, &tag })
        {
            statement->bind (1, id);
            statement->bind (2, name);
            statement->bind (3, length);
            statement->exec();
        }
    }

    transaction.commit();
}

int rowOf (kavo::SampleListModel& list, const juce::String& name)
{
    for (int row = 0; row < list.sampleListSize; ++row)
        if (list.getItemAtRow (row)->name == name)
            return row;

    return -1;
}

bool isAudible (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getMagnitude (0, 0, buffer.getNumSamples()) > 0.001f;
}

void runMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

} // namespace

//==================================================================================================
static void BM_SelectRowToFirstAudibleBlock (benchmark::State& state)
{
    const auto which = (int) state.range (0);
    const bool stretch = state.range (1) != 0;
    const auto& source = selectFile (which);

    if (source.error.isNotEmpty())
    {
        state.SkipWithError (source.error.toRawUTF8());
        return;
    }

    storeLibrary();
    QuenzelAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    auto& actions = processor.getAppActions();
    actions.loadData();
    actions.setStretchToHost (stretch);
    runMessages();

    auto& list = actions.getSampleListModel();
    const auto shortRow = rowOf (list, "A short.wav");
    const auto row = rowOf (list, source.name);

    if (shortRow < 0 || row < 0)
    {
        state.SkipWithError ("the library was not loaded");
        return;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double blocked = 0.0, blocks = 0.0;

    for (auto _ : state)
    {
        // Another sample first, played out, so each selection loads its file again.
        actions.selectItemAtRow (shortRow);
        runMessages();
        processor.getSampler().stopPreview();

        for (int i = 0; i < 40; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }

        const auto start = Clock::now();
        actions.selectItemAtRow (row);
        blocked += secondsSince (start);
        int rendered = 0;

        for (;;)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            ++rendered;

            if (isAudible (buffer) || secondsSince (start) > 30.0)
                break;

            if (processor.getSampler().isLoadingInBackground())
                runMessages();
        }

        state.SetIterationTime (secondsSince (start));
        blocks += rendered;

        if (! isAudible (buffer))
        {
            state.SkipWithError ("the selection was never heard");
            return;
        }
    }

    state.SetLabel ((source.name.fromFirstOccurrenceOf (" ", false, false) + (stretch ? " stretch" : " direct")).toRawUTF8());
    state.counters["blocked_ms"] = 1000.0 * blocked / (double) state.iterations();
    state.counters["blocks"] = blocks / (double) state.iterations();
}
BENCHMARK (BM_SelectRowToFirstAudibleBlock)
    ->ArgNames ({ "file", "stretch" })
    ->ArgsProduct ({ { wav10, wav300, mp360 }, { 0, 1 } })
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);

static void BM_Baseline_BareReaderReadsTheFile (benchmark::State& state)
{
    const auto which = (int) state.range (0);
    const auto& source = selectFile (which);

    if (source.error.isNotEmpty())
    {
        state.SkipWithError (source.error.toRawUTF8());
        return;
    }

    kavo::bench::BareReader reader;
    const auto file = benchFolder().getChildFile (source.name);

    for (auto _ : state)
    {
        const auto start = Clock::now();

        if (! reader.readWhole (file, which == mp360))
        {
            state.SkipWithError ("no reader for the file");
            return;
        }

        state.SetIterationTime (secondsSince (start));
    }

    state.SetLabel (source.name.fromFirstOccurrenceOf (" ", false, false).toRawUTF8());
}
BENCHMARK (BM_Baseline_BareReaderReadsTheFile)
    ->ArgName ("file")->DenseRange (wav10, mp360)
    ->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);

//==================================================================================================
static void BM_AnalysisResultWrite (benchmark::State& state)
{
    const bool locked = state.range (0) != 0;
    storeLibrary();

    kavo::LocalDataService service;
    const auto path = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName();
    service.startup (path);

    SQLite::Database other (path.toStdString(), SQLite::OPEN_READWRITE);

    if (locked)
        other.exec ("BEGIN IMMEDIATE");

    kavo::AnalysisResult result;
    result.fileId = 1;
    result.lengthMs = 1000.0;
    result.tempo = 120.0;

    for (auto _ : state)
    {
        // A result lands only on a file still unmeasured: each round measures it anew.
        if (! locked)
            other.exec ("UPDATE files SET length = -1 WHERE id = 1");

        const auto start = Clock::now();
        const auto outcome = service.tryWriteAnalysisResult (result, false);
        state.SetIterationTime (secondsSince (start));

        if (outcome != (locked ? kavo::LocalDataService::WriteOutcome::busy : kavo::LocalDataService::WriteOutcome::written))
        {
            state.SkipWithError ("unexpected outcome");
            break;
        }
    }

    if (locked)
        other.exec ("ROLLBACK");

    state.SetLabel (locked ? "locked by another connection" : "baseline: free database");
}
BENCHMARK (BM_AnalysisResultWrite)->ArgName ("locked")->Arg (1)->Arg (0)->Iterations (50)->UseManualTime()->Unit (benchmark::kMillisecond);
