#pragma once

#include "library/FavouritesModel.h"
#include "library/LibraryState.h"
#include "library/MatchingFiles.h"
#include "library/QueryParams.h"
#include "library/SampleListModel.h"
#include "library/SearchIndexBuilder.h"
#include "library/TagsModel.h"
#include "state/KavoLogger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <memory>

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
    Message thread only. */
class LocalSearchService
{
public:
    LocalSearchService (std::shared_ptr<KavoModel> model, SampleListModel* sampleListModel);
    ~LocalSearchService();

    /** Opens the database read-only (no busy time-out), replacing any connection held, and has
        the search index objects built when they are missing or unfinished: those of a small
        library at once, any others in the background. A file that cannot be opened throws. */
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

    /** Sets the result size (unless skipCount) and fills the list model with one page. */
    void runQuery (const QueryParams& params);

    /** The search of SEARCH_FILTER with the given page: the stripped search text, the tags, the
        favourites flag and the loop filter. */
    QueryParams paramsFromSearchFilter (int offset, int limit, bool skipCount) const;

    /** The count query (count true) or the page query of the parameters, logged. The search text
        is its one parameter ("?"), bound by the caller. */
    juce::String createQueryString (bool count, const QueryParams& params) const;

    /** Number of distinct files in the library; 0 (logged) without a connection or on failure. */
    int countAllFiles() const;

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

    /** Rows of the page to prepare for the result size set. */
    int rowsOfPage (const QueryParams& params) const;

    /** Fills the page's rows; returns how many were filled. */
    int loadPage (const QueryParams& params, int rowsToPrepare);

    int countMatchingFiles (const QueryParams& params);
    void fillPage (SQLite::Statement& query, const std::function<int (int fileId)>& slotOfFile, int& filled);
    AudioLibraryItem* startFile (SQLite::Statement& query, int fileId, int slot);
    std::shared_ptr<AudioLibraryItem> itemForRow (int resultRow, int fileId, const juce::String& name,
                                                  const juce::File& file, int sourceId);
    void addTag (AudioLibraryItem& item, const SQLite::Column& tagColumn);
    void log (const juce::String& message) const;

    /** True when the index objects are complete on this connection; false (logged) on failure. */
    bool findSearchIndex() const;

    /** True when the library has at most SearchIndex::smallLibraryRows tag rows. */
    bool isSmallLibrary() const;

    /** Switches to the index once its build has ended. */
    void searchIndexBuilt (bool built);

    std::unique_ptr<SQLite::Database> database;
    bool searchIndexReady = false;
    MatchingFiles matchingFiles;
    SearchIndexBuilder indexBuilder { [this] (bool built) { searchIndexBuilt (built); } };

    std::shared_ptr<KavoModel> model;
    SampleListModel* listModel;
    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<FavouritesModel> favouritesModel;
    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::SharedResourcePointer<KavoLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (LocalSearchService)
};

} // namespace kavo
