#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

namespace kavo
{

/** Keeps the library database's write-ahead log small. SQLite starts the log over only after a
    checkpoint has copied all of it into the database while no connection reads an older snapshot,
    and it never shrinks the file by itself: every connection that writes limits what is left of
    the file after a restart, and long writes ask for checkpoints between their steps. */
class WriteAheadLog
{
public:
    /** Bytes of log file kept after the log starts over. */
    static constexpr int keptBytes = 4 * 1024 * 1024;

    /** Makes the connection cut the log file down to keptBytes whenever it starts the log over.
        Throws on SQLite errors. */
    static void limit (SQLite::Database& database);

    /** Copies what the log holds into the database as far as readers allow, without waiting for
        anyone, so that the next write can start the log over. Never throws. */
    static void checkpoint (SQLite::Database& database);

    /** Copies the whole log into the database and empties the log file, waiting up to waitMs for
        readers of older snapshots and for writers; false when it could not. Never throws. Replaces
        the connection's busy handler with that wait. */
    static bool truncate (SQLite::Database& database, int waitMs);
};

} // namespace kavo
