// "No Tag" while a tag deletion is unfinished: the files left without a stored tag are untagged
// before their markers are written, in every search that holds "No Tag" and in its count, at
// every point of the deletion.
#include "library/SearchTestSupport.h"

#include "library/LibraryCountsWatcher.h"
#include "library/MatchingFiles.h"
#include "library/SearchIndex.h"

#include <random>

namespace kavo::test
{

using namespace search;

class UntaggedDuringDeletionTest : public SearchTest
{
protected:
    void SetUp() override
    {
        SearchTest::SetUp();

        for (int id = 1; id <= 5; ++id)
            tags.push_back (addTag (id, "Tag " + juce::String (id)));

        tags.insert (tags.begin(), tagsModel->getTagById (0));
    }

    /** Files with none to three of tags 1 to 5 (the marker when none), one loop flag each (some
        unknown), and favourites. Tag 2 has more files than two portions of a deletion. */
    void storeLibrary (int numFiles)
    {
        std::mt19937 random (7);
        const std::vector<juce::String> words { "Kick", "kick 01", "Snare", "Hat 01", "Pad", "Loop", "Brick" };
        std::vector<StoredFile> files;

        for (int id = 1; id <= numFiles; ++id)
        {
            StoredFile file { id, words[random() % words.size()] + " " + juce::String ((int) (random() % 50)) };

            if (random() % 10 != 0)
                file.tags.push_back (2);

            for (int t = (int) (random() % 3); t > 0; --t)
                file.tags.push_back (1 + (int) (random() % 5));

            std::sort (file.tags.begin(), file.tags.end());
            file.tags.erase (std::unique (file.tags.begin(), file.tags.end()), file.tags.end());
            file.loop = (int) (random() % 5);
            files.push_back (file);
        }

        store (files);
        exec ("UPDATE file_tags SET loop = NULL WHERE loop > 1");
        exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)");

        for (int id = 3; id <= numFiles; id += 11)
            makeFavourite (id);
    }

    /** Searches that hold "No Tag": alone, with text, loops, one-shots, favourites and other tags. */
    std::vector<QueryParams> untaggedSearches() const
    {
        const auto params = [this] (juce::String text, std::vector<int> ids, bool favourites, int loop)
        {
            QueryParams p;
            p.text = text;
            p.favouritesOnly = favourites;
            p.loopFilter = loop;

            for (const auto id : ids)
                p.tags.push_back (tags[(size_t) id]);

            return p;
        };

        return {
            params ({}, { 0 }, false, 0),
            params ("kick", { 0 }, false, 0),
            params ("k", { 0 }, false, 0),
            params ("t 0", { 0 }, false, 0),
            params ({}, { 0 }, false, 2),
            params ({}, { 0 }, false, 1),
            params ({}, { 0 }, true, 0),
            params ({}, { 0, 1 }, false, 0),
            params ({}, { 4, 0 }, false, 2),
            params ("a", { 0 }, true, 1),
            params ("hat", { 0, 5 }, true, 0),
            params ("01", { 0, 1, 4 }, false, 1),
        };
    }

    /** The plain answer: files with a row of a searched tag, or with no row of a stored tag at
        all, under the text, loop (on that row) and favourites conditions, in result order. */
    std::vector<int> expectedFiles (const QueryParams& params) const
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (db, "SELECT ft.file_id FROM file_tags ft "
                                     "WHERE (ft.tag_id IN (SELECT value FROM json_each (?1)) "
                                            "OR NOT EXISTS (SELECT 1 FROM file_tags g WHERE g.file_id = ft.file_id AND g.tag_id IN (SELECT id FROM tags))) "
                                     "AND (?2 < 0 OR ft.loop = ?2) AND ft.file_name LIKE '%' || ?3 || '%' "
                                     "AND (?4 = 0 OR ft.file_id IN (SELECT file_id FROM favourites)) "
                                     "GROUP BY ft.file_id ORDER BY ft.file_name COLLATE NOCASE, ft.file_id");
        std::vector<int> ids;

        for (const auto& tag : params.tags)
            ids.push_back (tag->id);

        const auto loop = params.getLoopFilter();
        query.bind (1, MatchingFiles::toJsonArray (ids));
        query.bind (2, loop == LoopOneShotFilter::All ? -1 : loop == LoopOneShotFilter::LoopsOnly ? 1 : 0);
        query.bind (3, params.text.toStdString());
        query.bind (4, params.favouritesOnly ? 1 : 0);
        std::vector<int> files;

        while (query.executeStep())
            files.push_back (query.getColumn (0).getInt());

        return files;
    }

    static juce::String describe (const QueryParams& params)
    {
        juce::String text = "text \"" + params.text + "\" tags";

        for (const auto& tag : params.tags)
            text << " " << tag->id;

        return text + " favourites " + juce::String ((int) params.favouritesOnly) + " loops " + juce::String (params.loopFilter);
    }

    /** Every search of the table, counted and paged by each searcher, against the plain answer. */
    void expectSearchesRight (std::vector<MatchingFiles*> searchers, const juce::String& label)
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);

        for (auto params : untaggedSearches())
        {
            const auto expected = expectedFiles (params);
            const auto what = label + " " + describe (params);

            for (auto* matching : searchers)
            {
                EXPECT_EQ (matching->count (db, params), (int) expected.size()) << what;

                for (const auto& [offset, limit] : std::vector<std::pair<int, int>> { { 0, 40 }, { 35, 40 }, { (int) expected.size() - 30, 40 }, { 0, -1 } })
                {
                    const auto first = (size_t) juce::jlimit (0, (int) expected.size(), offset);
                    const auto end = limit < 0 ? expected.size() : juce::jmin (expected.size(), first + (size_t) limit);
                    EXPECT_EQ (matching->page (db, params, offset, limit), std::vector<int> (expected.begin() + (std::ptrdiff_t) first, expected.begin() + (std::ptrdiff_t) end))
                        << what << " offset " << offset;
                }
            }
        }
    }

    /** "No Tag" alone, as the plain answer counts it. */
    int untaggedFiles() const
    {
        return (int) expectedFiles (untaggedSearches().front()).size();
    }

    /** The search service's "No Tag" and "No Tag" with text, read in the background as the
        window reads them, give the plain answer's count and first page. */
    void expectServiceRight (const juce::String& label)
    {
        for (const auto* text : { "", "kick" })
        {
            setSearchFilter (text, { tags[0] });
            const auto params = service->paramsFromSearchFilter (0, listModel.pageSize, false);
            const auto expected = expectedFiles (params);

            for (const bool changed : { false, true })
            {
                if (changed)
                    service->searchChangedInBackground (0);
                else
                    service->searchInBackground (0);

                ASSERT_TRUE (pumpUntil ([this] { return ! service->isSearching(); })) << label;
                const auto what = label + " text \"" + text + "\" changed " + juce::String ((int) changed);
                EXPECT_EQ (listModel.sampleListSize, (int) expected.size()) << what;

                const auto shown = pageIds();
                ASSERT_FALSE (shown.empty()) << what;
                EXPECT_EQ (std::vector<int> (shown.begin(), shown.begin() + (std::ptrdiff_t) juce::jmin (shown.size(), expected.size())),
                           std::vector<int> (expected.begin(), expected.begin() + (std::ptrdiff_t) juce::jmin (shown.size(), expected.size())))
                    << what;
            }
        }
    }

    int scalarOf (const std::string& sql) const
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet (sql).getInt();
    }

    std::vector<std::shared_ptr<TagNode>> tags;
};

TEST_F (UntaggedDuringDeletionTest, EveryNoTagSearchAndItsCountHoldTheFilesAwaitingTheirMarkerAtEveryPoint)
{
    storeLibrary (2 * LocalDataService::deletedTagPortion + 1500);
    openSearch (true);

    for (const auto& params : untaggedSearches())
        ASSERT_FALSE (expectedFiles (params).empty()) << describe (params);

    ASSERT_GT (scalarOf ("SELECT count(*) FROM file_tags WHERE tag_id = 2"), 2 * LocalDataService::deletedTagPortion);

    // The marker's count as the counts watcher gives it to the model, from its own thread.
    LibraryCountsWatcher watcher;
    watcher.start (databaseFile.getFullPathName());
    const auto marker = tagsModel->getTagById (0);
    const auto expectCounted = [&] (const juce::String& label)
    {
        const auto expected = untaggedFiles();
        EXPECT_TRUE (pumpUntil ([&] { return marker->useCount.load() == expected; }))
            << label << ": " << marker->useCount.load() << " in the model, " << expected << " untagged";

        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Transaction snapshot (db);
        const auto awaiting = SearchIndex::countFilesAwaitingMarker (db);
        EXPECT_EQ (db.execAndGet ("SELECT use_count FROM tags WHERE id = 0").getInt() + awaiting.value_or (0), expected) << label;
    };

    // Searchers that keep the files of "No Tag" from before the deletion, and one that keeps the
    // library's names.
    MatchingFiles kept, withNames { true };
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        ASSERT_TRUE (withNames.keepNameOrder (db));
    }

    expectSearchesRight ({ &kept, &withNames }, "before");
    expectCounted ("before");
    const auto untaggedBefore = untaggedFiles();

    // Cut short before its first portion: the tags are gone, their links all there.
    ASSERT_TRUE (writer.markTagsDeleted ({ { 2, "Tag 2" }, { 3, "Tag 3" } }).has_value());
    ASSERT_GT (untaggedFiles(), untaggedBefore + 100);
    ASSERT_EQ (scalarOf ("SELECT count(*) FROM file_tags WHERE tag_id = 0"), untaggedBefore);

    // Then one portion at a time, with another host's edits in between: a file waiting for its
    // marker gets a stored tag, and an untagged file comes.
    int step = 0;
    bool finished = false;

    while (! finished)
    {
        const auto label = "after " + juce::String (step) + " portions";
        SCOPED_TRACE (label.toStdString());

        {
            MatchingFiles fresh;
            expectSearchesRight ({ &kept, &withNames, &fresh }, label);
        }

        expectCounted (label);
        expectServiceRight (label);

        if (step == 1)
        {
            exec ("INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
                  "SELECT file_id, 4, file_path, file_name, source_id, length, loop FROM file_tags f WHERE tag_id = 2 "
                  "AND NOT EXISTS (SELECT 1 FROM file_tags g WHERE g.file_id = f.file_id AND g.tag_id NOT IN (2, 3)) "
                  "ORDER BY file_id DESC LIMIT 1");
            store ({ { 100000, "Kick New" } });
            exec ("UPDATE tags SET use_count = use_count + 1 WHERE id IN (0, 4)");
            expectSearchesRight ({ &kept, &withNames }, label + " and another host's edits");
            expectCounted (label + " and another host's edits");
        }

        int portions = 0;
        finished = writer.clearDeletedTagRows ([&] { return portions > 0; }, [&] (double) { ++portions; }).has_value();
        ASSERT_TRUE (finished || portions == 1);
        ++step;
    }

    EXPECT_GE (step, 3);
    EXPECT_EQ (scalarOf ("SELECT count(*) FROM search_deleted_tags"), 0);
    EXPECT_EQ (scalarOf ("SELECT count(*) FROM file_tags WHERE tag_id IN (2, 3)"), 0);

    // Finished: the kept files of "No Tag" from before serve on, and no file counts twice.
    MatchingFiles fresh;
    expectSearchesRight ({ &kept, &withNames, &fresh }, "finished");
    expectCounted ("finished");
    EXPECT_EQ (scalarOf ("SELECT use_count FROM tags WHERE id = 0"), untaggedFiles());
    expectServiceRight ("finished");
}

TEST_F (UntaggedDuringDeletionTest, WithoutAnUnfinishedDeletionNoFileAwaitsAMarker)
{
    storeLibrary (300);
    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);

    // No table of deleted tags yet, then an empty one.
    EXPECT_FALSE (SearchIndex::countFilesAwaitingMarker (db).has_value());
    openSearch (true);
    EXPECT_TRUE (SearchIndex::hasDeletedTagsTable (db));
    EXPECT_FALSE (SearchIndex::countFilesAwaitingMarker (db).has_value());

    ASSERT_TRUE (writer.deleteTags ({ { 2, "Tag 2" } }).has_value());
    EXPECT_FALSE (SearchIndex::countFilesAwaitingMarker (db).has_value());

    MatchingFiles matching;
    expectSearchesRight ({ &matching }, "after a finished deletion");
}

} // namespace kavo::test
