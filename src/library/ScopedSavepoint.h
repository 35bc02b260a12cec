#pragma once

#include <juce_core/juce_core.h>

#include <SQLiteCpp/SQLiteCpp.h>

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

} // namespace kavo
