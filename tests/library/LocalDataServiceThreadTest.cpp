// The read-write connection shared by threads: each reset/bind/step sequence runs under the
// service's statement lock, so two threads never interleave on one statement and every row read
// back is the row that thread wrote.
#include "library/LocalDataServiceTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavo::test
{

using namespace db;
using LocalDataServiceThreadTest = KavoTest;

namespace
{
struct Tally
{
    std::atomic<int> iterations { 0 };
    std::atomic<int> wrongRows { 0 };
    std::atomic<int> exceptions { 0 };
    std::mutex mutex;
    std::string firstProblem;

    void problem (const std::string& text)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (firstProblem.empty())
            firstProblem = text;
    }
};

/** Writes file_info (id, "start", value) and reads it back with selectFileInfoQuery. */
void fileInfoRound (LocalDataService& service, int id, const std::string& value, Tally& tally)
{
    auto lock = service.lockStatements();

    auto& write = *service.replaceFileInfoQuery;
    write.reset();
    write.bind (1, id);
    write.bind (2, "start");
    write.bind (3, value);
    write.exec();

    auto& read = *service.selectFileInfoQuery;
    read.reset();
    read.bind (1, id);
    int rows = 0;
    while (read.executeStep())
    {
        ++rows;
        if (read.getColumn (0).getInt() != id || read.getColumn (1).getString() != "start" || read.getColumn (2).getString() != value)
        {
            ++tally.wrongRows;
            tally.problem ("file_info " + std::to_string (id) + " read back as " + read.getColumn (2).getString());
        }
    }
    read.reset();

    if (rows != 1)
    {
        ++tally.wrongRows;
        tally.problem ("file_info " + std::to_string (id) + " gave " + std::to_string (rows) + " rows");
    }
}

/** Stores a folder of library `source` and reads it back by count and by library. */
void folderRound (LocalDataService& service, int source, Tally& tally)
{
    const auto path = "/samples/Library " + std::to_string (source) + "/Kicks";
    const auto modified = "2019-03-05T15:07:" + std::to_string (source % 60);

    auto lock = service.lockStatements();

    auto& write = *service.replaceFolderQuery;
    write.reset();
    write.bind (1, path);
    write.bind (2, source);
    write.bind (3, modified);
    write.exec();

    auto& count = *service.countFolderQuery;
    count.reset();
    count.bind (1, path);
    if (! count.executeStep() || count.getColumn (0).getInt() != 1)
    {
        ++tally.wrongRows;
        tally.problem ("folder count of " + path);
    }
    count.reset();

    auto& select = *service.selectFoldersBySourceQuery;
    select.reset();
    select.bind (1, source);
    int rows = 0;
    while (select.executeStep())
    {
        ++rows;
        if (select.getColumn (0).getString() != path || select.getColumn (1).getInt() != source || select.getColumn (2).getString() != modified)
        {
            ++tally.wrongRows;
            tally.problem ("folder of library " + std::to_string (source) + " read back as " + select.getColumn (0).getString());
        }
    }
    select.reset();

    if (rows != 1)
    {
        ++tally.wrongRows;
        tally.problem ("library " + std::to_string (source) + " gave " + std::to_string (rows) + " folders");
    }
}

/** Counts arrivals, so that threads wait for each other without guessing at times. */
class Gate
{
public:
    void arrive()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++arrived;
        }
        changed.notify_all();
    }

    void waitFor (int count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return arrived >= count; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
};

/** Runs rounds [first, end) of the body, counting each and keeping what it throws. */
template <typename Body>
void hammer (Tally& tally, int first, int end, Body body)
{
    for (int round = first; round < end; ++round)
    {
        try
        {
            body (round);
        }
        catch (const std::exception& e)
        {
            ++tally.exceptions;
            tally.problem (e.what());
        }

        ++tally.iterations;
    }
}

/** One of two threads that run their rounds over the same stretch of time: both start at once,
    each tells `begun` after its first round, and each keeps its last round back until `release`
    opens, so neither is through while the other (or whoever opens `release`) still works. */
template <typename Body>
void hammerAlongside (Tally& tally, int rounds, Gate& ready, Gate& begun, Gate& release, Body body)
{
    ready.arrive();
    ready.waitFor (2);
    hammer (tally, 0, 1, body);
    begun.arrive();
    hammer (tally, 1, rounds - 1, body);
    release.waitFor (1);
    hammer (tally, rounds - 1, rounds, body);
}

constexpr int roundsEach = 100;
} // namespace

TEST_F (LocalDataServiceThreadTest, TwoThreadsOnDifferentStatementsGetTheirOwnRows)
{
    const auto file = dataFile();
    LocalDataService service;
    service.startup (file.getFullPathName());
    ASSERT_TRUE (service.isUsable());

    Tally a, b;
    Gate ready, begun, release;

    std::thread first ([&] { hammerAlongside (a, roundsEach, ready, begun, release, [&] (int i) { fileInfoRound (service, i, "value " + std::to_string (i * 7), a); }); });
    std::thread second ([&] { hammerAlongside (b, roundsEach, ready, begun, release, [&] (int i) { folderRound (service, i, b); }); });

    // Neither finishes its rounds before the other has begun.
    begun.waitFor (2);
    release.arrive();
    first.join();
    second.join();

    EXPECT_EQ (a.exceptions.load(), 0) << a.firstProblem;
    EXPECT_EQ (b.exceptions.load(), 0) << b.firstProblem;
    EXPECT_EQ (a.wrongRows.load(), 0) << a.firstProblem;
    EXPECT_EQ (b.wrongRows.load(), 0) << b.firstProblem;
    EXPECT_EQ (a.iterations.load(), roundsEach);
    EXPECT_EQ (b.iterations.load(), roundsEach);

    service.close();
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM file_info"), a.iterations.load());
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM folders"), b.iterations.load());
}

TEST_F (LocalDataServiceThreadTest, TwoThreadsOnTheSameStatementsNeverMixTheirBindings)
{
    const auto file = dataFile();
    LocalDataService service;
    service.startup (file.getFullPathName());
    ASSERT_TRUE (service.isUsable());

    Tally even, odd;
    Gate ready, begun, readsDone;

    // Both threads use replaceFileInfoQuery and selectFileInfoQuery, on ids of their own.
    std::thread first ([&] { hammerAlongside (even, roundsEach, ready, begun, readsDone, [&] (int i) { fileInfoRound (service, 2 * i, "even " + std::to_string (i), even); }); });
    std::thread second ([&] { hammerAlongside (odd, roundsEach, ready, begun, readsDone, [&] (int i) { fileInfoRound (service, 2 * i + 1, "odd " + std::to_string (i), odd); }); });

    // The message thread takes the lock now and then for a statement of its own, while both
    // threads still have rounds to do.
    constexpr int reads = 50;
    int ownReads = 0;
    begun.waitFor (2);

    for (int read = 0; read < reads; ++read)
    {
        auto lock = service.lockStatements();
        auto& count = *service.countFolderQuery;
        count.reset();
        count.bind (1, "/nowhere");
        const auto stepped = count.executeStep();
        EXPECT_TRUE (stepped); // no ASSERT: the threads wait for the reads to end
        EXPECT_EQ (stepped ? count.getColumn (0).getInt() : -1, 0);
        count.reset();
        ++ownReads;
        lock.unlock();
        std::this_thread::yield(); // lets a waiting thread have the lock in between
    }

    readsDone.arrive();
    first.join();
    second.join();

    EXPECT_EQ (even.exceptions.load() + odd.exceptions.load(), 0) << even.firstProblem << odd.firstProblem;
    EXPECT_EQ (even.wrongRows.load() + odd.wrongRows.load(), 0) << even.firstProblem << odd.firstProblem;
    EXPECT_EQ (even.iterations.load(), roundsEach);
    EXPECT_EQ (odd.iterations.load(), roundsEach);
    EXPECT_EQ (ownReads, reads);

    service.close();
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM file_info"), 2 * roundsEach);
}

TEST_F (LocalDataServiceThreadTest, TheStatementLockIsRecursiveAndSharedWithStartupAndClose)
{
    const auto file = dataFile();
    LocalDataService service;
    service.startup (file.getFullPathName());

    {
        auto outer = service.lockStatements();
        auto inner = service.lockStatements(); // the same thread may take it again
        EXPECT_TRUE (service.isUsable());
        EXPECT_TRUE (service.writeDbVersion (4));

        // Another thread's close waits for the lock.
        std::atomic<bool> closed { false };
        std::thread closer ([&] { service.close(); closed = true; });
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        EXPECT_FALSE (closed.load());
        EXPECT_NE (service.selectAllFileSourcesQuery, nullptr);

        inner.unlock();
        outer.unlock();
        closer.join();
        EXPECT_TRUE (closed.load());
    }

    EXPECT_FALSE (service.isUsable());
    EXPECT_TRUE (noStatements (service));
}

} // namespace kavo::test
