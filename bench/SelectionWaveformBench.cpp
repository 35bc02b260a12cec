// Selecting a long sample in the window of an instance, each figure beside a baseline timed in
// the same run (read the ratio).
//
// A 300 s WAV, FLAC and MP3 (MP3 through `lame` when it is on the PATH), each selected in a newly
// opened window, so that nothing comes from the thumbnail cache:
//  - the timed figure: from the selection to the whole waveform drawn (the view is drawn again
//    whenever levels arrived, as it repaints on each change message), beside a bare reader
//    reading the same file whole (BM_Baseline_SelectionBareRead);
//  - `longest_block_ms`: the longest the message thread was busy in one go (one message, the
//    selection or one drawing) from the selection to the waveform drawn, less the time it only
//    waited for a core on a loaded machine (`longest_block_wall_ms` keeps that too;
//    `longest_block_cpu_ms` is the thread's own CPU time in that block), beside the
//    same for an open window with nothing happening (BM_Baseline_MessagesWhileIdle). Goal
//    (printed, not asserted): under 16 ms, one frame.
// Every round starts with the file out of the page cache, as a sample not played lately is.
// Two ways in: `panel` selects in the model alone (what the sample panel and its waveform do
// with a selection), `controller` as a click on a row does (the preview's loading as well).
#include <benchmark/benchmark.h>

#include "BareReader.h"
#include "BenchAudioFiles.h"

#include "app/AppActions.h"
#include "library/AudioLibraryItem.h"
#include "plugin/PluginProcessor.h"
#include "state/KavoModel.h"
#include "ui/PluginEditor.h"
#include "ui/RightPanelView.h"
#include "ui/SampleView.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

// The framework's own step of its message loop on Linux: one message or event, or none when
// nothing is pending; used to time the messages one by one.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{

using Clock = std::chrono::steady_clock;
using kavo::bench::BenchFile;

constexpr double rate = 44100.0;
constexpr double seconds = 300.0;

enum FileCase { wav300 = 0, flac300, mp3300 };
enum Way { panelOnly = 0, throughController };

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

BenchFile makeFile (int which)
{
    BenchFile result;
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("selection");
    folder.createDirectory();
    result.seconds = seconds;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;

    if (which == wav300)
    {
        result.file = folder.getChildFile ("300s.wav");
        if (! kavo::bench::writeAudio (wav, result.file, seconds, rate, 24, 0))
            result.error = "could not write the WAV file";
    }
    else if (which == flac300)
    {
        result.file = folder.getChildFile ("300s.flac");
        if (! kavo::bench::writeAudio (flac, result.file, seconds, rate, 24, 5))
            result.error = "could not write the FLAC file";
    }
    else
    {
        result.file = folder.getChildFile ("300s.mp3");
        result.error = kavo::bench::writeMp3 (result.file, seconds, rate);
    }

    return result;
}

const BenchFile* startCase (benchmark::State& state)
{
    static std::map<int, BenchFile> files;
    static const char* labels[] = { "wav_300s", "flac_300s", "mp3_300s" };
    const auto way = state.range (1) == panelOnly ? "panel" : "controller";
    state.SetLabel ((juce::String (labels[state.range (0)]) + (state.range (1) < 0 ? juce::String() : juce::String (" ") + way)).toStdString());
    const auto& source = kavo::bench::fileOfCase (files, (int) state.range (0), makeFile);

    if (source.error.isNotEmpty())
    {
        state.SkipWithError (source.error.toRawUTF8());
        return nullptr;
    }

    return &source;
}

double threadCpuMilliseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec * 1e-6;
}

/** Milliseconds this thread has spent waiting for a core so far (the scheduler's own count). */
double runQueueWaitMilliseconds()
{
    unsigned long long onCpu = 0, waiting = 0;

    if (auto* file = std::fopen ("/proc/thread-self/schedstat", "r"))
    {
        if (std::fscanf (file, "%llu %llu", &onCpu, &waiting) != 2)
            waiting = 0;

        std::fclose (file);
    }

    return (double) waiting * 1e-6;
}

/** The longest the message thread was busy in one go: wall-clock time less the time it waited
    for a core while other processes had them all (`longest_block_ms`, which keeps the time spent
    on disk and on locks), the plain wall-clock time (`longest_block_wall_ms`) and the thread's
    own CPU time (`longest_block_cpu_ms`, without any wait). */
struct LongestBlock
{
    double busy = 0.0, wall = 0.0, cpu = 0.0;

    template <typename Work>
    bool time (Work&& work)
    {
        const auto start = Clock::now();
        const auto waitStart = runQueueWaitMilliseconds();
        const auto cpuStart = threadCpuMilliseconds();
        const bool didWork = work();

        if (didWork)
        {
            const auto elapsed = millisecondsSince (start);
            wall = juce::jmax (wall, elapsed);
            busy = juce::jmax (busy, elapsed - (runQueueWaitMilliseconds() - waitStart));
            cpu = juce::jmax (cpu, threadCpuMilliseconds() - cpuStart);
        }

        return didWork;
    }

    void report (benchmark::State& state) const
    {
        state.counters["longest_block_ms"] = busy;
        state.counters["longest_block_wall_ms"] = wall;
        state.counters["longest_block_cpu_ms"] = cpu;
    }
};

/** Drops the file from the page cache, as for a sample not played lately. */
void forgetCachedPages (const juce::File& file)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);

    if (fd >= 0)
    {
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close (fd);
    }
}

/** Runs the messages that arrive within the time one by one, each timed as a block. */
void runMessagesFor (int milliseconds, LongestBlock& longest)
{
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);

    while (Clock::now() < end)
        if (! longest.time ([] { return juce::dispatchNextMessageOnSystemQueue (true); }))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
}

void runMessagesFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** True when the view shows any waveform pixel; the view is drawn as it paints on screen. */
bool drawsWaveform (kavo::WaveformView& view)
{
    const auto picture = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);

    for (int x = 0; x < picture.getWidth(); x += 2)
        if (picture.getPixelAt (x, picture.getHeight() / 4).getBrightness() > 0.3f)
            return true;

    return false;
}

void selectionArgs (benchmark::internal::Benchmark* b)
{
    for (int which : { wav300, flac300, mp3300 })
        for (int way : { panelOnly, throughController })
            b->Args ({ which, way });

    b->ArgNames ({ "file", "way" })->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
}

} // namespace

static void BM_SelectLongSampleToWaveformDrawn (benchmark::State& state)
{
    const auto* source = startCase (state);

    if (source == nullptr)
        return;

    QuenzelAudioProcessor processor;
    processor.prepareToPlay (rate, 512);
    auto& actions = processor.getAppActions();
    LongestBlock longest;
    int round = 0;

    for (auto _ : state)
    {
        // A new window each round: a new thumbnail cache, so nothing is served from an earlier one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto& view = dynamic_cast<kavo::KavoWaveEditor&> (*editor).rightPanel->sampleView.waveform;
        runMessagesFor (50);

        auto item = std::make_shared<kavo::AudioLibraryItem> (100 + round++, source->file.getFileName(), source->file, 1);
        item->length = -1;
        forgetCachedPages (source->file);

        const auto start = Clock::now();

        // The selection itself is a block too: it runs in the mouse click's message.
        longest.time ([&]
        {
            if (state.range (1) == panelOnly)
                actions.getModel().selectItem (item);
            else
                actions.libraryItemSelected (item, false);

            return true;
        });

        auto& thumbnail = view.thumbnail;
        juce::int64 drawnUpTo = -1;

        for (;;)
        {
            runMessagesFor (1, longest);

            const auto complete = thumbnail.getNumChannels() > 0 && thumbnail.isFullyLoaded();
            const auto finished = thumbnail.getNumSamplesFinished();

            // Drawn as the repaint after a change message is: a block of its own.
            if (finished != drawnUpTo || complete)
            {
                drawnUpTo = finished;
                bool drawn = false;
                longest.time ([&] { drawn = drawsWaveform (view); return true; });

                if (drawn && complete)
                    break;
            }

            if (millisecondsSince (start) > 120000.0)
            {
                state.SkipWithError ("the waveform was not drawn within two minutes");
                return;
            }
        }

        state.SetIterationTime (millisecondsSince (start) / 1000.0);

        // Not timed: the preview's background reading, which the next round or the instance's
        // end would otherwise cut off.
        editor.reset();

        while (processor.getSampler().isLoadingInBackground())
            runMessagesFor (5);
    }

    longest.report (state);
}
BENCHMARK (BM_SelectLongSampleToWaveformDrawn)->Apply (selectionArgs);

static void BM_Baseline_SelectionBareRead (benchmark::State& state)
{
    const auto* source = startCase (state);

    if (source == nullptr)
        return;

    kavo::bench::BareReader reader;

    for (auto _ : state)
    {
        forgetCachedPages (source->file);
        const auto start = Clock::now();

        if (! reader.readWhole (source->file, state.range (0) == mp3300))
        {
            state.SkipWithError ("no reader for the file");
            return;
        }

        state.SetIterationTime (millisecondsSince (start) / 1000.0);
    }
}
BENCHMARK (BM_Baseline_SelectionBareRead)
    ->Apply ([] (benchmark::internal::Benchmark* b)
             {
                 for (int which : { wav300, flac300, mp3300 })
                     b->Args ({ which, -1 });

                 b->ArgNames ({ "file", "way" })->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
             });

static void BM_Baseline_MessagesWhileIdle (benchmark::State& state)
{
    // An open window with nothing selected, its messages timed for as long as a selection takes.
    QuenzelAudioProcessor processor;
    processor.prepareToPlay (rate, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    runMessagesFor (50);
    LongestBlock longest;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        runMessagesFor (1000, longest);
        state.SetIterationTime (millisecondsSince (start) / 1000.0);
    }

    longest.report (state);
}
BENCHMARK (BM_Baseline_MessagesWhileIdle)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
