// Files measured per second by one analysis slice (the fetch from the database when the list has
// run empty, then the headers of 20 files read through the system's formats), against a baseline
// timed in the same iteration that only opens a reader on each of the same files with a bare
// juce::AudioFormatManager. The library holds 100 two-second stereo files, a quarter each of WAV,
// AIFF, FLAC and Ogg Vorbis (the bare manager reads no MP3).
#include <benchmark/benchmark.h>

#include "SharedModels.h"

#include "library/AnalysisDataService.h"
#include "library/LocalDataService.h"
#include "library/SampleListModel.h"
#include "tagging/AudioFileAnalyser.h"

#include <chrono>
#include <cmath>
#include <map>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int numFiles = 100;
constexpr double sampleRate = 44100.0;
constexpr int framesPerFile = 88200;

bool writeFile (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** The stored library, its services and the analyser, made once for the run. */
struct AnalysisSetup
{
    AnalysisSetup()
    {
        root = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("analysis-bench");
        root.deleteRecursively();
        root.createDirectory();

        juce::AudioBuffer<float> buffer (2, framesPerFile);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < framesPerFile; ++i)
                buffer.setSample (c, i, 0.3f * (float) std::sin (0.06 * i * (c + 1)));

        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        juce::OggVorbisAudioFormat ogg;
        juce::AudioFormat* formats[] { &wav, &aiff, &flac, &ogg };
        const char* extensions[] { ".wav", ".aif", ".flac", ".ogg" };

        std::vector<juce::File> files;
        for (int i = 0; i < numFiles; ++i)
        {
            const auto file = root.getChildFile ("Pack " + juce::String (i / 25)).getChildFile ("Loop " + juce::String (i) + extensions[i % 4]);
            file.getParentDirectory().createDirectory();
            ok = ok && writeFile (file, *formats[i % 4], buffer);
            files.push_back (file);
        }

        // A new database of its own (other benchmarks use the data folder's), and no other
        // benchmark's library in the shared state.
        const auto dbFile = root.getChildFile ("library.db3");
        kavo::bench::clearSharedLibraries();
        dataService.startup (dbFile.getFullPathName());
        ok = ok && dataService.isUsable();

        if (! ok)
            return;

        const int id = dataService.addFileSource ("Bench", root, kavo::UpToDate, numFiles).id;
        dataService.writeSourceTaggedCount (id, numFiles);

        auto* library = dataService.libraryState->createFileSource (id, root, "Bench", numFiles, kavo::UpToDate, numFiles, 0);

        for (const auto& file : files)
            ok = ok && dataService.addNewTaggedFileFromDisk (file, *library, {});

        analysisService.open (dbFile.getFullPathName());
        analysisService.setAnalyser (&analyser);
        analyser.enabled = true;

        for (const auto& entry : analysisService.getUnanalysedFiles())
            filesById[entry.id] = entry.file;

        ok = ok && filesById.size() == (size_t) numFiles;
        bareFormats.registerBasicFormats();
    }

    ~AnalysisSetup()
    {
        analysisService.stop();
        root.deleteRecursively();
    }

    juce::File root;
    bool ok = true;
    kavo::LocalDataService dataService;
    kavo::SampleListModel listModel;
    kavo::AnalysisDataService analysisService { nullptr, dataService, listModel };
    juce::TimeSliceThread thread { "analysis" };
    kavo::AudioFileAnalyser analyser { thread, analysisService };
    std::map<int, juce::File> filesById;
    juce::AudioFormatManager bareFormats;
};
} // namespace

static void BM_AnalysisSlice_20Headers (benchmark::State& state)
{
    AnalysisSetup setup;

    if (! setup.ok)
    {
        state.SkipWithError ("the bench library could not be made");
        return;
    }

    double sliceSeconds = 0.0, baselineSeconds = 0.0;
    long long measured = 0, opened = 0;

    for (auto _ : state)
    {
        // Results are taken, so the slice measures (nothing is written: the files stay unanalysed).
        {
            const juce::ScopedLock sl (setup.analyser.lock);
            setup.analyser.results.clear();
        }

        auto start = Clock::now();
        setup.analyser.useTimeSlice();
        const auto slice = std::chrono::duration<double> (Clock::now() - start).count();

        std::vector<juce::File> sliceFiles;
        {
            const juce::ScopedLock sl (setup.analyser.lock);
            for (const auto& r : setup.analyser.results)
                sliceFiles.push_back (setup.filesById[r.fileId]);
        }

        start = Clock::now();
        for (const auto& file : sliceFiles)
            if (std::unique_ptr<juce::AudioFormatReader> reader { setup.bareFormats.createReaderFor (file) })
                ++opened;
        const auto baseline = std::chrono::duration<double> (Clock::now() - start).count();

        measured += (long long) sliceFiles.size();
        state.SetIterationTime (slice);
        sliceSeconds += slice;
        baselineSeconds += baseline;
    }

    if (opened != measured)
        state.SkipWithError ("the baseline did not open every file");

    state.counters["files_per_s"] = benchmark::Counter ((double) measured / sliceSeconds);
    state.counters["baseline_files_per_s"] = benchmark::Counter ((double) opened / baselineSeconds);
    state.counters["ratio_to_baseline"] = benchmark::Counter (sliceSeconds / baselineSeconds);
}
BENCHMARK (BM_AnalysisSlice_20Headers)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (500);
