// The message thread of an open window while the library changes under it, on the synthetic
// library of 100,000 files (and of 1,000,000 with KAVO_BENCH_1M set). Two instances live with
// their data loaded, the first with its table: a second instance adds a library of ten files,
// renames it or removes it again, or a sample of the result loses and regains a tag that is in
// the search. Reported: the longest the message thread was busy in one go from the change until
// every search it started had landed (`block_max_ms`, goal under 50 ms at 1M), beside the
// synchronous count and search of the same filter on the same instance (`sync_ms`), and their
// ratio (`block_max_over_sync`).
//
// BM_LibraryJob: the same window while this instance's own library jobs change the library, run
// through the library actions behind a job host as the window's dialog runs them: a refresh that
// stores a new folder of ten files, the removal of a library of ten files (added again, untimed,
// before each round), or the add of that library (removed again, untimed, before each round).
// Reported: the longest the message thread was busy in one go from the start of
// the job until its searches had landed and the counts watcher had gone round twice
// (`block_max_ms`, goal under 50 ms at 1M; measured as the longest gap between the ticks of a 1 ms
// timer), beside the count of every tag's links that the message thread ran after such a job before
// (`tag_counts_ms`), timed in the same run, and their ratio (`block_max_over_tag_counts`).
#include "SharedModels.h"
#include "TableOnLibrary.h"

#include "library/LibraryCountsWatcher.h"
#include "library/TagNode.h"
#include "multihost/HostServices.h"
#include "tagging/LibraryActions.h"

namespace
{

using namespace kavo::bench;

enum ChangeCase { libraryAdded = 0, libraryRenamed, libraryRemoved, tagEdited, numChangeCases };

const char* const changeNames[] = { "library_added", "library_renamed", "library_removed", "tag_edited" };

constexpr int addedLibrary = 2;
constexpr int addedFiles = 10;
constexpr int firstAddedFile = 5000000;

/** What the second instance's scan and removal jobs leave in the database and the shared state. */
struct SecondLibrary
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Added");
    juce::SharedResourcePointer<kavo::LibraryState> libraries;

    static SQLite::Database writer()
    {
        const auto path = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName();
        SQLite::Database database (path.toStdString(), SQLite::OPEN_READWRITE);
        database.setBusyTimeout (5000);
        return database;
    }

    void add()
    {
        {
            auto database = writer();
            SQLite::Transaction transaction (database);
            SQLite::Statement source (database, "INSERT INTO filesources VALUES (?, 'Added', ?, 1, ?, ?, ?)");
            source.bind (1, addedLibrary);
            source.bind (2, folder.getFullPathName().toStdString());
            source.bind (3, addedFiles);
            source.bind (4, addedFiles);
            source.bind (5, addedFiles);
            source.exec();

            SQLite::Statement file (database, "INSERT INTO files VALUES (?, '', '.', 1, 0, ?, ?, 500, 0)");
            SQLite::Statement link (database, "INSERT INTO file_tags VALUES (NULL, ?, 1, '.', ?, ?, 500, 0)");

            for (int i = 0; i < addedFiles; ++i)
            {
                const auto name = "Added " + std::to_string (i) + ".wav";
                file.reset();
                file.bind (1, firstAddedFile + i);
                file.bind (2, addedLibrary);
                file.bind (3, name);
                file.exec();
                link.reset();
                link.bind (1, firstAddedFile + i);
                link.bind (2, name);
                link.bind (3, addedLibrary);
                link.exec();
            }

            transaction.commit();
        }

        libraries->createFileSource (addedLibrary, folder, "Added", addedFiles, 1, addedFiles, addedFiles);
        libraries->sendActionMessage ("SourceAdded");
    }

    void remove()
    {
        {
            auto database = writer();
            SQLite::Transaction transaction (database);
            database.exec ("DELETE FROM file_tags WHERE source_id = " + std::to_string (addedLibrary));
            database.exec ("DELETE FROM files WHERE source_id = " + std::to_string (addedLibrary));
            database.exec ("DELETE FROM filesources WHERE id = " + std::to_string (addedLibrary));
            transaction.commit();
        }

        libraries->removeFileSource (addedLibrary, folder);
        libraries->sendActionMessage ("SourceRemoved");
    }
};

/** Runs the message loop until neither instance has a search on its way; the longest the
    message thread was busy in one go meanwhile. */
Busy waitForSearches (kavo::LocalSearchService& first, kavo::LocalSearchService& second)
{
    Busy longest;

    do
        longest.keepLonger (runMessages());
    while (first.isSearching() || second.isSearching());

    longest.keepLonger (runMessages());
    return longest;
}

Busy timeCall (const std::function<void()>& call)
{
    const auto start = Clock::now();
    const auto cpuStart = threadCpuMilliseconds();
    call();
    return { millisecondsSince (start), threadCpuMilliseconds() - cpuStart };
}

void BM_LibraryChange (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);
    const auto change = (ChangeCase) state.range (1);

    clearSharedLibraries();
    TableOnLibrary window (numFiles);
    auto& controller = *window.controller;
    auto& search = kavo::test::Internals::searchService (controller);

    kavo::AppActions second;
    second.startup();
    second.loadData();
    second.stopTimer();
    auto& secondSearch = kavo::test::Internals::searchService (second);

    SecondLibrary library;
    std::shared_ptr<kavo::TagNode> tag;
    std::shared_ptr<kavo::AudioLibraryItem> edited;

    if (change == tagEdited)
    {
        // A tag on a few thousand files, in the search of the window.
        for (const auto& candidate : controller.getTagsModel().getTags())
            if (candidate->id > 0 && (tag == nullptr || std::abs (candidate->useCount - numFiles / 50) < std::abs (tag->useCount - numFiles / 50)))
                tag = candidate;

        controller.tagSelected (tag);
        waitForSearches (search, secondSearch);
    }

    std::vector<double> blocks, cpuBlocks, syncs;

    for (auto _ : state)
    {
        for (int round = 0; round < 6; ++round)
        {
            if (change == libraryRenamed || change == libraryRemoved)
            {
                library.add();
                waitForSearches (search, secondSearch);
            }

            Busy longest;

            switch (change)
            {
                case libraryAdded:   library.add(); break;
                case libraryRemoved: library.remove(); break;
                case libraryRenamed: longest = timeCall ([&] { second.renameSource (addedLibrary, "Renamed " + juce::String (round)); }); break;
                case tagEdited:
                    // Off a sample of the result, then back on it.
                    if (round % 2 == 0)
                        edited = window.listModel().getItemAtRow (round);

                    longest = timeCall ([&]
                    {
                        if (round % 2 == 0)
                            controller.removeTagFromLibraryItem (edited, tag);
                        else
                            controller.addTagToLibraryItem (edited, tag);
                    });
                    break;
                default: break;
            }

            longest.keepLonger (waitForSearches (search, secondSearch));
            blocks.push_back (longest.wall);
            cpuBlocks.push_back (longest.cpu);

            if (change == libraryAdded || change == libraryRenamed)
            {
                library.remove();
                waitForSearches (search, secondSearch);
            }

            // Baseline: what the message thread did for the same filter before, per instance.
            syncs.push_back (timeCall ([&]
            {
                window.listModel().setLibrarySize (search.countAllFiles());
                search.getMatchingSamples (0);
            }).wall);
            runMessages();
        }
    }

    state.SetLabel (changeNames[change]);
    reportTimes (state, "block", blocks);
    reportTimes (state, "block_cpu", cpuBlocks);
    reportTimes (state, "sync", syncs);
    state.counters["block_max_over_sync"] = percentile (blocks, 1.0) / juce::jmax (0.001, percentile (syncs, 0.5));
    state.counters["block_max_over_50ms"] = percentile (blocks, 1.0) / 50.0;
    state.counters["rows"] = window.listModel().sampleListSize;
}

void changeCases (benchmark::internal::Benchmark* benchmark)
{
    librarySizesByCase (benchmark, numChangeCases);
}

BENCHMARK (BM_LibraryChange)->Apply (changeCases)->Iterations (1)->Unit (benchmark::kMillisecond);

//==================================================================================================
enum JobCase { libraryRefreshed = 0, libraryRemovedByJob, libraryAddedByJob, numJobCases };

const char* const jobNames[] = { "library_refreshed", "library_removed", "library_added" };

/** The longest the message thread was busy in one go while this lived: the longest gap between
    two ticks of a 1 ms timer, in wall-clock time and in the message thread's own CPU time. */
class BusyWatch : private juce::Timer
{
public:
    BusyWatch() { startTimer (1); }
    ~BusyWatch() override { stopTimer(); }

    Busy longest() const { return busiest; }

private:
    void timerCallback() override
    {
        const auto wall = Clock::now();
        const auto cpu = threadCpuMilliseconds();
        busiest.keepLonger ({ std::chrono::duration<double, std::milli> (wall - lastWall).count(), cpu - lastCpu });
        lastWall = wall;
        lastCpu = cpu;
    }

    Clock::time_point lastWall = Clock::now();
    double lastCpu = threadCpuMilliseconds();
    Busy busiest;
};

/** Runs the message loop for that long. */
void runMessagesFor (int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds (ms);

    while (Clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** Ten empty audio files, half of them kicks; their content does not matter to the jobs. */
void writeTenFiles (const juce::File& folder, const juce::String& prefix)
{
    folder.createDirectory();

    for (int i = 0; i < 10; ++i)
        folder.getChildFile ((i % 2 == 0 ? "Kick " : "Snare ") + prefix + " " + juce::String (i) + ".wav").create();
}

void BM_LibraryJob (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);
    const auto change = (JobCase) state.range (1);

    clearSharedLibraries();
    TableOnLibrary window (numFiles);
    auto& controller = *window.controller;
    auto& search = kavo::test::Internals::searchService (controller);
    auto& data = kavo::test::Internals::dataService (controller);
    juce::SharedResourcePointer<kavo::LibraryState> libraries;

    kavo::test::hosts::RecordingJobHost host;
    kavo::LibraryActions actions (kavo::test::Internals::modelPointer (controller), data, [&host]() -> kavo::JobHost* { return &host; });

    const auto root = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Job Library");
    root.deleteRecursively();
    writeTenFiles (root.getChildFile ("First"), "First");

    const auto addLibrary = [&]
    {
        actions.addSource (root);
        waitForSearch (search);

        for (const auto& source : libraries->getSources())
            if (source->folder == root)
                return source->id;

        return -1;
    };

    int libraryId = addLibrary();
    std::vector<double> blocks, cpuBlocks, tagCounts, syncs;

    for (auto _ : state)
    {
        for (int round = 0; round < 6; ++round)
        {
            if (libraryId < 0)
            {
                state.SkipWithError ("the library was not added");
                break;
            }

            if (change == libraryRefreshed)
                writeTenFiles (root.getChildFile ("Round " + juce::String (round)), "Round " + juce::String (round));

            if (change == libraryAddedByJob)
            {
                // Untimed, with what follows the removal let to land before the add.
                actions.removeSource (libraryId);
                waitForSearch (search);
                runMessagesFor (2 * kavo::LibraryCountsWatcher::pollMs + 50);
            }

            Busy longest;

            {
                BusyWatch watch;

                if (change == libraryRefreshed)
                {
                    // The generated library's root is not on disk: the refresh goes on as after the
                    // question about missing libraries, which keeps them.
                    data.syncFileSources();
                    libraries->refreshStart();
                    actions.continueRefresh();
                }
                else if (change == libraryRemovedByJob)
                {
                    actions.removeSource (libraryId);
                }
                else
                {
                    libraryId = addLibrary();
                }

                waitForSearch (search);
                runMessagesFor (2 * kavo::LibraryCountsWatcher::pollMs + 50);
                longest = watch.longest();
            }

            blocks.push_back (longest.wall);
            cpuBlocks.push_back (longest.cpu);

            if (change == libraryRemovedByJob)
                libraryId = addLibrary();

            // Baselines: what the message thread did after such a job before, and the synchronous
            // count and search of the same filter.
            tagCounts.push_back (timeCall ([&] { data.getAllTagCounts(); }).wall);
            syncs.push_back (timeCall ([&]
            {
                window.listModel().setLibrarySize (search.countAllFiles());
                search.getMatchingSamples (0);
            }).wall);
            runMessages();
        }
    }

    if (libraryId >= 0)
        actions.removeSource (libraryId);

    root.deleteRecursively();

    state.SetLabel (jobNames[change]);
    reportTimes (state, "block", blocks);
    reportTimes (state, "block_cpu", cpuBlocks);
    reportTimes (state, "tag_counts", tagCounts);
    reportTimes (state, "sync", syncs);
    state.counters["block_max_over_tag_counts"] = percentile (blocks, 1.0) / juce::jmax (0.001, percentile (tagCounts, 0.5));
    state.counters["block_max_over_sync"] = percentile (blocks, 1.0) / juce::jmax (0.001, percentile (syncs, 0.5));
    state.counters["block_max_over_50ms"] = percentile (blocks, 1.0) / 50.0;
}

void jobCases (benchmark::internal::Benchmark* benchmark)
{
    librarySizesByCase (benchmark, numJobCases);
}

BENCHMARK (BM_LibraryJob)->Apply (jobCases)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace
