#pragma once

#include "library/FavouritesModel.h"
#include "library/LibraryState.h"
#include "library/MatchingFiles.h"
#include "library/PageLoader.h"
#include "library/QueryParams.h"
#include "library/SampleListModel.h"
#include "library/SearchIndexBuilder.h"
#include "library/TagsModel.h"
#include "library/WriteLockWait.h"
#include "state/KavoLogger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace kavo
{

class KavoModel;

/** Turns the search filter of the plug-in state into a result of the sample library: counts the
    matching files and loads one page of them into the instance's SampleListModel as shared
    AudioLibraryItems with their tags.

    It has its own read-only connection to the library database. When the search index objects
    are in the database (see SearchIndex) counts and pages come from them; otherwise the plain
    queries of createQueryString run, while open has the index built in the background and
    switches to it once it is ready. Both give the same files in the same order. Failures are
    logged and give an empty or partial result: nothing throws into the caller except open.
    Message thread only; the pages the table scrolls to, and the searches typed into the search
    field, are read by a PageLoader with a connection of its own and filled in on the message
    thread.

    Other hosts may write the same database. The result sizes taken from memory (the library's
    size, a tag's use count) are read again once the database changed underneath them, and rows
    of a library this host does not know make it read the stored libraries again. */
class LocalSearchService
{
public:
    LocalSearchService (std::shared_ptr<KavoModel> model, SampleListModel* sampleListModel);
    ~LocalSearchService();

    /** Opens the database read-only (no busy time-out), replacing any connection held, and has
        the search index objects built when they are missing or unfinished: those of a small
        library at once, any others in the background. What it reads of a database that other
        hosts starting at once keep busy is asked again within WriteLockWait::startUpMs. A file
        that cannot be opened throws. */
    void open (const juce::String& path);

    /** Stops a build under way and drops the connection; searches give empty results until the
        next open. */
    void close();

    bool isOpen() const { return database != nullptr; }

    /** True while searches run on the search index objects. */
    bool usesSearchIndex() const { return searchIndexReady; }

    /** True while the search index is being built for this service. */
    bool isBuildingSearchIndex() const { return indexBuilder.isBuilding(); }

    /** Whether open has a missing search index built. Off, the plain queries serve until an open
        finds the index (the tests compare both). */
    bool buildsMissingIndex = true;

    /** Starts a new search from SEARCH_FILTER and loads the page that holds the row. */
    void getMatchingSamples (int rowToInclude);

    /** Like getMatchingSamples, but counts and reads the page in the background and puts the
        result in the list model later on the message thread, unless a newer search came first;
        the list keeps the previous result until then. Pages asked for meanwhile are not read. */
    void searchInBackground (int rowToInclude);

    /** Like searchInBackground after the database changed (a library added, refreshed or
        removed, a tag edited): the result and the library's size are counted afresh in the
        background, never taken from memory, and the library's names are read again afterwards
        when they changed. */
    void searchChangedInBackground (int rowToInclude);

    /** True from searchInBackground until its result is in the list model or replaced. */
    bool isSearching() const { return searchOnItsWay.has_value(); }

    /** True while the background reads the library's name order, which short texts are then
        found in. */
    bool isReadingNameOrder() const { return pageLoader.isReadingNameOrder(); }

    /** Sets the result size (unless skipCount) and fills the list model with one page. */
    void runQuery (const QueryParams& params);

    /** Reads the page of the current search in the background and fills it in later on the
        message thread, unless a newer page or search came first: the list model's loadingPage
        until then, its pageLoaded message after. Rows outside the loaded page stay placeholders
        meanwhile. */
    void loadPage (Paging page);

    /** Forgets the page on its way, if any: it will not be filled in. */
    void cancelPageLoad();

    /** This instance stored an edit of a sample (its loop flag, tempo or tags): a search or page
        on its way is read again, so that no row takes what was stored before. */
    void readAgainAfterEdit();

    /** True while a page asked for is waiting to be read or being read; false once every page
        read has been handed to the message loop (where it may still wait to be filled in). */
    bool isReadingPage() const { return ! pageLoader.isIdle(); }

    /** The search of SEARCH_FILTER with the given page: the stripped search text, the tags, the
        favourites flag and the loop filter. */
    QueryParams paramsFromSearchFilter (int offset, int limit, bool skipCount) const;

    /** The count query (count true) or the page query of the parameters, logged. The search text
        is its one parameter ("?"), bound by the caller. */
    juce::String createQueryString (bool count, const QueryParams& params) const;

    /** Number of distinct files in the library; 0 (logged) without a connection or on failure. */
    int countAllFiles();

    /** The cached item of the file, or one built from its file_tags rows; empty when the file is
        not stored or cannot be read. */
    std::shared_ptr<AudioLibraryItem> getItemById (int id);

    /** Removed from the search text: double quote, apostrophe, ? * < > = ! $ ^, backslash, full
        stop and slash. */
    const juce::String stripCharacters { "\"'?*<>=!$^\\.\\/" };

    /** The page query always carries LIMIT and OFFSET. */
    const bool usePaging = true;

private:
    /** Sets the result size from the count the parameters need; false when counting failed. */
    bool countResult (const QueryParams& params);

    /** The result size when memory holds it (every file, or one tag alone), read again once
        another connection changed the database. */
    std::optional<int> countFromMemory (const QueryParams& params);

    /** Clears what the previous search left: selected row and loaded page. */
    void startNewResult (Paging page);

    /** The rows are filled in: the placeholders and the cached items that nobody holds go. */
    void rowsFilledIn();

    /** Rows of the page to prepare for the result size set. */
    int rowsOfPage (const QueryParams& params) const;

    int countMatchingFiles (const QueryParams& params);
    void startBackgroundSearch (Paging page, const QueryParams& params, PageQuery query, int knownCount);
    const char* libraryCountQuery() const;
    PageQuery pageQuery (const QueryParams& params, int rows) const;
    void pageRead (int ticket, std::optional<PageRead> read);
    void searchRead (std::optional<PageRead> read);
    int fillPage (const std::vector<PageFile>& files);
    bool startFile (const PageFile& file);
    std::shared_ptr<AudioLibraryItem> itemForRow (int resultRow, int fileId, const juce::String& name,
                                                  const juce::File& file, int sourceId);
    void addTag (AudioLibraryItem& item, int tagId);
    void logPageFilled (double start, int filled) const;
    void log (const juce::String& message) const;

    /** The connection's PRAGMA data_version: it changes whenever another connection commits. -1
        when it cannot be read, in one attempt or within the wait. */
    juce::int64 dataVersion() const;
    juce::int64 dataVersion (WriteLockWait& wait) const;

    /** True when the database changed since the count of the key (librarySizeKey, or a tag id)
        was read; the count then counts as read now. */
    bool isCountStale (int key);

    /** Sets the tag's use count in the tag model to its number of file_tags rows. */
    void rereadUseCount (const TagNode& tag);

    /** The root folder of the library, or nothing when no stored library has the id. The first
        unknown id reads the libraries again, since another host may have added it. */
    std::optional<juce::File> libraryFolder (int sourceId);

    /** Puts the stored libraries that the library state lacks into it. */
    void learnLibraries();

    /** True when the index objects are complete on this connection; false (logged) on failure,
        a busy database asked again while the wait lasts. */
    bool findSearchIndex (WriteLockWait& wait) const;

    /** True when the library has at most SearchIndex::smallLibraryRows tag rows; false (logged)
        on failure, a busy database asked again while the wait lasts. */
    bool isSmallLibrary (WriteLockWait& wait) const;

    /** Switches to the index once its build has ended. */
    void searchIndexBuilt (bool built);

    /** Maps the connection's file while the library stays unchanged (see MatchingFiles::SearchMap). */
    void mapWhileUnchanged();

    std::unique_ptr<SQLite::Database> database;
    MatchingFiles::SearchMap connectionMap;
    bool searchIndexReady = false;
    MatchingFiles matchingFiles;
    SearchIndexBuilder indexBuilder { [this] (bool built) { searchIndexBuilt (built); } };

    static constexpr int librarySizeKey = -1;

    /** The data version when the connection was opened, and when each count was last read. */
    juce::int64 openedAtVersion = -1;
    std::map<int, juce::int64> countsReadAt;

    /** Library ids met in rows that no stored library has; each is logged once. */
    std::set<int> unknownLibraries;

    std::shared_ptr<KavoModel> model;
    SampleListModel* listModel;
    /** A search reading in the background: its ticket, page, parameters, and its size when it
        came from memory (-1 when the loader counts). */
    struct SearchOnItsWay
    {
        int ticket = 0;
        Paging page;
        QueryParams params;
        int count = -1;
        /** The data version when a search that counts the library too was started, else -1. */
        juce::int64 librarySizeVersion = -1;
        /** What is read, to read it again after an edit here. */
        PageQuery query;
    };

    std::optional<SearchOnItsWay> searchOnItsWay;
    int lastTicket = 0;
    int latestPageTicket = 0;
    PageLoader pageLoader;
    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<FavouritesModel> favouritesModel;
    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::SharedResourcePointer<KavoLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (LocalSearchService)
};

} // namespace kavo
