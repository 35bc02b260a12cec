#pragma once

#include "library/LibraryState.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <set>

namespace kavo
{

/** The libraries as the filesources table holds them, read into the process's library state.
    Each connection reads them with its own statement: the read-write service at start-up and
    before a refresh, the search service when it meets a library it does not know. */
class StoredLibraries
{
public:
    /** Steps through the rows of "SELECT * FROM filesources" and creates in the state every
        library it does not hold yet; a library it holds is left as it is. A row whose path is not
        absolute names no folder: it is logged after failurePrefix and passed over. Returns the
        ids of every row read. SQLite errors are thrown. */
    static std::set<int> load (SQLite::Statement& query, LibraryState& state, const juce::String& failurePrefix);
};

} // namespace kavo
