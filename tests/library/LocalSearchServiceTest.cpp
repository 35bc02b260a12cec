// The search service: the query texts it builds, result sizes, paging and page filling into the
// sample list, texts that are not plain words, and failures that must not reach the caller. Every
// test of the result runs twice: on the search index objects and on the plain queries.
#include "library/SearchTestSupport.h"

#include "library/SearchIndex.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace kavo::test
{

using namespace search;

namespace
{
// Fixed start of every page query: it selects every file_tags column plus sample_meta.tempo for
// the files that an inner subquery over ft2 picks. Each case adds its filters, then pageOrder,
// then LIMIT/OFFSET, then pageTail. Comparison is exact, so spacing matters.
const juce::String pageHead = "SELECT ft.*, sample_meta.tempo FROM file_tags ft LEFT JOIN sample_meta ON ft.file_id = sample_meta.id "
                              "WHERE ft.file_id IN (SELECT DISTINCT ft2.file_id FROM file_tags ft2 ";
// The inner order is by name without case, then by id. Because of the id tie-break, LIMIT/OFFSET
// cut the same slice every time, even when names differ only in case.
const juce::String pageOrder = "ORDER BY ft2.file_name COLLATE NOCASE ASC, ft2.file_id ASC ";
// Closes the subquery and orders the outer rows the same way as the inner one. A file with several
// tags gives several rows, and the id tie-break keeps those rows next to each other.
const juce::String pageTail = ") ORDER BY ft.file_name COLLATE NOCASE ASC, ft.file_id ASC ";
// Counts distinct file ids, so a file that matches through two tags counts once.
const juce::String countHead = "SELECT COUNT(DISTINCT ft2.file_id) FROM file_tags ft2 ";

// Counts change callbacks. juce delivers change messages on the message thread, so the tests pump
// the loop until count rises above zero.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** "Sample 0000" .. in row order; ids run backwards so that id order is not name order. */
std::vector<StoredFile> numberedFiles (int count)
{
    // Row r gets id count - r: for count 3 the ids are 3, 2, 1 for "Sample 0000".."Sample 0002",
    // all with tag 1. The four-digit padding keeps name order equal to row order up to 9999 rows.
    std::vector<StoredFile> files;

    for (int row = 0; row < count; ++row)
        files.push_back ({ count - row, "Sample " + juce::String (row).paddedLeft ('0', 4) + ".wav", { 1 } });

    return files;
}
} // namespace

// Fixture for tests that run once, not once per search mode.
class LocalSearchServiceTest : public SearchTest
{
};

/** The same tests on the search index objects (true) and on the plain queries (false). */
class SearchModesTest : public SearchTest,
                        public ::testing::WithParamInterface<bool>
{
protected:
    // Files are stored before the service opens, so the open sees them in either mode. The library
    // size comes from countAllFiles, so searches without filters know the total.
    void openLibrary (const std::vector<StoredFile>& files)
    {
        store (files);
        openSearch (GetParam());
        listModel.setLibrarySize (service->countAllFiles());
    }
};

// The parameter becomes the suffix of each test name: true is the index, false the plain queries.
INSTANTIATE_TEST_SUITE_P (SearchModes, SearchModesTest, ::testing::Values (true, false),
                          [] (const auto& info) { return info.param ? "SearchIndex" : "PlainQueries"; });

//==================================================================================================
TEST_F (LocalSearchServiceTest, QueryTextsOfEachFragmentWithTheTextAsAParameter)
{
    // Opened with the search index; the query texts checked below do not depend on the index.
    openSearch (true);

    // The page loader logs its read of the names.
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isReadingNameOrder(); }));
    // The tag ids 12 and 40 are the values that appear in the IN lists below.
    const auto tag12 = addTag (12, "Kick");
    const auto tag40 = addTag (40, "Loop");

    // Builds QueryParams, offset 0 and limit 1000 by default. A limit of -1 leaves out LIMIT and
    // OFFSET altogether, as the "no limit" case expects.
    const auto params = [] (juce::String text, std::vector<std::shared_ptr<TagNode>> tags, bool favourites, int loop,
                            int offset = 0, int limit = 1000)
    {
        QueryParams p;
        p.text = text;
        p.tags = tags;
        p.favouritesOnly = favourites;
        p.loopFilter = loop;
        p.offset = offset;
        p.limit = limit;
        return p;
    };

    // count chooses the COUNT query over the page query for the same params.
    struct Case
    {
        const char* label;
        QueryParams params;
        bool count;
        juce::String expected;
    };

    // The expected texts show the mapping: favourites become an INNER JOIN on favourites;
    // loopFilter 1 becomes loop = 0, 2 becomes loop = 1, 0 adds nothing; text becomes a bound LIKE
    // parameter. The double spaces before AND come from joining clauses that each end in a space.
    const std::vector<Case> cases {
        { "example page", params ("kick", { tag12, tag40 }, true, 2), false,
          pageHead + "INNER JOIN favourites on ft2.file_id = favourites.file_id WHERE ft2.tag_id IN (12,40)  AND ft2.file_name LIKE '%' || ? || '%'  AND ft2.loop = 1 "
              + pageOrder + "LIMIT 1000 OFFSET 0" + pageTail },
        { "example count", params ("kick", { tag12, tag40 }, true, 2), true,
          countHead + "INNER JOIN favourites on ft2.file_id = favourites.file_id WHERE ft2.tag_id IN (12,40)  AND ft2.file_name LIKE '%' || ? || '%'  AND ft2.loop = 1 " },
        { "favourites alone page", params ({}, {}, true, 0, 1200), false,
          pageHead + "INNER JOIN favourites on ft2.file_id = favourites.file_id " + pageOrder + "LIMIT 1000 OFFSET 1200" + pageTail },
        { "favourites alone count", params ({}, {}, true, 0), true,
          countHead + "INNER JOIN favourites on ft2.file_id = favourites.file_id " },
        { "tags alone", params ({}, { tag12 }, false, 0), true, countHead + "WHERE ft2.tag_id IN (12) " },
        { "text alone", params ("kick", {}, false, 0), true, countHead + "WHERE ft2.file_name LIKE '%' || ? || '%' " },
        { "one-shots", params ({}, {}, false, 1), true, countHead + "WHERE ft2.loop = 0 " },
        { "loops", params ({}, {}, false, 2), true, countHead + "WHERE ft2.loop = 1 " },
        { "tags and loops", params ({}, { tag12, tag40 }, false, 1), true, countHead + "WHERE ft2.tag_id IN (12,40)  AND ft2.loop = 0 " },
        { "text and loops", params ("kick", {}, false, 2), true, countHead + "WHERE ft2.file_name LIKE '%' || ? || '%'  AND ft2.loop = 1 " },
        { "no filter page", params ({}, {}, false, 0, 5, 50), false, pageHead + pageOrder + "LIMIT 50 OFFSET 5" + pageTail },
        { "no limit", params ({}, {}, false, 0, 0, -1), false, pageHead + pageOrder + pageTail },
    };

    // Each case builds one query and checks it three ways: the text, the log line, and whether
    // SQLite can prepare it.
    for (const auto& c : cases)
    {
        // A fresh capture per case, so lines() holds only this query's single log line.
        LogCapture log;
        const auto query = service->createQueryString (c.count, c.params);

        EXPECT_EQ (query, c.expected) << c.label;
        EXPECT_EQ (log.lines(), juce::StringArray ("LocalSearchService:: Query String " + c.expected)) << c.label;
        // The search text never appears in the SQL; it only reaches the database as a bound value.
        EXPECT_FALSE (query.contains ("kick")) << c.label;

        // Each prepares on the schema, with the text as its only parameter.
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        // Preparing on a read-only connection to the real schema throws if the text is not valid
        // SQL or names an unknown column.
        SQLite::Statement statement (db, query.toStdString());
        // Exactly one placeholder when there is text, none otherwise; no other value is bound.
        EXPECT_EQ (statement.getBindParameterCount(), c.params.text.isEmpty() ? 0 : 1) << c.label;
    }
}

// The page start follows max(0, row - 500) and is not clamped to the end. For example, row 1700
// gives 1200 and row 2299 gives 1799, while row 499 or 500 gives 0.
TEST_P (SearchModesTest, NewSearchLoadsThePageAroundTheRow)
{
    const auto files = numberedFiles (2300);
    openLibrary (files);

    // Each pair is the requested row and the first row of the page that must be loaded around it.
    for (const auto& [row, pageStart] : std::vector<std::pair<int, int>> { { 0, 0 }, { 499, 0 }, { 500, 0 }, { 1700, 1200 }, { 2299, 1799 } })
    {
        service->getMatchingSamples (row);

        EXPECT_EQ (listModel.paging.firstRow, pageStart) << row;
        EXPECT_EQ (listModel.sampleListSize, 2300) << row;
        // The page always has 1000 slots, even when fewer rows remain after its start.
        ASSERT_EQ (listModel.rows.size(), 1000u) << row;
        // Ids run backwards, so comparing ids rather than names shows that rows come in name
        // order.
        EXPECT_EQ (listModel.rows.front()->id, files[(size_t) pageStart].id) << row;

        // For a start of 1799: 2300 - 1799 = 501 slots are filled, and slot 501 onward stays null.
        const auto filled = std::min (1000, 2300 - pageStart);
        ASSERT_NE (listModel.rows[(size_t) filled - 1], nullptr) << row;
        EXPECT_EQ (listModel.rows[(size_t) filled - 1]->name, files[(size_t) (pageStart + filled - 1)].name) << row;

        if (filled < 1000)
        {
            EXPECT_EQ (listModel.rows[(size_t) filled], nullptr) << row;
        }
    }
}

// After a search at row 0, only rows 0..999 are loaded. Row 1300 is then a placeholder with id -1,
// and asking again gives back the same object.
TEST_P (SearchModesTest, PlaceholdersKeepTheirIdentityUntilTheirPageIsLoaded)
{
    const auto files = numberedFiles (2300);
    openLibrary (files);
    service->getMatchingSamples (0);

    // A row outside the loaded page gives an item with no file yet.
    const auto placeholder = listModel.getItemAtRow (1300);
    ASSERT_EQ (placeholder->id, -1);
    EXPECT_EQ (listModel.getItemAtRow (1300), placeholder);

    ChangeCounter changes;
    // Listens on the placeholder itself, so the test can tell that the object which was filled
    // announces it.
    placeholder->addChangeListener (&changes);

    // The table's request for the page around row 1300.
    listModel.paging.firstRow = 800;
    // A page of 1000 from row 800 covers 800..1799, so row 1300 lands in slot 500.
    listModel.pageSize = 1000;
    service->runQuery (service->paramsFromSearchFilter (800, 1000, true));
    listModel.pendingRows.clear();

    // The very placeholder object is filled in place; views that still hold it see the real file.
    EXPECT_EQ (listModel.rows[500], placeholder);
    EXPECT_EQ (placeholder->id, files[1300].id);
    EXPECT_EQ (placeholder->name, files[1300].name);
    // The path is the library root, then the stored folder ("Folder" for numberedFiles), then the
    // name.
    EXPECT_EQ (placeholder->file, libraryRoot.getChildFile ("Folder").getChildFile (files[1300].name));
    EXPECT_EQ (placeholder->sourceId, 1);
    EXPECT_EQ (listModel.getItemAtRow (1300), placeholder);
    // Once filled, the item cache finds it under its real id.
    EXPECT_EQ (listModel.itemCache.getItemById (files[1300].id), placeholder);
    EXPECT_EQ (listModel.sampleListSize, 2300);

    // The fill is broadcast asynchronously, so the test pumps until the listener has counted it.
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    placeholder->removeChangeListener (&changes);
}

// The selected row is found only when the selected file lies in the loaded page. File 1750 is in
// the page 1200..2199 and in 1000..1999, but not in 0..999, where selectedRow is -1.
TEST_P (SearchModesTest, SelectedRowFollowsTheSelectedFile)
{
    const auto files = numberedFiles (2300);
    openLibrary (files);
    listModel.selectedId = files[1750].id;

    service->getMatchingSamples (1700);
    EXPECT_EQ (listModel.selectedRow, 1750);

    service->getMatchingSamples (0);
    EXPECT_EQ (listModel.selectedRow, -1);

    listModel.paging.firstRow = 1000;
    service->runQuery (service->paramsFromSearchFilter (1000, 1000, true));
    EXPECT_EQ (listModel.selectedRow, 1750);
}

TEST_P (SearchModesTest, ResultSizeComesFromTheLibraryTheTagCountOrACount)
{
    // The use count 37 is deliberately not the real 2: a search on this tag alone must report 37,
    // so the size came from the tag and not from a count.
    const auto kick = addTag (1, "Kick", 37);
    const auto snare = addTag (2, "Snare", 2);
    // Tag id 0 is the "No Tag" node; filtering on it selects the files that have no tags.
    const auto noTag = tagsModel->getTagById (0);

    // The fourth field is the loop flag: files 1, 3 and 4 are loops, files 2 and 5 are one-shots.
    openLibrary ({
        { 1, "Kick 1.wav", { 1 }, 1 },
        { 2, "Kick 2.wav", { 1, 2 }, 0 },
        { 3, "Snare 1.wav", { 2 }, 1 },
        { 4, "Thing.wav", {}, 1 },
        { 5, "Other.wav", {}, 0 },
    });

    // counts says whether the database must be asked for a count; size is the expected
    // sampleListSize; page holds the ids expected in name order.
    struct Case
    {
        const char* label;
        juce::String text;
        std::vector<std::shared_ptr<TagNode>> tags;
        int showLoops;
        bool counts;
        int size;
        std::vector<int> page;
    };

    // "'?" strips to nothing, so that case is an unfiltered search: the size is the library's 5
    // and there is no count. Its page is in name order: Kick 1, Kick 2, Other, Snare 1, Thing.
    const std::vector<Case> cases {
        { "only stripped characters", "'?", {}, 0, false, 5, { 1, 2, 5, 3, 4 } },
        { "one tag: its use count", {}, { kick }, 0, false, 37, { 1, 2 } },
        { "No Tag alone is counted", {}, { noTag }, 0, true, 2, { 5, 4 } },
        { "one tag and text", "1", { kick }, 0, true, 1, { 1 } },
        { "one tag and loops", {}, { kick }, 2, true, 1, { 1 } },
        { "two tags", {}, { kick, snare }, 0, true, 3, { 1, 2, 3 } },
        { "showLoops 3 means loops", {}, {}, 3, true, 3, { 1, 3, 4 } },
        { "one-shots", {}, {}, 1, true, 2, { 2, 5 } },
    };

    for (const auto& c : cases)
    {
        setSearchFilter (c.text, c.tags, false, c.showLoops);
        LogCapture log;
        service->getMatchingSamples (0);

        // The count log appears only when the size could not come from the library total or from a
        // single tag's use count.
        EXPECT_EQ (log.contains ("LocalSearchService:: counting matching files from database."), c.counts) << c.label;
        EXPECT_EQ (log.linesStartingWith ("LocalSearchService:: Count Took ").size(), c.counts ? 1 : 0) << c.label;
        EXPECT_EQ (listModel.sampleListSize, c.size) << c.label;

        auto ids = pageIds();
        // Slots without a loaded file read as -1. They are dropped, so the size-37 case compares
        // only its two real files.
        ids.erase (std::remove (ids.begin(), ids.end(), -1), ids.end());
        EXPECT_EQ (ids, c.page) << c.label;
        EXPECT_TRUE (log.contains ("LocalSearchService:: RunQuery Got " + juce::String (c.size) + " files")) << c.label;
    }

    setSearchFilter ({}, {}, false, 3);
    // showLoops 3 becomes loopFilter 2, the same as showLoops 2 (loops only).
    EXPECT_EQ (service->paramsFromSearchFilter (0, 1000, false).loopFilter, 2);
}

TEST_P (SearchModesTest, ResultsStayThoseOfThePlainQueriesAfterAReopenAndAChange)
{
    // Files with one or both of two tags, loops and one-shots, some names of one or two letters.
    std::vector<StoredFile> files;

    // The names repeat and share prefixes: id 5 becomes "k185.wav", id 7 "Ka259.wav", id 12
    // "Sample 444.wav". The tag list may hold one tag twice (id 4 gives {1, 1}), and every fourth
    // id is a loop.
    for (int id = 1; id <= 2600; ++id)
        files.push_back ({ id, (id % 5 == 0 ? "k" : (id % 7 == 0 ? "Ka" : "Sample ")) + juce::String ((id * 37) % 1000) + ".wav",
                           { 1 + id % 2, id % 3 == 0 ? 2 : 1 }, id % 4 == 0 ? 1 : 0 });

    openLibrary (files);
    const auto one = addTag (1, "One");
    const auto two = addTag (2, "Two");

    struct Search
    {
        juce::String text;
        std::vector<std::shared_ptr<TagNode>> tags;
        int showLoops = 0;
    };

    // These searches cover two tags, two tags with loops, short and case-differing texts,
    // one-shots, and text with a tag.
    const std::vector<Search> searches { { {}, { one, two } }, { {}, { one, two }, 2 }, { "k", {} }, { "1", {} }, { "Ka", {} }, { "ample 1", {} }, { {}, {}, 1 }, { "a", { two } } };

    const auto expectAsPlain = [&] (const juce::String& stage)
    {
        for (const auto& search : searches)
        {
            setSearchFilter (search.text, search.tags, false, search.showLoops);

            // Both the synchronous and the background path, at rows that give three different
            // pages.
            for (const bool inBackground : { false, true })
            {
                for (const auto row : { 0, 1300, 2500 })
                {
                    const auto what = stage + " text " + search.text + " tags " + juce::String ((int) search.tags.size()) + " loops "
                                    + juce::String (search.showLoops) + " row " + juce::String (row) + (inBackground ? " background" : "");

                    if (inBackground)
                    {
                        service->searchInBackground (row);
                        // A background search finishes on the message thread, so the loop is
                        // pumped until isSearching drops.
                        ASSERT_TRUE (pumpUntil ([this] { return ! service->isSearching(); })) << what;
                    }
                    else
                    {
                        service->getMatchingSamples (row);
                    }

                    // The expectation comes from the plain queries (false) over the same page the
                    // model settled on. The index mode must therefore match them row for row.
                    const auto expected = reference (service->paramsFromSearchFilter (listModel.paging.firstRow, listModel.paging.numRows, false));
                    auto ids = pageIds();
                    ids.erase (std::remove (ids.begin(), ids.end(), -1), ids.end());
                    EXPECT_EQ (listModel.sampleListSize, expected.count) << what;
                    EXPECT_EQ (ids, expected.pageIds) << what;
                }
            }
        }
    };

    // The first stage runs while the page loader may still be reading names, so both paths must
    // answer right without them.
    expectAsPlain ("opened");

    // The page loader has read the library's names meanwhile; a reopen finds them still current.
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isReadingNameOrder() && ! service->isReadingPage(); }));
    expectAsPlain ("names read");
    // Reopening the service on the same file, where the names it read are still current.
    service->open (databaseFile.getFullPathName());
    expectAsPlain ("reopened");

    // An added file and a renamed one change both the names and the counts, so any names kept from
    // before are out of date.
    store ({ { 5000, "K0.wav", { 1, 2 }, 1 }, { 5001, "a", { 2 }, 0 } });
    exec ("UPDATE file_tags SET file_name = 'Kb' WHERE file_id = 7");
    expectAsPlain ("changed");
    // A reopen after the change must not bring back the names read before it.
    service->open (databaseFile.getFullPathName());
    expectAsPlain ("changed and reopened");
}

TEST_P (SearchModesTest, TextsWithQuotesWildcardsAndEmojiMatchAsLike)
{
    // The names contain LIKE wildcards, quotes, a backslash, dots, letters outside ASCII and names
    // that differ only in case.
    const std::vector<juce::String> names {
        "Kick 50% Wet.wav", "Kick 50 Dry.wav", "Snare_01.wav", "Snare 01.wav", "SnareX01.wav", "It's Here.wav",
        "Its Here.wav", juce::CharPointer_UTF8 ("Pad \xf0\x9f\x8e\xb9 Warm.wav"), juce::CharPointer_UTF8 ("Pad \xf0\x9f\x8e\xb9.wav"),
        "back\\slash.wav", "backslash.wav", "\"Quoted\" Hat.wav", "Quoted Hat.wav", juce::CharPointer_UTF8 ("\xc3\x84rger.wav"),
        juce::CharPointer_UTF8 ("\xc3\xa4rger.wav"), "ARGER.wav", "dot.name.wav", "100%_ok.wav", "kick 01.wav", "KICK 010.WAV",
        "Kicsi Brick.wav",
    };

    std::vector<StoredFile> files;
    for (size_t i = 0; i < names.size(); ++i)
        files.push_back ({ (int) i + 1, names[i], { (int) i % 3 } });

    addTag (1, "One");
    addTag (2, "Two");
    openLibrary (files);

    // Characters removed from the text before it is searched. The expectation applies the same
    // removal, so "back\\slash" searches as "backslash" and "dot.name" as "dotname".
    const juce::String strip = juce::CharPointer_UTF8 ("\"'?*<>=!$^\\./");

    const std::vector<juce::String> texts {
        "50%", "%", "_", "e_0", "_01", "it's", "\"quoted\"", "back\\slash", juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9"),
        juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9 W"), juce::CharPointer_UTF8 ("\xc3\xa4rg"), juce::CharPointer_UTF8 ("\xc3\x84RG"), "rger",
        "dot.name", "100%_", "%_%", "kick 01", "ICK", "'; DROP TABLE file_tags; --", "k%k", "wav",
        "k", "K", "01", " ", juce::CharPointer_UTF8 ("\xc3\x84"), juce::CharPointer_UTF8 ("\xc3\xa4"), "%1", "'h",
        "kic", "kick", "i br", "ick%ick",
    };

    // Searches in the background find short texts among the names read meanwhile.
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isReadingNameOrder(); }));

    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    // SQLite's own LIKE gives the expected ids, so the service must match whatever LIKE does with
    // case, % and _. GROUP BY keeps one row per file, and the order is the service's order.
    SQLite::Statement like (db, "SELECT file_id FROM file_tags WHERE file_name LIKE '%' || ? || '%' GROUP BY file_id "
                                "ORDER BY file_name COLLATE NOCASE, file_id");

    for (const auto& text : texts)
    {
        // For example, "50%" keeps its % and becomes '%50%%', which matches both "Kick 50% Wet"
        // and "Kick 50 Dry". "it's" becomes "its" and matches only "Its Here.wav".
        const auto stripped = text.removeCharacters (strip);
        std::vector<int> expected;
        like.reset();
        like.bind (1, stripped.toStdString());

        while (like.executeStep())
            expected.push_back (like.getColumn (0).getInt());

        // One filter, searched twice: synchronously and in the background.
        setSearchFilter (text);

        for (const bool inBackground : { false, true })
        {
            const auto what = text + (inBackground ? " in the background" : "");
            // The size is reset first, so a size left over from the previous text cannot pass the
            // check.
            listModel.setSampleListSize (-1);
            LogCapture log;

            if (inBackground)
                service->searchInBackground (0);
            else
                service->getMatchingSamples (0);

            ASSERT_TRUE (pumpUntil ([this] { return ! service->isSearching(); })) << what;
            // No text, even the one written like SQL statements, may raise an exception inside the
            // service.
            EXPECT_TRUE (log.linesStartingWith ("LocalSearchService:: Exception").isEmpty()) << what;
            EXPECT_EQ (listModel.sampleListSize, (int) expected.size()) << what;

            auto ids = pageIds();
            // Only the first slots are compared: the page holds more slots than there are matches.
            ids.resize (expected.size());
            EXPECT_EQ (ids, expected) << what;
        }
    }

    // The table still holds every name after all the texts, including the one that looks like
    // statements.
    EXPECT_EQ (db.execAndGet ("SELECT count(*) FROM file_tags").getInt(), (int) names.size());
}

// "Sample 1" matches rows 1000..1999. "Sample 22" matches 2200..2299, which is 100 files. "Sample
// 0" matches 0..999.
TEST_P (SearchModesTest, ASearchInTheBackgroundLandsOnlyTheNewestResult)
{
    const auto files = numberedFiles (2300);
    openLibrary (files);
    service->getMatchingSamples (0);
    const auto everything = pageIds();
    LogCapture log;

    // The result shown stays until the new one is read, and its pages are no longer read.
    setSearchFilter ("Sample 1");
    service->searchInBackground (0);
    EXPECT_TRUE (service->isSearching());
    EXPECT_EQ (listModel.sampleListSize, 2300);
    // While the background search runs, the previous result stays in the list unchanged.
    EXPECT_EQ (pageIds(), everything);

    // A page request for the old result while a search is pending starts no page read.
    service->loadPage ({ 1000, 1000 });
    EXPECT_FALSE (listModel.loadingPage.has_value());

    // A newer search replaces it; only the newest result lands.
    setSearchFilter ("Sample 22");
    service->searchInBackground (0);
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isSearching(); }));
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isReadingPage(); }));
    drainMessages();

    // Only one result landed: the search for "Sample 1" was replaced before it could report.
    EXPECT_EQ (log.linesStartingWith ("LocalSearchService:: RunQuery Got ").size(), 1);
    EXPECT_EQ (listModel.sampleListSize, 100);
    EXPECT_EQ (listModel.paging.firstRow, 0);
    ASSERT_EQ (listModel.rows.size(), 100u);
    ASSERT_NE (listModel.rows.front(), nullptr);
    ASSERT_NE (listModel.rows.back(), nullptr);
    // The 100 matches are rows 2200..2299, so the first and last names are those of files 2200 and
    // 2299.
    EXPECT_EQ (listModel.rows.front()->name, files[2200].name);
    EXPECT_EQ (listModel.rows.back()->name, files[2299].name);

    // A search at once replaces one on its way; a tag alone takes its size from memory.
    setSearchFilter ("Sample 0");
    service->searchInBackground (0);
    setSearchFilter ({});
    // A synchronous search started while a background one is on its way leaves nothing searching
    // afterwards, and its result is the one shown.
    service->getMatchingSamples (0);
    EXPECT_FALSE (service->isSearching());
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isReadingPage(); }));
    drainMessages();
    EXPECT_EQ (listModel.sampleListSize, 2300);
    EXPECT_EQ (pageIds(), everything);

    // A use count of 2300 lets a search on this tag alone take its size without counting.
    const auto tag = addTag (1, "One", 2300);
    setSearchFilter ({}, { tag });
    LogCapture tagLog;
    service->searchInBackground (0);
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isSearching(); }));
    EXPECT_FALSE (tagLog.contains ("LocalSearchService:: counting matching files from database."));
    EXPECT_EQ (listModel.sampleListSize, 2300);
    EXPECT_EQ (pageIds(), everything);

    // Pages are read again once the result is in.
    service->loadPage ({ 1000, 1000 });
    // With the result in, the same page request now starts a read.
    EXPECT_TRUE (listModel.loadingPage.has_value());
}

// The fields are id, name, tags, loop, folder, source, length and tempo, as the assertions below
// read them.
TEST_P (SearchModesTest, PageHoldsEveryFileOnceWithItsTagsAndValues)
{
    const auto kick = addTag (1, "Kick");
    const auto loop = addTag (2, "Loop");

    // Same names in three cases, rows written interleaved: each file still gets one slot, and
    // files of one name come in id order.
    const std::vector<StoredFile> files {
        { 7, "kick.wav", { 1, 2 }, 1, "A", 1, 1500, 120.0 },
        { 3, "KICK.wav", { 2 }, 0, "B", 1, 300 },
        { 5, "Kick.wav", {}, 0, "C/D", 1, -1, 0.0 },
        { 9, "Zap.wav", { 1 }, 1, ".", 1, 800, 95.5 },
    };

    // Pass 0 stores each file with its first tag. Pass 1 stores again only file 7, the one with
    // two tags, with its second tag and tempo -1. So file 7's rows are written apart, with other
    // files' rows between them.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& file : files)
        {
            auto once = file;
            if (! file.tags.empty())
                once.tags = { file.tags[(size_t) pass % file.tags.size()] };
            if (pass == 1)
                once.tempo = -1.0;
            if (pass == 0 || file.tags.size() > 1)
                store ({ once });
        }

    makeFavourite (5);
    openLibrary ({});
    // The filter is both tags plus No Tag, so untagged file 5 is in the result too.
    setSearchFilter ({}, { kick, loop, tagsModel->getTagById (0) });
    service->getMatchingSamples (0);

    // KICK, Kick and kick are equal without case, so they come in id order 3, 5, 7, with Zap after
    // them.
    ASSERT_EQ (pageIds(), (std::vector<int> { 3, 5, 7, 9 }));

    const auto& first = *listModel.rows[0];
    EXPECT_EQ (first.name, "KICK.wav");
    EXPECT_EQ (first.file, libraryRoot.getChildFile ("B").getChildFile ("KICK.wav"));
    EXPECT_EQ (first.length, 300);
    EXPECT_FALSE (first.loop);
    // File 3 was stored without a tempo and reads back as 0.0.
    EXPECT_EQ (first.tempo, 0.0);
    EXPECT_EQ (first.tags, (std::vector<std::shared_ptr<TagNode>> { loop }));

    const auto& untagged = *listModel.rows[1];
    // A folder given as "C/D" becomes two levels below the root.
    EXPECT_EQ (untagged.file, libraryRoot.getChildFile ("C/D/Kick.wav"));
    EXPECT_EQ (untagged.tags, (std::vector<std::shared_ptr<TagNode>> { tagsModel->getTagById (0) }));
    EXPECT_EQ (untagged.length, -1);

    const auto& twoTags = *listModel.rows[2];
    EXPECT_EQ (twoTags.tags, (std::vector<std::shared_ptr<TagNode>> { kick, loop }));
    EXPECT_TRUE (twoTags.loop);
    // File 7's second row carried tempo -1, and the page still gives 120.
    EXPECT_EQ (twoTags.tempo, 120.0);

    // The folder "." puts the file directly in the library root.
    EXPECT_EQ (listModel.rows[3]->file, libraryRoot.getChildFile ("Zap.wav"));
    EXPECT_EQ (listModel.rows[3]->tempo, 95.5);

    // The favourite state of every file shown is announced again.
    EXPECT_TRUE (favourites->isFavourite (5));
    EXPECT_FALSE (favourites->isFavourite (7));
    ChangeCounter changes;
    // Row 1 is file 5, the favourite; the test waits to see its favourite state announced.
    listModel.rows[1]->addChangeListener (&changes);
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    listModel.rows[1]->removeChangeListener (&changes);

    // Favourites only: files in favourites that are in the library.
    makeFavourite (42);
    setSearchFilter ({}, {}, true);
    service->getMatchingSamples (0);
    EXPECT_EQ (listModel.sampleListSize, 1);
    EXPECT_EQ (listModel.rows[0]->id, 5);
}

TEST_P (SearchModesTest, FileOfAnUnknownLibraryIsPassedOver)
{
    // File 2 lies in folder "Lost" of library 99, which the model does not know.
    std::vector<StoredFile> files {
        { 1, "A.wav", { 1 } },
        { 2, "B.wav", { 1, 2 }, 0, "Lost", 99 },
        { 3, "C.wav", { 1 } },
        { 4, "D.wav", { 2 } },
    };
    addTag (1, "One");
    addTag (2, "Two");
    openLibrary (files);

    LogCapture log;
    service->getMatchingSamples (0);

    // The unknown file's slot stays empty (-1), and the others are still built in place.
    EXPECT_EQ (pageIds(), (std::vector<int> { 1, -1, 3, 4 }));
    EXPECT_EQ (log.count ("LocalSearchService:: Exception search for files with tag : Source not found"), 1);
    // The time in the "Search Took" line varies, so it is read from the line itself; only "for 3
    // samples", the count of files built, is fixed.
    EXPECT_TRUE (log.contains ("LocalSearchService:: Search Took " + log.linesStartingWith ("LocalSearchService:: Search Took ")[0]
                                                                        .fromFirstOccurrenceOf ("Took ", false, false)
                                                                        .upToFirstOccurrenceOf (" ", false, false)
                               + " for 3 samples"));

    // Building by id fails the same way, logs once, and gives null.
    EXPECT_EQ (service->getItemById (2), nullptr);
    EXPECT_EQ (log.count ("LocalSearchService:: Exception get item by id : Source not found"), 1);
}

TEST_P (SearchModesTest, LockedDatabaseGivesAnEmptyResultAndStillAnnouncesIt)
{
    addTag (1, "One");
    openLibrary ({ { 1, "Kick.wav", { 1 } }, { 2, "Snare.wav", {} } });

    // A WAL database cannot be locked against readers while other connections are open; in
    // rollback-journal mode a writer's exclusive lock keeps every reader out.
    service.reset();
    // The service and the fixture's writer are both closed first, since the journal mode can only
    // change with no other connection open.
    writer.close();
    // Switches the file to rollback-journal mode, where an exclusive lock keeps every reader out.
    SQLite::Database (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE).exec ("PRAGMA journal_mode=DELETE");
    openSearch (GetParam());
    setSearchFilter ("kick");

    // The page loader's read of the names holds a shared lock while it runs.
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isReadingNameOrder(); }));

    ChangeCounter changes;
    listModel.addChangeListener (&changes);

    {
        SQLite::Database holder (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        // In rollback-journal mode, BEGIN EXCLUSIVE takes the exclusive lock at once, so every
        // read from the service fails as busy.
        holder.exec ("BEGIN EXCLUSIVE");

        LogCapture log;
        EXPECT_NO_THROW (service->getMatchingSamples (0));
        // A failed count gives an empty result rather than leaving the old one shown.
        EXPECT_EQ (listModel.sampleListSize, 0);
        EXPECT_TRUE (listModel.rows.empty());
        EXPECT_EQ (log.linesStartingWith ("LocalSearchService:: Exception counting files : ").size(), 1);

        EXPECT_EQ (service->countAllFiles(), 0);
        EXPECT_EQ (log.linesStartingWith ("LocalSearchService:: Exception counting all files : ").size(), 1);
        // Even the empty result is broadcast, so views redraw.
        EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));

        // A page request while locked leaves the page empty and the size as it was.
        listModel.setSampleListSize (2);
        // A failed page read leaves the size alone and only the page empty, with all 1000 slots
        // -1.
        EXPECT_NO_THROW (service->runQuery (service->paramsFromSearchFilter (0, 1000, true)));
        EXPECT_EQ (listModel.sampleListSize, 2);
        EXPECT_EQ (pageIds(), std::vector<int> (1000, -1));
    }

    // The holder's transaction ended with its scope, so the same search for "kick" now finds
    // Kick.wav alone.
    service->getMatchingSamples (0);
    EXPECT_EQ (listModel.sampleListSize, 1);
    EXPECT_EQ (listModel.rows[0]->id, 1);
    listModel.removeChangeListener (&changes);
}

TEST_P (SearchModesTest, ItemByIdIsTheCachedOneOrBuiltFromItsRows)
{
    const auto one = addTag (1, "One");
    const auto two = addTag (2, "Two");
    // File 1 lists tag 77, which the tags model does not know.
    openLibrary ({ { 1, "A.wav", { 1, 2, 77 }, 1, "Sub", 1, 2500 }, { 2, "B.wav", { 2 } } });

    const auto built = service->getItemById (1);
    ASSERT_NE (built, nullptr);
    EXPECT_EQ (built->name, "A.wav");
    EXPECT_EQ (built->file, libraryRoot.getChildFile ("Sub/A.wav"));
    EXPECT_EQ (built->length, 2500);
    EXPECT_TRUE (built->loop);
    // The unknown tag 77 is passed over; the known tags keep their order.
    EXPECT_EQ (built->tags, (std::vector<std::shared_ptr<TagNode>> { one, two }));
    // A second request gives the same object, now held in the item cache.
    EXPECT_EQ (service->getItemById (1), built);
    EXPECT_EQ (listModel.itemCache.getItemById (1), built);

    // An id with no rows gives null.
    EXPECT_EQ (service->getItemById (12345), nullptr);
}

TEST_P (SearchModesTest, FilesNamedLikePathsAreFoundWhereTheyLie)
{
    // Names and folders begin with "~", "." and "..", and one name starts with "/". None of them
    // may be read as a home folder, the current folder, the parent folder or an absolute path.
    openLibrary ({ { 1, "~BELL LO-0986.wav", {}, 0, "." }, { 2, "~Kick.wav", {}, 0, "~Pack/~Kicks" }, { 3, ".hidden.wav", {}, 0, ".Hidden" },
                   { 4, "..Dots.aiff", {}, 0, "..Odd" }, { 5, "/Hit.wav", {}, 0, "Drums" } });
    const auto root = libraryRoot.getFullPathName();
    const std::map<int, juce::String> expected { { 1, root + "/~BELL LO-0986.wav" }, { 2, root + "/~Pack/~Kicks/~Kick.wav" },
                                                 { 3, root + "/.Hidden/.hidden.wav" }, { 4, root + "/..Odd/..Dots.aiff" },
                                                 { 5, root + "/Drums/Hit.wav" } };
    service->getMatchingSamples (0);
    ASSERT_EQ (listModel.sampleListSize, 5);

    for (size_t row = 0; row < 5; ++row)
    {
        const auto& item = listModel.rows[row];
        ASSERT_NE (item, nullptr);
        // The page query builds each of these paths.
        EXPECT_EQ (item->file.getFullPathName(), expected.at (item->id)) << item->id;

        {
            const juce::ScopedLock sl (listModel.itemCache.lock);
            // Emptying the cache under its lock makes getItemById build the item from its rows, so
            // the by-id path is checked too.
            listModel.itemCache.items.clear();
        }

        EXPECT_EQ (service->getItemById (item->id)->file.getFullPathName(), expected.at (item->id)) << item->id;
    }
}

TEST_F (LocalSearchServiceTest, NamesALibraryChangeTouchedAreReadAgainAfterTheSearchItBrings)
{
    // Too few files for an added one to be merged into the kept names (see SearchRowsTest for
    // that): every change of names here has them read again.
    store ({ { 1, "Kick.wav", { 1 } }, { 2, "Snare.wav", { 1 } } });
    // Only two files, so each change of names below has all names read again.
    openSearch (true);
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isReadingNameOrder() && ! service->isReadingPage(); }));

    // Whether another reader of the file finds the current names without reading them.
    const auto namesAtHand = [this]
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        // A separate reader over its own read-only connection. It says whether the names it would
        // keep are current without reading them.
        MatchingFiles reader { true };
        return reader.keepNameOrder (db, [] { return true; });
    };

    ASSERT_TRUE (namesAtHand());

    const auto add = [this] { store ({ { 3, "Hat.wav", { 1 } } }); };
    const auto rename = [this] { exec ("UPDATE file_tags SET file_name = 'Clap.wav' WHERE file_id = 2"); };
    const auto remove = [this] { exec ("DELETE FROM file_tags WHERE file_id = 1"); };
    const auto retag = [this] { exec ("UPDATE file_tags SET tag_id = 2 WHERE file_id = 3"); };

    // The steps act in order on one library: "removed" deletes file 1, and "tagged" retags file 3,
    // which "added" stored. A change of tag alone leaves names current.
    const struct
    {
        const char* what;
        std::function<void()> change;
        bool namesChange;
    } changes[] { { "added", add, true }, { "renamed", rename, true }, { "removed", remove, true }, { "tagged", retag, false } };

    for (const auto& step : changes)
    {
        step.change();
        // Right after a change of names, those names are no longer current; after a change of tags
        // they still are.
        EXPECT_EQ (namesAtHand(), ! step.namesChange) << step.what;

        LogCapture log;
        service->searchChangedInBackground (0);
        // The search that follows the change reads the names again, once, and only when they
        // changed.
        ASSERT_TRUE (pumpUntil ([this] { return ! service->isSearching() && ! service->isReadingNameOrder(); })) << step.what;
        EXPECT_TRUE (namesAtHand()) << step.what;
        EXPECT_EQ (log.linesStartingWith ("LocalSearchService:: Name order read in").size(), step.namesChange ? 1 : 0) << step.what;
    }
}

TEST_F (LocalSearchServiceTest, APageLoaderWhoseDatabaseCannotBeOpenedStillAnswers)
{
    std::optional<bool> delivered; // whether the read gave files
    // The loader reports through this callback: a read with value means files were read, and
    // nullopt means the read failed.
    PageLoader loader ([&delivered] (int, std::optional<PageRead> read) { delivered = read.has_value(); });
    // Opening on a missing path does not throw here; the failure shows up at the first read.
    loader.open (databaseFile.getSiblingFile ("missing.db3").getFullPathName());
    LogCapture log;

    // The name order cannot be read; the loader logs it and goes on waiting for requests, also
    // when asked again.
    for (const int attempt : { 1, 2 })
    {
        loader.keepNameOrder();
        // Each request logs its failure once, so the count must equal the attempt number. The
        // loader keeps serving after the failure.
        ASSERT_TRUE (pumpUntil ([&] { return log.count ("LocalSearchService:: Exception opening the page connection : unable to open database file") == attempt; }));
        ASSERT_TRUE (pumpUntil ([&] { return ! loader.isReadingNameOrder(); }));
    }

    PageQuery query;
    query.rows = 10;
    query.useSearchIndex = true;
    loader.load (1, query);
    ASSERT_TRUE (pumpUntil ([&] { return delivered.has_value(); }));
    // The failed page read still reaches the callback, with no read.
    EXPECT_FALSE (*delivered);
    loader.close();
}

TEST_F (LocalSearchServiceTest, WithoutAConnectionEverythingIsEmpty)
{
    // The service is never opened, so it has no connection.
    service = std::make_unique<LocalSearchService> (model, &listModel);
    listModel.setResultSize (10);
    // Both sizes start nonzero, so the search setting them to 0 can be seen.
    listModel.setSampleListSize (10);

    ChangeCounter changes;
    listModel.addChangeListener (&changes);

    EXPECT_NO_THROW (service->getMatchingSamples (0));
    EXPECT_EQ (listModel.sampleListSize, 0);
    EXPECT_TRUE (listModel.rows.empty());

    listModel.setSampleListSize (10);
    EXPECT_NO_THROW (service->searchInBackground (0));
    EXPECT_FALSE (service->isSearching());
    EXPECT_EQ (listModel.sampleListSize, 0);
    EXPECT_EQ (service->countAllFiles(), 0);
    EXPECT_EQ (service->getItemById (1), nullptr);
    // The empty result is still broadcast.
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    listModel.removeChangeListener (&changes);

    // Reset Everything closes the connection; the next open serves again.
    store ({ { 1, "A.wav" } });
    // Opening after the failures serves as usual; close then makes every answer empty again.
    service->open (databaseFile.getFullPathName());
    EXPECT_EQ (service->countAllFiles(), 1);
    service->close();
    EXPECT_FALSE (service->isOpen());
    EXPECT_EQ (service->countAllFiles(), 0);
}

TEST_F (LocalSearchServiceTest, AMissingIndexIsBuiltInTheBackgroundWhileThePlainQueriesServe)
{
    // Too large to be built at once.
    const auto kick = addTag (1, "Kick");
    // 500 rows above the library size that is built at once, so the index is built in the
    // background.
    auto files = numberedFiles (SearchIndex::smallLibraryRows + 500);
    // Every third file gets both tags, so a file can match the kick tag through more than one row.
    for (size_t i = 0; i < files.size(); i += 3)
        files[i].tags = { 1, 2 };
    store (files);

    const auto searchAndCompare = [&] (const char* label)
    {
        listModel.setLibrarySize (service->countAllFiles());
        setSearchFilter ("ple 1", { kick });
        service->getMatchingSamples (0);

        // Whatever mode the service is in, the result must equal the plain queries'.
        const auto expected = reference (service->paramsFromSearchFilter (0, 1000, false));
        auto ids = pageIds();
        ids.resize (expected.pageIds.size());
        EXPECT_EQ (ids, expected.pageIds) << label;
        EXPECT_EQ (listModel.sampleListSize, expected.count) << label;
    };

    LogCapture log;
    service = std::make_unique<LocalSearchService> (model, &listModel);

    {
        // Another writer holds the lock: the build waits for it while the message loop runs on.
        SQLite::Database blocker (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        // An IMMEDIATE transaction holds the write lock. The index build waits for it, while reads
        // still go on.
        SQLite::Transaction hold (blocker, SQLite::TransactionBehavior::IMMEDIATE);

        service->open (databaseFile.getFullPathName());
        // Until the index is ready the service answers with the plain queries.
        EXPECT_FALSE (service->usesSearchIndex());
        EXPECT_TRUE (service->isBuildingSearchIndex());
        searchAndCompare ("plain queries");

        // 300 ms of message loop with the lock held: the build is still waiting and has not given
        // up.
        pumpFor (300);
        EXPECT_TRUE (service->isBuildingSearchIndex());
        EXPECT_FALSE (service->usesSearchIndex());
    }

    // Leaving the scope ends the transaction, and the build finishes and switches the service to
    // the index.
    ASSERT_TRUE (pumpUntil ([this] { return service->usesSearchIndex(); }));
    EXPECT_FALSE (service->isBuildingSearchIndex());
    EXPECT_EQ (log.count ("LocalSearchService:: Search index ready"), 1);
    EXPECT_EQ (log.linesStartingWith ("SearchIndex:: Search index built in ").size(), 1);
    searchAndCompare ("search index");
}

TEST_F (LocalSearchServiceTest, ClosingStopsABuildAndTheNextOpenFinishesIt)
{
    // One row above the library size that is built at once, the smallest library that is built in
    // the background.
    store (numberedFiles (SearchIndex::smallLibraryRows + 1));
    service = std::make_unique<LocalSearchService> (model, &listModel);
    LogCapture log;

    {
        SQLite::Database blocker (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction hold (blocker, SQLite::TransactionBehavior::IMMEDIATE);

        service->open (databaseFile.getFullPathName());
        ASSERT_TRUE (service->isBuildingSearchIndex());
        // Closing while the build waits for the lock stops it at once.
        service->close();
        EXPECT_FALSE (service->isBuildingSearchIndex());
    }

    EXPECT_TRUE (log.contains ("SearchIndex:: Search index build stopped"));
    // Time for any late message to land: a build that was stopped must never report ready.
    pumpFor (200);
    EXPECT_FALSE (log.contains ("LocalSearchService:: Search index ready"));

    // The next open builds the index again, and it becomes ready once.
    service->open (databaseFile.getFullPathName());
    EXPECT_TRUE (pumpUntil ([this] { return service->usesSearchIndex(); }));
    EXPECT_EQ (log.count ("LocalSearchService:: Search index ready"), 1);
}

TEST_F (LocalSearchServiceTest, AnOpenWhileAnotherHostHoldsTheFileForAMomentFindsTheLibraryAsItIs)
{
    store (numberedFiles (3));
    // The writer closes so that the journal mode can change.
    writer.close();

    // A WAL database cannot be locked against readers while other connections are open; a host
    // creating the file holds it in rollback-journal mode, its writes keeping every reader out.
    SQLite::Database (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE).exec ("PRAGMA journal_mode=DELETE");

    // The first open finds no index and builds the small library's at once, the second finds it.
    for (const bool indexBuilt : { false, true })
    {
        SCOPED_TRACE (indexBuilt ? "index built" : "index missing");
        // The old service is dropped before the exclusive lock is taken.
        service.reset();

        SQLite::Database otherHost (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        // BEGIN EXCLUSIVE keeps every reader out until the rollback.
        otherHost.exec ("BEGIN EXCLUSIVE");

        // It lets go while the open waits.
        std::thread release ([&otherHost]
        {
            // The lock is held for three waiting attempts, so open must keep trying over at least
            // that long instead of failing.
            std::this_thread::sleep_for (std::chrono::milliseconds (3 * WriteLockWait::attemptMs));
            otherHost.exec ("ROLLBACK");
        });

        LogCapture log;
        service = std::make_unique<LocalSearchService> (model, &listModel);
        service->open (databaseFile.getFullPathName());
        // Open has returned; the join only makes sure the rollback ran.
        release.join();

        EXPECT_TRUE (service->usesSearchIndex());
        EXPECT_FALSE (service->isBuildingSearchIndex());
        // Joined into one string, so any exception lines show in the failure message.
        EXPECT_EQ (log.linesStartingWith ("LocalSearchService:: Exception").joinIntoString ("\n"), "");
        EXPECT_EQ (service->countAllFiles(), 3);
        // The name read after open must end before the next pass drops the service.
        ASSERT_TRUE (pumpUntil ([this] { return ! service->isReadingNameOrder(); }));
    }
}

TEST_F (LocalSearchServiceTest, OpenLogsAndAMissingFileThrows)
{
    service = std::make_unique<LocalSearchService> (model, &listModel);
    LogCapture log;

    // Opening a missing file throws, and the open does not create the file.
    EXPECT_ANY_THROW (service->open (databaseFile.getSiblingFile ("missing.db3").getFullPathName()));
    // "open" is logged first, before the failure.
    EXPECT_EQ (log.lines()[0], "LocalSearchService::open");
    EXPECT_FALSE (databaseFile.getSiblingFile ("missing.db3").exists());
}

} // namespace kavo::test
