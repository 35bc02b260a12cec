#pragma once
// The sample table on the generated library, as the benchmarks of the window's views use it:
// a controller started on a copy of the library, with its data loaded as the window leaves it,
// the table of 25 visible rows on it, and the timing helpers they share.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "app/AppActionsTestAccess.h"
#include "SyntheticLibrary.h"

#include "app/AppActions.h"
#include "library/SearchIndex.h"
#include "state/AppDataFolder.h"
#include "ui/LibraryTableView.h"

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace kavo::bench
{

using Clock = std::chrono::steady_clock;

constexpr int rowHeight = 28;
constexpr int visibleRows = 25;

inline double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

inline void librarySizes (benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg (100000);

    if (millionFilesWanted())
        benchmark->Arg (1000000);
}

/** The generated library of that size with its search index, made once per run. */
inline juce::File generatedLibrary (int numFiles)
{
    static std::map<int, juce::File> made;

    if (const auto found = made.find (numFiles); found != made.end())
        return found->second;

    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("table-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("library-" + juce::String (numFiles) + ".db3");
    SyntheticLibrary::create (file, numFiles);
    kavo::SearchIndex::install (file.getFullPathName());
    made.emplace (numFiles, file);
    return file;
}

inline double threadCpuMilliseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec * 1e-6;
}

/** How long running the messages posted so far took: wall-clock time, and the message thread's
    own CPU time (which leaves out the time other processes took the core away). */
struct Busy
{
    double wall = 0.0;
    double cpu = 0.0;

    void keepLonger (const Busy& other)
    {
        wall = juce::jmax (wall, other.wall);
        cpu = juce::jmax (cpu, other.cpu);
    }
};

/** Runs the messages posted so far. */
inline Busy runMessages()
{
    const auto start = Clock::now();
    const auto cpuStart = threadCpuMilliseconds();
    bool done = false;
    juce::MessageManager::callAsync ([&done] { done = true; });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    return { millisecondsSince (start), threadCpuMilliseconds() - cpuStart };
}

/** Runs the message loop until the page on its way has been filled in and the messages it left
    have run; the longest the message thread was busy in one go meanwhile. */
inline Busy waitForPage (kavo::SampleListModel& listModel)
{
    Busy longest;

    while (listModel.loadingPage.has_value())
        longest.keepLonger (runMessages());

    longest.keepLonger (runMessages());
    return longest;
}

/** Runs the message loop until the search on its way has put its result in the list. */
inline void waitForSearch (kavo::LocalSearchService& service)
{
    do
        runMessages();
    while (service.isSearching());
}

/** A controller started on a copy of the generated library, with its data loaded as the window
    leaves it, and the table of 25 visible rows on it. */
struct TableOnLibrary
{
    explicit TableOnLibrary (int numFiles)
    {
        const auto database = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");

        for (const auto* suffix : { "", "-wal", "-shm" })
            database.getSiblingFile (database.getFileName() + suffix).deleteFile();

        generatedLibrary (numFiles).copyFileTo (database);

        controller = std::make_unique<kavo::AppActions>();
        controller->startup();
        controller->loadData();
        controller->stopTimer();
        controller->setEditorBuilt();

        view = std::make_unique<kavo::LibraryTableView>();
        view->appActions = controller.get();
        view->componentCreate();
        view->setSize (900, rowHeight + visibleRows * rowHeight);
        view->setVisible (true);
        runMessages();
    }

    ~TableOnLibrary()
    {
        view.reset();
        controller.reset();
    }

    kavo::SampleListModel& listModel() { return controller->getSampleListModel(); }
    juce::Viewport& viewport() { return *view->table.getViewport(); }

    /** The page query alone at spread offsets, as a page load runs it (milliseconds). */
    std::vector<double> timePageQueries (int count)
    {
        std::vector<double> times;
        const auto total = listModel().sampleListSize;
        auto& search = kavo::test::Internals::searchService (*controller);

        for (int i = 0; i < count; ++i)
        {
            const auto offset = (int) ((juce::int64) i * juce::jmax (0, total - 1000) / juce::jmax (1, count - 1));
            const auto start = Clock::now();
            search.runQuery (search.paramsFromSearchFilter (offset, 1000, true));
            times.push_back (millisecondsSince (start));
        }

        return times;
    }

    std::unique_ptr<kavo::AppActions> controller;
    std::unique_ptr<kavo::LibraryTableView> view;
};

inline void reportTimes (benchmark::State& state, const std::string& name, const std::vector<double>& times)
{
    state.counters[name + "_p50_ms"] = percentile (times, 0.5);
    state.counters[name + "_p95_ms"] = percentile (times, 0.95);
    state.counters[name + "_max_ms"] = percentile (times, 1.0);
}

} // namespace kavo::bench
