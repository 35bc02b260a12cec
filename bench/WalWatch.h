#pragma once

// The largest size the write-ahead log of a database file reaches while the watch lives, polled
// on a thread of its own.
#include <juce_core/juce_core.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>

namespace kavo::bench
{

class WalWatch : private juce::Thread
{
public:
    explicit WalWatch (const juce::File& database)
        : juce::Thread ("WalWatch"),
          wal (database.getSiblingFile (database.getFileName() + "-wal"))
    {
        startThread();
    }

    ~WalWatch() override
    {
        stopThread (1000);
    }

    /** The largest size seen so far, in megabytes. */
    double largestMegabytes()
    {
        look();
        return (double) largest.load() / (1024.0 * 1024.0);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            look();
            wait (2);
        }
    }

    void look()
    {
        const auto size = wal.getSize();
        auto seen = largest.load();

        while (size > seen && ! largest.compare_exchange_weak (seen, size))
        {
        }
    }

    const juce::File wal;
    std::atomic<juce::int64> largest { 0 };
};

/** What of a database file bytesPerNameByte counts. */
enum class Counted
{
    wholeFile,
    pagesInUse,    // without the free pages, which later writes take up
    searchObjects, // the pages of the search objects only (0 where SQLite lacks its dbstat table)
};

/** The database file's bytes per byte of the stored file names. */
inline double bytesPerNameByte (const juce::File& database, Counted counted = Counted::wholeFile)
{
    SQLite::Database db (database.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    const auto nameBytes = db.execAndGet ("SELECT total (length (CAST (name AS BLOB))) FROM files").getDouble();
    const auto pageSize = (double) db.execAndGet ("PRAGMA page_size").getInt64();
    double bytes = 0.0;

    if (counted == Counted::wholeFile)
        bytes = (double) db.execAndGet ("PRAGMA page_count").getInt64() * pageSize;
    else if (counted == Counted::pagesInUse)
        bytes = (double) (db.execAndGet ("PRAGMA page_count").getInt64() - db.execAndGet ("PRAGMA freelist_count").getInt64()) * pageSize;
    else if (db.tryExec ("SELECT 1 FROM dbstat LIMIT 1") == SQLite::OK)
        bytes = db.execAndGet ("SELECT total (pgsize) FROM dbstat WHERE name LIKE 'search\\_%' ESCAPE '\\'").getDouble();

    return nameBytes > 0.0 ? bytes / nameBytes : 0.0;
}

} // namespace kavo::bench
