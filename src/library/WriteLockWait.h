#pragma once

#include <juce_core/juce_core.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <mutex>
#include <string>

namespace kavo
{

/** How a write to the library database waits while another connection holds its write lock:
    another instance, or another host process that opened the same file. A read at start-up waits
    the same way while hosts starting on the same file hold it for a moment (creating it,
    switching it to its log, reading a log left behind): a busy database is no missing table.

    Each attempt waits up to the busy time-out, polling every millisecond, so a lock that another
    host lets go of for a moment between two portions of its work is taken. A job thread tries
    again and again for much longer: it shows its progress meanwhile and stops waiting as soon as
    it is asked to stop. Every other thread (the message thread above all) makes one attempt, so
    the window never waits for more than one busy time-out. */
class WriteLockWait
{
public:
    /** How long one attempt waits for the lock. */
    static constexpr int attemptMs = 250;

    /** How long a job thread keeps trying, in all. */
    static constexpr int jobWaitMs = 60000;

    /** How long a start-up keeps trying, in all, while other hosts start on the same file. */
    static constexpr int startUpMs = 10000;

    /** Makes the connection wait up to attemptMs for a lock, polling every millisecond. */
    static void install (SQLite::Database& database);

    /** True for SQLite's busy error. */
    static bool isBusy (const std::exception& failure);

    /** The wait of the calling thread: long on a job thread, one attempt on any other. */
    WriteLockWait();

    /** A wait of this length on any thread, for the first start of the database. It gives up at
        once while this process's message thread holds the write lock on the file (see
        HeldByMessageThread): that lock cannot come free before the start-up returns when the
        start-up runs in a message loop above the holder's frame, or on a thread the message
        thread waits for. */
    explicit WriteLockWait (int totalMs);

    /** After a failed attempt on the connection: true when it failed only because another
        connection held the lock, it changed nothing and left no transaction open, and there is
        time left. It then pauses with the lock released, so the threads sharing the connection
        go on meanwhile, and takes the lock again before it returns. */
    bool tryAgain (const std::exception& failure, SQLite::Database& database, int changesBefore,
                   std::unique_lock<std::recursive_mutex>& lock);

    /** The same for an attempt that holds no lock of the caller's. */
    bool tryAgain (const std::exception& failure, SQLite::Database& database, int changesBefore);

    /** Another thread of the process has a transaction open on the shared connection (or, for
        a job, a user's write waits for one): true while there is time left, after a pause with
        the lock released. A job thread waits as long as for another connection's lock; any other
        thread (the message thread above all) as long as one attempt. */
    bool waitForTurn (std::unique_lock<std::recursive_mutex>& lock);

    /** Runs the attempt on the connection until it returns; the failure that tryAgain refuses is
        thrown to the caller. */
    template <typename Attempt>
    void run (SQLite::Database& database, Attempt&& attempt)
    {
        for (;;)
        {
            const int changesBefore = changesOf (database);

            try
            {
                attempt();
                return;
            }
            catch (const std::exception& e)
            {
                if (! tryAgain (e, database, changesBefore))
                    throw;
            }
        }
    }

    /** While it lives, a write on the connection that finds the lock taken fails at once as busy:
        for a write on the message thread that is tried again later. */
    class NoWait
    {
    public:
        explicit NoWait (SQLite::Database& database);
        ~NoWait();

    private:
        SQLite::Database& database;
        JUCE_DECLARE_NON_COPYABLE (NoWait)
    };

    /** Rows changed on the connection so far; an attempt compares it before and after. */
    static int changesOf (SQLite::Database& database);

    /** While it lives, the process's message thread holds the write lock on the connection's
        file: a user's write, whose transaction may stay open below a job's message loop, or that
        a job thread waits for on its behalf. Counted per file, process-wide. */
    class HeldByMessageThread
    {
    public:
        explicit HeldByMessageThread (SQLite::Database& database);
        ~HeldByMessageThread();

    private:
        const std::string file;
        JUCE_DECLARE_NON_COPYABLE (HeldByMessageThread)
    };

    /** True while a HeldByMessageThread lives for the connection's file. Any thread. */
    static bool isHeldByMessageThread (SQLite::Database& database);

private:
    bool mayTryAgain (const std::exception& failure, SQLite::Database& database, int changesBefore);
    bool hasTimeLeft();

    int totalMs;
    bool startUp = false;
    bool started = false;
    double deadline = 0.0;
    double turnDeadline = 0.0;
};

} // namespace kavo
