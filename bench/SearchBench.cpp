// Searches of a synthetic library of 100,000 files (and of 1,000,000 when KAVO_BENCH_1M is set in
// the environment), timed on both paths the window uses: "BM_Search/<form>" as the search service
// runs them on its own connection on the caller's thread (the count and the page, filled into the
// sample list), as the controller does where it needs the result at once; and
// "BM_Search/InBackground/<form>" from the call that hands the search or page to the page loader
// until its result is in the sample list on the message thread, as typing and scrolling do (count
// forms have no background form: the window counts only as part of a new search). Run with
// --benchmark_repetitions to get the "p95" statistic beside the median. Each row also shows the
// same search in its plain form, timed in the same run on a read-only connection of its own to the
// same library without the search index ("plain_ms", rows stepped and read but no items made), and
// the ratio of the two ("speedup"). BM_SearchIndexBuildOnce also shows the largest size of the
// write-ahead log during the build and the file's bytes per byte of file names, beside the same
// file without the index; the file's pages in use (the build leaves the pages of the indexes it
// drops free, for later writes) and the bytes of the search objects alone, per byte of file names;
// and the bytes per byte of file names of the same files added to a library that had the index
// from the start, as tagging passes add them.
//
// The plain form: the page query selects DISTINCT file ids of the matching file_tags rows in
// name order with LIMIT and OFFSET and returns all rows of those files; the count query counts
// DISTINCT file ids of the matching rows. "AfterChange" rows first commit a file added through a
// connection of their own, as a tagging pass or another host adds them: SQLite then starts every
// search connection's cache afresh, and the library's kept name order takes the file in.
// "AfterRemoval" rows also take away the file the last change added, which the kept name order and
// the kept files of the tags lose. "AfterReopen" rows open the service again before each search,
// as a new instance does: fresh connections, which find the name order the process read before.
// BM_OpenWithoutSearchIndex shows how long opening a library whose search index is missing blocks
// the message thread while the index is built in the background. BM_TaggingWrites shows what the search index adds to the writes of a tagging pass (its rows
// written in one go before the commit, as the read-write service does), beside the same writes in
// a database without it.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "SyntheticLibrary.h"
#include "WalWatch.h"

#include "library/LocalSearchService.h"
#include "library/SearchIndex.h"
#include "state/KavoModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

void librarySizes (benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg (100000);

    if (kavo::bench::millionFilesWanted())
        benchmark->Arg (1000000);
}

juce::File benchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("search-bench");
    folder.createDirectory();
    return folder;
}

void copyDatabase (const juce::File& from, const juce::File& to)
{
    // The generator leaves no WAL behind: its last connection checkpointed on close.
    to.getSiblingFile (to.getFileName() + "-wal").deleteFile();
    to.getSiblingFile (to.getFileName() + "-shm").deleteFile();
    from.copyFileTo (to);
}

/** One search: the filter and the page. */
struct Search
{
    juce::String text;
    std::vector<int> tagIds;
    bool favouritesOnly = false;
    int loopFilter = 0;
};

/** A generated library with the search index built, its shared models loaded and one search
    service on it; made once per size. */
struct Library
{
    explicit Library (int size)
        : numFiles (size)
    {
        const auto base = benchFolder().getChildFile ("library-" + juce::String (size) + "-plain.db3");
        kavo::bench::SyntheticLibrary::create (base, size);

        file = benchFolder().getChildFile ("library-" + juce::String (size) + ".db3");
        copyDatabase (base, file);

        {
            kavo::bench::WalWatch wal (file);
            const auto start = Clock::now();
            kavo::SearchIndex::install (file.getFullPathName());
            indexBuildSeconds = secondsSince (start);
            buildWalMegabytes = wal.largestMegabytes();
        }

        plainBytesPerName = kavo::bench::bytesPerNameByte (base);
        bytesPerName = kavo::bench::bytesPerNameByte (file);
        inUseBytesPerName = kavo::bench::bytesPerNameByte (file, kavo::bench::Counted::pagesInUse);
        searchObjectBytesPerName = kavo::bench::bytesPerNameByte (file, kavo::bench::Counted::searchObjects);
        addedBytesPerName = bytesPerNameAddedWithIndex (base);

        plainFile = base;
        model->createOrUpdateState();
        service.open (file.getFullPathName());
        listModel.setLibrarySize (service.countAllFiles());
        // The plain form runs on the library as it was before the search objects replaced some of
        // its indexes.
        plain = std::make_unique<SQLite::Database> (plainFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    }

    ~Library()
    {
        clearSharedModels();
    }

    void clearSharedModels()
    {
        tagsModel->clearTags();
        favourites->clearFavourites();
        libraryState->clearFileSources();
    }

    /** Fills the process-wide tags, favourites and libraries from this library's database. */
    void loadSharedModels()
    {
        clearSharedModels();
        libraryState->createFileSource (1, juce::File ("/samples/Library"), "Library", numFiles, 1, numFiles, numFiles);

        SQLite::Statement tags (*plain, "SELECT id, name, use_count FROM tags");
        while (tags.executeStep())
        {
            auto tag = std::make_shared<kavo::TagNode> (tags.getColumn (1).getString(), tags.getColumn (0).getInt(), tagsModel->root);
            tag->useCount = tags.getColumn (2).getInt();
            tagsModel->addTag (tag);
        }

        SQLite::Statement favourite (*plain, "SELECT file_id FROM favourites");
        while (favourite.executeStep())
            favourites->addFavouriteById (favourite.getColumn (0).getInt());
    }

    kavo::QueryParams paramsOf (const Search& search, int offset, int limit, bool skipCount)
    {
        kavo::QueryParams params;
        params.text = search.text;
        params.favouritesOnly = search.favouritesOnly;
        params.loopFilter = search.loopFilter;
        params.offset = offset;
        params.limit = limit;
        params.skipCount = skipCount;

        for (const auto id : search.tagIds)
            params.tags.push_back (tagsModel->getTagById (id));

        return params;
    }

    void setSearchFilter (const Search& search)
    {
        auto& filter = *model->searchFilterState;
        filter.searchText = search.text;
        filter.setTags (paramsOf (search, 0, 0, false).tags);
        filter.onlyShowFavouriteSounds = search.favouritesOnly;
        filter.showLoops = search.loopFilter;
    }

    /** The count or page query in its plain form, with the text bound. */
    static std::string plainQuery (bool count, const kavo::QueryParams& params)
    {
        std::string query = "SELECT ";

        if (count)
            query += "COUNT(DISTINCT ft2.file_id) FROM file_tags ft2 ";
        else
            query += "ft.*, sample_meta.tempo FROM file_tags ft LEFT JOIN sample_meta ON ft.file_id = sample_meta.id "
                     "WHERE ft.file_id IN (SELECT DISTINCT ft2.file_id FROM file_tags ft2 ";

        if (params.favouritesOnly)
            query += "INNER JOIN favourites on ft2.file_id = favourites.file_id ";

        const bool text = params.text.isNotEmpty();
        const bool loops = params.loopFilter != 0;

        if (text || ! params.tags.empty() || loops)
            query += "WHERE ";

        if (! params.tags.empty())
        {
            query += "ft2.tag_id IN (";
            for (size_t i = 0; i < params.tags.size(); ++i)
                query += (i == 0 ? "" : ",") + std::to_string (params.tags[i]->id);
            query += std::string (") ") + (text || loops ? " AND " : "");
        }

        if (text)
            query += std::string ("ft2.file_name LIKE '%' || ? || '%' ") + (loops ? " AND " : "");

        if (loops)
            query += params.loopFilter == 2 ? "ft2.loop = 1 " : "ft2.loop = 0 ";

        if (! count)
            query += "ORDER BY ft2.file_name COLLATE NOCASE ASC LIMIT " + std::to_string (params.limit) + " OFFSET "
                   + std::to_string (params.offset) + ") ORDER BY ft.file_name COLLATE NOCASE ASC ";

        return query;
    }

    /** Runs the plain count (when asked) and page queries, stepping every row and reading every
        column; returns the seconds taken. */
    double timePlain (const kavo::QueryParams& params, bool withCount, bool withPage)
    {
        const auto start = Clock::now();
        long long sink = 0;

        const auto run = [&] (bool count)
        {
            SQLite::Statement query (*plain, plainQuery (count, params));
            if (params.text.isNotEmpty())
                query.bind (1, params.text.toStdString());

            while (query.executeStep())
                for (int column = 0; column < query.getColumnCount(); ++column)
                    sink += query.getColumn (column).getBytes();
        };

        if (withCount)
            run (true);

        if (withPage)
            run (false);

        benchmark::DoNotOptimize (sink);
        return secondsSince (start);
    }

    /** Commits a change to the library through a connection of its own, as a tagging pass or
        another host does: a file of its own added, after taking away the one the last change
        added when asked. */
    void changeLibrary (bool removeLast)
    {
        SQLite::Database writer (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (writer);

        if (removeLast && addedFiles > 0)
            writer.exec ("DELETE FROM file_tags WHERE file_id = " + std::to_string (numFiles + addedFiles));

        const auto id = std::to_string (numFiles + ++addedFiles);
        writer.exec ("INSERT INTO file_tags VALUES (NULL, " + id + ", 3, '/samples/Library/Changed', 'Changed " + id + ".wav', 1, 500, 0)");
        transaction.commit();
    }

    /** The library as generated again, with the search the window makes after a change run to its
        end (the library's names merged or read again), so that the rows that follow start as
        before. */
    void settleAfterChanges()
    {
        {
            SQLite::Database writer (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            writer.exec ("DELETE FROM file_tags WHERE file_id > " + std::to_string (numFiles));
        }

        service.searchChangedInBackground (0);

        while (service.isSearching() || service.isReadingNameOrder() || service.isReadingPage())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    /** The same files added to a new library that has the index from the start, a portion at a
        time as tagging passes add them (their search rows written in one go before each commit):
        the file's bytes per byte of file names. The build over an existing library leaves the
        pages of the indexes it drops free in the file, for the files added later. */
    static double bytesPerNameAddedWithIndex (const juce::File& plainLibrary)
    {
        const auto added = plainLibrary.getSiblingFile ("library-added.db3");
        added.deleteFile();

        {
            kavo::LocalDataService service;
            service.startup (added.getFullPathName());
        }

        kavo::SearchIndex::install (added.getFullPathName());

        {
            SQLite::Database db (added.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            db.exec ("ATTACH DATABASE '" + plainLibrary.getFullPathName().toStdString() + "' AS plain");
            db.exec ("INSERT INTO filesources SELECT * FROM plain.filesources");
            const auto lastId = db.execAndGet ("SELECT max (id) FROM plain.files").getInt();
            constexpr int portion = 10000;

            for (int first = 1; first <= lastId; first += portion)
            {
                SQLite::Transaction transaction (db);
                kavo::SearchIndex::deferRowsFrom (db, first);

                for (const auto* sql : { "INSERT INTO files SELECT * FROM plain.files WHERE id >= ?1 AND id < ?2",
                                         "INSERT INTO file_tags SELECT * FROM plain.file_tags WHERE file_id >= ?1 AND file_id < ?2",
                                         "INSERT INTO sample_meta SELECT * FROM plain.sample_meta WHERE id >= ?1 AND id < ?2" })
                {
                    SQLite::Statement copy (db, sql);
                    copy.bind (1, first);
                    copy.bind (2, first + portion);
                    copy.exec();
                }

                kavo::SearchIndex::writeDeferredRows (db);
                transaction.commit();
            }

            db.exec ("INSERT INTO favourites SELECT * FROM plain.favourites");
            db.exec ("DETACH DATABASE plain");
            db.exec ("PRAGMA wal_checkpoint(TRUNCATE)");
        }

        const auto bytes = kavo::bench::bytesPerNameByte (added);
        added.deleteFile();
        return bytes;
    }

    int numFiles;
    int addedFiles = 0; // by changeLibrary, ids from numFiles + 1 on
    juce::File file, plainFile;
    double indexBuildSeconds = 0.0, buildWalMegabytes = 0.0, bytesPerName = 0.0, plainBytesPerName = 0.0, searchObjectBytesPerName = 0.0,
           inUseBytesPerName = 0.0, addedBytesPerName = 0.0;
    juce::SharedResourcePointer<kavo::TagsModel> tagsModel;
    juce::SharedResourcePointer<kavo::FavouritesModel> favourites;
    juce::SharedResourcePointer<kavo::LibraryState> libraryState;
    kavo::SampleListModel listModel;
    std::shared_ptr<kavo::KavoModel> model = std::make_shared<kavo::KavoModel> (&listModel);
    kavo::LocalSearchService service { model, &listModel };
    std::unique_ptr<SQLite::Database> plain;
};

/** The library of that size, with the shared models holding its tags, favourites and library. */
Library& libraryOfSize (int size)
{
    static std::map<int, std::unique_ptr<Library>> libraries;
    auto& library = libraries[size];

    if (library == nullptr)
        library = std::make_unique<Library> (size);

    // Another benchmark may have changed the shared models since the last call: filled anew each time.
    library->loadSharedModels();
    return *library;
}

enum class Kind
{
    newSearch,   // a new search: count (unless the library size or the tag's count serves) and the first page
    pageRequest, // the table's request for another page of the current result
    countOnly,   // the count of a new search alone
    countAllFiles
};

/** What happens before each search of a row. */
enum class Before
{
    nothing,
    change,  // another connection adds a file
    removal, // another connection takes away the file the last change added, and adds another
    reopen   // the service is opened again
};

struct Case
{
    const char* name;
    Kind kind;
    Search search;
    double depth = 0.0; // page requests: the page's first row as a share of the result
    Before before = Before::nothing;
};

int resultSize (Library& library, const Search& search)
{
    SQLite::Statement count (*library.plain, Library::plainQuery (true, library.paramsOf (search, 0, 0, false)));
    if (search.text.isNotEmpty())
        count.bind (1, search.text.toStdString());
    count.executeStep();
    return count.getColumn (0).getInt();
}

/** Runs the message loop until the condition holds. */
void dispatchUntil (const std::function<bool()>& done)
{
    while (! done())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

void runCase (benchmark::State& state, const Case& c, bool inBackground)
{
    auto& library = libraryOfSize ((int) state.range (0));
    auto& service = library.service;
    auto& list = library.listModel;
    const bool pageRequest = c.kind == Kind::pageRequest;
    // The plain forms are slow at a million files: timed once per form and size for all of its
    // repetitions and both paths.
    static std::map<std::pair<std::string, int>, std::pair<int, double>> plainOnce;
    const auto key = std::make_pair (std::string (c.name), library.numFiles);
    const bool plainKnown = plainOnce.count (key) > 0;
    const auto size = pageRequest ? (plainKnown ? plainOnce[key].first : resultSize (library, c.search)) : 0;
    const auto offset = (int) (c.depth * size);

    // The plain form does the same work: a count where the service counts, and the page.
    const bool counts = c.search.text.isNotEmpty() || c.search.favouritesOnly || c.search.loopFilter != 0
                     || c.search.tagIds.size() > 1 || (c.search.tagIds.size() == 1 && c.search.tagIds[0] == 0);
    bool plainCount = false, plainPage = true;
    auto plainParams = library.paramsOf (c.search, offset, 1000, false);

    switch (c.kind)
    {
        case Kind::newSearch:     plainCount = counts; break;
        case Kind::pageRequest:   break;
        case Kind::countOnly:     plainCount = true; plainPage = false; break;
        case Kind::countAllFiles: plainCount = false; plainPage = false; break;
    }

    double serviceSeconds = 0.0;
    int allFiles = 0;

    library.setSearchFilter (c.search);

    for (auto _ : state)
    {
        if (c.before == Before::change || c.before == Before::removal)
            library.changeLibrary (c.before == Before::removal);

        if (c.before == Before::reopen)
            service.open (library.file.getFullPathName());

        {
            const juce::ScopedLock sl (list.itemCache.lock);
            list.itemCache.items.clear();
        }

        if (inBackground)
        {
            // Nothing of an earlier iteration may still be on its way.
            dispatchUntil ([&] { return ! service.isSearching() && ! service.isReadingPage(); });
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        const auto start = Clock::now();

        switch (c.kind)
        {
            case Kind::newSearch:
                if (inBackground)
                {
                    service.searchInBackground (0);
                    dispatchUntil ([&] { return ! service.isSearching(); });
                }
                else
                {
                    service.getMatchingSamples (0);
                }
                break;

            case Kind::pageRequest:
                if (inBackground)
                {
                    list.pageSize = 1000;
                    service.loadPage ({ offset, 1000 });
                    dispatchUntil ([&] { return ! list.loadingPage.has_value(); });
                    list.pendingRows.clear();
                    break;
                }

                list.paging.firstRow = offset;
                list.pageSize = 1000;
                service.runQuery (library.paramsOf (c.search, offset, 1000, true));
                list.pendingRows.clear();
                break;

            case Kind::countOnly:
                service.runQuery (library.paramsOf (c.search, 0, 0, false));
                break;

            case Kind::countAllFiles:
                allFiles = service.countAllFiles();
                break;
        }

        const auto seconds = secondsSince (start);
        serviceSeconds += seconds;
        state.SetIterationTime (seconds);
    }

    if (c.before == Before::change || c.before == Before::removal)
        library.settleAfterChanges();

    double plainSeconds = 0.0;

    if (plainKnown)
    {
        plainSeconds = plainOnce[key].second;
    }
    else if (c.kind == Kind::countAllFiles)
    {
        const auto start = Clock::now();
        benchmark::DoNotOptimize (library.plain->execAndGet ("SELECT COUNT(DISTINCT file_id) from file_tags;").getInt());
        plainSeconds = secondsSince (start);
    }
    else
    {
        plainSeconds = library.timePlain (plainParams, plainCount, plainPage);
    }

    plainOnce[key] = { size, plainSeconds };

    const auto meanSeconds = serviceSeconds / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
    state.counters["plain_ms"] = plainSeconds * 1000.0;
    state.counters["speedup"] = meanSeconds > 0.0 ? plainSeconds / meanSeconds : 0.0;
    state.counters["result"] = (double) (pageRequest ? size : (c.kind == Kind::countAllFiles ? allFiles : list.sampleListSize));
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all {
        { "FirstPage/NoFilter", Kind::newSearch, {} },
        { "Page50/NoFilter", Kind::pageRequest, {}, 0.5 },
        { "Page99/NoFilter", Kind::pageRequest, {}, 0.99 },
        { "FirstPage/OneTag", Kind::newSearch, { {}, { 1 } } },
        { "Page99/OneTag", Kind::pageRequest, { {}, { 1 } }, 0.99 },
        { "FirstPage/TwoTags", Kind::newSearch, { {}, { 1, 2 } } },
        { "Page99/TwoTags", Kind::pageRequest, { {}, { 1, 2 } }, 0.99 },
        { "Page50/TwoTags", Kind::pageRequest, { {}, { 1, 2 } }, 0.5 },
        { "Page50/TwoTagsAfterChange", Kind::pageRequest, { {}, { 1, 2 } }, 0.5, Before::change },
        { "FirstPage/TwoTagsAfterChange", Kind::newSearch, { {}, { 1, 2 } }, 0.0, Before::change },
        { "Page50/TwoTagsAfterRemoval", Kind::pageRequest, { {}, { 1, 2 } }, 0.5, Before::removal },
        { "FirstPage/TwoTagsAfterRemoval", Kind::newSearch, { {}, { 1, 2 } }, 0.0, Before::removal },
        { "Page50/TwoTagsAfterReopen", Kind::pageRequest, { {}, { 1, 2 } }, 0.5, Before::reopen },
        { "FirstPage/TwoTagsAfterReopen", Kind::newSearch, { {}, { 1, 2 } }, 0.0, Before::reopen },
        { "FirstPage/TextKick", Kind::newSearch, { "kick", {} } },
        { "FirstPage/TextKickTagLoops", Kind::newSearch, { "kick", { 1 }, false, 2 } },
        { "FirstPage/FavouritesOnly", Kind::newSearch, { {}, {}, true } },
        { "FirstPage/Loops", Kind::newSearch, { {}, {}, false, 2 } },
        { "FirstPage/TextK", Kind::newSearch, { "k", {} } },
        { "Page99/Loops", Kind::pageRequest, { {}, {}, false, 2 }, 0.99 },
        { "Count/TwoTags", Kind::countOnly, { {}, { 1, 2 } } },
        { "Count/TextKick", Kind::countOnly, { "kick", {} } },
        { "Count/Loops", Kind::countOnly, { {}, {}, false, 2 } },
        { "Count/FavouritesOnly", Kind::countOnly, { {}, {}, true } },
        { "Count/AllFiles", Kind::countAllFiles, {} },
    };
    return all;
}

void timeIndexBuild (benchmark::State& state)
{
    auto& library = libraryOfSize ((int) state.range (0));

    for (auto _ : state)
        state.SetIterationTime (library.indexBuildSeconds);

    // The file's size per byte of file names, beside the same library without the search index.
    state.counters["largest_wal_MB"] = library.buildWalMegabytes;
    state.counters["db_per_name_bytes"] = library.bytesPerName;
    state.counters["search_objects_per_name_bytes"] = library.searchObjectBytesPerName;
    state.counters["baseline_db_per_name_bytes_without_index"] = library.plainBytesPerName;
    state.counters["db_in_use_per_name_bytes"] = library.inUseBytesPerName;
    state.counters["db_per_name_bytes_added_with_index"] = library.addedBytesPerName;
}

/** Writes of a tagging pass (2,000 files, their file_tags rows) with the search index in the
    database, beside the same writes without it. */
void timeTaggingWrites (benchmark::State& state, bool withSearchIndex)
{
    auto& library = libraryOfSize ((int) state.range (0));
    SQLite::Database db ((withSearchIndex ? library.file : library.plainFile).getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    db.exec ("PRAGMA temp_store=MEMORY");
    const int firstId = library.numFiles + 1;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        {
            SQLite::Transaction transaction (db);

            if (withSearchIndex && ! kavo::SearchIndex::deferRowsFrom (db, firstId))
            {
                state.SkipWithError ("the search rows were not deferred");
                break;
            }

            SQLite::Statement insert (db, "INSERT INTO file_tags VALUES (NULL, ?, ?, 'New/Folder', ?, 1, 500, ?)");

            for (int id = firstId; id < firstId + 2000; ++id)
                for (int tag = 1; tag <= 1 + id % 4; ++tag)
                {
                    insert.reset();
                    insert.bind (1, id);
                    insert.bind (2, tag * 7);
                    insert.bind (3, "New Kick " + std::to_string (id) + ".wav");
                    insert.bind (4, id % 3 == 0 ? 1 : 0);
                    insert.exec();
                }

            if (withSearchIndex)
                kavo::SearchIndex::writeDeferredRows (db);

            transaction.commit();
        }
        state.SetIterationTime (secondsSince (start));

        db.exec ("DELETE FROM file_tags WHERE file_id >= " + std::to_string (firstId));
    }
}

/** Opening a library without the search index on the message thread: how long open blocks it, how
    long the background build takes until searches use the index and the longest the message loop
    waited meanwhile, beside the build run on the caller's thread, which open used to do. */
void timeOpenWithoutIndex (benchmark::State& state)
{
    auto& library = libraryOfSize ((int) state.range (0));
    const auto opened = benchFolder().getChildFile ("opened-without-index.db3");
    const auto built = benchFolder().getChildFile ("built-in-place.db3");
    double openSeconds = 0.0, readySeconds = 0.0, longestWait = 0.0, buildSeconds = 0.0, largestWal = 0.0;

    for (auto _ : state)
    {
        copyDatabase (library.plainFile, opened);
        kavo::SampleListModel list;
        auto model = std::make_shared<kavo::KavoModel> (&list);
        model->createOrUpdateState();
        kavo::LocalSearchService service (model, &list);

        kavo::bench::WalWatch wal (opened);
        const auto start = Clock::now();
        service.open (opened.getFullPathName());
        const auto open = secondsSince (start);

        auto last = Clock::now();

        while (! service.usesSearchIndex())
        {
            if (! service.isBuildingSearchIndex())
            {
                state.SkipWithError ("the search index was not built");
                return;
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            const auto now = Clock::now();
            longestWait = std::max (longestWait, std::chrono::duration<double> (now - last).count());
            last = now;
        }

        readySeconds += secondsSince (start);
        largestWal = std::max (largestWal, wal.largestMegabytes());
        openSeconds += open;
        state.SetIterationTime (open);

        copyDatabase (library.plainFile, built);
        const auto buildStart = Clock::now();
        kavo::SearchIndex::install (built.getFullPathName());
        buildSeconds += secondsSince (buildStart);
    }

    const auto iterations = (double) state.iterations();
    state.counters["open_ms"] = 1000.0 * openSeconds / iterations;
    state.counters["ready_ms"] = 1000.0 * readySeconds / iterations;
    state.counters["longest_loop_wait_ms"] = 1000.0 * longestWait;
    state.counters["baseline_build_in_place_ms"] = 1000.0 * buildSeconds / iterations;
    state.counters["ratio_to_baseline"] = openSeconds / buildSeconds;
    state.counters["largest_wal_MB"] = largestWal;
}

double percentile95 (const std::vector<double>& values)
{
    auto sorted = values;
    std::sort (sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[(size_t) std::ceil (0.95 * (double) sorted.size()) - 1];
}

const bool registered = []
{
    benchmark::RegisterBenchmark ("BM_SearchIndexBuildOnce", timeIndexBuild)
        ->Apply (librarySizes)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

    for (const auto& c : cases())
        benchmark::RegisterBenchmark ((std::string ("BM_Search/") + c.name).c_str(), [&c] (benchmark::State& state) { runCase (state, c, false); })
            ->Apply (librarySizes)->UseManualTime()->Unit (benchmark::kMillisecond)->ComputeStatistics ("p95", percentile95);

    for (const auto& c : cases())
        if (c.kind != Kind::countOnly && c.kind != Kind::countAllFiles)
            benchmark::RegisterBenchmark ((std::string ("BM_Search/InBackground/") + c.name).c_str(), [&c] (benchmark::State& state) { runCase (state, c, true); })
                ->Apply (librarySizes)->UseManualTime()->Unit (benchmark::kMillisecond)->ComputeStatistics ("p95", percentile95);

    benchmark::RegisterBenchmark ("BM_OpenWithoutSearchIndex", timeOpenWithoutIndex)
        ->Apply (librarySizes)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

    benchmark::RegisterBenchmark ("BM_TaggingWrites/WithSearchIndex", [] (benchmark::State& state) { timeTaggingWrites (state, true); })
        ->Arg (100000)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_Baseline_TaggingWrites/WithoutSearchIndex", [] (benchmark::State& state) { timeTaggingWrites (state, false); })
        ->Arg (100000)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
