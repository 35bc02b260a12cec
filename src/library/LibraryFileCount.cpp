#include "library/LibraryFileCount.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace kavo
{

LibraryFileCount::LibraryFileCount (SQLite::Database& connection)
    : database (connection)
{
    // The hooks replace any update or rollback hook already set on this connection.
    sqlite3_update_hook (database.getHandle(), &rowChanged, this);
    sqlite3_rollback_hook (database.getHandle(), &rolledBack, this);
}

LibraryFileCount::~LibraryFileCount()
{
    sqlite3_update_hook (database.getHandle(), nullptr, nullptr);
    sqlite3_rollback_hook (database.getHandle(), nullptr, nullptr);
}

void LibraryFileCount::rowChanged (void* self, int operation, const char*, const char* table, long long)
{
    // An added file is found by its id; anything else may have taken one away.
    if (operation != SQLITE_INSERT && std::strcmp (table, "files") == 0)
        ++static_cast<LibraryFileCount*> (self)->changes;
}

void LibraryFileCount::rolledBack (void* self)
{
    ++static_cast<LibraryFileCount*> (self)->changes;
}

juce::int64 LibraryFileCount::dataVersion()
{
    SQLite::Statement query (database, "PRAGMA data_version");
    return query.executeStep() ? query.getColumn (0).getInt64() : -1;
}

int LibraryFileCount::filesOf (int library)
{
    // Read before counting: a change while the count runs makes the next one count again.
    const auto changesNow = changes.load();
    const auto version = dataVersion();
    // For example, library 3 was counted at 100 files with largestId 500. Files 501 and 502 are
    // then added with no other change. The "id > 500" query finds 2, so the result is 102 and
    // largestId becomes 502.
    const bool goesOn = hasCount && sourceId == library && countedAtVersion == version && countedAtChanges == changesNow;

    SQLite::Statement count (database, goesOn ? "SELECT count(*) FROM files WHERE source_id = ?1 AND id > ?2"
                                              : "SELECT count(*) FROM files WHERE source_id = ?1");
    count.bind (1, library);

    if (goesOn)
        count.bind (2, (int64_t) largestId);

    SQLite::Statement newest (database, "SELECT max(id) FROM files WHERE source_id = ?");
    newest.bind (1, library);

    if (! count.executeStep() || ! newest.executeStep())
        throw std::runtime_error ("the library's files were not counted");

    const auto found = count.getColumn (0).getInt();
    // A library with no files yields NULL; 0 then lets any later id count as added.
    const auto newestId = newest.getColumn (0).isNull() ? juce::int64 (0) : newest.getColumn (0).getInt64();

    counted = goesOn ? counted + found : found;
    largestId = goesOn ? juce::jmax (largestId, newestId) : newestId;
    sourceId = library;
    countedAtVersion = version;
    countedAtChanges = changesNow;
    hasCount = true;
    return counted;
}

} // namespace kavo
