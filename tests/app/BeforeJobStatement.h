#pragma once
// A point inside a job's write where a test can act whatever the machine's load: before a
// statement that the job's thread runs inside its transaction on an instance's connection, with
// the write lock held and the transaction's earlier statements not yet committed.

#include "library/LocalDataService.h"

#include <sqlite3.h>

#include <atomic>
#include <functional>

namespace kavo::test
{

/** While it lives, calls beforeStatement with the statement's text on the job thread before each
    statement that a job runs inside a transaction on the service's connection, until it answers
    true. The statement runs only once beforeStatement returns. The job holds the service's
    statement lock and the write lock meanwhile: beforeStatement must never wait for anything
    that needs them. */
class BeforeJobStatement
{
public:
    BeforeJobStatement (LocalDataService& service, std::function<bool (const juce::String&)> beforeStatement)
        : onStatement (std::move (beforeStatement))
    {
        const auto lock = service.lockStatements();
        connection = service.database->getHandle();
        sqlite3_trace_v2 (connection, SQLITE_TRACE_STMT, &traced, this);
    }

    /** The connection must still be open unless beforeStatement has answered true. */
    ~BeforeJobStatement()
    {
        if (! done)
            uninstall();
    }

    /** True once beforeStatement has answered true. */
    bool isDone() const { return done; }

private:
    static int traced (unsigned, void* context, void* statement, void*)
    {
        auto& self = *static_cast<BeforeJobStatement*> (context);
        const auto* thread = juce::Thread::getCurrentThread();

        // The message thread's statements are not the job's, nor are those before its transaction.
        if (self.done || thread == nullptr || thread->getThreadName() != "ThreadWithModal"
            || sqlite3_get_autocommit (self.connection) != 0)
            return 0;

        if (self.onStatement (juce::CharPointer_UTF8 (sqlite3_sql (static_cast<sqlite3_stmt*> (statement)))))
            self.uninstall();

        return 0;
    }

    void uninstall()
    {
        sqlite3_trace_v2 (connection, 0, nullptr, nullptr);
        done = true;
    }

    std::function<bool (const juce::String&)> onStatement;
    sqlite3* connection = nullptr;
    std::atomic<bool> done { false };

    JUCE_DECLARE_NON_COPYABLE (BeforeJobStatement)
};

/** Holds the job thread that calls wait() until the job is asked to stop. */
class UntilAskedToStop : private juce::Thread::Listener
{
public:
    /** On the job thread. */
    void wait()
    {
        auto* thread = juce::Thread::getCurrentThread();
        thread->addListener (this);
        waiting = true;

        if (! thread->threadShouldExit())
            asked.wait (-1);

        thread->removeListener (this);
    }

    /** True once a job thread waits here, or has waited. */
    bool hasHeld() const { return waiting; }

private:
    void exitSignalSent() override { asked.signal(); }

    juce::WaitableEvent asked;
    std::atomic<bool> waiting { false };
};

} // namespace kavo::test
