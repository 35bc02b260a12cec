// Two hosts on one library database: this process adds a generated library of 100,000 files through
// the tagger while a second host process (the tests' kavo_library_host) searches the same database
// every 100 ms. Timed in the same run: the add beside adding alone, and the searching host's 95th
// percentile search time beside the same searches with nothing else writing. The database already
// holds the same 100,000 files as another library, with the search index, so the searches have a
// library of the same size to work on either way.
#include <benchmark/benchmark.h>

#include "GeneratedLibrary.h"
#include "WalWatch.h"

#include "library/SearchIndex.h"
#include "state/AppDataFolder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace kavo::bench;

#ifdef KAVO_LIBRARY_HOST

/** The database both hosts open: the data folder of the benchmarks' home. */
juce::File sharedDatabase()
{
    return kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
}

/** The tag tree and the generated library stored once, with the search index, for a copy per run. */
juce::File storedLibrary()
{
    static const juce::File file = []
    {
        const auto root = namedSampleLibrary();
        const auto stored = homeFolder ("multi-host-bench").getChildFile ("template.db3");

        {
            kavo::LocalDataService service;
            startWithTags (service, stored);

            std::vector<juce::File> folders, files;
            walkLibrary (root, folders, files);
            const auto* source = addThroughTagger (service, root, folders, files);
            service.libraryState->removeFileSource (source->id, root);
        }

        kavo::SearchIndex::install (stored.getFullPathName());
        SQLite::Database (stored.getFullPathName().toStdString(), SQLite::OPEN_READWRITE).exec ("PRAGMA wal_checkpoint(TRUNCATE)");
        return stored;
    }();

    return file;
}

/** The same tree once more under another path, so it is a library of its own. */
juce::File secondLibrary()
{
    const auto link = homeFolder ("multi-host-bench").getChildFile ("Second Library");

    if (! link.exists())
        namedSampleLibrary().createSymbolicLink (link, true);

    return link;
}

void restoreDatabase()
{
    deleteDatabase (sharedDatabase());
    storedLibrary().copyFileTo (sharedDatabase());
}

/** Adds the second library through the tagger, as the scan job's thread would after its walk. */
double timeAdd()
{
    kavo::LocalDataService service;
    service.startup (sharedDatabase().getFullPathName());

    if (service.tagsModel->getNumTagsById() <= 1)
        service.getAllTags();

    const auto root = secondLibrary();
    const auto start = Clock::now();

    std::vector<juce::File> folders, files;
    walkLibrary (root, folders, files);
    const auto* source = addThroughTagger (service, root, folders, files);

    const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    service.libraryState->removeFileSource (source->id, root);
    return elapsed;
}

/** The searching host, started on the benchmarks' home; its search times once it has stopped. */
class SearchingHost
{
public:
    SearchingHost()
    {
        const auto folder = homeFolder ("multi-host-bench");
        ready = folder.getChildFile ("ready");
        stop = folder.getChildFile ("stop");
        times = folder.getChildFile ("search-times.txt");

        for (const auto& file : { ready, stop, times })
            file.deleteFile();

        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        process.start (juce::StringArray { KAVO_LIBRARY_HOST, "--home", home.getFullPathName(), "--ready", ready.getFullPathName(),
                                           "search-loop", stop.getFullPathName(), times.getFullPathName() });

        // Searching, its connections open and its models loaded.
        while (! ready.exists() && process.isRunning())
            juce::Thread::sleep (5);
    }

    /** Stops the host; each search's time in milliseconds. */
    std::vector<double> finish()
    {
        stop.create();
        process.waitForProcessToFinish (60000);

        std::vector<double> result;
        for (const auto& line : juce::StringArray::fromLines (times.loadFileAsString()))
            if (line.isNotEmpty())
                result.push_back (line.getDoubleValue());

        return result;
    }

private:
    juce::ChildProcess process;
    juce::File ready, stop, times;
};

double percentile95 (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::ceil (0.95 * (double) values.size()) - 1;
    return values[std::min (index, values.size() - 1)];
}

#endif
} // namespace

static void BM_MultiHostAddBesideSearching_100kFiles (benchmark::State& state)
{
#ifdef KAVO_LIBRARY_HOST
    double addAlone = 0.0, addBeside = 0.0, p95Alone = 0.0, p95Beside = 0.0, largestWal = 0.0;
    size_t searchesBeside = 0;

    for (auto _ : state)
    {
        restoreDatabase();
        addAlone += timeAdd();

        // The same add while the other host searches.
        restoreDatabase();
        std::vector<double> beside;
        {
            SearchingHost searching;
            WalWatch wal (sharedDatabase());
            const auto seconds = timeAdd();
            largestWal = std::max (largestWal, wal.largestMegabytes());
            addBeside += seconds;
            beside = searching.finish();
            state.SetIterationTime (seconds);
        }

        // The same searches, as many, with nothing else writing.
        restoreDatabase();
        std::vector<double> alone;
        {
            SearchingHost searching;
            juce::Thread::sleep ((int) (100 * beside.size()));
            alone = searching.finish();
        }

        if (beside.empty() || alone.empty())
        {
            state.SkipWithError ("the searching host did not search");
            break;
        }

        searchesBeside += beside.size();
        p95Beside += percentile95 (beside);
        p95Alone += percentile95 (alone);
    }

    const auto iterations = (double) state.iterations();
    state.counters["add_s"] = benchmark::Counter (addBeside / iterations);
    state.counters["add_alone_s"] = benchmark::Counter (addAlone / iterations);
    state.counters["add_ratio_to_alone"] = benchmark::Counter (addBeside / addAlone);
    state.counters["search_p95_ms"] = benchmark::Counter (p95Beside / iterations);
    state.counters["search_alone_p95_ms"] = benchmark::Counter (p95Alone / iterations);
    state.counters["search_p95_ratio_to_alone"] = benchmark::Counter (p95Beside / p95Alone);
    state.counters["searches"] = benchmark::Counter ((double) searchesBeside / iterations);
    state.counters["largest_wal_MB"] = benchmark::Counter (largestWal);
#else
    state.SkipWithError ("built without the tests' host program");
#endif
}
BENCHMARK (BM_MultiHostAddBesideSearching_100kFiles)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
