#include "library/WriteLockWait.h"

#include <juce_events/juce_events.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace kavo
{

namespace
{
constexpr int pauseMs = 2;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** SQLite's own busy time-out sleeps longer and longer, up to 100 ms between looks; another host
    that commits its work in portions leaves the lock free for a few milliseconds only. */
int waitWhileBusy (void*, int attempt)
{
    // One busy wait runs on one thread from its first call (attempt 0) to its last.
    thread_local double firstCall = 0.0;

    if (attempt == 0)
        firstCall = nowMs();

    if (nowMs() - firstCall >= WriteLockWait::attemptMs)
        return 0;

    std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return 1;
}

bool isJobThread()
{
    return juce::Thread::getCurrentThread() != nullptr && ! juce::MessageManager::existsAndIsCurrentThread();
}

/** The files whose write lock the message thread holds, with how many holds each. */
struct MessageThreadHolds
{
    std::mutex mutex;
    std::map<std::string, int> perFile;

    static MessageThreadHolds& get()
    {
        static MessageThreadHolds holds;
        return holds;
    }
};

std::string fileOf (SQLite::Database& database)
{
    const auto* name = sqlite3_db_filename (database.getHandle(), "main");
    return name != nullptr ? name : "";
}
} // namespace

void WriteLockWait::install (SQLite::Database& database)
{
    sqlite3_busy_handler (database.getHandle(), waitWhileBusy, nullptr);
}

bool WriteLockWait::isBusy (const std::exception& failure)
{
    const auto* sqliteFailure = dynamic_cast<const SQLite::Exception*> (&failure);
    return sqliteFailure != nullptr && (sqliteFailure->getErrorCode() & 0xff) == SQLITE_BUSY;
}

WriteLockWait::NoWait::NoWait (SQLite::Database& connection)
    : database (connection)
{
    database.setBusyTimeout (0);
}

WriteLockWait::NoWait::~NoWait()
{
    install (database);
}

int WriteLockWait::changesOf (SQLite::Database& database)
{
    return sqlite3_total_changes (database.getHandle());
}

WriteLockWait::WriteLockWait()
    : totalMs (-1)
{
}

WriteLockWait::WriteLockWait (int waitMs)
    : totalMs (waitMs),
      startUp (true)
{
}

WriteLockWait::HeldByMessageThread::HeldByMessageThread (SQLite::Database& database)
    : file (fileOf (database))
{
    auto& holds = MessageThreadHolds::get();
    const std::lock_guard<std::mutex> lock (holds.mutex);
    ++holds.perFile[file];
}

WriteLockWait::HeldByMessageThread::~HeldByMessageThread()
{
    auto& holds = MessageThreadHolds::get();
    const std::lock_guard<std::mutex> lock (holds.mutex);

    if (const auto found = holds.perFile.find (file); found != holds.perFile.end() && --found->second <= 0)
        holds.perFile.erase (found);
}

bool WriteLockWait::isHeldByMessageThread (SQLite::Database& database)
{
    const auto file = fileOf (database);
    auto& holds = MessageThreadHolds::get();
    const std::lock_guard<std::mutex> lock (holds.mutex);
    return holds.perFile.count (file) != 0;
}

bool WriteLockWait::hasTimeLeft()
{
    if (! started)
    {
        // Decided at the first failure, so an operation that never waits pays nothing.
        if (totalMs < 0)
            totalMs = isJobThread() ? jobWaitMs : 0;

        started = true;
        deadline = nowMs() + totalMs;
    }

    if (juce::Thread::currentThreadShouldExit())
        return false;

    return nowMs() < deadline;
}

bool WriteLockWait::mayTryAgain (const std::exception& failure, SQLite::Database& database, int changesBefore)
{
    // Work that changed rows before it failed, or that left a transaction open, cannot simply
    // run again: its own caller decides what is left.
    if (! isBusy (failure) || changesOf (database) != changesBefore || sqlite3_get_autocommit (database.getHandle()) == 0)
        return false;

    // Not other hosts starting: this host's own message thread, which cannot let go meanwhile.
    if (startUp && isHeldByMessageThread (database))
        return false;

    return hasTimeLeft();
}

bool WriteLockWait::tryAgain (const std::exception& failure, SQLite::Database& database, int changesBefore)
{
    if (! mayTryAgain (failure, database, changesBefore))
        return false;

    std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
    return true;
}

bool WriteLockWait::tryAgain (const std::exception& failure, SQLite::Database& database, int changesBefore,
                              std::unique_lock<std::recursive_mutex>& lock)
{
    if (! mayTryAgain (failure, database, changesBefore))
        return false;

    lock.unlock();
    std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
    lock.lock();
    return true;
}

bool WriteLockWait::waitForTurn (std::unique_lock<std::recursive_mutex>& lock)
{
    if (turnDeadline == 0.0)
    {
        const int waitMs = totalMs >= 0 ? std::max (totalMs, (int) attemptMs) : isJobThread() ? jobWaitMs : attemptMs;
        turnDeadline = nowMs() + waitMs;
    }

    if (juce::Thread::currentThreadShouldExit() || nowMs() >= turnDeadline)
        return false;

    lock.unlock();
    std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
    lock.lock();
    return true;
}

} // namespace kavo
