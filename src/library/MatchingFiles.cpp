#include "library/MatchingFiles.h"

#include "library/TagNode.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace kavo
{

namespace
{

// Above this id the marks go into a hash map instead of one byte per possible id.
constexpr int largestDenseId = 1 << 26;

std::string lowerAscii (std::string text)
{
    // As LIKE folds case: ASCII letters only.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    return text;
}

std::string phraseOf (const juce::String& text)
{
    return "\"" + text.replace ("\"", "\"\"").toStdString() + "\"";
}

} // namespace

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
int maxOf (const std::vector<int>& ids)
{
    return ids.empty() ? 0 : *std::max_element (ids.begin(), ids.end());
}
} // namespace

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
MatchingFiles::Members::Members (int maxId, size_t numSets)
    : setsNeeded (numSets)
{
    if (maxId <= largestDenseId)
        dense.assign ((size_t) juce::jmax (0, maxId) + 1, 0);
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

void MatchingFiles::Members::addSet (const std::vector<int>& ids)
{
    // A file stays a candidate while every set so far held it; repeats within a set count once.
    const auto before = (juce::uint8) setsAdded;
    const auto after = (juce::uint8) (setsAdded + 1);

    for (const auto id : ids)
    {
        auto* mark = markOf (id, setsAdded == 0);

        if (mark == nullptr || *mark != before)
            continue;

        *mark = after;

        if (setsAdded + 1 == setsNeeded)
            memberIds.push_back (id);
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

juce::int64 MatchingFiles::nameOrderGeneration (SQLite::Database& database)
{
    SQLite::Statement query (database, "SELECT name_order FROM search_state WHERE id = 0");
    return query.executeStep() ? query.getColumn (0).getInt64() : -1;
}

std::vector<int> MatchingFiles::readIds (SQLite::Statement& query)
{
    std::vector<int> ids;

    while (query.executeStep())
        ids.push_back (query.getColumn (0).getInt());

    return ids;
}

std::vector<int> MatchingFiles::tagFiles (SQLite::Database& database, const Filter& filter)
{
    // The tag and loop conditions hold for one and the same row of a file, as in a search over
    // file_tags rows.
    std::string sql = "SELECT file_id FROM file_tags WHERE tag_id IN (";

    for (size_t i = 0; i < filter.tagIds.size(); ++i)
        sql += i == 0 ? "?" : ",?";

    sql += ")";

    if (filter.loopFilter != LoopOneShotFilter::All)
        sql += " AND loop = ?";

    SQLite::Statement query (database, sql);
    int parameter = 1;

    for (const auto id : filter.tagIds)
        query.bind (parameter++, id);

    if (filter.loopFilter != LoopOneShotFilter::All)
        query.bind (parameter, filter.loopFilter == LoopOneShotFilter::LoopsOnly ? 1 : 0);

    return readIds (query);
}

std::vector<int> MatchingFiles::textFiles (SQLite::Database& database, const juce::String& text)
{
    // The trigram index answers "contains" for texts of three characters or more; lower() on
    // both sides folds ASCII only, exactly as LIKE compares.
    const bool hasWildcards = text.containsAnyOf ("%_");

    // Shorter texts match most of the library; the kept names answer them many times faster than
    // LIKE on every row does, and reading them costs about one such LIKE scan.
    if (! hasWildcards && text.length() < 3 && keepsNames)
    {
        if (! isNameOrderCurrent (database))
            readNameOrder (database, {});

        return filesNamedWith (text);
    }

    if (! hasWildcards && text.length() >= 3)
    {
        SQLite::Statement query (database, "SELECT rowid FROM search_names WHERE search_names MATCH lower(?)");
        query.bind (1, phraseOf (text));
        return readIds (query);
    }

    if (hasWildcards)
    {
        // Every literal run of three or more characters must occur; LIKE then decides.
        std::string phrases;
        juce::StringArray literals;
        literals.addTokens (text, "%_", {});

        for (const auto& literal : literals)
            if (literal.length() >= 3)
                phrases += (phrases.empty() ? "" : " ") + phraseOf (literal);

        if (! phrases.empty())
        {
            SQLite::Statement query (database, "SELECT sf.file_id FROM search_files sf "
                                               "WHERE sf.file_id IN (SELECT rowid FROM search_names WHERE search_names MATCH lower(?)) "
                                               "AND sf.file_name LIKE '%' || ? || '%'");
            query.bind (1, phrases);
            query.bind (2, text.toStdString());
            return readIds (query);
        }
    }

    SQLite::Statement query (database, "SELECT file_id FROM search_files WHERE file_name LIKE '%' || ? || '%'");
    query.bind (1, text.toStdString());
    return readIds (query);
}

std::vector<int> MatchingFiles::filesNamedWith (const juce::String& text) const
{
    const auto needle = lowerAscii (text.toStdString());
    const std::string_view all (names);
    std::vector<int> ids;
    size_t file = 0;

    // The zero byte after each name keeps a match within one name; the rest of a matching name
    // is skipped.
    for (auto at = all.find (needle); at != std::string_view::npos; at = all.find (needle, at))
    {
        while (nameEnds[file] < at)
            ++file;

        ids.push_back (nameOrder[file]);
        at = (size_t) nameEnds[file] + 1;
    }

    return ids;
}

bool MatchingFiles::isNameOrderCurrent (SQLite::Database& database)
{
    return nameOrderGenerationKept >= 0 && nameOrderGeneration (database) == nameOrderGenerationKept;
}

bool MatchingFiles::readNameOrder (SQLite::Database& database, const std::function<bool()>& shouldStop)
{
    const auto generation = nameOrderGeneration (database);
    std::vector<int> everyFile;
    std::string everyName;
    std::vector<juce::uint32> ends;
    everyFile.reserve (nameOrder.capacity());

    if (keepsNames)
    {
        everyName.reserve (names.capacity());
        ends.reserve (nameEnds.capacity());
    }

    // The name index holds the names and file ids in this order, so no row of the table is read.
    SQLite::Statement query (database, keepsNames ? "SELECT file_id, file_name FROM search_files ORDER BY file_name COLLATE NOCASE, file_id"
                                                  : "SELECT file_id FROM search_files ORDER BY file_name COLLATE NOCASE, file_id");

    while (query.executeStep())
    {
        if (shouldStop != nullptr && everyFile.size() % 1024 == 0 && shouldStop())
            return false;

        everyFile.push_back (query.getColumn (0).getInt());

        if (keepsNames)
        {
            const auto name = query.getColumn (1);
            const auto first = everyName.size();
            everyName.append (name.getText(), (size_t) name.getBytes());
            std::transform (everyName.begin() + (std::ptrdiff_t) first, everyName.end(), everyName.begin() + (std::ptrdiff_t) first,
                            [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; });
            ends.push_back ((juce::uint32) everyName.size());
            everyName.push_back ('\0');
        }
    }

    nameOrder = std::move (everyFile);
    names = std::move (everyName);
    nameEnds = std::move (ends);
    nameOrderGenerationKept = generation;
    return true;
}

bool MatchingFiles::keepNameOrder (SQLite::Database& database, const std::function<bool()>& shouldStop)
{
    SQLite::Transaction snapshot (database);

    return isNameOrderCurrent (database) || readNameOrder (database, shouldStop);
}

//==================================================================================================
MatchingFiles::Result& MatchingFiles::resultFor (SQLite::Database& database, const Filter& filter, bool reuse)
{
    const auto version = dataVersion (database);

    if (reuse && result != nullptr && result->filter == filter && result->dataVersion == version)
        return *result;

    std::vector<std::vector<int>> sets;

    if (! filter.tagIds.empty())
        sets.push_back (tagFiles (database, filter));
    else if (filter.loopFilter != LoopOneShotFilter::All)
    {
        SQLite::Statement query (database, filter.loopFilter == LoopOneShotFilter::LoopsOnly
                                               ? "SELECT file_id FROM search_files WHERE has_loop = 1"
                                               : "SELECT file_id FROM search_files WHERE has_one_shot = 1");
        sets.push_back (readIds (query));
    }

    if (filter.text.isNotEmpty())
        sets.push_back (textFiles (database, filter.text));

    if (filter.favouritesOnly)
    {
        // A favourite counts only while the file is in the library.
        SQLite::Statement query (database, "SELECT file_id FROM favourites f WHERE EXISTS (SELECT 1 FROM search_files sf WHERE sf.file_id = f.file_id)");
        sets.push_back (readIds (query));
    }

    // The intersection lies within the first set, so its largest id bounds the marks.
    auto fresh = std::make_unique<Result>();
    fresh->filter = filter;
    fresh->dataVersion = version;
    fresh->members = std::make_unique<Members> (sets.empty() ? 0 : maxOf (sets.front()), sets.size());

    for (const auto& set : sets)
        fresh->members->addSet (set);

    result = std::move (fresh);
    return *result;
}

bool MatchingFiles::hasOrderedIndex (const Filter& filter)
{
    // One tag (with or without the loop filter), or loops or one-shots alone: an index holds
    // these files in result order.
    return filter.text.isEmpty() && ! filter.favouritesOnly
        && (filter.tagIds.size() == 1 || (filter.tagIds.empty() && filter.loopFilter != LoopOneShotFilter::All));
}

std::vector<int> MatchingFiles::orderedPage (SQLite::Database& database, const Filter& filter, int offset, int limit)
{
    const auto first = juce::jmax (0, offset);

    if (filter.tagIds.empty())
    {
        // One row per file: SQLite can skip to the page itself.
        SQLite::Statement query (database, filter.loopFilter == LoopOneShotFilter::LoopsOnly
                                               ? "SELECT file_id FROM search_files WHERE has_loop = 1 ORDER BY file_name COLLATE NOCASE, file_id LIMIT ? OFFSET ?"
                                               : "SELECT file_id FROM search_files WHERE has_one_shot = 1 ORDER BY file_name COLLATE NOCASE, file_id LIMIT ? OFFSET ?");
        query.bind (1, limit < 0 ? -1 : limit);
        query.bind (2, first);
        return readIds (query);
    }

    // A file could carry the tag on more than one row; such rows come next to each other.
    std::string sql = "SELECT file_id FROM file_tags WHERE tag_id = ?";

    if (filter.loopFilter != LoopOneShotFilter::All)
        sql += " AND loop = ?";

    SQLite::Statement query (database, sql + " ORDER BY file_name COLLATE NOCASE, file_id");
    query.bind (1, filter.tagIds.front());

    if (filter.loopFilter != LoopOneShotFilter::All)
        query.bind (2, filter.loopFilter == LoopOneShotFilter::LoopsOnly ? 1 : 0);

    std::vector<int> ids;
    int position = -1;
    int previous = -1;

    while (query.executeStep())
    {
        const auto id = query.getColumn (0).getInt();

        if (position >= 0 && id == previous)
            continue;

        previous = id;

        if (++position < first)
            continue;

        if (limit >= 0 && (int) ids.size() >= limit)
            break;

        ids.push_back (id);
    }

    return ids;
}

void MatchingFiles::putInOrder (SQLite::Database& database, Result& current, size_t first, size_t end)
{
    const auto& members = *current.members;
    const auto size = members.ids().size();

    if (current.complete || end <= current.head.size() || first + current.tail.size() >= size)
        return;

    if (isNameOrderCurrent (database))
    {
        layOverNameOrder (current);
        return;
    }

    if (size <= smallResultLimit)
    {
        SQLite::Statement query (database, "SELECT file_id FROM search_files WHERE file_id IN (SELECT value FROM json_each(?)) "
                                           "ORDER BY file_name COLLATE NOCASE, file_id");
        query.bind (1, toJsonArray (members.ids()));
        current.head = readIds (query);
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

        SQLite::Statement query (database, fromStart ? "SELECT file_id FROM search_files ORDER BY file_name COLLATE NOCASE, file_id"
                                                     : "SELECT file_id FROM search_files ORDER BY file_name COLLATE NOCASE DESC, file_id DESC");

        while (found.size() < wanted && query.executeStep())
        {
            const auto id = query.getColumn (0).getInt();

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
    layOverNameOrder (current);
}

void MatchingFiles::layOverNameOrder (Result& current) const
{
    const auto& members = *current.members;
    current.head.clear();
    current.head.reserve (members.ids().size());

    for (const auto id : nameOrder)
        if (members.contains (id))
            current.head.push_back (id);

    current.complete = true;
}

std::vector<int> MatchingFiles::allFilesPage (SQLite::Database& database, int offset, int limit)
{
    if (isNameOrderCurrent (database))
    {
        const auto first = (size_t) juce::jlimit (0, (int) nameOrder.size(), offset);
        const auto last = limit < 0 ? nameOrder.size() : juce::jmin (nameOrder.size(), first + (size_t) limit);
        return { nameOrder.begin() + (std::ptrdiff_t) first, nameOrder.begin() + (std::ptrdiff_t) last };
    }

    // The name index holds the file id after the name, so it gives this order without sorting.
    SQLite::Statement query (database, "SELECT file_id FROM search_files ORDER BY file_name COLLATE NOCASE, file_id LIMIT ? OFFSET ?");
    query.bind (1, limit < 0 ? -1 : limit);
    query.bind (2, juce::jmax (0, offset));
    return readIds (query);
}

//==================================================================================================
int MatchingFiles::count (SQLite::Database& database, const QueryParams& params)
{
    SQLite::Transaction snapshot (database);
    const auto filter = Filter::of (params);

    if (filter.isEmpty())
    {
        if (isNameOrderCurrent (database))
            return (int) nameOrder.size();

        return database.execAndGet ("SELECT count(*) FROM search_files").getInt();
    }

    // A count starts a new search, which reads the database afresh; its pages reuse what it found.
    return (int) resultFor (database, filter, false).members->ids().size();
}

std::vector<int> MatchingFiles::page (SQLite::Database& database, const QueryParams& params, int offset, int limit)
{
    SQLite::Transaction snapshot (database);
    const auto filter = Filter::of (params);

    if (filter.isEmpty())
        return allFilesPage (database, offset, limit);

    if (hasOrderedIndex (filter))
        return orderedPage (database, filter, offset, limit);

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
    nameOrderGenerationKept = -1;
    nameOrder.clear();
    nameOrder.shrink_to_fit();
    names.clear();
    names.shrink_to_fit();
    nameEnds.clear();
    nameEnds.shrink_to_fit();
}

} // namespace kavo
