#pragma once

#include <juce_core/juce_core.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <sqlite3.h>

#include <memory>
#include <string>

namespace kavo
{

/** A savepoint that rolls back and goes away unless released. Unlike a transaction it nests, so
    an operation stays all-or-nothing also when a job has a transaction open on the connection. */
class ScopedSavepoint
{
public:
    ScopedSavepoint (SQLite::Database& db, const char* savepointName)
        : database (db),
          name (savepointName)
    {
        database.exec ("SAVEPOINT " + name);
    }

    ~ScopedSavepoint()
    {
        if (released)
            return;

        try
        {
            // ROLLBACK TO keeps the savepoint open; only RELEASE ends it (and a transaction it began).
            database.exec ("ROLLBACK TO " + name);
            database.exec ("RELEASE " + name);
        }
        catch (...)
        {
        }
    }

    void release()
    {
        database.exec ("RELEASE " + name);
        released = true;
    }

private:
    SQLite::Database& database;
    const std::string name;
    bool released = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedSavepoint)
};

/** An all-or-nothing write that holds the write lock from its start. Outside a transaction it
    begins one with BEGIN IMMEDIATE, so another connection's lock is waited for at the begin, where
    the busy wait applies and a failure leaves nothing to undo; a deferred transaction that reads
    first would fail at once when its first write finds the lock taken. Inside a transaction of the
    connection (the service's own take the lock first) it is a savepoint of that transaction: the
    service lets an operation run only inside its own thread's transaction, never another's. */
class ScopedWrite
{
public:
    ScopedWrite (SQLite::Database& db, const char* savepointName)
    {
        if (sqlite3_get_autocommit (db.getHandle()) != 0)
            transaction = std::make_unique<SQLite::Transaction> (db, SQLite::TransactionBehavior::IMMEDIATE);
        else
            savepoint = std::make_unique<ScopedSavepoint> (db, savepointName);
    }

    /** Rolls back unless committed. */
    ~ScopedWrite() = default;

    void commit()
    {
        if (transaction != nullptr)
            transaction->commit();
        else
            savepoint->release();
    }

private:
    std::unique_ptr<SQLite::Transaction> transaction;
    std::unique_ptr<ScopedSavepoint> savepoint;

    JUCE_DECLARE_NON_COPYABLE (ScopedWrite)
};

} // namespace kavo
