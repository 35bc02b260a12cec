// The message thread while one of its writes (a sample marked as a favourite) waits for the
// library database's write lock, which another host process holds for one larger write of
// 800 ms. The write makes one attempt on the message thread, then waits on a thread of its own
// behind the host's dialog while the message loop goes on.
//
// Reported: `block_max_ms`, the longest gap between two ticks of a 1 ms timer from the write's
// start until it returned (the longest the message loop stood still), beside `hold_ms`, how long
// the other host held the lock, timed in the same run, and their ratio `block_max_over_hold`
// (goal well under 1: the loop never stands still for the whole hold; by design it stands still
// for one attempt of the write at most). Also shown: `write_alone_ms`, the same write with the
// lock free, and `landed`, 1 when the write was stored.
#include "BenchSupport.h"
#include "SharedModels.h"

#include "library/LocalDataService.h"
#include "multihost/HostServices.h"
#include "state/AppDataFolder.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** The longest gap between two ticks of a 1 ms timer while this lived. */
class LoopWatch : private juce::Timer
{
public:
    LoopWatch() { startTimer (1); }
    ~LoopWatch() override { stopTimer(); }

    double longestMs()
    {
        timerCallback();
        return longest;
    }

private:
    void timerCallback() override
    {
        const auto now = Clock::now();
        longest = std::max (longest, std::chrono::duration<double, std::milli> (now - last).count());
        last = now;
    }

    Clock::time_point last = Clock::now();
    double longest = 0.0;
};

/** Another host process's connection on its own thread: holds the write lock for holdMs with a
    row of its own written, then commits. */
class OtherHost
{
public:
    OtherHost (const std::string& path, int holdMs)
    {
        thread = std::thread ([this, path, holdMs]
        {
            SQLite::Database database (path, SQLite::OPEN_READWRITE);
            database.setBusyTimeout (10000);
            database.exec ("BEGIN IMMEDIATE");
            database.exec ("REPLACE INTO appmeta VALUES ('otherHost', 'writing')");
            const auto start = Clock::now();
            holding = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
            database.exec ("COMMIT");
            heldMs = msSince (start);
        });

        while (! holding)
            std::this_thread::yield();
    }

    ~OtherHost() { join(); }

    double join()
    {
        if (thread.joinable())
            thread.join();

        return heldMs;
    }

private:
    std::thread thread;
    std::atomic<bool> holding { false };
    double heldMs = 0.0;
};

void BM_MessageThreadWriteUnderAnotherHostsLock (benchmark::State& state)
{
    constexpr int holdMs = 800;
    kavo::bench::clearSharedLibraries();

    const auto file = kavo::AppDataFolder::getAppDataFolder().getChildFile ("write-under-lock-bench.db3");
    file.deleteFile();
    kavo::LocalDataService service;
    service.startup (file.getFullPathName());

    if (! service.isUsable())
    {
        state.SkipWithError ("the database did not start");
        return;
    }

    kavo::test::hosts::RecordingJobHost host;
    service.setJobHost ([&host]() -> kavo::JobHost* { return &host; });
    const auto path = file.getFullPathName().toStdString();

    double blockMax = 0.0, held = 0.0, alone = 0.0;
    int landed = 0, fileId = 0;

    for (auto _ : state)
    {
        // The same write with the lock free, as the baseline of the write itself.
        const auto start = Clock::now();
        service.setFavourite (++fileId, true);
        alone += msSince (start);

        OtherHost other (path, holdMs);
        LoopWatch loop;
        landed += service.setFavourite (++fileId, true) ? 1 : 0;
        blockMax = std::max (blockMax, loop.longestMs());
        held += other.join();
    }

    const auto iterations = (double) state.iterations();
    state.counters["block_max_ms"] = blockMax;
    state.counters["hold_ms"] = held / iterations;
    state.counters["block_max_over_hold"] = blockMax / (held / iterations);
    state.counters["write_alone_ms"] = alone / iterations;
    state.counters["landed"] = landed / iterations;

    kavo::bench::clearSharedLibraries();
}

} // namespace

BENCHMARK (BM_MessageThreadWriteUnderAnotherHostsLock)->Iterations (3)->Unit (benchmark::kMillisecond);
