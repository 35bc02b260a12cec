#pragma once

#include "library/QueryParams.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavo
{

/** Finds the files that match a search, in result order (file name without regard to ASCII case,
    then file id), through the search index objects (see SearchIndex).

    Each condition gives the set of files it holds for from an index; the sets are intersected and
    laid over the name order of the whole library. The name order is kept until a file is added,
    removed or renamed, and the last result is kept until the database changes, so paging through
    a result reads no more than the page. Message thread only; every call runs in one read
    transaction of the connection it is given. SQLite errors are thrown to the caller. */
class MatchingFiles
{
public:
    /** Number of files that match. */
    int count (SQLite::Database& database, const QueryParams& params);

    /** Ids of the matching files at result positions offset .. offset + limit - 1 (to the end for
        a negative limit), in result order. */
    std::vector<int> page (SQLite::Database& database, const QueryParams& params, int offset, int limit);

    /** Forgets everything kept; needed when the connection is replaced. */
    void clear();

    /** The ids as a JSON array, to bind for json_each. */
    static std::string toJsonArray (const std::vector<int>& ids);

    /** Results of at most this many files are put in order by SQLite when the library's name
        order is not at hand, instead of reading the name order of every file. */
    static constexpr size_t smallResultLimit = 20000;

private:
    struct Filter
    {
        juce::String text;
        std::vector<int> tagIds; // sorted, without repeats
        bool favouritesOnly = false;
        int loopFilter = 0;

        static Filter of (const QueryParams& params);
        bool isEmpty() const;
        bool operator== (const Filter& other) const;
    };

    /** Membership of file ids in the intersection of several id sets. */
    class Members
    {
    public:
        Members (int maxId, size_t numSets);
        void addSet (const std::vector<int>& ids);
        bool contains (int id) const;
        const std::vector<int>& ids() const { return memberIds; }

    private:
        std::vector<juce::uint8> dense;
        std::unordered_map<int, juce::uint8> sparse;
        size_t setsAdded = 0;
        size_t setsNeeded;
        std::vector<int> memberIds;

        juce::uint8* markOf (int id, bool create);
    };

    struct Result
    {
        Filter filter;
        juce::int64 dataVersion = -1;
        std::unique_ptr<Members> members;
        std::vector<int> ordered; // the first files of the result, or all of them when complete
        bool orderedComplete = false;
    };

    Result& resultFor (SQLite::Database& database, const Filter& filter);
    void putInOrder (SQLite::Database& database, Result& result, size_t needed);
    void walkNameOrder (SQLite::Database& database, Result& result, size_t needed, juce::int64 generation);

    std::vector<int> allFilesPage (SQLite::Database& database, int offset, int limit);

    static std::vector<int> readIds (SQLite::Statement& query);
    static std::vector<int> tagFiles (SQLite::Database& database, const Filter& filter);
    static std::vector<int> textFiles (SQLite::Database& database, const juce::String& text);
    static juce::int64 dataVersion (SQLite::Database& database);
    static juce::int64 nameOrderGeneration (SQLite::Database& database);

    std::unique_ptr<Result> result;

    // Every file in result order, valid while the generation counter of search_state is unchanged.
    juce::int64 nameOrderGenerationKept = -1;
    std::vector<int> nameOrder;
};

} // namespace kavo
