#pragma once

#include <juce_core/juce_core.h>

#include <SQLiteCpp/SQLiteCpp.h>

namespace kavo
{

/** The search service's own objects in the library database, beside the schema of the
    read-write service, that let searches skip deep OFFSET scans and LIKE scans of every row:

    - search_files: one row per file of file_tags (its name and whether any of its rows is a loop
      or a one-shot), so result order and counts work on files instead of tag rows;
    - search_names: a contentless FTS5 trigram index of the ASCII-lower-cased file names, which
      answers "name contains this text" like LIKE does;
    - search_state: a counter that changes whenever a file is added, removed or renamed, so a
      cached name order can tell that it is still valid;
    - indexes that keep all files, loops, one-shots and each tag's files in name order, and
      triggers on file_tags that keep all of it in step with every write of the other connections.

    Building it on an existing library reads every file_tags row once, in one transaction. */
class SearchIndex
{
public:
    /** True when every object exists in the current version. Throws on SQLite errors. */
    static bool isInstalled (SQLite::Database& database);

    /** Builds the objects (dropping any left from an older or broken build) through a read-write
        connection of its own, in one transaction. Never throws; false (logged) when the file
        cannot be written, is locked, or building failed (nothing is left changed then). */
    static bool install (const juce::String& databasePath);
};

} // namespace kavo
