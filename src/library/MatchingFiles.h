#pragma once

#include "library/QueryParams.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavo
{

/** Finds the files that match a search, in result order (file name without regard to ASCII case,
    then file id), through the search index objects (see SearchIndex).

    A search of all files, or of loops or one-shots alone, reads its page straight from the index
    that keeps those files in name order. Any other search takes, from an index per condition,
    the set of files the condition holds for, intersects the sets and lays the result over the
    name order of the library: near either
    end of the result only as far as the page needs, otherwise over the whole name order. The
    last result is kept for the pages that follow while the database is unchanged. A search of
    one condition is counted by SQLite, or among the kept names, without reading its files.

    The name order read by any MatchingFiles of a database file is shared with the others of the
    same file, and outlives them (see NameOrders) until a file is renamed; files added or removed
    are merged into one kept with names. So are the files of the tags searched last (see
    KeptTagFiles), which follow the tag rows added and removed since; but not "No Tag" while a
    tag deletion is unfinished, which also holds the files only deleted tags link (see
    SearchIndex::rowsAwaitingMarker).
    One thread at a time, with one connection (the search service's on the message thread, the
    page loader's on its own); every call runs in one read transaction of the connection it is
    given. SQLite errors are thrown to the caller.

    Kept with names, the name order also holds every file's name, so that a text without
    wildcards is found among them in memory. While no current names are at hand, a text of three
    characters or more is found through the trigram index (longer ones checked with LIKE on the
    files it gives), a shorter one by a LIKE scan of every file. */
class NameOrders;
class KeptTagFiles;

class MatchingFiles
{
public:
    explicit MatchingFiles (bool keepNames = false);
    ~MatchingFiles();

    /** Reads the library's whole name order (with the names, when they are kept) unless a current
        one is at hand. shouldStop is asked between rows; a stopped read keeps nothing. True when
        the kept order is current afterwards; read tells whether it had to be read for that. */
    bool keepNameOrder (SQLite::Database& database, const std::function<bool()>& shouldStop = {}, bool* read = nullptr);
    /** Number of files that match, found afresh: counted by SQLite (or among the kept names) for a
        search of one condition, otherwise the size of the intersection, which the pages that
        follow reuse. */
    int count (SQLite::Database& database, const QueryParams& params);

    /** Ids of the matching files at result positions offset .. offset + limit - 1 (to the end for
        a negative limit), in result order. */
    std::vector<int> page (SQLite::Database& database, const QueryParams& params, int offset, int limit);

    /** Forgets everything this one keeps; needed when the connection is replaced. A name order it
        shared stays with the others of its file. */
    void clear();

    /** Has a search connection read the database file through a memory map (64-bit only), or
        through copies again (mapped false): a search steps through up to a few hundred thousand
        index rows, which are otherwise copied out of the system's file cache one page at a time.
        A mapped page costs a page fault the first time the connection touches it, which can cost
        more than copying it; and SQLite maps the file afresh after every commit of another
        connection, so that every page faults again (see SearchMap). */
    static void mapIntoMemory (SQLite::Database& database, bool mapped = true);

    /** The largest part of the file mapped; nothing in a thread-sanitizer build, whose sanitizer
        does not follow the map when SQLite grows it with mremap and then reports races on the
        moved pages. */
#if KAVO_SQLITE_UNMAPPED
    static constexpr juce::int64 mappedBytes = 0;
#else
    static constexpr juce::int64 mappedBytes = juce::int64 (1) << 30;
#endif

    /** Maps a search connection's file while the library stays unchanged: from the third search
        in a row that finds the data as the one before, so that a connection replaced soon, or
        one that another connection's commits keep changing (a tagging pass, the analysis,
        another host), reads by copies and never pays for faulting the map in again. */
    class SearchMap
    {
    public:
        /** A new connection: nothing searched on it yet, not mapped. */
        void connectionOpened() noexcept
        {
            quietSearches = 0;
            dataVersion = -1;
            mapped = false;
        }

        /** Before each search of the connection; SQLite errors are thrown. */
        void searching (SQLite::Database& database)
        {
            const auto version = MatchingFiles::dataVersion (database);

            if (version != dataVersion)
            {
                dataVersion = version;
                quietSearches = 0;

                if (mapped)
                {
                    mapped = false;
                    mapIntoMemory (database, false);
                }
            }

            if (! mapped && ++quietSearches == 3)
            {
                mapped = true;
                mapIntoMemory (database);
            }
        }

        bool isMapped() const noexcept { return mapped; }

    private:
        int quietSearches = 0;
        juce::int64 dataVersion = -1;
        bool mapped = false;
    };

    /** A set of file ids (repeats allowed) in parts, so that a kept set grows without a copy. */
    using IdParts = std::vector<std::shared_ptr<const std::vector<int>>>;

    /** The ids as a JSON array, to bind for json_each. */
    static std::string toJsonArray (const std::vector<int>& ids);

    /** Results of at most this many files are put in order by SQLite when the library's name
        order is not at hand, instead of reading the name order of the library. */
    static constexpr size_t smallResultLimit = 20000;

    /** Pages within this share of the result's start or end are found by reading the library's
        name order from that end only as far as needed. */
    static constexpr double nearEndShare = 0.1;

    /** Changes of tag rows since a tag's files were read that are joined to them; after more the
        tag's files are read whole again. */
    static constexpr juce::int64 maxRowsChangedInKeptTags = 100000;

    /** Parts of a kept tag's files joined into one from this many on. */
    static constexpr size_t maxKeptTagParts = 8;

private:
    struct Filter
    {
        juce::String text;
        std::vector<int> tagIds; // sorted, without repeats
        bool favouritesOnly = false;
        LoopOneShotFilter loopFilter = LoopOneShotFilter::All;

        static Filter of (const QueryParams& params);
        bool isEmpty() const;
        bool operator== (const Filter& other) const;
    };

    /** Membership of file ids in the intersection of several id sets. */
    class Members
    {
    public:
        /** Marks for ids up to maxId, on the storage of spent ones when given: a million marks on
            memory new to the process cost more than the search. */
        Members (int maxId, size_t numSets, std::unique_ptr<Members> spent = {});
        void addSet (const IdParts& ids);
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

    struct NameOrder;

    struct Result
    {
        Filter filter;
        juce::int64 dataVersion = -1;
        std::unique_ptr<Members> members;
        std::vector<int> head; // the first files of the result in order, or all of them when complete
        std::vector<int> tail; // the last files of the result in order
        bool complete = false;

        // When head comes from laying the result over a name order: that order, and how far
        // into it the head reaches.
        std::weak_ptr<const NameOrder> laidOver;
        size_t laidTo = 0;
    };

    /** The library's files in result order as read at one generation of search_state (and with
        the largest file id then, which a rebuilt index would hardly repeat with it). */
    struct NameOrder
    {
        juce::int64 generation = -1;
        juce::int64 largestId = -1;
        bool settled = false; // read while no file waited for its search row
        std::vector<int> ids;

        // When read with names: the name of each file of ids, ASCII lower-cased as LIKE compares,
        // each followed by a zero byte; nameEnds holds where each one's zero byte is.
        bool hasNames = false;
        std::string names;
        std::vector<juce::uint32> nameEnds;
    };

    struct Stamp
    {
        juce::int64 generation = -1;
        juce::int64 largestId = -1;
        bool settled = false;
    };

    /** The count of changes to file_tags rows (see SearchIndex), and the largest row id then. */
    struct TagRowsStamp
    {
        juce::int64 changes = -1;
        juce::int64 largestRowId = -1;

        bool operator== (const TagRowsStamp& other) const { return changes == other.changes && largestRowId == other.largestRowId; }
    };

    /** The files of some tags (see tagFiles) as read at a stamp. */
    struct KeptFiles
    {
        std::vector<int> tagIds;
        TagRowsStamp stamp;
        IdParts files;
    };

    Result& resultFor (SQLite::Database& database, const Filter& filter, bool reuse);
    void putInOrder (SQLite::Database& database, Result& result, size_t first, size_t end);
    void walkNameOrder (SQLite::Database& database, Result& result, size_t first, size_t end);

    std::vector<int> loopsPage (SQLite::Database& database, const Filter& filter, int offset, int limit);
    std::vector<int> allFilesPage (SQLite::Database& database, int offset, int limit);
    std::optional<int> countOfOneCondition (SQLite::Database& database, const Filter& filter);

    static bool isLoopsAlone (const Filter& filter);
    /** The files of the filter's tags (with repeats), from those read before when rows were only
        added or removed since. */
    IdParts tagFiles (SQLite::Database& database, const Filter& filter);
    static std::vector<int> readTagFiles (SQLite::Database& database, const Filter& filter, std::optional<juce::int64> afterRowId);
    /** The files "No Tag" holds while their markers are still to be written (see SearchIndex),
        with repeats, under the filter's loop condition. */
    static std::vector<int> readFilesAwaitingMarker (SQLite::Database& database, const Filter& filter);
    /** The kept files with the rows added since joined and those removed since left out, or none
        when anything else changed since or the changes are too many. */
    static std::optional<IdParts> withRowsChanged (SQLite::Database& database, const Filter& filter, const KeptFiles& kept, TagRowsStamp now);
    static TagRowsStamp tagRowsStamp (SQLite::Database& database);
    /** Files whose names hold the text, or (needsCheck) a superset of them that still needs a
        check with LIKE. */
    std::vector<int> textFiles (SQLite::Database& database, const juce::String& text, bool& needsCheck);
    std::vector<int> filesNamedWith (const juce::String& text) const;
    int countFilesNamedWith (const juce::String& text) const;
    bool readNameOrder (SQLite::Database& database, const std::function<bool()>& shouldStop);
    bool isNameOrderCurrent (SQLite::Database& database, bool withNames = false);
    /** The old order (with names) with the files added since merged in and those removed since
        left out, or null when anything else changed since or the files are too many. */
    std::shared_ptr<const NameOrder> withFilesChanged (SQLite::Database& database, const std::shared_ptr<const NameOrder>& old, Stamp now) const;
    void layOverNameOrder (Result& current, size_t end) const;
    static juce::int64 dataVersion (SQLite::Database& database);
    static Stamp nameOrderStamp (SQLite::Database& database);

    std::unique_ptr<Result> result;

    // Every file in result order, valid while its stamp matches the database's; never null.
    std::shared_ptr<const NameOrder> nameOrder = std::make_shared<NameOrder>();

    const bool keepsNames;
    juce::SharedResourcePointer<NameOrders> sharedNameOrders;
    juce::SharedResourcePointer<KeptTagFiles> keptTagFiles;

    friend class NameOrders;
    friend class KeptTagFiles;
};

} // namespace kavo
