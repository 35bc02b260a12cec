#include "library/MatchingFiles.h"

#include "library/SearchIndex.h"
#include "library/TagNode.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <string_view>

namespace kavo
{

namespace
{

// Above this id the marks go into a hash map instead of one byte per possible id.
constexpr int largestDenseId = 1 << 26;

/** As LIKE and NOCASE fold case: ASCII letters only. */
void lowerAsciiFrom (std::string& text, size_t first)
{
    for (auto i = first; i < text.size(); ++i)
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = (char) (text[i] - 'A' + 'a');
}

std::string lowerAscii (std::string text)
{
    lowerAsciiFrom (text, 0);
    return text;
}

std::string phraseOf (const juce::String& text)
{
    return "\"" + text.replace ("\"", "\"\"").toStdString() + "\"";
}

/** The trigrams of every text of three characters or more, each quoted, all required (phrases
    side by side; no AND, which lower() would turn into a word to find): a query of the trigram
    index, which keeps no positions and so answers no phrase of several. Empty when no text is
    long enough. */
std::string trigramsOf (const juce::StringArray& texts)
{
    std::vector<juce::String> seen;
    std::string query;

    for (const auto& text : texts)
    {
        for (int i = 0; i + 3 <= text.length(); ++i)
        {
            const auto trigram = text.substring (i, i + 3);

            if (std::find (seen.begin(), seen.end(), trigram) != seen.end())
                continue;

            seen.push_back (trigram);
            query += (query.empty() ? "" : " ") + phraseOf (trigram);
        }
    }

    return query;
}

/** A statement stepped through SQLite's own calls: for reads of a few hundred thousand rows a
    Column object per value costs more than the step itself. */
class SteppedQuery
{
public:
    SteppedQuery (SQLite::Database& database, const std::string& sql)
        : connection (database.getHandle())
    {
        check (sqlite3_prepare_v2 (connection, sql.c_str(), (int) sql.size(), &statement, nullptr));
    }

    ~SteppedQuery() { sqlite3_finalize (statement); }

    void bind (int index, int value) { check (sqlite3_bind_int (statement, index, value)); }

    void bind (int index, juce::int64 value) { check (sqlite3_bind_int64 (statement, index, value)); }

    void bindPointer (int index, void* pointer, const char* type) { check (sqlite3_bind_pointer (statement, index, pointer, type, nullptr)); }

    void bind (int index, const std::string& text)
    {
        check (sqlite3_bind_text (statement, index, text.data(), (int) text.size(), SQLITE_TRANSIENT));
    }

    bool step()
    {
        const auto result = sqlite3_step (statement);

        if (result == SQLITE_ROW)
            return true;

        if (result != SQLITE_DONE)
            throw SQLite::Exception (connection, result);

        return false;
    }

    int intAt (int column) const { return sqlite3_column_int (statement, column); }

    std::string_view textAt (int column) const
    {
        const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
        return text != nullptr ? std::string_view (text, (size_t) sqlite3_column_bytes (statement, column)) : std::string_view();
    }

private:
    void check (int result) const
    {
        if (result != SQLITE_OK)
            throw SQLite::Exception (connection, result);
    }

    sqlite3* connection;
    sqlite3_stmt* statement = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SteppedQuery)
};

/** Takes the ids of a query's rows within SQLite, which costs about half of stepping out of
    SQLite for every row: the query hands each id to kavo_collect_id together with the list bound
    as a pointer, as in "SELECT count (kavo_collect_id (?1, file_id)) FROM ... WHERE ...". The
    function is defined on a connection the first time one of its queries needs it, and stays;
    the ids come in the order SQLite meets the rows. */
struct IdCollector
{
    static constexpr const char* functionName = "kavo_collect_id";
    static constexpr const char* pointerType = "kavo_id_list";

    /** Prepares the query, defining the function on the connection first if it lacks it. */
    static std::unique_ptr<SteppedQuery> prepare (SQLite::Database& database, const std::string& sql)
    {
        try
        {
            return std::make_unique<SteppedQuery> (database, sql);
        }
        catch (const SQLite::Exception&)
        {
            const auto result = sqlite3_create_function_v2 (database.getHandle(), functionName, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                                            nullptr, &collect, nullptr, nullptr, nullptr);

            if (result != SQLITE_OK)
                throw SQLite::Exception (database.getHandle(), result);

            return std::make_unique<SteppedQuery> (database, sql);
        }
    }

    static std::vector<int> run (SteppedQuery& query, int listParameter)
    {
        std::vector<int> ids;
        query.bindPointer (listParameter, &ids, pointerType);
        query.step();
        return ids;
    }

private:
    static void collect (sqlite3_context* context, int, sqlite3_value** values)
    {
        if (auto* ids = static_cast<std::vector<int>*> (sqlite3_value_pointer (values[0], pointerType)))
            ids->push_back (sqlite3_value_int (values[1]));

        sqlite3_result_int (context, 1);
    }
};

std::vector<int> readIdsOf (SteppedQuery& query)
{
    std::vector<int> ids;

    while (query.step())
        ids.push_back (query.intAt (0));

    return ids;
}

} // namespace

void MatchingFiles::mapIntoMemory (SQLite::Database& database, bool mapped)
{
    if constexpr (sizeof (void*) >= 8)
        database.exec ("PRAGMA mmap_size = " + std::to_string (mapped ? mappedBytes : 0));
}

std::string MatchingFiles::toJsonArray (const std::vector<int>& ids)
{
    std::string json;
    json.reserve (ids.size() * 8 + 2);
    json += '[';

    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (i > 0)
            json += ',';

        json += std::to_string (ids[i]);
    }

    json += ']';
    return json;
}

namespace
{
int maxOf (const MatchingFiles::IdParts& parts)
{
    int largest = 0;

    for (const auto& part : parts)
        if (! part->empty())
            largest = juce::jmax (largest, *std::max_element (part->begin(), part->end()));

    return largest;
}

MatchingFiles::IdParts partsOf (std::vector<int> ids)
{
    return { std::make_shared<const std::vector<int>> (std::move (ids)) };
}

/** Reserves a little more than needed when the storage must grow, so that the orders that follow
    a few files later still fit in it. */
template <typename Storage>
void reserveWithRoom (Storage& storage, size_t needed)
{
    if (storage.capacity() < needed)
        storage.reserve (needed + needed / 16);
}
} // namespace

//==================================================================================================
/** The latest name order read of each database file, for every MatchingFiles of the process: a
    reopened connection, the other instances on the same library and the page loaders find it
    here instead of reading a million rows again. Lives while any MatchingFiles does. */
class NameOrders
{
public:
    using Order = std::shared_ptr<const MatchingFiles::NameOrder>;

    /** An empty order for the caller to fill, on the memory of the largest order dropped since
        (kept for this): filling tens of megabytes of memory new to the process costs a page
        fault per page, more than reading or merging the order itself. */
    std::shared_ptr<MatchingFiles::NameOrder> newOrder() const
    {
        std::shared_ptr<MatchingFiles::NameOrder> order (new MatchingFiles::NameOrder(),
                                                         [spare = spare] (MatchingFiles::NameOrder* dropped)
                                                         {
                                                             spare->keep (*dropped);
                                                             delete dropped;
                                                         });
        spare->giveTo (*order);
        return order;
    }

    Order find (const std::string& file, MatchingFiles::Stamp stamp, bool withNames) const
    {
        const juce::ScopedLock sl (lock);
        const auto found = orders.find (file);

        if (found == orders.end())
            return nullptr;

        const auto& order = *found->second;
        const bool current = order.generation == stamp.generation && order.largestId == stamp.largestId;
        return current && (order.hasNames || ! withNames) ? found->second : nullptr;
    }

    /** The order kept last, current or not. */
    Order latest (const std::string& file) const
    {
        const juce::ScopedLock sl (lock);
        const auto found = orders.find (file);
        return found != orders.end() ? found->second : nullptr;
    }

    /** Keeps the order unless one of the same stamp with names is kept already. */
    void share (const std::string& file, const Order& order)
    {
        const juce::ScopedLock sl (lock);
        auto& kept = orders[file];

        if (kept != nullptr && kept->generation == order->generation && kept->largestId == order->largestId
            && kept->hasNames && ! order->hasNames)
            return;

        kept = order;
    }

private:
    /** The storage of the largest order dropped. Shared with the orders' deleters, which can
        outlive the NameOrders. */
    class Spare
    {
    public:
        void keep (MatchingFiles::NameOrder& dropped)
        {
            const juce::ScopedLock sl (lock);

            if (dropped.ids.capacity() > kept.ids.capacity())
                swapStorage (dropped, kept);
        }

        void giveTo (MatchingFiles::NameOrder& order)
        {
            const juce::ScopedLock sl (lock);
            swapStorage (order, kept);
            order.ids.clear();
            order.names.clear();
            order.nameEnds.clear();
        }

    private:
        static void swapStorage (MatchingFiles::NameOrder& a, MatchingFiles::NameOrder& b)
        {
            a.ids.swap (b.ids);
            a.names.swap (b.names);
            a.nameEnds.swap (b.nameEnds);
        }

        juce::CriticalSection lock;
        MatchingFiles::NameOrder kept;
    };

    juce::CriticalSection lock;
    std::map<std::string, Order> orders;
    const std::shared_ptr<Spare> spare = std::make_shared<Spare>();
};

/** The files of the tags searched last on each database file, for every MatchingFiles of the
    process, with the count of tag row changes when they were read: after a tagging pass's commit,
    or on a reopened connection, only the rows changed since are read, not every file of the tags. */
class KeptTagFiles
{
public:
    using Kept = MatchingFiles::KeptFiles;

    std::optional<Kept> find (const std::string& file, const std::vector<int>& tagIds) const
    {
        const juce::ScopedLock sl (lock);
        const auto found = kept.find (file);

        if (found == kept.end())
            return std::nullopt;

        for (const auto& files : found->second)
            if (files.tagIds == tagIds)
                return files;

        return std::nullopt;
    }

    /** Keeps the files of the last few searches of tags (of other instances too). */
    void keep (const std::string& file, Kept files)
    {
        const juce::ScopedLock sl (lock);
        auto& ofFile = kept[file];
        ofFile.erase (std::remove_if (ofFile.begin(), ofFile.end(), [&files] (const Kept& k) { return k.tagIds == files.tagIds; }), ofFile.end());
        ofFile.insert (ofFile.begin(), std::move (files));

        if (ofFile.size() > searchesKept)
            ofFile.resize (searchesKept);
    }

private:
    static constexpr size_t searchesKept = 4;

    juce::CriticalSection lock;
    std::map<std::string, std::vector<Kept>> kept;
};

MatchingFiles::MatchingFiles (bool keepNames)
    : keepsNames (keepNames)
{
}

MatchingFiles::~MatchingFiles() = default;

//==================================================================================================
MatchingFiles::Filter MatchingFiles::Filter::of (const QueryParams& params)
{
    Filter filter;
    filter.text = params.text;
    filter.favouritesOnly = params.favouritesOnly;
    filter.loopFilter = params.getLoopFilter();

    for (const auto& tag : params.tags)
        if (tag != nullptr)
            filter.tagIds.push_back (tag->id);

    std::sort (filter.tagIds.begin(), filter.tagIds.end());
    filter.tagIds.erase (std::unique (filter.tagIds.begin(), filter.tagIds.end()), filter.tagIds.end());
    return filter;
}

bool MatchingFiles::Filter::isEmpty() const
{
    return text.isEmpty() && tagIds.empty() && ! favouritesOnly && loopFilter == LoopOneShotFilter::All;
}

bool MatchingFiles::Filter::operator== (const Filter& other) const
{
    return text == other.text && tagIds == other.tagIds && favouritesOnly == other.favouritesOnly
        && loopFilter == other.loopFilter;
}

//==================================================================================================
MatchingFiles::Members::Members (int maxId, size_t numSets, std::unique_ptr<Members> spent)
    : setsNeeded (numSets)
{
    if (spent != nullptr)
    {
        dense.swap (spent->dense);
        memberIds.swap (spent->memberIds);
        memberIds.clear();
    }

    if (maxId <= largestDenseId)
        dense.assign ((size_t) juce::jmax (0, maxId) + 1, 0);
    else
        dense.clear();
}

juce::uint8* MatchingFiles::Members::markOf (int id, bool create)
{
    if (id < 0)
        return nullptr;

    if (! dense.empty())
        return id < (int) dense.size() ? &dense[(size_t) id] : nullptr;

    if (create)
        return &sparse[id];

    const auto found = sparse.find (id);
    return found != sparse.end() ? &found->second : nullptr;
}

void MatchingFiles::Members::addSet (const IdParts& ids)
{
    // A file stays a candidate while every set so far held it; repeats within a set count once.
    const auto before = (juce::uint8) setsAdded;
    const auto after = (juce::uint8) (setsAdded + 1);

    for (const auto& part : ids)
    {
        for (const auto id : *part)
        {
            auto* mark = markOf (id, setsAdded == 0);

            if (mark == nullptr || *mark != before)
                continue;

            *mark = after;

            if (setsAdded + 1 == setsNeeded)
                memberIds.push_back (id);
        }
    }

    ++setsAdded;
}

bool MatchingFiles::Members::contains (int id) const
{
    const auto needed = (juce::uint8) setsNeeded;

    if (! dense.empty())
        return id >= 0 && id < (int) dense.size() && dense[(size_t) id] == needed;

    const auto found = sparse.find (id);
    return found != sparse.end() && found->second == needed;
}

//==================================================================================================
juce::int64 MatchingFiles::dataVersion (SQLite::Database& database)
{
    SQLite::Statement query (database, "PRAGMA data_version");
    query.executeStep();
    return query.getColumn (0).getInt64();
}

MatchingFiles::Stamp MatchingFiles::nameOrderStamp (SQLite::Database& database)
{
    SQLite::Statement query (database, "SELECT name_order, (SELECT ifnull (max (file_id), 0) FROM search_files), pending_from IS NULL "
                                       "FROM search_state WHERE id = 0");

    if (! query.executeStep())
        return {};

    return { query.getColumn (0).getInt64(), query.getColumn (1).getInt64(), query.getColumn (2).getInt() != 0 };
}

MatchingFiles::TagRowsStamp MatchingFiles::tagRowsStamp (SQLite::Database& database)
{
    SQLite::Statement query (database, "SELECT changes, (SELECT ifnull (max (id), 0) FROM file_tags) FROM search_tag_rows WHERE id = 0");

    if (! query.executeStep())
        return {};

    return { query.getColumn (0).getInt64(), query.getColumn (1).getInt64() };
}

std::vector<int> MatchingFiles::readTagFiles (SQLite::Database& database, const Filter& filter, std::optional<juce::int64> afterRowId)
{
    // The tag and loop conditions hold for one and the same row of a file, as in a search over
    // file_tags rows; the index by tag holds both. Rows after a row id are the few added since:
    // found through the row ids (SQLite would otherwise step through every row of the tags in the
    // index by tag).
    const bool loops = filter.loopFilter != LoopOneShotFilter::All;
    std::string sql = afterRowId.has_value() ? "SELECT count (kavo_collect_id (?1, file_id)) FROM file_tags NOT INDEXED WHERE tag_id IN ("
                                             : "SELECT count (kavo_collect_id (?1, file_id)) FROM file_tags INDEXED BY search_file_tags_tag WHERE tag_id IN (";

    for (size_t i = 0; i < filter.tagIds.size(); ++i)
        sql += i == 0 ? "?" : ",?";

    sql += ")";

    if (loops)
        sql += " AND loop = ?";

    if (afterRowId.has_value())
        sql += " AND id > ?";

    auto query = IdCollector::prepare (database, sql);
    int parameter = 2;

    for (const auto id : filter.tagIds)
        query->bind (parameter++, id);

    if (loops)
        query->bind (parameter++, filter.loopFilter == LoopOneShotFilter::LoopsOnly ? 1 : 0);

    if (afterRowId.has_value())
        query->bind (parameter, *afterRowId);

    return IdCollector::run (*query, 1);
}

std::vector<int> MatchingFiles::readFilesAwaitingMarker (SQLite::Database& database, const Filter& filter)
{
    // As for a tag, the loop condition holds for one of the rows (see readTagFiles).
    const bool loops = filter.loopFilter != LoopOneShotFilter::All;
    SteppedQuery query (database, std::string (SearchIndex::rowsAwaitingMarker) + (loops ? " AND f.loop = ?" : ""));

    if (loops)
        query.bind (1, filter.loopFilter == LoopOneShotFilter::LoopsOnly ? 1 : 0);

    return readIdsOf (query);
}

std::optional<MatchingFiles::IdParts> MatchingFiles::withRowsChanged (SQLite::Database& database, const Filter& filter,
                                                                      const KeptFiles& kept, TagRowsStamp now)
{
    // Every row added, removed or moved counts one change, and each row removed is logged with
    // the count it made. So when the changes since are as many as the rows above the largest row
    // id then and the rows logged as removed since, those rows came and went and nothing else
    // happened.
    const auto changes = now.changes - kept.stamp.changes;

    if (changes <= 0 || changes > maxRowsChangedInKeptTags)
        return std::nullopt;

    SteppedQuery count (database, "SELECT count(*) FROM file_tags WHERE id > ?");
    count.bind (1, kept.stamp.largestRowId);

    if (! count.step())
        return std::nullopt;

    const auto added = count.intAt (0);
    std::map<int, int> removed; // rows of the tags removed, by file
    int removedRows = 0;
    SteppedQuery removedQuery (database, "SELECT file_id, ifnull (tag_id, -1) FROM search_removed_tag_rows WHERE change > ?");
    removedQuery.bind (1, kept.stamp.changes);

    while (removedQuery.step())
    {
        ++removedRows;

        if (std::binary_search (filter.tagIds.begin(), filter.tagIds.end(), removedQuery.intAt (1)))
            ++removed[removedQuery.intAt (0)];
    }

    if (changes != added + removedRows)
        return std::nullopt;

    auto files = kept.files;

    // A file is in the kept files once for each of its rows: one for each row removed goes. Each
    // tagging commit adds a part; a few large ones keep the walks over them quick.
    if (! removed.empty() || files.size() >= maxKeptTagParts)
    {
        std::vector<int> left;

        for (const auto& part : files)
        {
            for (const auto id : *part)
            {
                if (const auto found = removed.find (id); found != removed.end() && found->second > 0)
                    --found->second;
                else
                    left.push_back (id);
            }
        }

        files = partsOf (std::move (left));
    }

    if (added > 0)
        files.push_back (std::make_shared<const std::vector<int>> (readTagFiles (database, filter, kept.stamp.largestRowId)));

    return files;
}

MatchingFiles::IdParts MatchingFiles::tagFiles (SQLite::Database& database, const Filter& filter)
{
    // While a tag deletion is unfinished, the files it left without a stored tag are untagged
    // before their markers are written. The links of deleted tags come and go uncounted (see
    // SearchIndex), so such files are read afresh each time, and kept for no search.
    if (std::binary_search (filter.tagIds.begin(), filter.tagIds.end(), 0) && SearchIndex::hasDeletedTags (database))
    {
        auto files = partsOf (readTagFiles (database, filter, std::nullopt));
        files.push_back (std::make_shared<const std::vector<int>> (readFilesAwaitingMarker (database, filter)));
        return files;
    }

    // Loop flags change as the analysis measures files, which the count of row changes leaves out.
    if (filter.loopFilter != LoopOneShotFilter::All)
        return partsOf (readTagFiles (database, filter, std::nullopt));

    const auto stamp = tagRowsStamp (database);
    const auto file = database.getFilename();
    auto kept = keptTagFiles->find (file, filter.tagIds);

    if (kept.has_value() && stamp.changes >= 0)
    {
        if (kept->stamp == stamp)
            return kept->files;

        if (auto files = withRowsChanged (database, filter, *kept, stamp))
        {
            keptTagFiles->keep (file, { filter.tagIds, stamp, *files });
            return *files;
        }
    }

    auto files = partsOf (readTagFiles (database, filter, std::nullopt));

    if (stamp.changes >= 0)
        keptTagFiles->keep (file, { filter.tagIds, stamp, files });

    return files;
}

std::vector<int> MatchingFiles::textFiles (SQLite::Database& database, const juce::String& text, bool& needsCheck)
{
    needsCheck = false;
    const bool hasWildcards = text.containsAnyOf ("%_");

    // Current names in memory answer a text many times faster than a LIKE scan of every file, and
    // faster than the trigram index and the check of each file it finds. Reading the names takes
    // longer than that scan, so a search never waits for them: the page loader reads them while
    // it is idle.
    if (! hasWildcards && isNameOrderCurrent (database, true))
        return filesNamedWith (text);

    // Every trigram of the text (of each literal run of three or more characters between
    // wildcards) must occur, though the index cannot tell where: the caller checks the names,
    // except for a plain text of three characters, which is one trigram. lower() on both sides
    // folds ASCII only, exactly as LIKE compares.
    juce::StringArray literals;
    literals.addTokens (text, "%_", {});
    const auto trigrams = trigramsOf (literals);

    if (! trigrams.empty())
    {
        SteppedQuery query (database, "SELECT rowid FROM search_names WHERE search_names MATCH lower(?)");
        query.bind (1, trigrams);
        needsCheck = hasWildcards || text.length() > 3;
        return readIdsOf (query);
    }

    SteppedQuery query (database, "SELECT file_id FROM search_files WHERE file_name LIKE '%' || ? || '%'");
    query.bind (1, text.toStdString());
    return readIdsOf (query);
}

namespace
{
/** Calls found with the index of each name (of zero-ended names, nameEnds their ends) that holds
    the text. */
template <typename Found>
void forEachNameWith (const std::string& names, const std::vector<juce::uint32>& nameEnds, const juce::String& text, Found&& found)
{
    const auto needle = lowerAscii (text.toStdString());
    const std::string_view all (names);
    size_t file = 0;

    // The zero byte after each name keeps a match within one name; the rest of a matching name
    // is skipped.
    for (auto at = all.find (needle); at != std::string_view::npos; at = all.find (needle, at))
    {
        while (nameEnds[file] < at)
            ++file;

        found (file);
        at = (size_t) nameEnds[file] + 1;
    }
}
} // namespace

std::vector<int> MatchingFiles::filesNamedWith (const juce::String& text) const
{
    std::vector<int> ids;
    forEachNameWith (nameOrder->names, nameOrder->nameEnds, text, [&] (size_t file) { ids.push_back (nameOrder->ids[file]); });
    return ids;
}

int MatchingFiles::countFilesNamedWith (const juce::String& text) const
{
    int count = 0;
    forEachNameWith (nameOrder->names, nameOrder->nameEnds, text, [&count] (size_t) { ++count; });
    return count;
}

bool MatchingFiles::isNameOrderCurrent (SQLite::Database& database, bool withNames)
{
    const auto stamp = nameOrderStamp (database);

    if (stamp.generation < 0)
        return false;

    if (nameOrder->generation == stamp.generation && nameOrder->largestId == stamp.largestId && (nameOrder->hasNames || ! withNames))
        return true;

    // Another MatchingFiles of this file may have read it since.
    if (auto shared = sharedNameOrders->find (database.getFilename(), stamp, withNames))
    {
        nameOrder = std::move (shared);
        return true;
    }

    // Files only added or removed since an order with names was read (as a tagging pass adds
    // them) are merged into it, which costs a fraction of reading every name again.
    auto base = nameOrder->hasNames ? nameOrder : nullptr;
    auto shared = sharedNameOrders->latest (database.getFilename());

    if (shared != nullptr && shared->hasNames && (base == nullptr || shared->generation > base->generation))
        base = std::move (shared);

    if (auto merged = withFilesChanged (database, base, stamp))
    {
        nameOrder = std::move (merged);
        sharedNameOrders->share (database.getFilename(), nameOrder);
        return true;
    }

    return false;
}

namespace
{
/** The span of name i of zero-ended names (nameEnds their ends), without its zero byte. */
std::string_view nameAt (const std::string& names, const std::vector<juce::uint32>& nameEnds, size_t i)
{
    const size_t start = i == 0 ? 0 : (size_t) nameEnds[i - 1] + 1;
    return std::string_view (names).substr (start, (size_t) nameEnds[i] - start);
}

/** Result order on names lower-cased as NOCASE folds them: bytes as unsigned, a name before
    those it begins, then file id. */
bool comesBefore (std::string_view name, int id, std::string_view otherName, int otherId)
{
    const auto compared = name.compare (otherName);
    return compared != 0 ? compared < 0 : id < otherId;
}
} // namespace

std::shared_ptr<const MatchingFiles::NameOrder> MatchingFiles::withFilesChanged (SQLite::Database& database, const std::shared_ptr<const NameOrder>& old,
                                                                                  Stamp now) const
{
    // Every search row added, deleted or renamed moves the generation on by one, and a build or a
    // tagging pass by the rows it wrote and deleted, at least one; each file removed is logged at
    // the generation it left at. So when the generation moved on by exactly the number of files
    // above the old largest id and of files logged as removed since, those files came and went
    // and nothing else changed, provided no file waited for its search row then or now.
    if (old == nullptr || ! old->hasNames || ! old->settled || ! now.settled || old->generation < 0 || now.generation <= old->generation)
        return nullptr;

    const auto changes = now.generation - old->generation;

    // Many files: reading them all in order costs less than sorting these.
    if (changes > (juce::int64) old->ids.size() / 4)
        return nullptr;

    SteppedQuery count (database, "SELECT count(*) FROM search_files NOT INDEXED WHERE file_id > ?");
    count.bind (1, old->largestId);

    if (! count.step())
        return nullptr;

    const auto added = count.intAt (0);
    SteppedQuery removedQuery (database, "SELECT file_id FROM search_removed_files WHERE generation > ?");
    removedQuery.bind (1, old->generation);
    const auto removedIds = readIdsOf (removedQuery);

    if (changes != added + (juce::int64) removedIds.size())
        return nullptr;

    // Files removed were in the old order, so their ids are at most its largest.
    std::vector<bool> removed;

    if (! removedIds.empty())
    {
        removed.assign ((size_t) old->largestId + 1, false);

        for (const auto id : removedIds)
            if (id >= 0 && id <= old->largestId)
                removed[(size_t) id] = true;
    }

    struct AddedFile
    {
        int id;
        std::string name;
    };

    std::vector<AddedFile> files;
    files.reserve ((size_t) added);
    // Through the file ids: the name index would be read whole.
    SteppedQuery query (database, "SELECT file_id, file_name FROM search_files NOT INDEXED WHERE file_id > ? ORDER BY file_name COLLATE NOCASE, file_id");
    query.bind (1, old->largestId);

    while (query.step())
        files.push_back ({ query.intAt (0), lowerAscii (std::string (query.textAt (1))) });

    auto order = sharedNameOrders->newOrder();
    order->generation = now.generation;
    order->largestId = now.largestId;
    order->settled = true;
    order->hasNames = true;
    reserveWithRoom (order->ids, old->ids.size() + files.size());
    reserveWithRoom (order->nameEnds, old->ids.size() + files.size());
    reserveWithRoom (order->names, old->names.size() + files.size() * 32);

    // The old order is copied in runs between the places where the added files go and the
    // removed ones were.
    size_t from = 0;

    const auto copyRun = [&] (size_t first, size_t end)
    {
        if (first == end)
            return;

        const size_t firstByte = first == 0 ? 0 : (size_t) old->nameEnds[first - 1] + 1;
        const size_t endByte = (size_t) old->nameEnds[end - 1] + 1;
        const auto shift = (juce::int64) order->names.size() - (juce::int64) firstByte;

        order->ids.insert (order->ids.end(), old->ids.begin() + (std::ptrdiff_t) first, old->ids.begin() + (std::ptrdiff_t) end);
        order->names.append (old->names, firstByte, endByte - firstByte);

        for (size_t i = first; i < end; ++i)
            order->nameEnds.push_back ((juce::uint32) ((juce::int64) old->nameEnds[i] + shift));
    };

    const auto copyOldUpTo = [&] (size_t to)
    {
        if (removed.empty())
        {
            copyRun (from, to);
        }
        else
        {
            auto runStart = from;

            for (auto i = from; i < to; ++i)
            {
                if (removed[(size_t) old->ids[i]])
                {
                    copyRun (runStart, i);
                    runStart = i + 1;
                }
            }

            copyRun (runStart, to);
        }

        from = to;
    };

    for (const auto& file : files)
    {
        // The first old file that comes after this one.
        size_t low = from, high = old->ids.size();

        while (low < high)
        {
            const auto middle = low + (high - low) / 2;

            if (comesBefore (nameAt (old->names, old->nameEnds, middle), old->ids[middle], file.name, file.id))
                low = middle + 1;
            else
                high = middle;
        }

        copyOldUpTo (low);
        order->ids.push_back (file.id);
        order->names.append (file.name);
        order->nameEnds.push_back ((juce::uint32) order->names.size());
        order->names.push_back ('\0');
    }

    copyOldUpTo (old->ids.size());
    return order;
}

bool MatchingFiles::readNameOrder (SQLite::Database& database, const std::function<bool()>& shouldStop)
{
    auto order = sharedNameOrders->newOrder();
    const auto stamp = nameOrderStamp (database);
    order->generation = stamp.generation;
    order->largestId = stamp.largestId;
    order->settled = stamp.settled;
    order->hasNames = keepsNames;
    reserveWithRoom (order->ids, nameOrder->ids.size());

    if (keepsNames)
    {
        reserveWithRoom (order->names, nameOrder->names.size());
        reserveWithRoom (order->nameEnds, nameOrder->nameEnds.size());
    }

    // The name index holds the names and file ids in this order, so no row of the table is read.
    SteppedQuery query (database, keepsNames ? "SELECT file_id, file_name FROM search_files ORDER BY file_name COLLATE NOCASE, file_id"
                                             : "SELECT file_id FROM search_files ORDER BY file_name COLLATE NOCASE, file_id");

    auto& everyFile = order->ids;
    auto& everyName = order->names;

    while (query.step())
    {
        if (shouldStop != nullptr && everyFile.size() % 1024 == 0 && shouldStop())
            return false;

        everyFile.push_back (query.intAt (0));

        if (keepsNames)
        {
            const auto first = everyName.size();
            everyName.append (query.textAt (1));
            lowerAsciiFrom (everyName, first);
            order->nameEnds.push_back ((juce::uint32) everyName.size());
            everyName.push_back ('\0');
        }
    }

    nameOrder = std::move (order);
    sharedNameOrders->share (database.getFilename(), nameOrder);
    return true;
}

bool MatchingFiles::keepNameOrder (SQLite::Database& database, const std::function<bool()>& shouldStop, bool* read)
{
    SQLite::Transaction snapshot (database);
    const bool current = isNameOrderCurrent (database, keepsNames);

    if (read != nullptr)
        *read = ! current;

    return current || readNameOrder (database, shouldStop);
}

//==================================================================================================
MatchingFiles::Result& MatchingFiles::resultFor (SQLite::Database& database, const Filter& filter, bool reuse)
{
    const auto version = dataVersion (database);

    if (reuse && result != nullptr && result->filter == filter && result->dataVersion == version)
        return *result;

    std::vector<IdParts> sets;

    if (! filter.tagIds.empty())
        sets.push_back (tagFiles (database, filter));
    else if (filter.loopFilter != LoopOneShotFilter::All)
    {
        SteppedQuery query (database, filter.loopFilter == LoopOneShotFilter::LoopsOnly
                                          ? "SELECT file_id FROM search_files WHERE has_loop = 1"
                                          : "SELECT file_id FROM search_files WHERE has_one_shot = 1");
        sets.push_back (partsOf (readIdsOf (query)));
    }

    bool textNeedsCheck = false;
    size_t textSet = 0;

    if (filter.text.isNotEmpty())
    {
        textSet = sets.size();
        sets.push_back (partsOf (textFiles (database, filter.text, textNeedsCheck)));
    }

    if (filter.favouritesOnly)
    {
        // A favourite counts only while the file is in the library.
        SteppedQuery query (database, "SELECT file_id FROM favourites f WHERE EXISTS (SELECT 1 FROM search_files sf WHERE sf.file_id = f.file_id)");
        sets.push_back (partsOf (readIdsOf (query)));
    }

    // Reading each name the trigram index gave costs most: only those the other conditions
    // leave are checked with LIKE.
    if (textNeedsCheck)
    {
        Members candidates (maxOf (sets.front()), sets.size());

        for (const auto& set : sets)
            candidates.addSet (set);

        SteppedQuery query (database, "SELECT file_id FROM search_files WHERE file_id IN (SELECT value FROM json_each(?)) "
                                      "AND file_name LIKE '%' || ? || '%'");
        query.bind (1, toJsonArray (candidates.ids()));
        query.bind (2, filter.text.toStdString());
        sets[textSet] = partsOf (readIdsOf (query));
    }

    // The intersection lies within the first set, so its largest id bounds the marks.
    auto fresh = std::make_unique<Result>();
    fresh->filter = filter;
    fresh->dataVersion = version;
    auto spent = result != nullptr ? std::move (result->members) : nullptr;
    result.reset();
    fresh->members = std::make_unique<Members> (sets.empty() ? 0 : maxOf (sets.front()), sets.size(), std::move (spent));

    for (const auto& set : sets)
        fresh->members->addSet (set);

    result = std::move (fresh);
    return *result;
}

bool MatchingFiles::isLoopsAlone (const Filter& filter)
{
    // An index holds these files in result order.
    return filter.text.isEmpty() && ! filter.favouritesOnly && filter.tagIds.empty() && filter.loopFilter != LoopOneShotFilter::All;
}

std::vector<int> MatchingFiles::loopsPage (SQLite::Database& database, const Filter& filter, int offset, int limit)
{
    // One row per file: SQLite can skip to the page itself.
    SteppedQuery query (database, filter.loopFilter == LoopOneShotFilter::LoopsOnly
                                      ? "SELECT file_id FROM search_files WHERE has_loop = 1 ORDER BY file_name COLLATE NOCASE, file_id LIMIT ? OFFSET ?"
                                      : "SELECT file_id FROM search_files WHERE has_one_shot = 1 ORDER BY file_name COLLATE NOCASE, file_id LIMIT ? OFFSET ?");
    query.bind (1, limit < 0 ? -1 : limit);
    query.bind (2, juce::jmax (0, offset));
    return readIdsOf (query);
}

void MatchingFiles::putInOrder (SQLite::Database& database, Result& current, size_t first, size_t end)
{
    const auto& members = *current.members;
    const auto size = members.ids().size();

    if (current.complete || end <= current.head.size() || first + current.tail.size() >= size)
        return;

    if (isNameOrderCurrent (database))
    {
        layOverNameOrder (current, end);
        return;
    }

    if (size <= smallResultLimit)
    {
        SteppedQuery query (database, "SELECT file_id FROM search_files WHERE file_id IN (SELECT value FROM json_each(?)) "
                                      "ORDER BY file_name COLLATE NOCASE, file_id");
        query.bind (1, toJsonArray (members.ids()));
        current.head = readIdsOf (query);
        current.complete = true;
        return;
    }

    walkNameOrder (database, current, first, end);
}

void MatchingFiles::walkNameOrder (SQLite::Database& database, Result& current, size_t first, size_t end)
{
    const auto& members = *current.members;
    const auto size = members.ids().size();
    const auto nearEnd = (size_t) ((double) size * nearEndShare);

    // Near the start or the end the walk stops once the page is found; the result's files are
    // spread over the library, so that is about as far into the library as into the result.
    if (end <= nearEnd || first >= size - nearEnd)
    {
        const bool fromStart = end <= nearEnd;
        const auto wanted = fromStart ? end : size - first;
        std::vector<int> found;

        SteppedQuery query (database, fromStart ? "SELECT file_id FROM search_files ORDER BY file_name COLLATE NOCASE, file_id"
                                                : "SELECT file_id FROM search_files ORDER BY file_name COLLATE NOCASE DESC, file_id DESC");

        while (found.size() < wanted && query.step())
        {
            const auto id = query.intAt (0);

            if (members.contains (id))
                found.push_back (id);
        }

        if (fromStart)
        {
            current.head = std::move (found);
        }
        else
        {
            std::reverse (found.begin(), found.end());
            current.tail = std::move (found);
        }

        return;
    }

    // Anywhere else the whole name order is read once and kept for the searches that follow.
    readNameOrder (database, {});
    layOverNameOrder (current, end);
}

void MatchingFiles::layOverNameOrder (Result& current, size_t end) const
{
    // Only as far as the page needs; the pages after it carry on from there.
    const auto& members = *current.members;
    const auto& ids = nameOrder->ids;
    auto& head = current.head;

    if (current.laidOver.lock() != nameOrder)
    {
        head.clear();
        head.reserve (juce::jmin (end, members.ids().size()));
        current.laidOver = nameOrder;
        current.laidTo = 0;
    }

    auto at = current.laidTo;

    for (; at < ids.size() && head.size() < end; ++at)
        if (members.contains (ids[at]))
            head.push_back (ids[at]);

    current.laidTo = at;
    current.complete = at == ids.size();
}

std::vector<int> MatchingFiles::allFilesPage (SQLite::Database& database, int offset, int limit)
{
    if (isNameOrderCurrent (database))
    {
        const auto& ids = nameOrder->ids;
        const auto first = (size_t) juce::jlimit (0, (int) ids.size(), offset);
        const auto last = limit < 0 ? ids.size() : juce::jmin (ids.size(), first + (size_t) limit);
        return { ids.begin() + (std::ptrdiff_t) first, ids.begin() + (std::ptrdiff_t) last };
    }

    // The name index holds the file id after the name, so it gives this order without sorting.
    SteppedQuery query (database, "SELECT file_id FROM search_files ORDER BY file_name COLLATE NOCASE, file_id LIMIT ? OFFSET ?");
    query.bind (1, limit < 0 ? -1 : limit);
    query.bind (2, juce::jmax (0, offset));
    return readIdsOf (query);
}

//==================================================================================================
int MatchingFiles::count (SQLite::Database& database, const QueryParams& params)
{
    SQLite::Transaction snapshot (database);
    const auto filter = Filter::of (params);

    if (filter.isEmpty())
    {
        if (isNameOrderCurrent (database))
            return (int) nameOrder->ids.size();

        return database.execAndGet ("SELECT count(*) FROM search_files").getInt();
    }

    if (const auto counted = countOfOneCondition (database, filter))
        return *counted;

    // A count starts a new search, which reads the database afresh; its pages reuse what it found.
    return (int) resultFor (database, filter, false).members->ids().size();
}

std::optional<int> MatchingFiles::countOfOneCondition (SQLite::Database& database, const Filter& filter)
{
    const bool loopsAlone = filter.loopFilter != LoopOneShotFilter::All && filter.tagIds.empty() && filter.text.isEmpty() && ! filter.favouritesOnly;
    const bool favouritesAlone = filter.favouritesOnly && filter.tagIds.empty() && filter.text.isEmpty() && filter.loopFilter == LoopOneShotFilter::All;
    const bool textAlone = filter.text.isNotEmpty() && filter.tagIds.empty() && ! filter.favouritesOnly && filter.loopFilter == LoopOneShotFilter::All;

    if (loopsAlone)
        return database.execAndGet (filter.loopFilter == LoopOneShotFilter::LoopsOnly ? "SELECT count(*) FROM search_files WHERE has_loop = 1"
                                                                                      : "SELECT count(*) FROM search_files WHERE has_one_shot = 1").getInt();

    if (favouritesAlone)
        return database.execAndGet ("SELECT count(*) FROM favourites f WHERE EXISTS (SELECT 1 FROM search_files sf WHERE sf.file_id = f.file_id)").getInt();

    if (textAlone && ! filter.text.containsAnyOf ("%_"))
    {
        if (isNameOrderCurrent (database, true))
            return countFilesNamedWith (filter.text);

        // One trigram needs no check of the files it finds; longer texts do (see textFiles).
        if (filter.text.length() == 3)
        {
            SQLite::Statement query (database, "SELECT count(*) FROM search_names WHERE search_names MATCH lower(?)");
            query.bind (1, phraseOf (filter.text));
            return query.executeStep() ? query.getColumn (0).getInt() : 0;
        }
    }

    // Several tags read the files of each; the intersection of several conditions needs the files
    // of every one.
    return std::nullopt;
}

std::vector<int> MatchingFiles::page (SQLite::Database& database, const QueryParams& params, int offset, int limit)
{
    SQLite::Transaction snapshot (database);
    const auto filter = Filter::of (params);

    if (filter.isEmpty())
        return allFilesPage (database, offset, limit);

    if (isLoopsAlone (filter))
        return loopsPage (database, filter, offset, limit);

    auto& current = resultFor (database, filter, true);
    const auto size = current.members->ids().size();
    const auto first = juce::jmin (size, (size_t) juce::jmax (0, offset));
    const auto end = limit < 0 ? size : juce::jmin (size, first + (size_t) limit);

    if (first >= end)
        return {};

    putInOrder (database, current, first, end);

    const auto& head = current.head;
    const auto& tail = current.tail;
    const auto tailStart = size - tail.size();

    if (end <= head.size())
        return { head.begin() + (std::ptrdiff_t) first, head.begin() + (std::ptrdiff_t) end };

    if (first >= tailStart)
        return { tail.begin() + (std::ptrdiff_t) (first - tailStart), tail.begin() + (std::ptrdiff_t) (end - tailStart) };

    // Only when the library changed within one snapshot, which SQLite rules out: give what is known.
    return { head.begin() + (std::ptrdiff_t) juce::jmin (first, head.size()), head.end() };
}

void MatchingFiles::clear()
{
    result.reset();
    nameOrder = std::make_shared<NameOrder>();
}

} // namespace kavo
