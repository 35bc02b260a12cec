// Adding a generated library of 100,000 empty audio files in 2,000 folders through the tagger (the
// walk of the tree included), against a baseline timed in the same iteration that walks the same
// tree and stores the same files rows with one prepared statement in one transaction. The tagger
// adds the matching, the folder fallback and the folders and file_tags rows, and in the
// "WithSearchIndex" run the upkeep of the search index, which is in the database from the start.
#include <benchmark/benchmark.h>

#include "GeneratedLibrary.h"
#include "WalWatch.h"

#include "library/SearchIndex.h"

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace kavo::bench;

juce::File benchFolder()
{
    return homeFolder ("tagger-bench");
}

double timeTagger (const juce::File& root, int& stored, bool withSearchIndex, double& largestWal)
{
    const auto file = benchFolder().getChildFile ("tagger.db3");
    kavo::LocalDataService service;
    startWithTags (service, file);

    if (withSearchIndex && ! kavo::SearchIndex::install (file.getFullPathName()))
        return -1.0;

    WalWatch wal (file);
    const auto start = Clock::now();

    std::vector<juce::File> folders, files;
    walkLibrary (root, folders, files);

    const auto* source = addThroughTagger (service, root, folders, files);

    const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    largestWal = std::max (largestWal, wal.largestMegabytes());
    stored = source->taggedCount;
    service.libraryState->removeFileSource (source->id, root);
    return elapsed;
}

double timeBaseline (const juce::File& root)
{
    const auto file = benchFolder().getChildFile ("baseline.db3");
    kavo::LocalDataService service;
    startWithTags (service, file);

    const auto start = Clock::now();

    std::vector<juce::File> folders, files;
    walkLibrary (root, folders, files);

    SQLite::Transaction transaction (*service.database);
    SQLite::Statement insert (*service.database, "INSERT INTO files VALUES (NULL, '', ?, 1, ?, 1, ?, -1, 0)");

    for (const auto& f : files)
    {
        insert.reset();
        insert.bind (1, f.getParentDirectory().getRelativePathFrom (root).toStdString());
        insert.bind (2, (int64_t) ((f.getLastModificationTime().toMilliseconds() / 1000) * 1000));
        insert.bind (3, f.getFileName().toStdString());
        insert.exec();
    }

    transaction.commit();
    return std::chrono::duration<double> (Clock::now() - start).count();
}
} // namespace

static void timeAddLibrary (benchmark::State& state, bool withSearchIndex)
{
    const auto root = namedSampleLibrary();
    double taggerSeconds = 0.0, baselineSeconds = 0.0, largestWal = 0.0;

    for (auto _ : state)
    {
        int stored = 0;
        const auto tagger = timeTagger (root, stored, withSearchIndex, largestWal);
        const auto baseline = timeBaseline (root);

        if (tagger < 0.0)
        {
            state.SkipWithError ("the search index was not built");
            break;
        }

        if (stored != numFiles)
        {
            state.SkipWithError ("the tagger did not store every file");
            break;
        }

        state.SetIterationTime (tagger);
        taggerSeconds += tagger;
        baselineSeconds += baseline;
    }

    const auto iterations = (double) state.iterations();
    state.counters["files_per_s"] = benchmark::Counter (numFiles * iterations / taggerSeconds);
    state.counters["baseline_files_per_s"] = benchmark::Counter (numFiles * iterations / baselineSeconds);
    state.counters["ratio_to_baseline"] = benchmark::Counter (taggerSeconds / baselineSeconds);
    state.counters["largest_wal_MB"] = benchmark::Counter (largestWal);
}

static void BM_TaggerAddLibrary_100kFiles (benchmark::State& state)
{
    timeAddLibrary (state, false);
}
BENCHMARK (BM_TaggerAddLibrary_100kFiles)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

static void BM_TaggerAddLibrary_100kFiles_WithSearchIndex (benchmark::State& state)
{
    timeAddLibrary (state, true);
}
BENCHMARK (BM_TaggerAddLibrary_100kFiles_WithSearchIndex)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
