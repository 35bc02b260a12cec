#include "library/LocalSearchService.h"

#include "library/SearchIndex.h"
#include "library/StoredLibraries.h"
#include "library/StoredPath.h"
#include "library/WriteLockWait.h"
#include "library/TagNode.h"
#include "state/KavoModel.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kavo
{

namespace
{

juce::String millisecondsSince (double start)
{
    return juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start));
}

bool hasNoFilter (const QueryParams& params)
{
    return params.text.isEmpty() && params.tags.empty() && ! params.favouritesOnly && params.getLoopFilter() == LoopOneShotFilter::All;
}

bool isSingleTagAlone (const QueryParams& params)
{
    return params.tags.size() == 1 && params.tags.front() != nullptr && params.tags.front()->id != 0
        && params.text.isEmpty() && ! params.favouritesOnly && params.getLoopFilter() == LoopOneShotFilter::All;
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
      listModel (sampleListModel),
      pageLoader ([this] (int ticket, std::optional<PageRead> read) { pageRead (ticket, std::move (read)); })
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
    connectionMap.connectionOpened();

    // Hosts starting on the same file at once hold it for a moment: what open reads is asked
    // again meanwhile, never taken as missing. (The connection has no busy time-out: later on the
    // message thread never waits for it.)
    WriteLockWait startUp (WriteLockWait::startUpMs);
    searchIndexReady = findSearchIndex (startUp);
    pageLoader.open (path);

    // A small library's index takes no longer to build than a search, and a new database is built
    // before other writers come; anything else is built in the background, where reading every
    // file once takes its time while the plain queries serve.
    if (! searchIndexReady && buildsMissingIndex)
    {
        // Never behind a write of this host's message thread, which cannot end while this runs.
        if (WriteLockWait::isHeldByMessageThread (*database))
            log ("LocalSearchService:: Another write of this host holds the library database, the search index is built in the background");
        else if (isSmallLibrary (startUp) && SearchIndex::install (path))
            searchIndexReady = findSearchIndex (startUp);

        if (! searchIndexReady)
            indexBuilder.start (path);
    }

    if (searchIndexReady)
        pageLoader.keepNameOrder();

    // The counts in memory are read about now; a change after this (other than our own index
    // build) is somebody else's news.
    openedAtVersion = dataVersion (startUp);
}

void LocalSearchService::close()
{
    pageLoader.close();
    cancelPageLoad();
    indexBuilder.stop();
    searchOnItsWay.reset();
    matchingFiles.clear();
    searchIndexReady = false;
    countsReadAt.clear();
    unknownLibraries.clear();
    database.reset();
}

juce::int64 LocalSearchService::dataVersion() const
{
    WriteLockWait once;
    return dataVersion (once);
}

juce::int64 LocalSearchService::dataVersion (WriteLockWait& wait) const
{
    try
    {
        juce::int64 version = -1;
        wait.run (*database, [&] { version = database->execAndGet ("PRAGMA data_version").getInt64(); });
        return version;
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception reading the data version : " + juce::String (e.what()));
        return -1;
    }
}

bool LocalSearchService::isCountStale (int key)
{
    // Another connection (another instance, or another host process) committed since the count
    // was read when the data version differs.
    const auto version = dataVersion();
    auto& readAt = countsReadAt.emplace (key, openedAtVersion).first->second;

    if (version < 0 || version == readAt)
        return false;

    readAt = version;
    return true;
}

void LocalSearchService::rereadUseCount (const TagNode& tag)
{
    try
    {
        SQLite::Statement query (*database, "SELECT count(*) FROM file_tags WHERE tag_id = ?");
        query.bind (1, tag.id);

        if (query.executeStep())
            tagsModel->addTagCount (tag.id, query.getColumn (0).getInt() - tag.useCount);
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception counting the files of a tag : " + juce::String (e.what()));
    }
}

std::optional<juce::File> LocalSearchService::libraryFolder (int sourceId)
{
    try
    {
        return libraryState->getSourceFolderFromId (sourceId);
    }
    catch (const std::out_of_range&)
    {
    }

    // Met for the first time: another host may have added the library since this one read them.
    // Rows of a library that stays unknown are passed over with one line in the log.
    if (! unknownLibraries.insert (sourceId).second)
        return std::nullopt;

    learnLibraries();

    try
    {
        const auto folder = libraryState->getSourceFolderFromId (sourceId);
        unknownLibraries.erase (sourceId);
        return folder;
    }
    catch (const std::out_of_range& e)
    {
        log ("LocalSearchService:: Exception search for files with tag : " + juce::String (e.what()));
        return std::nullopt;
    }
}

void LocalSearchService::learnLibraries()
{
    try
    {
        SQLite::Statement query (*database, "SELECT * FROM filesources");
        StoredLibraries::load (query, *libraryState, "LocalSearchService:: Exception reading a library : ");
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception reading the libraries : " + juce::String (e.what()));
    }
}

bool LocalSearchService::findSearchIndex (WriteLockWait& wait) const
{
    try
    {
        bool installed = false;
        wait.run (*database, [&] { installed = SearchIndex::isInstalled (*database); });
        return installed;
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception checking search index : " + juce::String (e.what()));
        return false;
    }
}

bool LocalSearchService::isSmallLibrary (WriteLockWait& wait) const
{
    try
    {
        // The last row id bounds the number of rows without counting them.
        juce::int64 lastRow = 0;
        wait.run (*database, [&] { lastRow = database->execAndGet ("SELECT ifnull (max (id), 0) FROM file_tags").getInt64(); });
        return lastRow <= SearchIndex::smallLibraryRows;
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception sizing the library : " + juce::String (e.what()));
        return false;
    }
}

void LocalSearchService::searchIndexBuilt (bool built)
{
    WriteLockWait once;

    if (! built || database == nullptr || ! findSearchIndex (once))
        return;

    matchingFiles.clear();
    searchIndexReady = true;
    pageLoader.keepNameOrder();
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

    // This search replaces one on its way.
    searchOnItsWay.reset();
    startNewResult ({ rowToInclude >= 500 ? rowToInclude - 500 : 0, listModel->pageSize });

    runQuery (paramsFromSearchFilter (listModel->paging.firstRow, listModel->paging.numRows, false));

    listModel->sendChangeMessage();
    rowsFilledIn();
}

void LocalSearchService::startNewResult (Paging page)
{
    // The cached items stay: a file shown again keeps its one item, which the selection and the
    // preview may hold too. Those no longer shown go once the new rows are in.

    // A page of the previous result must not land on this one.
    cancelPageLoad();
    listModel->selectedRow = -1;
    listModel->paging = page;
}

void LocalSearchService::searchInBackground (int rowToInclude)
{
    log ("LocalSearchService::searchInBackground");

    if (database == nullptr)
    {
        getMatchingSamples (rowToInclude);
        return;
    }

    const Paging page { rowToInclude >= 500 ? rowToInclude - 500 : 0, listModel->pageSize };
    const auto params = paramsFromSearchFilter (page.firstRow, page.numRows, false);
    const auto known = countFromMemory (params);

    auto query = pageQuery (params, page.numRows);
    query.count = ! known.has_value();

    if (query.count && ! searchIndexReady)
        query.plainCountQuery = createQueryString (true, params);

    startBackgroundSearch (page, params, std::move (query), known.value_or (-1));
}

void LocalSearchService::searchChangedInBackground (int rowToInclude)
{
    log ("LocalSearchService::searchChangedInBackground");

    if (database == nullptr)
    {
        listModel->setLibrarySize (0);
        getMatchingSamples (rowToInclude);
        return;
    }

    const Paging page { rowToInclude >= 500 ? rowToInclude - 500 : 0, listModel->pageSize };
    const auto params = paramsFromSearchFilter (page.firstRow, page.numRows, false);

    auto query = pageQuery (params, page.numRows);
    query.count = true;

    if (! searchIndexReady)
        query.plainCountQuery = createQueryString (true, params);

    // Without a filter the result's count is the library's size.
    if (! hasNoFilter (params))
        query.libraryCountQuery = libraryCountQuery();

    const auto version = dataVersion();
    startBackgroundSearch (page, params, std::move (query), -1);
    searchOnItsWay->librarySizeVersion = version;

    // A file added, removed or renamed leaves the kept names out of date; short texts would scan
    // every name until they are merged or read again.
    if (searchIndexReady)
        pageLoader.keepNameOrder();
}

void LocalSearchService::startBackgroundSearch (Paging page, const QueryParams& params, PageQuery query, int knownCount)
{
    // Pages of the result shown now are of no more use.
    cancelPageLoad();
    searchOnItsWay = SearchOnItsWay { ++lastTicket, page, params, knownCount, -1, query };
    pageLoader.load (searchOnItsWay->ticket, std::move (query));
}

void LocalSearchService::readAgainAfterEdit()
{
    // What is on its way may have been read before the edit was stored, and its rows' items would
    // take the older values, the selected sample's among them.
    if (searchOnItsWay.has_value())
    {
        const auto search = *searchOnItsWay;
        startBackgroundSearch (search.page, search.params, search.query, search.count);
        searchOnItsWay->librarySizeVersion = search.librarySizeVersion;
    }
    else if (const auto page = listModel->loadingPage)
    {
        loadPage (*page);
    }
}

void LocalSearchService::searchRead (std::optional<PageRead> read)
{
    const auto search = std::move (*searchOnItsWay);
    searchOnItsWay.reset();

    startNewResult (search.page);
    log ("SampleListModel:: Clear sample list");
    listModel->rows.clear();

    // A failed read (logged) gives an empty result, as a failed count does.
    const auto count = search.count >= 0 ? search.count : (read.has_value() ? read->count : -1);
    listModel->setSampleListSize (juce::jmax (0, count));

    if (search.librarySizeVersion >= 0 && read.has_value())
    {
        const auto librarySize = hasNoFilter (search.params) ? read->count : read->librarySize;

        if (librarySize >= 0)
        {
            listModel->setLibrarySize (librarySize);
            countsReadAt[librarySizeKey] = search.librarySizeVersion;
        }
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto rowsToPrepare = read.has_value() && count >= 0 ? rowsOfPage (search.params) : 0;
    listModel->setResultSize (rowsToPrepare);
    logPageFilled (start, rowsToPrepare > 0 ? fillPage (read->files) : 0);

    listModel->sendChangeMessage();
    rowsFilledIn();
}

void LocalSearchService::rowsFilledIn()
{
    // Placeholders of rows now loaded have become their items; the rest are made again on demand.
    listModel->pendingRows.clear();

    // The items of files no longer shown, unless another holder keeps them.
    listModel->itemCache.dropUnshared();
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

    mapWhileUnchanged();
    const bool countFailed = ! params.skipCount && ! countResult (params);
    const auto rowsToPrepare = countFailed ? 0 : rowsOfPage (params);
    listModel->setResultSize (rowsToPrepare);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    int filled = 0;

    if (rowsToPrepare > 0)
    {
        try
        {
            filled = fillPage (PageLoader::readPage (*database, matchingFiles, pageQuery (params, rowsToPrepare)));
        }
        catch (const std::exception& e)
        {
            log ("LocalSearchService:: Exception search for files with tag : " + juce::String (e.what()));
        }
    }

    logPageFilled (start, filled);
}

void LocalSearchService::mapWhileUnchanged()
{
    try
    {
        connectionMap.searching (*database);
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception mapping the database : " + juce::String (e.what()));
    }
}

void LocalSearchService::logPageFilled (double start, int filled) const
{
    log ("LocalSearchService:: Search Took " + millisecondsSince (start) + " for " + juce::String (filled) + " samples");
    log ("LocalSearchService:: RunQuery Got " + juce::String (listModel->sampleListSize) + " files");
}

std::optional<int> LocalSearchService::countFromMemory (const QueryParams& params)
{
    // The two sizes that come from memory are read again once another host has changed the
    // database underneath them.
    if (hasNoFilter (params))
    {
        log ("SampleListModel:: Set sampleList size to library size");

        if (isCountStale (librarySizeKey))
            listModel->setLibrarySize (countAllFiles());

        return listModel->librarySize;
    }

    if (isSingleTagAlone (params))
    {
        const auto& tag = *params.tags.front();

        if (isCountStale (tag.id))
            rereadUseCount (tag);

        return tag.useCount;
    }

    return std::nullopt;
}

bool LocalSearchService::countResult (const QueryParams& params)
{
    if (const auto known = countFromMemory (params))
    {
        listModel->setSampleListSize (*known);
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

PageQuery LocalSearchService::pageQuery (const QueryParams& params, int rows) const
{
    PageQuery query;
    query.params = params;
    query.rows = rows;
    query.useSearchIndex = searchIndexReady;

    if (! searchIndexReady)
        query.plainQuery = createQueryString (false, params);

    return query;
}

//==================================================================================================
void LocalSearchService::loadPage (Paging page)
{
    // A page of the result that a search on its way replaces is of no use; the loader holds one
    // request only, and the search's must stay.
    if (database == nullptr || searchOnItsWay.has_value())
        return;

    listModel->loadingPage = page;
    latestPageTicket = ++lastTicket;
    pageLoader.load (latestPageTicket, pageQuery (paramsFromSearchFilter (page.firstRow, page.numRows, true), page.numRows));
}

void LocalSearchService::cancelPageLoad()
{
    // Whatever page is on its way arrives with an older ticket and is dropped.
    latestPageTicket = ++lastTicket;
    listModel->loadingPage.reset();
}

void LocalSearchService::pageRead (int ticket, std::optional<PageRead> read)
{
    if (searchOnItsWay.has_value() && ticket == searchOnItsWay->ticket)
    {
        searchRead (std::move (read));
        return;
    }

    if (ticket != latestPageTicket || ! listModel->loadingPage.has_value())
        return;

    const auto page = *listModel->loadingPage;
    listModel->loadingPage.reset();

    // A failed read (logged) leaves the loaded page as it was.
    if (! read.has_value())
        return;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    log ("SampleListModel:: Clear sample list");
    listModel->paging = page;
    listModel->rows.clear();
    listModel->setResultSize (page.numRows);
    logPageFilled (start, fillPage (read->files));

    rowsFilledIn();
    listModel->pageLoaded.sendSynchronousChangeMessage();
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

int LocalSearchService::fillPage (const std::vector<PageFile>& files)
{
    int filled = 0;

    for (const auto& file : files)
        if (startFile (file))
            ++filled;

    return filled;
}

bool LocalSearchService::startFile (const PageFile& pageFile)
{
    if (pageFile.slot < 0 || pageFile.slot >= (int) listModel->rows.size())
        return false;

    // A file of a library this instance does not know (even after reading them again) is passed over.
    const auto folder = libraryFolder (pageFile.sourceId);

    if (! folder.has_value())
        return false;

    const auto file = StoredPath::fileOf (*folder, pageFile.path, pageFile.name);

    const auto fileId = pageFile.fileId;
    const auto resultRow = listModel->paging.firstRow + pageFile.slot;

    if (listModel->selectedId == fileId)
        listModel->selectedRow = resultRow;

    auto item = itemForRow (resultRow, fileId, pageFile.name, file, pageFile.sourceId);
    listModel->rows[(size_t) pageFile.slot] = item;

    // An item shown before, or held by the selection, takes what is stored now; its start point
    // is read again at its next selection, as a new item's is.
    item->propertiesLoaded = false;
    item->showStored (pageFile.measure());

    if (favouritesModel->isFavourite (fileId))
        favouritesModel->addFavouriteById (item->id);
    else
        favouritesModel->removeFavouriteById (item->id);

    item->tags.clear();

    for (const auto tagId : pageFile.tagIds)
        addTag (*item, tagId);

    item->sendChangeMessage();
    return true;
}

std::shared_ptr<AudioLibraryItem> LocalSearchService::itemForRow (int resultRow, int fileId, const juce::String& name,
                                                                  const juce::File& file, int sourceId)
{
    // A placeholder the table already shows becomes the real item in place, so its cells keep
    // their binding; unless the file has its item already (one item per file), which the
    // table's cells then take when they are refreshed.
    const auto pending = listModel->pendingRows.find (resultRow);

    if (pending != listModel->pendingRows.end() && pending->second != nullptr
        && listModel->itemCache.getItemById (fileId) == nullptr)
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

void LocalSearchService::addTag (AudioLibraryItem& item, int tagId)
{
    if (auto tag = tagsModel->getTagById (tagId))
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
    const bool hasLoopFilter = params.getLoopFilter() != LoopOneShotFilter::All;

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
        query << (params.getLoopFilter() == LoopOneShotFilter::LoopsOnly ? "ft2.loop = 1 " : "ft2.loop = 0 ");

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

int LocalSearchService::countAllFiles()
{
    if (database == nullptr)
    {
        log ("LocalSearchService:: No database, no files");
        return 0;
    }

    try
    {
        // A current name order of the library has the files counted already.
        if (searchIndexReady)
            return matchingFiles.count (*database, QueryParams{});

        return database->execAndGet (libraryCountQuery()).getInt();
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception counting all files : " + juce::String (e.what()));
        return 0;
    }
}

const char* LocalSearchService::libraryCountQuery() const
{
    // search_files holds one row per distinct file id of file_tags.
    return searchIndexReady ? "SELECT count(*) FROM search_files" : "SELECT COUNT(DISTINCT file_id) from file_tags;";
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
        SQLite::Statement query (*database, "SELECT ft.*, sample_meta.tempo FROM file_tags ft "
                                            "LEFT JOIN sample_meta ON ft.file_id = sample_meta.id WHERE ft.file_id = ?");
        query.bind (1, id);

        while (query.executeStep())
        {
            if (item == nullptr)
            {
                const auto row = PageFile::fromRow (query);
                const auto file = StoredPath::fileOf (libraryState->getSourceFolderFromId (row.sourceId), row.path, row.name);

                item = listModel->itemCache.getItem (id, row.name.toStdString(), file, row.sourceId);
                item->showStored (row.measure());
            }

            if (const auto tag = query.getColumn (2); ! tag.isNull())
                addTag (*item, tag.getInt());
        }
    }
    catch (const std::exception& e)
    {
        log ("LocalSearchService:: Exception get item by id : " + juce::String (e.what()));
    }

    return item;
}

} // namespace kavo
