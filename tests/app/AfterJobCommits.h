#pragma once
// A point in a job's work where a test can act whatever the machine's load: right after a write
// that the job's thread has committed on an instance's connection. The progress the window shows
// arrives later, by which time the job may have gone on or ended.

#include "library/LocalDataService.h"

#include <sqlite3.h>

#include <atomic>
#include <functional>

namespace kavo::test
{

/** While it lives, calls atCommit on the job thread after each write that a job commits on the
    service's connection, until atCommit answers true. The write lock has been let go by then, and
    the job goes on only once atCommit returns: taking the write lock there with another
    connection holds the job before its next write. atCommit must never wait for the message
    thread, since the job holds the service's statement lock meanwhile. */
class AfterJobCommits
{
public:
    AfterJobCommits (LocalDataService& service, std::function<bool()> atCommit)
        : onCommit (std::move (atCommit))
    {
        const auto lock = service.lockStatements();
        connection = service.database->getHandle();

        // The hook takes the place of SQLite's checkpoints after commits until it is done.
        checkpointPages = service.database->execAndGet ("PRAGMA wal_autocheckpoint").getInt();
        sqlite3_wal_hook (connection, &committed, this);
    }

    /** The connection must still be open unless atCommit has answered true. */
    ~AfterJobCommits()
    {
        if (! done)
            uninstall();
    }

    /** True once atCommit has answered true. */
    bool isDone() const { return done; }

private:
    static int committed (void* context, sqlite3*, const char*, int)
    {
        auto& self = *static_cast<AfterJobCommits*> (context);
        const auto* thread = juce::Thread::getCurrentThread();

        // The message thread's writes are not the job's.
        if (self.done || thread == nullptr || thread->getThreadName() != "ThreadWithModal")
            return SQLITE_OK;

        try
        {
            if (self.onCommit())
                self.uninstall();
        }
        catch (const std::exception&)
        {
            // Nothing may be thrown through SQLite: the next commit is looked at.
        }

        return SQLITE_OK;
    }

    void uninstall()
    {
        sqlite3_wal_autocheckpoint (connection, checkpointPages);
        done = true;
    }

    std::function<bool()> onCommit;
    sqlite3* connection = nullptr;
    int checkpointPages = 0;
    std::atomic<bool> done { false };

    JUCE_DECLARE_NON_COPYABLE (AfterJobCommits)
};

} // namespace kavo::test
