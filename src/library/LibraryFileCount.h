#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <juce_core/juce_core.h>

#include <atomic>

struct sqlite3;

namespace kavo
{

/** How many files a library has stored, counted on the read-write connection.

    A tagging pass stores its library's counts after every portion; counting all of the library's
    files each time grows with the square of its size. Once counted, the count goes on from the
    files added since (file ids only grow), for as long as nothing can have taken a counted file
    away: no files row of this connection deleted or updated, no transaction of it rolled back, and
    no other connection committed anything. Anything else counts all the files again.

    SQLite tells of no rollback to a savepoint, so no count may be taken inside one: the service's
    savepoints begin and end within one call under its statement lock, as its counts do. That lock
    also keeps two counts from running at once; the hooks may run on any thread using the
    connection. */
class LibraryFileCount
{
public:
    /** Watches the connection's changes to files until destroyed; the connection outlives it. */
    explicit LibraryFileCount (SQLite::Database& database);
    ~LibraryFileCount();

    /** The files of the library stored now, as the caller's transaction sees them; under the
        service's statement lock. */
    int filesOf (int sourceId);

private:
    static void rowChanged (void* self, int operation, const char* database, const char* table, long long rowId);
    static void rolledBack (void* self);

    juce::int64 dataVersion();

    SQLite::Database& database;

    /** Goes up with every change that may take a counted file away. */
    std::atomic<juce::uint64> changes { 0 };

    // The last count, and what it was taken at.
    int sourceId = 0;
    int counted = 0;
    juce::int64 largestId = 0;
    juce::int64 countedAtVersion = -1;
    juce::uint64 countedAtChanges = 0;
    bool hasCount = false;

    JUCE_DECLARE_NON_COPYABLE (LibraryFileCount)
};

} // namespace kavo
