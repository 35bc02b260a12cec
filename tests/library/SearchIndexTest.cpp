// The search index objects: kept in step with file_tags by every kind of write the other
// connections make, and giving exactly the files, order and counts of the plain queries.
#include "library/SearchTestSupport.h"

#include "library/MatchingFiles.h"
#include "library/SearchIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <random>

namespace kavo::test
{

using namespace search;

// Holds the checks the search tests share. expectInStep compares the search objects with
// file_tags. expectSameAsPlainQueries compares MatchingFiles with reference() over a fixed table
// of filters and pages. run and measure write through the writer's prepared statements, and
// storeRandomLibrary stores a seeded library full of awkward cases.
class SearchIndexTest : public SearchTest
{
protected:
    /** search_files against file_tags, and the trigram index against LIKE, on a connection of
        the test's own. */
    void expectInStep (const juce::String& label) const
    {
        // A separate read-only connection sees only what the writer and the test's other
        // connections have committed.
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);

        // Each row is flattened into its columns' text, each followed by "|". Two result sets then
        // compare as vectors of strings: for example, file 4 named "Pad" with only a loop row
        // gives "4|Pad|1|0|".
        const auto rowsOf = [&db] (const char* sql)
        {
            std::vector<std::string> rows;
            SQLite::Statement query (db, sql);

            while (query.executeStep())
            {
                std::string row;
                for (int column = 0; column < query.getColumnCount(); ++column)
                    row += query.getColumn (column).getString() + "|";
                rows.push_back (row);
            }

            return rows;
        };

        // max(loop IS 1) is 1 when any row of the file has loop 1, and max(loop IS 0) likewise for
        // 0; a row whose flag is NULL counts for neither. So search_files must hold exactly one
        // row per file_id in file_tags, with both flags ORed over that file's rows.
        EXPECT_EQ (rowsOf ("SELECT file_id, file_name, max(loop IS 1), max(loop IS 0) FROM file_tags GROUP BY file_id ORDER BY file_id"),
                   rowsOf ("SELECT file_id, file_name, has_loop, has_one_shot FROM search_files ORDER BY file_id"))
            << label;

        // The index answers which names hold every trigram of a text, wherever they are in it.
        std::vector<std::pair<int, juce::String>> names;
        SQLite::Statement all (db, "SELECT file_id, lower(file_name) FROM search_files");

        while (all.executeStep())
            names.emplace_back (all.getColumn (0).getInt(), juce::CharPointer_UTF8 (all.getColumn (1).getText()));

        // The texts cover a trigram spanning a space ("ick 0", "k 0"), upper case ("NAR"), no
        // match at all ("xyz"), and quotes, which must be doubled inside an FTS5 string. Each text
        // has at least three characters, so each gives at least one trigram.
        for (const auto* text : { "kick", "ick 0", "NAR", "loop", "xyz", "k 0", "brick", "\"hi\"" })
        {
            const auto lowered = juce::String (text).toLowerCase();
            juce::StringArray trigrams;
            std::string match;

            // A text of n characters gives n - 2 overlapping trigrams: "kick" gives "kic" and
            // "ick".
            for (int i = 0; i + 3 <= lowered.length(); ++i)
            {
                trigrams.add (lowered.substring (i, i + 3));
                // Each trigram becomes a quoted FTS5 string with its quotes doubled, and the
                // strings are joined by spaces, so every one must be present. For the text with
                // quotes, the trigrams `"hi` and `hi"` become `"""hi" "hi"""`. trigrams[i] is the
                // one just added, since one is added per pass.
                match += (match.empty() ? "\"" : " \"") + trigrams[i].replace ("\"", "\"\"").toStdString() + "\"";
            }

            std::vector<int> expected;
            // A file is expected when its lowered name holds every trigram somewhere, not
            // necessarily next to each other, so the check matches the index's set-of-trigrams
            // answer. A structured binding cannot be captured directly by a lambda in C++17, hence
            // the init-capture.
            for (const auto& [id, name] : names)
                if (std::all_of (trigrams.begin(), trigrams.end(), [&name = name] (const auto& t) { return name.contains (t); }))
                    expected.push_back (id);

            std::vector<int> found;
            SQLite::Statement query (db, "SELECT rowid FROM search_names WHERE search_names MATCH ?");
            query.bind (1, match);
            while (query.executeStep())
                found.push_back (query.getColumn (0).getInt());

            // Neither side asks for an order, so both are sorted before the comparison.
            std::sort (expected.begin(), expected.end());
            std::sort (found.begin(), found.end());
            EXPECT_EQ (found, expected) << label << " " << text;
        }
    }

    // Tests read this before and after a write to see whether the write moved
    // search_state.name_order.
    long long nameOrderGeneration() const
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet ("SELECT name_order FROM search_state").getInt64();
    }

    // The statement is picked by a pointer to the writer's member. The values are bound in order
    // to parameters 1..n as 64-bit integers. The statement lock is held over reset, bind and exec,
    // so no other user of the writer's statements can interleave with them.
    void run (std::unique_ptr<SQLite::Statement> LocalDataService::*statement, std::vector<long long> values)
    {
        const auto lock = writer.lockStatements();
        auto& query = *(writer.*statement);
        query.reset();

        for (size_t i = 0; i < values.size(); ++i)
            query.bind ((int) i + 1, (int64_t) values[i]);

        query.exec();
    }

    /** A length and loop flag stored for the file, which the analysis copies to its file_tags rows. */
    void measure (long long fileId, long long length, long long loop)
    {
        exec ("UPDATE files SET length = " + std::to_string (length) + ", loop = " + std::to_string (loop) + " WHERE id = " + std::to_string (fileId));
        // Bound with only the file id, so the statement takes the length and flag from the files
        // row written just above; swapping the two lines would copy the old values.
        run (&LocalDataService::updateFileTagsAnalysisQuery, { fileId });
    }

    /** A library of files whose names repeat in different cases, with 0 to 3 of five tags, loops,
        one-shots and unknown loop flags, a few files whose rows disagree on the flag or repeat a
        tag, and favourites (one of them of no stored file). Three in four files also carry each
        of commonTags. */
    void storeRandomLibrary (int numFiles, unsigned seed, const std::vector<int>& commonTags = {})
    {
        // Seeded, so each seed gives the same library on every run and any failure can be
        // reproduced.
        std::mt19937 random (seed);
        // The words hold names that differ only in case, names with spaces, the LIKE wildcards _
        // and %, embedded quotes, a name given as UTF-8 bytes, and "Kicsi Brick", which holds
        // every trigram of "kick" but not side by side.
        const std::vector<juce::String> words { "Kick", "kick", "KICK", "Snare", "snare_01", "Loop", "Hat 01", "hat 01", "Pad",
                                                juce::CharPointer_UTF8 ("\xc3\x84rger"), "Kicsi Brick", "Say \"Hi\"", "50%_Off" };
        std::vector<StoredFile> files;

        for (int id = 1; id <= numFiles; ++id)
        {
            // Half the names get a space and a digit from 0 to 3: "Kick 2" or plain "Snare". Many
            // files therefore share a name.
            StoredFile file { id, words[random() % words.size()] + (random() % 2 == 0 ? "" : " " + juce::String ((int) (random() % 4))) };

            // Draws from 0 to 3 tags from 1 to 5; any repeats are removed below.
            for (int t = (int) (random() % 4); t > 0; --t)
                file.tags.push_back (1 + (int) (random() % 5));

            // Each common tag is added with odds of three in four (random() % 4 != 0), which is
            // what the deleted-tag test relies on to reach a portion.
            for (const auto tag : commonTags)
                if (random() % 4 != 0)
                    file.tags.push_back (tag);

            std::sort (file.tags.begin(), file.tags.end());
            // Sort, then std::unique, to drop repeated tags, so store sees each tag of a file
            // once.
            file.tags.erase (std::unique (file.tags.begin(), file.tags.end()), file.tags.end());
            // Two of the three outcomes of random() % 3 - 1 are >= 0; those take 0 or 1 from a
            // second draw. The third outcome gives 2, which the next UPDATE turns into NULL, so
            // about a third of the files have no known loop flag.
            file.loop = (int) (random() % 3) - 1 >= 0 ? (int) (random() % 2) : 2;
            files.push_back (file);
        }

        store (files);
        exec ("UPDATE file_tags SET loop = NULL WHERE loop = 2");
        // Every row whose id is a multiple of 7 has its flag flipped. A file with several rows can
        // then have both a loop and a one-shot row, which has_loop and has_one_shot must both
        // reflect.
        exec ("UPDATE file_tags SET loop = 1 - loop WHERE id % 7 = 0 AND loop IS NOT NULL");
        // Rows whose id is a multiple of 13 are copied with a NULL id, so SQLite gives each copy a
        // new id. The file then holds the same tag twice, and searches must still count it once.
        exec ("INSERT INTO file_tags SELECT NULL, file_id, tag_id, file_path, file_name, source_id, length, loop FROM file_tags WHERE id % 13 = 0");

        // Favourites at ids 3, 14, 25 and so on, every eleventh file.
        for (int id = 3; id <= numFiles; id += 11)
            makeFavourite (id);

        // A favourite whose id no stored file has, which no search may return.
        makeFavourite (numFiles + 50);
    }

    std::vector<QueryParams> filterTable()
    {
        std::vector<std::shared_ptr<TagNode>> tags;
        // Tags 0 to 5 are made sure to exist in tagsModel; only missing ones are added, so a
        // repeated call returns the same nodes.
        for (int id = 0; id <= 5; ++id)
            tags.push_back (tagsModel->getTagById (id) != nullptr ? tagsModel->getTagById (id) : addTag (id, "Tag" + juce::String (id)));

        const auto params = [] (juce::String text, std::vector<std::shared_ptr<TagNode>> t, bool favourites, int loop)
        {
            QueryParams p;
            p.text = text;
            p.tags = t;
            p.favouritesOnly = favourites;
            p.loopFilter = loop;
            return p;
        };

        // The filters include no filter at all, single and paired tags, a tag given twice, tag 0,
        // each loop filter, favourites only, texts of one or two characters, wildcards, quotes,
        // case variants, a text that matches nothing, and combinations of these.
        return {
            params ({}, {}, false, 0),
            params ({}, { tags[1] }, false, 0),
            params ({}, { tags[2] }, false, 2),
            params ({}, { tags[2], tags[4] }, false, 0),
            params ({}, { tags[0] }, false, 0),
            params ({}, { tags[3], tags[3] }, false, 0),
            params ({}, {}, false, 1),
            params ({}, {}, false, 2),
            params ({}, {}, true, 0),
            params ("kick", {}, false, 0),
            params ("KI", {}, false, 0),
            params ("k", {}, false, 0),
            params ("1", {}, false, 0),
            params (" ", {}, false, 0),
            params ("_", {}, false, 0),
            params ("%", {}, false, 0),
            params (juce::CharPointer_UTF8 ("\xc3\x84"), {}, false, 0),
            params (juce::CharPointer_UTF8 ("\xc3\xa4"), {}, false, 0),
            params ("e_", { tags[1] }, false, 0),
            params ("R", {}, true, 2),
            params ("ck 1", {}, false, 0),
            params ("e_0", {}, false, 0),
            params ("k%k", {}, false, 0),
            params ("nar%01", {}, false, 0),
            params (juce::CharPointer_UTF8 ("\xc3\xa4rg"), {}, false, 0),
            params ("kick", { tags[1], tags[2] }, false, 2),
            params ({}, { tags[1], tags[5] }, false, 1),
            params ("a", { tags[2] }, true, 2),
            params ("hat", {}, true, 1),
            params ("nothing like it", {}, false, 0),
            // Every trigram of "kick" is in "Kicsi Brick", but not next to each other.
            params ("kic", {}, false, 0),
            params ("ICK", {}, false, 0),
            params ("kick", { tags[3] }, true, 0),
            params ("i br", {}, false, 0),
            params ("\"hi\"", {}, false, 0),
            params ("y \"", {}, false, 0),
            params ("\"", {}, false, 0),
            params (juce::CharPointer_UTF8 ("\xc3\x84rger"), {}, false, 0),
            params (juce::CharPointer_UTF8 ("\xc3\xa4rger"), {}, false, 0),
            params ("rger", {}, false, 0),
            params ("50%_o", {}, false, 0),
            params ("%_off", {}, false, 0),
            params ("k_ck", {}, false, 0),
            params ("ick%ick", {}, false, 0),
        };
    }

    // Each filter is checked at four pages: the first 40, an overlapping 40 from offset 35, 100
    // from offset 250 (often past the end of the result), and a limit of -1 from offset 0.
    void expectSameAsPlainQueries (MatchingFiles& matching, const juce::String& label)
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);

        for (auto params : filterTable())
        {
            const auto what = label + " text " + params.text + " tags " + juce::String ((int) params.tags.size())
                            + " favourites " + juce::String ((int) params.favouritesOnly) + " loops " + juce::String (params.loopFilter);

            for (const auto& [offset, limit] : std::vector<std::pair<int, int>> { { 0, 40 }, { 35, 40 }, { 250, 100 }, { 0, -1 } })
            {
                // Set on params as well, because reference(params) reads the page from there while
                // page() takes it as arguments.
                params.offset = offset;
                params.limit = limit;
                const auto expected = reference (params);

                EXPECT_EQ (matching.count (db, params), expected.count) << what;
                EXPECT_EQ (matching.page (db, params, offset, limit), expected.pageIds) << what << " offset " << offset;
            }
        }
    }
};

//==================================================================================================
/** Files added as a tagging pass adds them, through the read-write service. */
class SearchRowsTest : public SearchIndexTest
{
protected:
    void SetUp() override
    {
        // Tags 1 to 5 give addFiles something to draw from, and file source 1 is what
        // addNewTaggedFileFromDisk is called with.
        SearchIndexTest::SetUp();

        for (int id = 1; id <= 5; ++id)
            tags.push_back (addTag (id, "Tag" + juce::String (id)));

        source = libraryState->getFileSourceById (1);
    }

    /** Generated names in a few folders, with 0 to 3 tags; ids of the files stored. */
    std::vector<int> addFiles (int count, unsigned seed)
    {
        std::mt19937 random (seed);
        // Besides plain words, some names start with "~", "." or "..", so the name order sees
        // characters other than letters first.
        const std::vector<juce::String> words { "Kick", "kick", "Snare", "Loop", "Hat 01", "Pad", "~Bell", ".Hidden", "..Dots" };
        std::vector<int> ids;

        for (int i = 0; i < count; ++i)
        {
            // Names repeat often: nine words times 50 numbers, spread over four folders.
            const auto name = words[random() % words.size()] + " " + juce::String ((int) (random() % 50)) + ".wav";
            const auto folder = libraryRoot.getChildFile ("Pack " + juce::String ((int) (random() % 4)));
            std::vector<std::shared_ptr<TagNode>> fileTags;

            // Up to three draws; a tag already on the file is skipped, so a file never gets a tag
            // twice and may end with fewer tags than were drawn.
            for (int t = (int) (random() % 4); t > 0; --t)
                if (const auto& tag = tags[random() % tags.size()]; std::find (fileTags.begin(), fileTags.end(), tag) == fileTags.end())
                    fileTags.push_back (tag);

            EXPECT_TRUE (writer.addNewTaggedFileFromDisk (folder.getChildFile (name), *source, fileTags));

            // The lock is taken only after the add and is held while reading max(id) on the
            // writer's own connection, which also sees rows of a transaction not yet committed.
            const auto lock = writer.lockStatements();
            ids.push_back (writer.database->execAndGet ("SELECT max (id) FROM files").getInt());
        }

        return ids;
    }

    /** The first file id whose search rows are still to be written, on the writer's connection
        (-1: none). */
    long long pendingFrom()
    {
        // Read on the writer's connection, because the tests call this inside an open transaction,
        // whose state another connection would not see.
        const auto lock = writer.lockStatements();
        // NULL pending_from becomes -1, as the callers expect.
        const auto value = writer.database->execAndGet ("SELECT ifnull (pending_from, -1) FROM search_state");
        return value.getInt64();
    }

    /** Later files get ids above those of the stored library's rows. */
    void startFileIdsAt (int id)
    {
        // The row is inserted and deleted straight away, so the library holds no file of that id
        // afterwards.
        exec ("INSERT INTO files (id, hash, path, name) VALUES (" + std::to_string (id) + ", '', 'x', 'x')");
        exec ("DELETE FROM files WHERE id = " + std::to_string (id));
    }

    std::vector<std::shared_ptr<TagNode>> tags;
    FileSource* source = nullptr;
};

TEST_F (SearchRowsTest, FilesAddedInATransactionGetTheirRowsAtItsCommit)
{
    storeRandomLibrary (300, 3);
    // Ids from 1000 up keep every added file above the 300 stored ones, so pending rows and stored
    // rows are easy to tell apart.
    startFileIdsAt (1000);
    openSearch (true);

    {
        LocalDataService::Transaction transaction (writer);
        const auto added = addFiles (400, 11);
        // Inside the transaction the search rows of new files wait: pendingFrom is the first added
        // file's id until the commit.
        EXPECT_EQ (pendingFrom(), added.front());

        // Writes of other threads between the pass's own, on new files and on stored ones.
        run (&LocalDataService::updateFileTagsLoopQuery, { 1, added[3] });
        // These writes touch added files (flag, analysis, deletion, one row removed, rename) and
        // stored files 20 and 30, all while the new files' rows are still pending.
        measure (added[4], 1500, 0);
        writer.deleteFileById (added[5]);
        // Only the newest row of the file goes, so the file stays with its other rows.
        exec ("DELETE FROM file_tags WHERE id = (SELECT max (id) FROM file_tags WHERE file_id = " + std::to_string (added[6]) + ")");
        run (&LocalDataService::updateFileTagsLoopQuery, { 1, 20 });
        writer.deleteFileById (30);
        exec ("UPDATE file_tags SET file_name = 'Kick renamed.wav' WHERE file_id = " + std::to_string (added[7]));

        transaction.commit();
    }

    // The commit wrote the pending rows and cleared the mark.
    EXPECT_EQ (pendingFrom(), -1);
    expectInStep ("committed");
    MatchingFiles matching;
    expectSameAsPlainQueries (matching, "committed");

    // A pass rolled back leaves nothing behind; files added outside a transaction get their rows
    // from the triggers.
    {
        // The transaction is never committed, so leaving the block rolls back both the added files
        // and any pending mark.
        LocalDataService::Transaction transaction (writer);
        addFiles (50, 12);
    }

    EXPECT_EQ (pendingFrom(), -1);
    // Outside a transaction nothing is deferred: pendingFrom stays -1 across the adds.
    addFiles (30, 13);
    EXPECT_EQ (pendingFrom(), -1);
    expectInStep ("rolled back, then added one by one");
    expectSameAsPlainQueries (matching, "rolled back, then added one by one");
}

TEST_F (SearchRowsTest, FilesAddedOrRemovedAreMergedIntoTheKeptNamesAndAnyOtherChangeHasThemReadAgain)
{
    storeRandomLibrary (300, 21);
    startFileIdsAt (1000);
    openSearch (true);

    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    // Built with true, so the names are kept with the order; the first full read must succeed
    // before the steps.
    MatchingFiles withNames (true);
    ASSERT_TRUE (withNames.keepNameOrder (db));

    const auto pass = [this]
    {
        LocalDataService::Transaction transaction (writer);
        addFiles (40, 22);
        transaction.commit();
    };

    const struct
    {
        const char* label;
        std::function<void()> change;
        bool merged; // the kept names current again without reading them
    } steps[] {
        { "a file before all others", [this] { store ({ { 301, "!first.wav", { 1 } } }); }, true },
        { "files named as others but for case, or as the start of others",
          [this] { store ({ { 302, "KICK", { 2 } }, { 303, "kick", {} }, { 304, "Kick 1", { 1, 2 }, 1 }, { 305, juce::CharPointer_UTF8 ("\xc3\xa4rger") } }); }, true },
        { "a file after all others", [this] { store ({ { 306, "~last.wav", { 3 } } }); }, true },
        { "a tagging pass", pass, true },
        { "flags and tags of stored files", [this] { run (&LocalDataService::updateFileTagsLoopQuery, { 1, 20 }); }, true },
        { "a file added and another removed", [this] { store ({ { 2000, "Hat 9.wav" } }); writer.deleteFileById (5); }, true },
        { "the first file, the last and the largest id removed",
          [this] {
              for (const auto* name : { "!first.wav", "~last.wav" })
                  exec ("DELETE FROM file_tags WHERE file_name = '" + std::string (name) + "'");
              exec ("DELETE FROM file_tags WHERE file_id = (SELECT max (file_id) FROM file_tags)");
          },
          true },
        { "a file removed alone", [this] { writer.deleteFileById (8); }, true },
        // Each of these adds a file too, so only the count of changes tells them apart.
        { "a file added and another renamed",
          [this] { store ({ { 2001, "Hat 8.wav" } }); exec ("UPDATE file_tags SET file_name = 'Zed.wav' WHERE file_id = 7"); }, false },
        { "a file added above the largest id and one below", [this] { store ({ { 500, "Kick 2.wav", { 1 } }, { 2002, "Pad 3.wav" } }); }, false },
        { "a file added and taken away again, and one added",
          [this] { store ({ { 2003, "Gone.wav" } }); exec ("DELETE FROM file_tags WHERE file_id = 2003"); store ({ { 2004, "Kick" } }); }, false },
        { "a file removed and another renamed", [this] { writer.deleteFileById (9); exec ("UPDATE file_tags SET file_name = 'Renamed.wav' WHERE file_id = 10"); }, false },
        { "a file added after all that", [this] { store ({ { 2005, "kick 1", { 2 } } }); }, true },
    };

    for (const auto& step : steps)
    {
        step.change();
        // With a stop function that always says stop, keepNameOrder returns true only when the
        // kept names could be brought up to date without a read, that is by merging. Otherwise the
        // read stops at once and it returns false.
        EXPECT_EQ (withNames.keepNameOrder (db, [] { return true; }), step.merged) << step.label;

        if (! step.merged)
        {
            // A full read with no stop must then succeed, so the next step starts from a current
            // order.
            ASSERT_TRUE (withNames.keepNameOrder (db)) << step.label;
        }

        expectSameAsPlainQueries (withNames, step.label);
    }
}

TEST_F (SearchRowsTest, TagFilesKeptFollowTheRowsAddedAndRemovedAndAreReadAgainAfterAnyOtherChange)
{
    storeRandomLibrary (300, 31);
    startFileIdsAt (1000);
    openSearch (true);

    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    MatchingFiles matching;
    // The first two tags, ids 1 and 2, which the steps below add, move and remove rows of.
    QueryParams twoTags;
    twoTags.tags = { tags[0], tags[1] };

    // Statements the search connection prepares: reading every file of the tags goes through the
    // index by tag.
    std::vector<std::string> prepared;
    // SQLITE_TRACE_STMT calls back as each statement starts to run, with the SQL text as the last
    // argument. prepared collects the text of every statement this connection runs.
    sqlite3_trace_v2 (db.getHandle(), SQLITE_TRACE_STMT,
                      [] (unsigned, void* context, void*, void* sql)
                      {
                          static_cast<std::vector<std::string>*> (context)->push_back (static_cast<const char*> (sql));
                          return 0;
                      },
                      &prepared);

    // A statement naming INDEXED BY search_file_tags_tag means the files of the tags were read
    // again from the table instead of taken from what MatchingFiles keeps.
    const auto readEveryTagFile = [&prepared]
    {
        return std::any_of (prepared.begin(), prepared.end(), [] (const auto& sql) { return sql.find ("INDEXED BY search_file_tags_tag") != std::string::npos; });
    };

    const auto pass = [this]
    {
        LocalDataService::Transaction transaction (writer);
        addFiles (40, 32);
        transaction.commit();
    };

    const auto giveTag = [this] (int tagId, int fileId)
    {
        // Copies one existing row of the file with a new tag id, so the new row keeps the file's
        // path, name, source, length and flag.
        exec ("INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) SELECT file_id, " + std::to_string (tagId)
              + ", file_path, file_name, source_id, length, loop FROM file_tags WHERE file_id = " + std::to_string (fileId) + " LIMIT 1");
    };

    // Held through a shared_ptr so the const handle captured by the step lambdas can still write
    // the int. The row id freed in one step is then reused two steps later.
    const auto freedRowId = std::make_shared<int> (0);

    const struct
    {
        const char* label;
        std::function<void()> change;
        // Whether the search after this change must read every file of the tags again. Rows added
        // or removed are followed without a read, while a row moved to a tag or to another file
        // forces one.
        bool readAgain;
    } steps[] {
        { "the first search", [] {}, true },
        { "nothing changed", [] {}, false },
        { "a file with one of the tags", [this] { store ({ { 2001, "Kick 9.wav", { 1 } } }); }, false },
        { "one of the tags given to a stored file", [&] { giveTag (2, 5); }, false },
        { "a tagging pass", pass, false },
        { "files of other tags and without tags", [this] { store ({ { 2002, "Pad 9.wav", { 3 } }, { 2003, "Hat 9.wav" } }); }, false },
        { "flags and lengths of stored files",
          [this] { run (&LocalDataService::updateFileTagsLoopQuery, { 1, 20 }); measure (21, 1500, 0); }, false },
        { "a tag taken from a file",
          [&] { *freedRowId = db.execAndGet ("SELECT min (id) FROM file_tags WHERE tag_id = 1").getInt(); exec ("DELETE FROM file_tags WHERE id = " + std::to_string (*freedRowId)); },
          false },
        { "one of two rows of a file with the same tag taken",
          [this] { exec ("DELETE FROM file_tags WHERE id = (SELECT max (id) FROM file_tags WHERE tag_id = 2 AND file_id IN "
                         "(SELECT file_id FROM file_tags WHERE tag_id = 2 GROUP BY file_id HAVING count(*) > 1))"); },
          false },
        { "a row moved to one of the tags", [this] { exec ("UPDATE file_tags SET tag_id = 2 WHERE id = (SELECT min (id) FROM file_tags WHERE tag_id = 3)"); }, true },
        { "a row moved to another file",
          [this] {
              // The moved row takes file 9's name, so the file's rows keep a single name.
              exec ("UPDATE file_tags SET file_id = 9, file_name = (SELECT file_name FROM file_tags WHERE file_id = 9 LIMIT 1) "
                    "WHERE id = (SELECT min (id) FROM file_tags WHERE tag_id = 2 AND file_id <> 9)");
          },
          true },
        { "a row added and another removed", [&] { giveTag (1, 11); exec ("DELETE FROM file_tags WHERE id = (SELECT min (id) FROM file_tags WHERE tag_id = 2)"); }, false },
        // Each of these adds a row above the largest id too, so only the count of changes tells them apart.
        { "a row added below the largest id and one above",
          [&] {
              exec ("INSERT INTO file_tags SELECT " + std::to_string (*freedRowId)
                    + ", file_id, 1, file_path, file_name, source_id, length, loop FROM file_tags WHERE file_id = 12 LIMIT 1");
              giveTag (2, 13);
          },
          true },
        { "a row added and taken away again, and one added",
          [&] { giveTag (1, 14); exec ("DELETE FROM file_tags WHERE id = (SELECT max (id) FROM file_tags)"); giveTag (1, 15); }, true },
        { "a file removed", [this] { writer.deleteFileById (16); }, false },
        { "a file added after all that", [this] { store ({ { 2004, "Kick 10.wav", { 2 } } }); }, false },
    };

    for (const auto& step : steps)
    {
        step.change();
        // Cleared after the change, so only this step's own search statements count.
        prepared.clear();
        const auto expected = reference (twoTags);
        EXPECT_EQ (matching.count (db, twoTags), expected.count) << step.label;
        EXPECT_EQ (matching.page (db, twoTags, 0, -1), expected.pageIds) << step.label;
        EXPECT_EQ (readEveryTagFile(), step.readAgain) << step.label;

        // Another connection finds them kept too.
        SQLite::Database other (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        // A new MatchingFiles on a new connection must reach the same count, so what is kept is
        // not tied to one object.
        MatchingFiles reopened;
        EXPECT_EQ (reopened.count (other, twoTags), expected.count) << step.label;
    }

    // Stops the tracing before the final checks, whose statements need not be collected.
    sqlite3_trace_v2 (db.getHandle(), 0, nullptr, nullptr);
    expectSameAsPlainQueries (matching, "after every change");
}

TEST_F (SearchRowsTest, ABuildStoppedPartWayGoesOnFromWhereItStopped)
{
    // More files than one step of the build writes.
    storeRandomLibrary (SearchIndex::portionSize + 700, 5);
    // No stored file has an id at 20000 or above, so the pass below adds files well above the
    // stopped build's range.
    startFileIdsAt (20000);

    // Asked from within the build's statements: never throws.
    SQLite::Database watcher (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    // Called as the build's stop function, so it runs between the build's statements. It gives 0
    // while search_files does not exist yet, so it never queries a missing table.
    const auto builtFiles = [&watcher]
    {
        if (watcher.execAndGet ("SELECT count(*) FROM sqlite_master WHERE name = 'search_files'").getInt() == 0)
            return 0;

        return watcher.execAndGet ("SELECT count(*) FROM search_files").getInt();
    };

    LogCapture log;
    // Stops as soon as any file is written, so install returns false after its first portion.
    EXPECT_FALSE (SearchIndex::install (databaseFile.getFullPathName(), [&] { return builtFiles() > 0; }));
    EXPECT_TRUE (log.contains ("SearchIndex:: Search index build stopped"));
    // Exactly one portion was written: the build checks the stop function only between portions.
    EXPECT_EQ (builtFiles(), SearchIndex::portionSize);
    EXPECT_FALSE (SearchIndex::isInstalled (watcher));

    // Writes on both sides of the files written so far, rows moved across, and a pass that finds
    // the index unfinished.
    const auto unwritten = SearchIndex::portionSize + 300;
    // unwritten is a stored file id the stopped build has not reached, since the library has
    // portionSize + 700 files. The writes below land on both sides of the build's point.
    run (&LocalDataService::deleteFileTagQuery, { 3, 1 });
    run (&LocalDataService::updateFileTagsLoopQuery, { 1, 10 });
    run (&LocalDataService::updateFileTagsLoopQuery, { 1, unwritten });
    exec ("DELETE FROM file_tags WHERE file_id = 7");
    // Rows of a file not yet written move onto written file 7, and written file 8's rows move to
    // 9999, an id outside the build's range so far.
    exec ("UPDATE file_tags SET file_id = 7 WHERE file_id = " + std::to_string (unwritten + 100));
    exec ("UPDATE file_tags SET file_id = 9999 WHERE file_id = 8");
    writer.deleteFileById (unwritten + 200);

    {
        LocalDataService::Transaction transaction (writer);
        addFiles (40, 17);
        // The mark stays at the first file the stopped build did not write (portionSize + 1),
        // rather than at the pass's own first id.
        EXPECT_EQ (pendingFrom(), SearchIndex::portionSize + 1);
        transaction.commit();
    }

    LogCapture again;
    // Never stopped, so the build finishes from where it stopped and logs its built line once.
    EXPECT_TRUE (SearchIndex::install (databaseFile.getFullPathName(), [] { return false; }));
    EXPECT_EQ (again.linesStartingWith ("SearchIndex:: Search index built in ").size(), 1);
    EXPECT_TRUE (SearchIndex::isInstalled (watcher));

    expectInStep ("finished");
    openSearch (true);
    MatchingFiles matching;
    expectSameAsPlainQueries (matching, "finished");
}

//==================================================================================================
TEST_F (SearchIndexTest, BuiltOnceOnAnExistingLibraryAndFoundByLaterOpens)
{
    storeRandomLibrary (200, 1);

    // Every schema object not named search%, with its type and SQL, sorted by name, so any change
    // to the scripts' objects shows.
    const auto schemaOfTheScripts = [this]
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (db, "SELECT type || ' ' || name || ' ' || ifnull (sql, '') FROM sqlite_master "
                                     "WHERE name NOT LIKE 'search%' ORDER BY name");
        juce::StringArray objects;
        while (query.executeStep())
            objects.add (query.getColumn (0).getString());
        return objects;
    };

    const auto before = schemaOfTheScripts();
    LogCapture log;
    openSearch (true);

    EXPECT_TRUE (log.contains ("SearchIndex:: Building search index"));
    EXPECT_EQ (log.linesStartingWith ("SearchIndex:: Search index built in ").size(), 1);
    expectInStep ("built");

    // Every object of the scripts stays, but for the indexes that the search objects cover.
    auto expected = before;
    // Removes the four indexes the search objects cover; the size check after this shows that all
    // four existed before the build.
    for (const auto* covered : { "file_tags-tag_id-file_name", "file_tags-tag_id", "files_name", "file_tags-file_name" })
        for (int i = expected.size(); --i >= 0;)
            if (expected[i].startsWith (juce::String ("index ") + covered + " "))
                expected.remove (i);

    EXPECT_EQ (expected.size(), before.size() - 4);
    EXPECT_EQ (schemaOfTheScripts(), expected);

    // A second open finds the index in place and does not build again.
    LogCapture again;
    openSearch (true);
    EXPECT_FALSE (again.contains ("SearchIndex:: Building search index"));
}

TEST_F (SearchIndexTest, ADatabaseBuiltBeforeKeepsItsRowsAndLosesTheIndexesTheObjectsCover)
{
    // The schema's indexes as a new file and as a file migrated through step 2 have them, beside
    // a complete search index of the same version, as builds that kept them left it.
    const std::vector<std::pair<const char*, std::vector<std::string>>> schemas {
        { "new file", { "CREATE INDEX `files_name` ON `files` ( `name` COLLATE NOCASE)",
                        "CREATE INDEX `file_tags-tag_id-file_name` ON `file_tags` ( `tag_id`, `file_name` COLLATE NOCASE)",
                        "CREATE INDEX `file_tags-tag_id` ON `file_tags` ( `tag_id` )",
                        "CREATE INDEX `file_tags-file_name` ON `file_tags` (`file_name` COLLATE NOCASE)" } },
        { "migrated file", { "CREATE INDEX `files_name` ON `files` ( `name` COLLATE NOCASE)",
                             "CREATE INDEX `file_tags-tag_id-file_name` ON `file_tags` ( `tag_id`, `file_name` COLLATE NOCASE)",
                             "CREATE INDEX IF NOT EXISTS `file_tags-tag_id-file_id` ON `file_tags` ( `tag_id`, `file_id` ) WHERE tag_id > 0",
                             "CREATE INDEX `file_tags-tag_id` ON `file_tags` ( `tag_id` ) WHERE tag_id > 0",
                             "CREATE INDEX `file_tags-file_name` ON `file_tags` (`file_name` COLLATE NOCASE)" } },
    };

    storeRandomLibrary (300, 4);
    // A complete index over 300 files, so the loop below only adds back indexes next to it.
    ASSERT_TRUE (SearchIndex::install (databaseFile.getFullPathName()));

    const auto indexes = [this]
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name");
        std::vector<std::string> names;
        while (query.executeStep())
            names.push_back (query.getColumn (0).getString());
        return names;
    };

    // Counts of files, file_tags and search_files, plus a sum over file_tags' columns, taken as
    // one string. Any row rewritten or lost changes it (a row whose flag is NULL adds nothing to
    // the sum).
    const auto rows = [this]
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet ("SELECT (SELECT count(*) FROM files) || ' ' || (SELECT count(*) FROM file_tags) || ' ' || "
                              "(SELECT count(*) FROM search_files) || ' ' || (SELECT total (id + file_id + tag_id + loop) FROM file_tags)")
            .getString();
    };

    const auto withoutCovered = indexes();
    const auto storedRows = rows();

    for (const auto& [label, statements] : schemas)
    {
        {
            // The writer's connection still knows the dropped indexes until it reads the schema again.
            SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            // Each schema's indexes are created again beside the finished index.
            for (const auto& statement : statements)
                db.exec (statement);
        }

        {
            SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
            // With the covered indexes back, the index no longer counts as installed, which makes
            // openSearch deal with it.
            ASSERT_FALSE (SearchIndex::isInstalled (db)) << label;
        }

        openSearch (true);

        auto expected = withoutCovered;
        // file_tags-tag_id-file_id is not among the covered indexes, so it stays, and is expected
        // at its sorted place in the name list.
        if (std::string (label) == "migrated file")
            expected.insert (std::find_if (expected.begin(), expected.end(), [] (auto& n) { return n > "file_tags-tag_id-file_id"; }),
                             "file_tags-tag_id-file_id");

        EXPECT_EQ (indexes(), expected) << label;
        EXPECT_EQ (rows(), storedRows) << label;
        expectInStep (label);

        MatchingFiles matching;
        expectSameAsPlainQueries (matching, label);

        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        // Dropped after each schema, so the next one starts again from the set without covered
        // indexes.
        db.exec ("DROP INDEX IF EXISTS `file_tags-tag_id-file_id`");
    }
}

TEST_F (SearchIndexTest, AnIndexOfAnOlderVersionIsBuiltAgainWithoutWhatItNoLongerNeeds)
{
    storeRandomLibrary (300, 5);
    ASSERT_TRUE (SearchIndex::install (databaseFile.getFullPathName()));

    // As older versions left it: the trigram index with the positions of every trigram, the tag
    // rows by tag and name in a table of their own (and in an index of file_tags before that), and
    // the index by tag without the loop flag.
    for (const auto* trigger : { "search_files_insert", "search_files_delete", "search_files_rename" })
        exec ("DROP TRIGGER " + std::string (trigger));

    // A table of tag rows by tag and name, and a trigger feeding it, as older versions had them.
    exec ("CREATE TABLE search_tag_files (tag_id INTEGER NOT NULL, file_name TEXT NOT NULL COLLATE NOCASE, file_id INTEGER NOT NULL, id INTEGER NOT NULL, "
          "loop INTEGER, PRIMARY KEY (tag_id, file_name, file_id, id)) WITHOUT ROWID");
    exec ("INSERT INTO search_tag_files SELECT tag_id, file_name, file_id, id, loop FROM file_tags WHERE tag_id IS NOT NULL");
    exec ("CREATE TRIGGER search_tag_files_insert AFTER INSERT ON file_tags WHEN new.tag_id IS NOT NULL BEGIN "
          "INSERT INTO search_tag_files VALUES (new.tag_id, new.file_name, new.file_id, new.id, new.loop); END");
    exec ("DROP INDEX search_file_tags_tag");
    exec ("CREATE INDEX search_file_tags_tag ON file_tags (tag_id, file_id)");
    exec ("CREATE INDEX search_file_tags_tag_name ON file_tags (tag_id, file_name COLLATE NOCASE, file_id, loop)");
    exec ("DROP TABLE search_names");
    // detail=full keeps every trigram's positions, which is what lets a quoted phrase be answered.
    exec ("CREATE VIRTUAL TABLE search_names USING fts5 (file_name, content='', columnsize=0, detail=full, tokenize='trigram case_sensitive 1')");
    exec ("INSERT INTO search_names (rowid, file_name) SELECT file_id, lower(file_name) FROM search_files");
    exec ("CREATE TRIGGER search_files_insert AFTER INSERT ON search_files BEGIN "
          "INSERT INTO search_names (rowid, file_name) VALUES (new.file_id, lower(new.file_name)); END");
    exec ("CREATE TRIGGER search_files_delete AFTER DELETE ON search_files BEGIN "
          "INSERT INTO search_names (search_names, rowid, file_name) VALUES ('delete', old.file_id, lower(old.file_name)); END");
    exec ("CREATE TRIGGER search_files_rename AFTER UPDATE OF file_name ON search_files BEGIN "
          "INSERT INTO search_names (search_names, rowid, file_name) VALUES ('delete', old.file_id, lower(old.file_name)); "
          "INSERT INTO search_names (rowid, file_name) VALUES (new.file_id, lower(new.file_name)); END");
    // The version number is set back as well, so the index is taken as an older one.
    exec ("UPDATE search_state SET version = 5");

    const auto schemaCount = [this] (const char* type, const char* name)
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        // GLOB patterns, so "*" and "search_tag_files*" match a table together with its triggers.
        SQLite::Statement query (db, "SELECT count(*) FROM sqlite_master WHERE type GLOB ? AND name GLOB ?");
        query.bind (1, type);
        query.bind (2, name);
        query.executeStep();
        return query.getColumn (0).getInt();
    };

    // True when a quoted phrase can be matched. The old table with positions answers it, while a
    // table without positions raises an error; the test expects that after the rebuild.
    const auto phraseQueryAnswered = [this]
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);

        try
        {
            db.execAndGet ("SELECT count(*) FROM search_names WHERE search_names MATCH '\"kick\"'");
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    };

    ASSERT_TRUE (phraseQueryAnswered());

    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        ASSERT_FALSE (SearchIndex::isInstalled (db));
    }

    LogCapture log;
    openSearch (true);
    EXPECT_EQ (log.linesStartingWith ("SearchIndex:: Search index built in ").size(), 1);
    EXPECT_FALSE (phraseQueryAnswered()) << "the trigram index was not replaced";
    EXPECT_EQ (schemaCount ("index", "search_file_tags_tag_name"), 0);
    EXPECT_EQ (schemaCount ("index", "search_file_tags_tag"), 1);
    EXPECT_EQ (schemaCount ("*", "search_tag_files*"), 0) << "the tag rows' table or its triggers were left";

    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        // The index by tag now ends with the loop flag, in the order tag_id, file_id, loop.
        EXPECT_EQ (db.execAndGet ("SELECT group_concat (name) FROM pragma_index_info ('search_file_tags_tag')").getString(), "tag_id,file_id,loop");
    }

    expectInStep ("rebuilt");

    MatchingFiles matching;
    expectSameAsPlainQueries (matching, "rebuilt");

    // The new triggers keep it in step.
    store ({ { 1000, "Kicsi Brick 2.wav", { 1 }, 1 } });
    // A rename after the rebuild, which the new triggers must carry into search_files and
    // search_names.
    exec ("UPDATE file_tags SET file_name = 'kick it' WHERE file_id = 3");
    expectInStep ("changed");
    expectSameAsPlainQueries (matching, "changed");
}

TEST_F (SearchIndexTest, WritesOfEveryKindKeepItInStep)
{
    openSearch (true);
    store ({ { 1, "Kick 01.wav", { 1, 2 }, 1 }, { 2, "Snare 01.wav", {} }, { 3, "Loop 120.wav", { 2 }, 1, "Loops", 2 } });
    // Rows for files 3 and 4 written straight into files, beside what store wrote.
    exec ("INSERT INTO files VALUES (3, '', 'Loops', 1, 0, 2, 'Loop 120.wav', 100, 1)");
    exec ("INSERT INTO files VALUES (4, '', 'Kicks', 1, 0, 1, 'Kick 02.wav', 100, 0)");

    // The tag a link is copied to below: only a stored tag gets one.
    exec ("INSERT INTO tags VALUES (5, 'Tag 5', -1, 0)");
    expectInStep ("inserted");

    // Each step below is compared with the generation left by the step before it.
    auto generation = nameOrderGeneration();

    struct Step
    {
        const char* label;
        std::function<void()> write;
        bool changesNameOrder;
    };

    const std::vector<Step> steps {
        { "loop flag of a file", [this] { run (&LocalDataService::updateFileTagsLoopQuery, { 0, 1 }); }, false },
        { "analysis result", [this] { measure (2, 2500, 1); }, false },
        { "tag added to a file", [this] { store ({ { 2, "Snare 01.wav", { 3 }, 1 } }); }, false },
        { "a one-shot row beside a loop row", [this] { store ({ { 3, "Loop 120.wav", { 4 }, 0, "Loops", 2 } }); }, false },
        { "the loop row of that file removed", [this] { run (&LocalDataService::deleteFileTagQuery, { 3, 2 }); }, false },
        { "one tag of a file removed", [this] { run (&LocalDataService::deleteFileTagQuery, { 1, 2 }); }, false },
        { "tag copied from files", [this] { run (&LocalDataService::tagFileByIdQuery, { 5, 4 }); }, true },
        { "tag deleted everywhere", [this] { run (&LocalDataService::deleteFileTagsByTagQuery, { 4 }); }, true },
        { "renamed", [this] { exec ("UPDATE file_tags SET file_name = 'Kick 09.wav' WHERE file_id = 1"); }, true },
        { "rows moved to another file", [this] { exec ("UPDATE file_tags SET file_id = 9 WHERE file_id = 2"); }, true },
        { "library removed", [this] { run (&LocalDataService::deleteFileTagsBySourceQuery, { 1 }); }, true },
    };

    for (const auto& step : steps)
    {
        step.write();
        expectInStep (step.label);
        // The name order's generation moves exactly on the writes marked changesNameOrder: copied
        // tags, deletions, renames, moves and source removal, but not flag, analysis or per-file
        // tag changes.
        EXPECT_EQ (nameOrderGeneration() != generation, step.changesNameOrder) << step.label;
        generation = nameOrderGeneration();
    }
}

TEST_F (SearchIndexTest, GivesTheFilesOrderAndCountsOfThePlainQueries)
{
    storeRandomLibrary (320, 7);
    openSearch (true);
    MatchingFiles matching;
    expectSameAsPlainQueries (matching, "built");

    // With the names kept, short texts are found in memory; once the library changes the names
    // are read again.
    MatchingFiles withNames (true);
    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    // Keeping the names must succeed on an unchanged library.
    ASSERT_TRUE (withNames.keepNameOrder (db));
    expectSameAsPlainQueries (withNames, "names kept");

    // Results follow the database as other connections change it.
    store ({ { 1000, "aaa kick first.wav", { 1, 2 }, 1 }, { 1001, "KICK 1.wav", {}, 0 } });
    // Changes from other connections: added files, a tag removed everywhere, a flag, a rename and
    // a favourite. Both searchers must still match the plain queries, the one with names included.
    run (&LocalDataService::deleteFileTagsByTagQuery, { 4 });
    run (&LocalDataService::updateFileTagsLoopQuery, { 1, 5 });
    exec ("UPDATE file_tags SET file_name = 'Kick 1' WHERE file_id = 7");
    makeFavourite (1000);
    expectInStep ("changed");
    expectSameAsPlainQueries (matching, "changed");
    expectSameAsPlainQueries (withNames, "names out of date");

    // A read asked to stop keeps nothing of what it read.
    store ({ { 1002, "Kick 2.wav", {}, 0 } });
    // After a new file, a read stopped at once returns false. The next check shows the searcher
    // still answers correctly without the names it did not finish reading.
    EXPECT_FALSE (withNames.keepNameOrder (db, [] { return true; }));
    expectSameAsPlainQueries (withNames, "read stopped");
}

TEST_F (SearchIndexTest, TheNameOrderReadOnceServesEveryConnectionUntilAFileIsRenamed)
{
    storeRandomLibrary (320, 11);
    openSearch (true);
    const auto stopAtOnce = [] { return true; };

    // The page loader's side reads the order with the names.
    SQLite::Database loaderConnection (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    // Keeps the names, standing for the page loader's connection.
    MatchingFiles loaderSide (true);
    ASSERT_TRUE (loaderSide.keepNameOrder (loaderConnection));

    // Another connection of the same file (the service's, or one opened again) finds it at hand
    // without reading a row, names included, so short texts need no scan there either.
    SQLite::Database serviceConnection (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    MatchingFiles serviceSide;
    // A stop function that always stops still gives true here, which shows the order was found
    // already read and nothing had to be read on this connection.
    EXPECT_TRUE (serviceSide.keepNameOrder (serviceConnection, stopAtOnce));
    expectSameAsPlainQueries (serviceSide, "shared order");

    // Cleared on the side that read it; a new searcher on another connection still finds the order
    // current.
    loaderSide.clear();
    MatchingFiles reopened (true);
    EXPECT_TRUE (reopened.keepNameOrder (serviceConnection, stopAtOnce)) << "kept past a reopen";

    // A file that comes is merged into the kept order, for every connection.
    store ({ { 1000, "aa", { 1 }, 1 } });
    // The added file is merged without a read, so the stopping read still succeeds.
    EXPECT_TRUE (reopened.keepNameOrder (serviceConnection, stopAtOnce));
    expectSameAsPlainQueries (serviceSide, "file added");
    expectSameAsPlainQueries (reopened, "names with the file added");

    // A file renamed makes every kept order out of date; the searches still give what the plain
    // queries give, and a read makes the new order current for all.
    exec ("UPDATE file_tags SET file_name = 'zz' WHERE file_id = 1000");
    // The rename makes every kept order out of date, so a read that stops at once fails.
    EXPECT_FALSE (reopened.keepNameOrder (serviceConnection, stopAtOnce));
    expectSameAsPlainQueries (serviceSide, "order out of date");
    expectSameAsPlainQueries (reopened, "names out of date");

    ASSERT_TRUE (reopened.keepNameOrder (serviceConnection));
    // Once one searcher has read the order again, another finds it current with no read of its
    // own.
    EXPECT_TRUE (serviceSide.keepNameOrder (serviceConnection, stopAtOnce));
    expectSameAsPlainQueries (serviceSide, "order read again");
}

TEST_F (SearchIndexTest, ASearchConnectionIsMappedOnlyWhileTheLibraryStaysUnchanged)
{
    storeRandomLibrary (50, 3);
    openSearch (true);
    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    MatchingFiles::SearchMap map;
    // Marks the start of a connection; the search table counts from here.
    map.connectionOpened();
    int nextId = 1000;

    const auto commitElsewhere = [&] { store ({ { nextId++, "Kick.wav", { 1 } } }); };
    const auto nothing = [] {};

    const struct
    {
        const char* label;
        std::function<void()> before;
        bool mapped;
    } searches[] {
        { "first", nothing, false },
        { "second", nothing, false },
        { "third in a row on the same data", nothing, true },
        { "fourth", nothing, true },
        { "after another connection's commit", commitElsewhere, false },
        { "second since", nothing, false },
        { "after another commit", commitElsewhere, false },
        { "second since that", nothing, false },
        { "third since that", nothing, true },
        { "on a connection opened again", [&] { map.connectionOpened(); db.exec ("PRAGMA mmap_size = 0"); }, false },
    };

    // A thread-sanitizer build never maps: the sanitizer loses track of a map that SQLite moves.
#if KAVO_SQLITE_UNMAPPED
    constexpr bool buildMaps = false;
#else
    // Only 64-bit builds map at all, so on other builds mmap_size stays 0 even when isMapped is
    // true.
    constexpr bool buildMaps = sizeof (void*) >= 8;
#endif

    // The map is used from the third search in a row on unchanged data. Any commit by another
    // connection starts the run over, as does a connection marked opened again with its mmap_size
    // set back to 0.
    for (const auto& search : searches)
    {
        search.before();
        map.searching (db);
        EXPECT_EQ (map.isMapped(), search.mapped) << search.label;
        EXPECT_EQ (db.execAndGet ("PRAGMA mmap_size").getInt64() > 0, buildMaps && search.mapped) << search.label;
    }
}

TEST_F (SearchIndexTest, ANameOrderOrTagFilesKeptFromBeforeARebuildAreNeverTakenForTheNewOnes)
{
    storeRandomLibrary (300, 9);
    openSearch (true);
    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    MatchingFiles withNames (true);
    ASSERT_TRUE (withNames.keepNameOrder (db));

    QueryParams twoTags;
    // filterTable()[3] is the filter with tags 2 and 4.
    twoTags.tags = { filterTable()[3].tags };
    // This count leaves the searcher holding the files of these tags from before the rebuild.
    withNames.count (db, twoTags);

    // The same files and rows, and the same largest ids after the rebuild, one file renamed and
    // one row moved to one of the tags.
    exec ("UPDATE file_tags SET file_name = 'Zed.wav' WHERE file_id = 7");
    exec ("DROP TRIGGER search_tag_rows_update");
    exec ("UPDATE file_tags SET tag_id = 2 WHERE id = (SELECT min (id) FROM file_tags WHERE tag_id = 3)");
    // With search_tag_rows and search_state gone, install builds these objects anew, while the
    // files, rows and largest ids stay as they were.
    exec ("DROP TABLE search_tag_rows");
    exec ("DROP TABLE search_state");
    ASSERT_TRUE (SearchIndex::install (databaseFile.getFullPathName()));

    // The order kept from before the rebuild must not be taken as current, even though the ids
    // match.
    EXPECT_FALSE (withNames.keepNameOrder (db, [] { return true; }));
    ASSERT_TRUE (withNames.keepNameOrder (db));

    // The moved row changed the files of tag 2, so stale kept files of the tags would give a wrong
    // count here.
    const auto expected = reference (twoTags);
    EXPECT_EQ (withNames.count (db, twoTags), expected.count);
    EXPECT_EQ (withNames.page (db, twoTags, 0, -1), expected.pageIds);
    expectSameAsPlainQueries (withNames, "rebuilt");
}

TEST_F (SearchIndexTest, LargeResultsFollowTheLibraryNameOrder)
{
    // More matches than are sorted by SQLite, so the name order of the library is walked: from
    // the start or the end only as far as a page needs, for a page in the middle whole, and then
    // kept until a file comes or goes.
    const int numFiles = (int) MatchingFiles::smallResultLimit + 3000;
    // Names repeat in both cases and are not in id order: id 3 gives "kick " plus (3 * 7919) %
    // 5000 = 3757, that is "kick 3757". Odd ids get tag 2, even ids tag 1, and every file gets tag
    // 3.
    std::vector<StoredFile> files;

    // Every file also has tag 3, whose deep pages are laid over the name order when it is at hand.
    for (int id = 1; id <= numFiles; ++id)
        files.push_back ({ id, (id % 3 == 0 ? "kick " : "Kick ") + juce::String ((id * 7919) % 5000), { 1 + id % 2, 3 } });

    store (files);
    openSearch (true);
    const auto one = addTag (1, "One");
    const auto two = addTag (2, "Two");
    const auto three = addTag (3, "Three");

    QueryParams params;
    params.tags = { one, two };
    MatchingFiles matching;
    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);

    const auto expectPages = [&] (const char* label)
    {
        // The first page, the second, the last 500 rows, and a page from offset 12000.
        for (const auto offset : { 0, 1000, numFiles - 500, 12000 })
        {
            params.offset = offset;
            params.limit = 1000;
            EXPECT_EQ (matching.page (db, params, offset, 1000), reference (params).pageIds) << label << " " << offset;
        }

        EXPECT_EQ (matching.count (db, params), reference (params).count) << label;
    };

    // Run twice; the second run checks the result kept from the first.
    expectPages ("first walk");
    expectPages ("kept result");

    // Another search laid over the name order that the last walk left.
    params.tags.clear();
    // A text search with no tags, laid over the name order the last walk left.
    params.text = "kick";
    expectPages ("kept name order");
    params.text = {};
    params.tags = { one, two };

    // A file added, then a file renamed: each must change what is kept so that pages still follow
    // the plain queries.
    store ({ { numFiles + 1, "Kick 0", { 2 } } });
    expectPages ("file added");

    exec ("UPDATE file_tags SET file_name = 'aaa' WHERE file_id = 4000");
    expectPages ("file renamed");

    // The order is read afresh before the single-tag pages.
    ASSERT_TRUE (matching.keepNameOrder (db));
    params.tags = { three };
    expectPages ("one tag");

    // The unfiltered pages come from the same order.
    params.tags.clear();
    // No filter at all: a page deep in the whole library's name order.
    params.offset = 17000;
    params.limit = 50;
    EXPECT_EQ (matching.page (db, params, 17000, 50), reference (params).pageIds);
}

TEST_F (SearchIndexTest, PagesAskedForInAnyOrderFollowThePlainQueries)
{
    // With the name order at hand a result is laid over it only as far as a page needs: a later
    // page carries on from there, an earlier one comes from what was laid.
    storeRandomLibrary (320, 5);
    openSearch (true);
    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    MatchingFiles matching;
    // With the order at hand, pages are asked out of order: later ones carry on from what was laid
    // and earlier ones reuse it.
    ASSERT_TRUE (matching.keepNameOrder (db));

    for (auto params : filterTable())
    {
        EXPECT_EQ (matching.count (db, params), reference (params).count) << params.text;

        for (const auto& [offset, limit] : std::vector<std::pair<int, int>> { { 40, 20 }, { 0, 10 }, { 100, 50 }, { 5, 30 }, { 300, 40 }, { 0, -1 } })
        {
            params.offset = offset;
            params.limit = limit;
            EXPECT_EQ (matching.page (db, params, offset, limit), reference (params).pageIds)
                << params.text << " tags " << (int) params.tags.size() << " offset " << offset;
        }
    }
}

//==================================================================================================
/** Deleted tags and the reset: the long edits that write past the triggers. */
class SearchIndexBulkTest : public SearchIndexTest
{
protected:
    // A single integer read on its own read-only connection, so it sees only committed data.
    int scalarOf (const std::string& sql) const
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet (sql).getInt();
    }

    /** The ids of files whose every row is of one of the tags. */
    std::vector<int> filesOnlyOf (const std::string& tagList) const
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        // sum(tag_id NOT IN (...)) counts a file's rows of other tags, so 0 keeps the files whose
        // every row is of the listed tags.
        SQLite::Statement query (db, "SELECT file_id FROM file_tags GROUP BY file_id HAVING sum (tag_id NOT IN (" + tagList
                                         + ")) = 0 ORDER BY file_id");
        std::vector<int> ids;
        while (query.executeStep())
            ids.push_back (query.getColumn (0).getInt());
        return ids;
    }
};

TEST_F (SearchIndexBulkTest, LinksOfDeletedTagsGoInPortionsAndEveryStepLeavesTheIndexExact)
{
    // Each tag deleted on enough files for more than one portion, with rows that disagree on the
    // loop flag and repeated rows (see storeRandomLibrary).
    storeRandomLibrary (7 * LocalDataService::deletedTagPortion / 5, 41, { 2, 3 });
    openSearch (true);

    // With 7/5 of a portion in files and each common tag on about three files in four, each tag
    // reaches about 1.05 portions of rows before the repeated rows are added; the asserts below
    // confirm more than one portion.
    const auto onlyDeleted = filesOnlyOf ("2, 3");
    const auto filesBefore = scalarOf ("SELECT count (DISTINCT file_id) FROM file_tags");
    const auto markerUseBefore = scalarOf ("SELECT use_count FROM tags WHERE id = 0");
    const auto tagRowChangesBefore = scalarOf ("SELECT changes FROM search_tag_rows");
    ASSERT_GT (scalarOf ("SELECT count(*) FROM file_tags WHERE tag_id = 2"), LocalDataService::deletedTagPortion);
    ASSERT_GT (scalarOf ("SELECT count(*) FROM file_tags WHERE tag_id = 3"), LocalDataService::deletedTagPortion);
    ASSERT_FALSE (onlyDeleted.empty());

    // A searcher keeps the files of tags that stay, read before the deletion.
    const auto kept = addTag (1, "Tag 1");
    // Reading the files of tag 1 before the deletion leaves them kept in this searcher, to be
    // checked at the end.
    MatchingFiles matching;
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        QueryParams params;
        params.tags = { kept };
        matching.count (db, params);
    }

    // The tags' rows in tags go at once, while their links in file_tags stay until
    // clearDeletedTagRows removes them.
    const auto deleted = writer.markTagsDeleted ({ { 2, "Tag 2" }, { 3, "Tag 3" } });
    ASSERT_TRUE (deleted.has_value());
    EXPECT_EQ (*deleted, (std::vector<int> { 2, 3 }));
    EXPECT_EQ (scalarOf ("SELECT count(*) FROM tags WHERE id IN (2, 3)"), 0);
    EXPECT_TRUE (writer.hasDeletedTags());

    // Stopped after its first portion: the rest waits, and every step leaves the index exact.
    std::vector<double> progress;
    int portions = 0;
    // Stops once one portion has reported progress, so exactly one portion runs and the call
    // returns no value.
    EXPECT_FALSE (writer.clearDeletedTagRows ([&] { return portions > 0; }, [&] (double p) { progress.push_back (p); ++portions; }).has_value());
    EXPECT_EQ (portions, 1);
    EXPECT_TRUE (writer.hasDeletedTags());
    EXPECT_GT (scalarOf ("SELECT count(*) FROM file_tags WHERE tag_id IN (2, 3)"), 0);
    expectInStep ("stopped after a portion");

    progress.clear();
    // Runs with no stop function to the end, with progress rising to 1.0.
    const auto markers = writer.clearDeletedTagRows ({}, [&] (double p) { progress.push_back (p); });
    ASSERT_TRUE (markers.has_value());
    EXPECT_FALSE (writer.hasDeletedTags());
    EXPECT_GT (progress.size(), 1u);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ (progress.back(), 1.0);
    expectInStep ("finished");

    // No link of the tags is left, no file lost its last row, and the files that had only those
    // tags carry the marker, once each; the marker's use count follows.
    EXPECT_EQ (scalarOf ("SELECT count(*) FROM file_tags WHERE tag_id IN (2, 3)"), 0);
    EXPECT_EQ (scalarOf ("SELECT count (DISTINCT file_id) FROM file_tags"), filesBefore);
    EXPECT_EQ (scalarOf ("SELECT count(*) FROM search_deleted_tags"), 0);
    const auto allMarkers = (int) onlyDeleted.size();
    EXPECT_GT (*markers, 0);
    // The count returned covers only this call, so it is fewer than all the markers; the use count
    // shows the total, including those the stopped portion wrote.
    EXPECT_LT (*markers, allMarkers);
    EXPECT_EQ (scalarOf ("SELECT use_count FROM tags WHERE id = 0"), markerUseBefore + allMarkers);

    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement markersOf (db, "SELECT count(*) FROM file_tags WHERE tag_id = 0 AND file_id = ?");

        for (const auto id : onlyDeleted)
        {
            markersOf.reset();
            markersOf.bind (1, id);
            ASSERT_TRUE (markersOf.executeStep());
            EXPECT_EQ (markersOf.getColumn (0).getInt(), 1) << id;
        }
    }

    // The removed links were not logged one by one: only the markers moved the count of rows,
    // and one change each for the deletion and for each tag finished, which no logged row
    // explains, so that kept files of the tags are read again.
    EXPECT_EQ (scalarOf ("SELECT changes FROM search_tag_rows"), tagRowChangesBefore + allMarkers + 3);
    // allMarkers rows were added, and 3 extra changes were counted: one for the deletion and one
    // for each of the two tags finished.
    EXPECT_EQ (scalarOf ("SELECT count(*) FROM search_removed_tag_rows WHERE tag_id IN (2, 3)"), 0);

    // Every search equals the plain queries, with the searcher's kept files and without.
    expectSameAsPlainQueries (matching, "kept");
    MatchingFiles fresh;
    expectSameAsPlainQueries (fresh, "fresh");
}

TEST_F (SearchIndexBulkTest, AFileRemovedWhileLinksOfADeletedTagRemainLeavesTheSearch)
{
    storeRandomLibrary (400, 43);
    openSearch (true);

    ASSERT_TRUE (writer.markTagsDeleted ({ { 4, "Tag 4" } }).has_value());

    // Every row of these files goes, links of the deleted tag among them, in either order.
    const auto withTheTag = scalarOf ("SELECT min (file_id) FROM file_tags WHERE tag_id = 4");
    // The files with the lowest and highest id among those of tag 4.
    const auto another = scalarOf ("SELECT max (file_id) FROM file_tags WHERE tag_id = 4");
    exec ("DELETE FROM file_tags WHERE file_id = " + std::to_string (withTheTag));
    exec ("DELETE FROM file_tags WHERE id IN (SELECT id FROM file_tags WHERE file_id = " + std::to_string (another)
          + " ORDER BY tag_id = 4)");
    expectInStep ("files removed");

    // Clearing still finishes once both files are gone.
    ASSERT_TRUE (writer.clearDeletedTagRows().has_value());
    expectInStep ("finished");
}

TEST_F (SearchIndexBulkTest, AnIndexOfTheVersionBeforeGetsTheNewTriggersAndKeepsItsRows)
{
    storeRandomLibrary (300, 45);
    openSearch (true);
    // The service is closed before the schema is edited.
    service.reset();

    // As the version before left it: the same objects but for two triggers.
    exec ("DROP TRIGGER search_file_tags_delete");
    exec ("DROP TRIGGER search_tag_rows_delete");
    // The delete triggers are created as the version before had them; they lack the reference to
    // search_deleted_tags that is checked below.
    exec ("CREATE TRIGGER search_file_tags_delete AFTER DELETE ON file_tags "
          "WHEN NOT EXISTS (SELECT 1 FROM search_state WHERE pending_from <= old.file_id) BEGIN "
          "DELETE FROM search_files WHERE file_id = old.file_id AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id); "
          "UPDATE search_files SET has_loop = 0 WHERE old.loop IS 1 AND file_id = old.file_id "
          "AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS 1); "
          "UPDATE search_files SET has_one_shot = 0 WHERE old.loop IS 0 AND file_id = old.file_id "
          "AND NOT EXISTS (SELECT 1 FROM file_tags WHERE file_id = old.file_id AND loop IS 0); END");
    exec ("CREATE TRIGGER search_tag_rows_delete AFTER DELETE ON file_tags BEGIN "
          "UPDATE search_tag_rows SET changes = changes + 1; "
          "INSERT INTO search_removed_tag_rows SELECT changes, old.file_id, old.tag_id FROM search_tag_rows; "
          "DELETE FROM search_removed_tag_rows WHERE change <= (SELECT changes FROM search_tag_rows) - 10000; END");
    exec ("DROP TABLE search_deleted_tags");
    // The table of deleted tags and the version number are set back as well.
    exec ("UPDATE search_state SET version = 8");

    const auto nameOrder = nameOrderGeneration();
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        EXPECT_FALSE (SearchIndex::isInstalled (db));
    }

    ASSERT_TRUE (SearchIndex::install (databaseFile.getFullPathName()));

    // Upgraded in place: no row written again, so the name order searchers keep stays valid.
    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_TRUE (SearchIndex::isInstalled (db));
    // An unchanged generation means no row was written again; install only changed triggers and
    // tables.
    EXPECT_EQ (nameOrderGeneration(), nameOrder);
    EXPECT_TRUE (juce::String (db.execAndGet ("SELECT sql FROM sqlite_master WHERE name = 'search_tag_rows_delete'").getString())
                     .contains ("search_deleted_tags"));

    // A tag deleted after the upgrade goes through the new triggers.
    ASSERT_TRUE (writer.deleteTags ({ { 5, "Tag 5" } }).has_value());
    expectInStep ("a tag deleted after the upgrade");
}

TEST_F (SearchIndexBulkTest, AResetEmptiesTheLibraryAndLeavesAnEmptyIndexAndOneCutShortChangesNothing)
{
    storeRandomLibrary (500, 47);
    openSearch (true);
    // A deleted tag is left pending, so the reset must also clear search_deleted_tags.
    ASSERT_TRUE (writer.markTagsDeleted ({ { 1, "Tag 1" } }).has_value());

    const auto rows = scalarOf ("SELECT count(*) FROM file_tags");
    const auto nameOrder = nameOrderGeneration();

    // Cut short: rolled back whole.
    EXPECT_FALSE (writer.clearLibraryData (std::nullopt, [] { return true; }));
    // The reset cut short leaves everything as it was: rows, name order and the pending deleted
    // tag.
    EXPECT_EQ (scalarOf ("SELECT count(*) FROM file_tags"), rows);
    EXPECT_EQ (nameOrderGeneration(), nameOrder);
    EXPECT_TRUE (writer.hasDeletedTags());
    expectInStep ("reset cut short");

    ASSERT_TRUE (writer.clearLibraryData (std::nullopt));

    // Every table of the library and of the search rows is empty after the reset.
    for (const auto* table : { "file_tags", "files", "filesources", "folders", "tags", "tag_names", "favourites", "file_info",
                               "sample_meta", "search_deleted_tags", "search_files", "search_removed_files", "search_removed_tag_rows" })
    {
        EXPECT_EQ (scalarOf (std::string ("SELECT count(*) FROM ") + table), 0) << table;
    }

    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        // The index itself stays installed, only emptied.
        EXPECT_TRUE (SearchIndex::isInstalled (db));
    }

    // The name order's generation moves, so any searcher keeping the old library's order reads it
    // again.
    EXPECT_NE (nameOrderGeneration(), nameOrder);

    // The triggers follow what is stored next, and a searcher of the old library reads anew.
    storeRandomLibrary (200, 49);
    // After the reset the triggers follow newly stored files.
    expectInStep ("stored after the reset");
    MatchingFiles matching;
    expectSameAsPlainQueries (matching, "after the reset");
}

} // namespace kavo::test
