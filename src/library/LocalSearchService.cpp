#include "library/LocalSearchService.h"

#include "library/SearchIndex.h"
#include "library/StoredPath.h"
#include "library/TagNode.h"
#include "state/KavoModel.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace kavo
{

namespace
{
// The page's files by id; the order of the rows does not matter, slots come from the id list.
const char* const pageRowsQuery = "SELECT ft.*, sample_meta.tempo FROM file_tags ft "
                                  "LEFT JOIN sample_meta ON ft.file_id = sample_meta.id "
                                  "WHERE ft.file_id IN (SELECT value FROM json_each(?))";

juce::String textOf (const SQLite::Column& column)
{
    return juce::String::fromUTF8 (column.getText(), column.getBytes());
}

/** The columns of a file_tags row that make a library item; the page query has the same first
    columns. */
struct FileTagsRow
{
    juce::String path;
    juce::String name;
    int sourceId = 0;
    int length = 0;
    bool loop = false;

    static FileTagsRow read (SQLite::Statement& query)
    {
        return { textOf (query.getColumn (3)), textOf (query.getColumn (4)), query.getColumn (5).getInt(),
                 query.getColumn (6).getInt(), query.getColumn (7).getInt() != 0 };
    }
};

juce::String millisecondsSince (double start)
{
    return juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start));
}

bool hasNoFilter (const QueryParams& params)
{
    return params.text.isEmpty() && params.tags.empty() && ! params.favouritesOnly && params.getLoopFilter() == LoopOneShotFilter::all;
}

bool isSingleTagAlone (const QueryParams& params)
{
    return params.tags.size() == 1 && params.tags.front() != nullptr && params.tags.front()->id != 0
        && params.text.isEmpty() && ! params.favouritesOnly && params.getLoopFilter() == LoopOneShotFilter::all;
}

void bindText (SQLite::Statement& query, const QueryParams& params)
{
    if (params.text.isNotEmpty())
        query.bind (1, params.text.toStdString());
}
} // namespace

//==================================================================================================
LocalSearchService::LocalSearchService (std::shared_ptr<KavoModel> kavoModel, SampleListModel* sampleListModel)
    : model (std::move (kavoModel)),
      listModel (sampleListModel)
{
}

LocalSearchService::~LocalSearchService()
{
    close();
}

void LocalSearchService::log (const juce::String& message) const
{
    logger->logMessage (message);
}

void LocalSearchService::open (const juce::String& path)
{
    log ("LocalSearchService::open");
    close();

    database = std::make_unique<SQLite::Database> (path.toStdString(), SQLite::OPEN_READONLY);
    searchIndexReady = findSearchIndex();

    if (searchIndexReady || ! buildsMissingIndex)
        return;

    // A small library's index takes no longer to build than a search, and a new database is built
    // before other writers come; anything else is built in the background, where reading every
    // file once takes its time while the plain queries serve.
    if (isSmallLibrary() && SearchIndex::install (path))
        searchIndexReady = findSearchIndex();

    if (! searchIndexReady)
        indexBuilder.start (path);
}

void LocalSearchService::close()
{
    indexBuilder.stop();
    matchingFiles.clear();
    searchIndexReady = false;
    database.reset();
}

bool LocalSearchService::findSearchIndex() const
{
    try
    {
        return SearchIndex::isInstalled (*database);
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception checking search index : " + juce::String (e.what()));
        return false;
    }
}

bool LocalSearchService::isSmallLibrary() const
{
    try
    {
        // The last row id bounds the number of rows without counting them.
        return database->execAndGet ("SELECT ifnull (max (id), 0) FROM file_tags").getInt64() <= SearchIndex::smallLibraryRows;
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception sizing the library : " + juce::String (e.what()));
        return false;
    }
}

void LocalSearchService::searchIndexBuilt (bool built)
{
    if (! built || database == nullptr || ! findSearchIndex())
        return;

    matchingFiles.clear();
    searchIndexReady = true;
    log ("LocalSearchService:: Search index ready");
}

//==================================================================================================
QueryParams LocalSearchService::paramsFromSearchFilter (int offset, int limit, bool skipCount) const
{
    QueryParams params;
    params.offset = offset;
    params.limit = limit;
    params.skipCount = skipCount;

    if (model == nullptr || model->searchFilterState == nullptr)
        return params;

    const auto& filter = *model->searchFilterState;
    params.text = filter.searchText.get().removeCharacters (stripCharacters);
    params.tags = filter.getTags();
    params.favouritesOnly = filter.onlyShowFavouriteSounds.get();

    params.loopFilter = (int) loopOneShotFilterOf (filter.showLoops.get());
    return params;
}

void LocalSearchService::getMatchingSamples (int rowToInclude)
{
    log ("LocalSearchService::getMatchingSamples");
    log ("LocalSearchService:: rowToInclude : " + juce::String (rowToInclude));

    {
        const juce::ScopedLock sl (listModel->itemCache.lock);
        listModel->itemCache.items.clear();
    }

    listModel->selectedRow = -1;
    listModel->pageOffset = rowToInclude >= 500 ? rowToInclude - 500 : 0;

    runQuery (paramsFromSearchFilter (listModel->pageOffset, listModel->pageSize, false));

    listModel->sendChangeMessage();
    listModel->pendingRows.clear();
}

//==================================================================================================
void LocalSearchService::runQuery (const QueryParams& params)
{
    log ("SampleListModel:: Clear sample list");
    listModel->rows.clear();

    if (database == nullptr)
    {
        log ("LocalSearchService:: No database, empty result");

        if (! params.skipCount)
            listModel->setSampleListSize (0);

        listModel->setResultSize (0);
        return;
    }

    const bool countFailed = ! params.skipCount && ! countResult (params);
    const auto rowsToPrepare = countFailed ? 0 : rowsOfPage (params);
    listModel->setResultSize (rowsToPrepare);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const int filled = rowsToPrepare > 0 ? loadPage (params, rowsToPrepare) : 0;

    log ("LocalSearchService:: Search Took " + millisecondsSince (start) + " for " + juce::String (filled) + " samples");
    log ("LocalSearchService:: RunQuery Got " + juce::String (listModel->sampleListSize) + " files");
}

bool LocalSearchService::countResult (const QueryParams& params)
{
    if (hasNoFilter (params))
    {
        log ("SampleListModel:: Set sampleList size to library size");
        listModel->setSampleListSize (listModel->librarySize);
        return true;
    }

    if (isSingleTagAlone (params))
    {
        listModel->setSampleListSize (params.tags.front()->useCount);
        return true;
    }

    log ("LocalSearchService:: counting matching files from database.");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto count = countMatchingFiles (params);

    if (count >= 0)
        log ("LocalSearchService:: Count Took " + millisecondsSince (start) + ". Result " + juce::String (count));

    listModel->setSampleListSize (juce::jmax (0, count));
    return count >= 0;
}

int LocalSearchService::rowsOfPage (const QueryParams& params) const
{
    const auto size = listModel->sampleListSize;

    if (params.limit < 0)
        return juce::jmax (0, size - params.offset); // no limit: the rest of the result

    if (params.skipCount || size <= 0)
        return params.limit;

    return juce::jmin (params.limit, size);
}

int LocalSearchService::loadPage (const QueryParams& params, int rowsToPrepare)
{
    int filled = 0;

    try
    {
        std::unordered_map<int, int> slots;

        if (searchIndexReady)
        {
            const auto ids = matchingFiles.page (*database, params, params.offset, rowsToPrepare);

            for (size_t i = 0; i < ids.size(); ++i)
                slots.emplace (ids[i], (int) i);

            SQLite::Statement query (*database, pageRowsQuery);
            query.bind (1, MatchingFiles::toJsonArray (ids));

            fillPage (query, [&slots] (int fileId)
                      {
                          const auto found = slots.find (fileId);
                          return found != slots.end() ? found->second : -1;
                      }, filled);
        }
        else
        {
            SQLite::Statement query (*database, createQueryString (false, params).toStdString());
            bindText (query, params);

            // Files take slots in the order they first appear, which is result order.
            fillPage (query, [&slots] (int fileId)
                      {
                          return slots.emplace (fileId, (int) slots.size()).first->second;
                      }, filled);
        }
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception search for files with tag : " + juce::String (e.what()));
    }

    return filled;
}

int LocalSearchService::countMatchingFiles (const QueryParams& params)
{
    try
    {
        if (searchIndexReady)
            return matchingFiles.count (*database, params);

        SQLite::Statement query (*database, createQueryString (true, params).toStdString());
        bindText (query, params);
        query.executeStep();
        return query.getColumn (0).getInt();
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception counting files : " + juce::String (e.what()));
        return -1;
    }
}

void LocalSearchService::fillPage (SQLite::Statement& query, const std::function<int (int)>& slotOfFile, int& filled)
{
    // Rows are grouped by file id whatever order they come in; a file without a slot in this page
    // or whose library is unknown is passed over with all its rows.
    std::unordered_map<int, AudioLibraryItem*> files;

    while (query.executeStep())
    {
        const auto fileId = query.getColumn (1).getInt();
        auto found = files.find (fileId);

        if (found == files.end())
        {
            const auto slot = slotOfFile (fileId);
            AudioLibraryItem* item = nullptr;

            if (slot >= 0 && slot < (int) listModel->rows.size())
                item = startFile (query, fileId, slot);

            if (item != nullptr)
                ++filled;

            found = files.emplace (fileId, item).first;
        }

        if (found->second != nullptr)
            addTag (*found->second, query.getColumn (2));
    }
}

AudioLibraryItem* LocalSearchService::startFile (SQLite::Statement& query, int fileId, int slot)
{
    const auto row = FileTagsRow::read (query);
    juce::File file;

    try
    {
        file = StoredPath::fileOf (libraryState->getSourceFolderFromId (row.sourceId), row.path, row.name);
    }
    catch (const std::out_of_range& e)
    {
        log ("LocalSearchService:: Exception search for files with tag : " + juce::String (e.what()));
        return nullptr;
    }

    const auto resultRow = listModel->pageOffset + slot;

    if (listModel->selectedId == fileId)
        listModel->selectedRow = resultRow;

    auto item = itemForRow (resultRow, fileId, row.name, file, row.sourceId);
    listModel->rows[(size_t) slot] = item;

    item->length = row.length;
    item->loop = row.loop;
    item->tempo = query.getColumn (8).getDouble();
    item->sendChangeMessage();

    if (favouritesModel->isFavourite (fileId))
        favouritesModel->addFavouriteById (item->id);
    else
        favouritesModel->removeFavouriteById (item->id);

    item->sendChangeMessage();
    return item.get();
}

std::shared_ptr<AudioLibraryItem> LocalSearchService::itemForRow (int resultRow, int fileId, const juce::String& name,
                                                                  const juce::File& file, int sourceId)
{
    // A placeholder the table already shows becomes the real item in place, so its cells keep
    // their binding.
    const auto pending = listModel->pendingRows.find (resultRow);

    if (pending != listModel->pendingRows.end() && pending->second != nullptr)
    {
        auto item = pending->second;

        {
            const juce::ScopedLock sl (listModel->itemCache.lock);
            item->id = fileId;
            item->name = name;
            item->file = file;
            item->sourceId = sourceId;
            listModel->itemCache.items.emplace (fileId, item);
        }

        item->sendChangeMessage();
        pending->second = nullptr;
        return item;
    }

    return listModel->itemCache.getItem (fileId, name.toStdString(), file, sourceId);
}

void LocalSearchService::addTag (AudioLibraryItem& item, const SQLite::Column& tagColumn)
{
    if (tagColumn.isNull())
        return;

    if (auto tag = tagsModel->getTagById (tagColumn.getInt()))
        if (std::find (item.tags.begin(), item.tags.end(), tag) == item.tags.end())
            item.tags.push_back (std::move (tag));
}

//==================================================================================================
juce::String LocalSearchService::createQueryString (bool count, const QueryParams& params) const
{
    // The file id after the name keeps files of the same name in one order on every page, and
    // keeps the rows of each file together.
    juce::String query = "SELECT ";

    if (count)
        query << "COUNT(DISTINCT ft2.file_id) FROM file_tags ft2 ";
    else
        query << "ft.*, sample_meta.tempo "
              << "FROM file_tags ft "
              << "LEFT JOIN sample_meta ON ft.file_id = sample_meta.id "
              << "WHERE ft.file_id IN (SELECT DISTINCT ft2.file_id FROM file_tags ft2 ";

    if (params.favouritesOnly)
        query << "INNER JOIN favourites on ft2.file_id = favourites.file_id ";

    const bool hasText = params.text.isNotEmpty();
    const bool hasLoopFilter = params.getLoopFilter() != LoopOneShotFilter::all;

    if (hasText || ! params.tags.empty() || hasLoopFilter)
        query << "WHERE ";

    if (! params.tags.empty())
    {
        juce::StringArray ids;

        for (const auto& tag : params.tags)
            if (tag != nullptr)
                ids.add (juce::String (tag->id));

        query << "ft2.tag_id IN (" << ids.joinIntoString (",") << ") ";

        if (hasText || hasLoopFilter)
            query << " AND ";
    }

    if (hasText)
    {
        query << "ft2.file_name LIKE '%' || ? || '%' ";

        if (hasLoopFilter)
            query << " AND ";
    }

    if (hasLoopFilter)
        query << (params.getLoopFilter() == LoopOneShotFilter::loopsOnly ? "ft2.loop = 1 " : "ft2.loop = 0 ");

    if (! count)
    {
        query << "ORDER BY ft2.file_name COLLATE NOCASE ASC, ft2.file_id ASC ";

        if (usePaging && params.limit >= 0)
            query << "LIMIT " << params.limit << " OFFSET " << params.offset;

        query << ") " << "ORDER BY ft.file_name COLLATE NOCASE ASC, ft.file_id ASC ";
    }

    log ("LocalSearchService:: Query String " + query);
    return query;
}

int LocalSearchService::countAllFiles() const
{
    if (database == nullptr)
    {
        log ("LocalSearchService:: No database, no files");
        return 0;
    }

    try
    {
        // search_files holds one row per distinct file id of file_tags.
        return database->execAndGet (searchIndexReady ? "SELECT count(*) FROM search_files"
                                                      : "SELECT COUNT(DISTINCT file_id) from file_tags;").getInt();
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception counting all files : " + juce::String (e.what()));
        return 0;
    }
}

std::shared_ptr<AudioLibraryItem> LocalSearchService::getItemById (int id)
{
    if (auto cached = listModel->itemCache.getItemById (id))
        return cached;

    if (database == nullptr)
        return nullptr;

    std::shared_ptr<AudioLibraryItem> item;

    try
    {
        SQLite::Statement query (*database, "SELECT * FROM file_tags WHERE file_id = ?");
        query.bind (1, id);

        while (query.executeStep())
        {
            if (item == nullptr)
            {
                const auto row = FileTagsRow::read (query);
                const auto file = StoredPath::fileOf (libraryState->getSourceFolderFromId (row.sourceId), row.path, row.name);

                item = listModel->itemCache.getItem (id, row.name.toStdString(), file, row.sourceId);
                item->length = row.length;
                item->loop = row.loop;
                item->sendChangeMessage();
            }

            addTag (*item, query.getColumn (2));
        }
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception get item by id : " + juce::String (e.what()));
    }

    return item;
}

} // namespace kavo
