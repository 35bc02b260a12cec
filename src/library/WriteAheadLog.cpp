#include "library/WriteAheadLog.h"

#include <sqlite3.h>

#include <string>

namespace kavo
{

void WriteAheadLog::limit (SQLite::Database& database)
{
    database.exec ("PRAGMA journal_size_limit = " + std::to_string (keptBytes));
}

void WriteAheadLog::checkpoint (SQLite::Database& database)
{
    sqlite3_wal_checkpoint_v2 (database.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool WriteAheadLog::truncate (SQLite::Database& database, int waitMs)
{
    sqlite3_busy_timeout (database.getHandle(), waitMs);
    return sqlite3_wal_checkpoint_v2 (database.getHandle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

} // namespace kavo
