// Selecting a long sample in the window of an instance, each figure beside a baseline timed in
// the same run (read the ratio).
//
// A 300 s WAV, FLAC and MP3 (MP3 through `lame` when it is on the PATH), each selected in a newly
// opened window, so that nothing comes from the thumbnail cache:
//  - the timed figure: from the selection to the whole waveform drawn (the view is drawn again
//    whenever levels arrived, as it repaints on each change message), beside a bare reader
//    reading the same file whole (BM_Baseline_SelectionBareRead);
//  - `longest_block_ms`: the longest the message thread was busy in one go from the selection to
//    the waveform drawn, seen as the largest delay of a message posted every millisecond from
//    another thread, beside the same delay while the message thread has nothing to do
//    (BM_Baseline_MessageDelayIdle). Goal (printed, not asserted): under 16 ms, one frame.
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

/** Posts a message every millisecond from a thread of its own and keeps the longest time one of
    them waited for the message thread. */
class MessageDelay : private juce::Thread
{
public:
    MessageDelay() : juce::Thread ("message delay") { startThread(); }
    ~MessageDelay() override { stopThread (1000); }

    double longestMs() const { return longest->load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // Shared with the messages still queued when this object is gone.
            juce::MessageManager::callAsync ([record = longest, posted = Clock::now()]
            {
                const auto waited = millisecondsSince (posted);
                auto seen = record->load();

                while (waited > seen && ! record->compare_exchange_weak (seen, waited)) {}
            });

            wait (1);
        }
    }

    std::shared_ptr<std::atomic<double>> longest = std::make_shared<std::atomic<double>> (0.0);
};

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
    double longest = 0.0;
    int round = 0;

    for (auto _ : state)
    {
        // A new window each round: a new thumbnail cache, so nothing is served from an earlier one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto& view = dynamic_cast<kavo::KavoWaveEditor&> (*editor).rightPanel->sampleView.waveform;
        runMessagesFor (50);

        auto item = std::make_shared<kavo::AudioLibraryItem> (100 + round++, source->file.getFileName(), source->file, 1);
        item->length = -1;

        MessageDelay delay;
        const auto start = Clock::now();

        if (state.range (1) == panelOnly)
            actions.getModel().selectItem (item);
        else
            actions.libraryItemSelected (item, false);

        auto& thumbnail = view.thumbnail;
        juce::int64 drawnUpTo = -1;

        for (;;)
        {
            runMessagesFor (1);

            const auto complete = thumbnail.getNumChannels() > 0 && thumbnail.isFullyLoaded();
            const auto finished = thumbnail.getNumSamplesFinished();

            if (finished != drawnUpTo || complete)
            {
                drawnUpTo = finished;

                if (drawsWaveform (view) && complete)
                    break;
            }

            if (millisecondsSince (start) > 120000.0)
            {
                state.SkipWithError ("the waveform was not drawn within two minutes");
                return;
            }
        }

        state.SetIterationTime (millisecondsSince (start) / 1000.0);
        runMessagesFor (5); // the delays still queued
        longest = juce::jmax (longest, delay.longestMs());

        // The preview's background reading ends with its sound in the sampler.
        editor.reset();
        runMessagesFor (20);
    }

    state.counters["longest_block_ms"] = longest;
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

static void BM_Baseline_MessageDelayIdle (benchmark::State& state)
{
    double longest = 0.0;

    for (auto _ : state)
    {
        MessageDelay delay;
        const auto start = Clock::now();
        runMessagesFor (500);
        state.SetIterationTime (millisecondsSince (start) / 1000.0);
        runMessagesFor (5);
        longest = juce::jmax (longest, delay.longestMs());
    }

    state.counters["longest_block_ms"] = longest;
}
BENCHMARK (BM_Baseline_MessageDelayIdle)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
