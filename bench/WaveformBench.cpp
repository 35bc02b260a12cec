// The sample panel's waveform, each figure beside a baseline timed in the same run (read the ratio).
//
// Thumbnail: a 10 s and a 300 s WAV, FLAC and MP3 (MP3 through `lame` when it is on the PATH),
// from setSource with an empty cache to the whole waveform drawn (`complete_ms`, the timed
// figure) and to the first waveform drawn with any level in it (`first_ms`), against a bare
// reader of the project's formats reading the same file from start to end. `open_ms` is the part
// spent on the message thread in setSource (the reader itself is opened on the cache's thread).
//
// Playhead: one 40 ms tick of a playing preview over a loaded 834 x 50 waveform: the playhead
// moves and only its old and new area repaints, from the waveform cached as an image
// (`repainted_px` per tick), against the whole view repainted with every column drawn afresh.
// Target (printed, not asserted): a tick well under 1 ms.
#include <benchmark/benchmark.h>

#include "BenchAudioFiles.h"

#include "audio/SampleFormats.h"
#include "ui/WaveformView.h"

#include <chrono>
#include <map>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;
using kavo::bench::writeAudio;

constexpr double rate = 44100.0;
constexpr int viewWidth = 834;
constexpr int viewHeight = 50;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

enum ThumbnailCase { wav10 = 0, wav300, flac10, flac300, mp310, mp3300 };

using kavo::bench::BenchFile;

BenchFile makeBenchFile (int which)
{
    BenchFile result;
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("waveform");
    folder.createDirectory();
    result.seconds = which == wav10 || which == flac10 || which == mp310 ? 10.0 : 300.0;
    const auto name = juce::String ((int) result.seconds) + "s";

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;

    if (which == wav10 || which == wav300)
    {
        result.file = folder.getChildFile (name + ".wav");
        if (! writeAudio (wav, result.file, result.seconds, rate, 24, 0))
            result.error = "could not write the WAV file";
    }
    else if (which == flac10 || which == flac300)
    {
        result.file = folder.getChildFile (name + ".flac");
        if (! writeAudio (flac, result.file, result.seconds, rate, 24, 5))
            result.error = "could not write the FLAC file";
    }
    else
    {
        result.file = folder.getChildFile (name + ".mp3");
        result.error = kavo::bench::writeMp3 (result.file, result.seconds, rate);
    }

    return result;
}

/** The file of a case, written at its first use in the run. */
const BenchFile& benchFile (int which)
{
    static std::map<int, BenchFile> files;
    return kavo::bench::fileOfCase (files, which, makeBenchFile);
}

void thumbnailArgs (benchmark::internal::Benchmark* b)
{
    for (int which : { wav10, wav300, flac10, flac300, mp310, mp3300 })
        b->Arg (which);

    b->ArgName ("file")->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
}

const BenchFile* startCase (benchmark::State& state)
{
    static const char* labels[] = { "wav_10s", "wav_300s", "flac_10s", "flac_300s", "mp3_10s", "mp3_300s" };
    state.SetLabel (labels[state.range (0)]);
    const auto& source = benchFile ((int) state.range (0));

    if (source.error.isNotEmpty())
    {
        state.SkipWithError (source.error.toRawUTF8());
        return nullptr;
    }

    return &source;
}

/** True when drawing the thumbnail put any waveform pixel into the image. */
bool drawsWaveform (kavo::AudioThumbnailGradient& thumbnail, juce::Image& image)
{
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        thumbnail.drawChannels (g, image.getBounds(), 0.0, thumbnail.getTotalLength(), 1.0f);
    }

    for (int x = 0; x < image.getWidth(); x += 2)
        if (image.getPixelAt (x, image.getHeight() / 4).getAlpha() != 0)
            return true;

    return false;
}

} // namespace

static void BM_ThumbnailToDrawnWaveform (benchmark::State& state)
{
    const auto* source = startCase (state);

    if (source == nullptr)
        return;

    kavo::SampleFormats formats;
    juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType());
    double first = 0.0, opening = 0.0;

    for (auto _ : state)
    {
        // A new cache each time: nothing is served from an earlier round.
        juce::AudioThumbnailCache cache (5);
        kavo::AudioThumbnailGradient thumbnail (512, formats.getFormatManager(), cache);

        const auto start = Clock::now();

        if (! thumbnail.setSource (new juce::FileInputSource (source->file, false)))
        {
            state.SkipWithError ("the thumbnail could not read the file");
            return;
        }

        opening += secondsSince (start);

        // Drawn again whenever levels arrived, as the view repaints on each change message.
        double firstDrawn = -1.0;
        juce::int64 drawnUpTo = -1;

        for (;;)
        {
            const auto complete = thumbnail.getNumChannels() > 0 && thumbnail.isFullyLoaded();
            const auto finished = thumbnail.getNumSamplesFinished();

            if (finished != drawnUpTo || complete)
            {
                drawnUpTo = finished;

                if (drawsWaveform (thumbnail, image) && firstDrawn < 0.0)
                    firstDrawn = secondsSince (start);
            }

            if (complete)
                break;

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        state.SetIterationTime (secondsSince (start));
        first += firstDrawn;
    }

    state.counters["first_ms"] = 1000.0 * first / (double) state.iterations();
    state.counters["open_ms"] = 1000.0 * opening / (double) state.iterations();
}
BENCHMARK (BM_ThumbnailToDrawnWaveform)->Apply (thumbnailArgs);

static void BM_Baseline_ThumbnailBareReader (benchmark::State& state)
{
    const auto* source = startCase (state);

    if (source == nullptr)
        return;

    kavo::SampleFormats formats;
    juce::AudioBuffer<float> block (2, 65536);

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto reader = formats.createReaderFor (source->file);

        if (reader == nullptr)
        {
            state.SkipWithError ("no reader for the file");
            return;
        }

        for (juce::int64 done = 0; done < reader->lengthInSamples; done += block.getNumSamples())
            reader->read (&block, 0, block.getNumSamples(), done, true, true);

        benchmark::DoNotOptimize (block.getReadPointer (0)[100]);
        state.SetIterationTime (secondsSince (start));
    }
}
BENCHMARK (BM_Baseline_ThumbnailBareReader)->Apply (thumbnailArgs);

//==============================================================================
namespace
{

/** A waveform view showing a 10 s file, fully read, at the panel's size for an 889 px window, the
    screen it paints on, and the preview's position moving 40 ms per tick. */
struct PlayingView
{
    PlayingView()
    {
        view.setSize (viewWidth, viewHeight);
        const auto& source = benchFile (wav10);
        loaded = source.error.isEmpty() && view.thumbnail.setSource (new juce::FileInputSource (source.file, false));

        while (loaded && ! (view.thumbnail.getNumChannels() > 0 && view.thumbnail.isFullyLoaded()))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        view.playhead.setVisible (false);
    }

    bool ready (benchmark::State& state) const
    {
        if (! loaded)
            state.SkipWithError ("the waveform could not be loaded");

        return loaded;
    }

    double nextFraction()
    {
        fraction = fraction + fractionPerTick > 1.0 ? 0.0 : fraction + fractionPerTick;
        return fraction;
    }

    static constexpr double fractionPerTick = 0.04 / 10.0;

    kavo::WaveformView view;
    juce::Image screen { juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType() };
    bool loaded = false;
    double fraction = 0.0;
};

} // namespace

static void BM_PlayheadTick (benchmark::State& state)
{
    PlayingView playing;

    if (! playing.ready (state))
        return;

    auto& view = playing.view;
    {
        juce::Graphics g (playing.screen);
        view.paintEntireComponent (g, true); // the first paint draws the cached image
    }

    juce::int64 repainted = 0;

    for (auto _ : state)
    {
        const auto before = view.playhead.isVisible() ? view.playhead.getBounds() : juce::Rectangle<int>();
        view.showPlaybackPosition (playing.nextFraction());
        const auto dirty = before.isEmpty() ? view.playhead.getBounds() : before.getUnion (view.playhead.getBounds());

        juce::Graphics g (playing.screen);
        g.reduceClipRegion (dirty);
        view.paintEntireComponent (g, true);
        repainted += dirty.getWidth() * dirty.getHeight();
    }

    state.counters["repainted_px"] = (double) repainted / (double) state.iterations();
}
BENCHMARK (BM_PlayheadTick)->Unit (benchmark::kMicrosecond);

static void BM_Baseline_PlayheadTickWholeViewDrawnAfresh (benchmark::State& state)
{
    PlayingView playing;

    if (! playing.ready (state))
        return;

    auto& view = playing.view;
    auto& thumbnail = view.thumbnail;
    const juce::Rectangle<int> area (0, 1, viewWidth, viewHeight - 2);

    for (auto _ : state)
    {
        const auto fraction = playing.nextFraction();
        juce::Graphics g (playing.screen);
        view.paintBackground (g, area);

        const auto channels = thumbnail.getNumChannels();

        for (int c = 0; c < channels; ++c)
            thumbnail.drawChannel (g, area.withTrimmedTop (c * area.getHeight() / channels).withHeight (area.getHeight() / channels),
                                   0.0, thumbnail.getTotalLength(), c, 1.0f);

        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
        g.fillRect (juce::Rectangle<float> ((float) (viewWidth * fraction), 0.0f, 2.0f, (float) viewHeight));
    }

    state.counters["repainted_px"] = viewWidth * viewHeight;
}
BENCHMARK (BM_Baseline_PlayheadTickWholeViewDrawnAfresh)->Unit (benchmark::kMicrosecond);
