// A tag deletion another host cut short before its first portion, seen by the instances of this
// process: "No Tag" lists and counts the samples left without a stored tag at once, and the
// deletion is finished behind one window that is free for it, while an instance without a window
// leaves it.
#include "app/InstanceTestSupport.h"

#include "library/LibraryCountsWatcher.h"
#include "library/SearchIndex.h"
#include "ui/Modals.h"

#include <optional>
#include <set>

namespace kavo::test
{

namespace
{

constexpr int numFiles = 3000;
constexpr int zorblaxId = 10001;

/** True while the instance's window shows the job of this title. */
bool showsJob (QuenzelAudioProcessor& processor, const juce::String& title)
{
    auto* overlay = processor.getModals();
    return overlay != nullptr && overlay->isVisible() && overlay->titleLabel.getText() == title;
}

} // namespace

/** A library of numFiles samples written straight into the database, with the search index built:
    a user tag on most of them (on some their only tag), two tags of the tree on others, some
    samples without a tag, loops and favourites; then an instance with its window on it. */
class UnfinishedTagDeletionTest : public InstanceTest
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        ASSERT_NO_FATAL_FAILURE (makeLibrary());
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        ASSERT_TRUE (search().usesSearchIndex());
        ASSERT_NE (tags().getTagById (zorblaxId), nullptr);
    }

    std::vector<int> tagsOf (int id) const
    {
        std::vector<int> ids;

        if (id % 4 == 1)
            ids.push_back (crash);

        if (id % 7 == 0)
            ids.push_back (snare);

        if (id % 5 != 0)
            ids.push_back (zorblaxId);

        std::sort (ids.begin(), ids.end());
        return ids.empty() ? std::vector<int> { 0 } : ids;
    }

    void makeLibrary()
    {
        const auto path = databaseFile().getFullPathName();

        {
            LocalDataService writer;
            writer.startup (path);
            ASSERT_TRUE (writer.isUsable());
            writer.getAllTags();
        }

        snare = (int) scalar ("SELECT id FROM tags WHERE name = 'Snare'");
        crash = (int) scalar ("SELECT id FROM tags WHERE name = 'Crash'");
        ASSERT_GT (snare, 0);
        ASSERT_GT (crash, 0);

        const auto root = home->getHome().getChildFile ("Samples");
        ASSERT_TRUE (root.createDirectory());

        SQLite::Database db (path.toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (db);

        SQLite::Statement source (db, "INSERT INTO filesources VALUES (1, 'Samples', ?1, 0, ?2, ?2, ?2)");
        source.bind (1, root.getFullPathName().toStdString());
        source.bind (2, numFiles);
        source.exec();
        db.exec ("INSERT INTO tags VALUES (" + std::to_string (zorblaxId) + ", 'Zorblax', -1, 0);"
                 "INSERT INTO tag_names VALUES (" + std::to_string (zorblaxId) + ", 'zorblax')");

        SQLite::Statement file (db, "INSERT INTO files VALUES (?1, '', '.', 1, 0, 1, ?2, 500, ?3)");
        SQLite::Statement link (db, "INSERT INTO file_tags VALUES (NULL, ?1, ?2, '.', ?3, 1, 500, ?4)");
        SQLite::Statement meta (db, "INSERT INTO sample_meta VALUES (?, 95.0, '', 500, 0)");

        for (int id = 1; id <= numFiles; ++id)
        {
            const auto name = "Sample " + juce::String (id).paddedLeft ('0', 5).toStdString() + ".wav";
            const int loop = id % 3 == 0 ? 1 : 0;
            file.reset();
            SQLite::bind (file, id, name, loop);
            file.exec();

            for (const auto tag : tagsOf (id))
            {
                link.reset();
                SQLite::bind (link, id, tag, name, loop);
                link.exec();
            }

            meta.reset();
            meta.bind (1, id);
            meta.exec();

            if (id % 11 == 0)
                db.exec ("INSERT INTO favourites VALUES (" + std::to_string (id) + ")");
        }

        db.exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)");
        transaction.commit();

        ASSERT_TRUE (SearchIndex::install (path));
    }

    TagsModel& tags() { return actions().getTagsModel(); }
    Modals& modals() { return *processor->getModals(); }

    /** Another host's deletion of the user tag, cut short before its first portion: the tag is
        gone, its links all there. */
    static void deleteZorblaxElsewhere()
    {
        LocalDataService otherHost;
        otherHost.startup (databaseFile().getFullPathName());
        ASSERT_TRUE (otherHost.isUsable());
        const auto deleted = otherHost.markTagsDeleted ({ { zorblaxId, "Zorblax" } });
        ASSERT_TRUE (deleted.has_value());
        ASSERT_EQ (*deleted, std::vector<int> { zorblaxId });
    }

    struct Search
    {
        const char* text;
        std::vector<int> otherTags;
        bool favouritesOnly;
        int loops;
    };

    /** The samples "No Tag" (with the search's other conditions) holds, as a plain query over
        the stored links gives them: those with a link of a searched tag, or with none of a stored
        tag, in result order. */
    static std::vector<int> expectedFiles (const Search& s)
    {
        auto ids = s.otherTags;
        ids.push_back (0);
        SQLite::Database db (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (db, "SELECT ft.file_id FROM file_tags ft "
                                     "WHERE (ft.tag_id IN (SELECT value FROM json_each (?1)) "
                                            "OR NOT EXISTS (SELECT 1 FROM file_tags g WHERE g.file_id = ft.file_id AND g.tag_id IN (SELECT id FROM tags))) "
                                     "AND (?2 < 0 OR ft.loop = ?2) AND ft.file_name LIKE '%' || ?3 || '%' "
                                     "AND (?4 = 0 OR ft.file_id IN (SELECT file_id FROM favourites)) "
                                     "GROUP BY ft.file_id ORDER BY ft.file_name COLLATE NOCASE, ft.file_id");
        query.bind (1, MatchingFiles::toJsonArray (ids));
        query.bind (2, s.loops == 0 ? -1 : s.loops == 2 ? 1 : 0);
        query.bind (3, s.text);
        query.bind (4, s.favouritesOnly ? 1 : 0);
        std::vector<int> files;

        while (query.executeStep())
            files.push_back (query.getColumn (0).getInt());

        return files;
    }

    /** "No Tag" chosen in the tag browser, as the user does, then with text, other tags,
        favourites and loops: the window lists what the plain query gives, and counts it. */
    void expectUntaggedSearchesRight (const juce::String& label)
    {
        const Search searches[] = {
            { "", {}, false, 0 },
            { "1", {}, false, 0 },
            { "", { snare }, false, 0 },
            { "", {}, true, 0 },
            { "2", { crash }, false, 2 },
            { "", {}, false, 1 },
        };

        auto& filter = *model().searchFilterState;
        filter.setTags ({});
        actions().tagSelected (tags().getTagById (0));
        ASSERT_TRUE (waitForSearch (actions()));

        for (const auto& s : searches)
        {
            const auto what = label + ": text \"" + s.text + "\" tags " + juce::String ((int) s.otherTags.size())
                            + " favourites " + juce::String ((int) s.favouritesOnly) + " loops " + juce::String (s.loops);

            if (&s != &searches[0])
            {
                std::vector<std::shared_ptr<TagNode>> nodes { tags().getTagById (0) };

                for (const auto id : s.otherTags)
                    nodes.push_back (tags().getTagById (id));

                filter.searchText = s.text;
                filter.setTags (nodes);
                filter.onlyShowFavouriteSounds = s.favouritesOnly;
                filter.showLoops = s.loops;
                actions().refreshSearch();
                ASSERT_TRUE (waitForSearch (actions())) << what;
            }

            const auto expected = expectedFiles (s);
            std::vector<int> shown;

            for (const auto& row : list().rows)
                if (row != nullptr)
                    shown.push_back (row->id);

            ASSERT_FALSE (expected.empty()) << what;
            EXPECT_EQ (list().sampleListSize, (int) expected.size()) << what;
            ASSERT_EQ (list().paging.firstRow, 0) << what;
            ASSERT_FALSE (shown.empty()) << what;
            EXPECT_EQ (shown, std::vector<int> (expected.begin(), expected.begin() + (std::ptrdiff_t) juce::jmin (shown.size(), expected.size())))
                << what;
        }

        // "No Tag" chosen again leaves the search.
        filter.searchText = juce::String();
        filter.setTags ({ tags().getTagById (0) });
        filter.onlyShowFavouriteSounds = false;
        filter.showLoops = 0;
        actions().tagSelected (tags().getTagById (0));
        ASSERT_TRUE (waitForSearch (actions()));
        ASSERT_TRUE (filter.getTags().empty());
    }

    /** "No Tag"'s count in the tag model, which the window's views show. */
    int untaggedCountShown() { return tags().getTagById (0)->useCount.load(); }

    static int untaggedFiles() { return (int) expectedFiles ({ "", {}, false, 0 }).size(); }

    int snare = 0, crash = 0;
};

//==================================================================================================
TEST_F (UnfinishedTagDeletionTest, NoTagHoldsTheSamplesAwaitingTheirMarkerAtOnceAndTheFreeWindowFinishesTheDeletion)
{
    const auto untaggedBefore = untaggedFiles();
    ASSERT_GT (untaggedBefore, 0);
    ASSERT_EQ (untaggedCountShown(), untaggedBefore);

    // The user is asked a question in the window meanwhile, which no job may replace.
    actions().deleteTag (tags().getTagById (snare));
    ASSERT_TRUE (modals().isVisible());
    ASSERT_EQ (modals().titleLabel.getText(), "Remove tag?");

    ASSERT_NO_FATAL_FAILURE (deleteZorblaxElsewhere());
    const auto untagged = untaggedFiles();
    ASSERT_GT (untagged, untaggedBefore + 100);
    ASSERT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = 0"), untaggedBefore);

    // The tag leaves and "No Tag" counts every sample without a stored tag.
    EXPECT_TRUE (pumpUntil ([&] { return tags().getTagById (zorblaxId) == nullptr && untaggedCountShown() == untagged; }))
        << untaggedCountShown() << " shown, " << untagged << " untagged";
    ASSERT_NO_FATAL_FAILURE (expectUntaggedSearchesRight ("unfinished"));

    // Nothing was finished behind the question.
    EXPECT_EQ (scalar ("SELECT count(*) FROM search_deleted_tags"), 1);
    EXPECT_EQ (modals().titleLabel.getText(), "Remove tag?");
    EXPECT_EQ (untaggedCountShown(), untagged);

    // Once the question is answered the window finishes the deletion behind its progress bar.
    LogCapture log;
    modals().cancelButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return scalar ("SELECT count(*) FROM search_deleted_tags") == 0 && ! modals().isVisible(); }));
    drainMessages();

    EXPECT_EQ (log.count ("AppActions:: removing the links of deleted tags"), 1) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Exception").isEmpty()) << log.lines().joinIntoString ("\n");
    EXPECT_NE (tags().getTagById (snare), nullptr);

    // Every sample that lost its last tag carries the marker once, counted once.
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorblaxId)), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = 0"), untagged);
    EXPECT_EQ (scalar ("SELECT count(DISTINCT file_id) FROM file_tags WHERE tag_id = 0"), untagged);
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = 0"), untagged);
    EXPECT_EQ (untaggedFiles(), untagged);
    EXPECT_TRUE (pumpUntil ([&] { return untaggedCountShown() == untagged; })) << untaggedCountShown();
    ASSERT_NO_FATAL_FAILURE (expectUntaggedSearchesRight ("finished"));
}

TEST_F (UnfinishedTagDeletionTest, OneWindowOfTheProcessFinishesItAndAnInstanceWithoutAWindowLeavesIt)
{
    // Three instances of the process: this one and another with their windows, one without.
    auto second = std::make_unique<QuenzelAudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> secondEditor (second->createEditor());
    ASSERT_TRUE (waitForSearch (second->getAppActions()));
    auto windowless = std::make_unique<QuenzelAudioProcessor>();
    drainMessages();

    // A watcher of the test's own counts its tellings of the unfinished deletion.
    int tellings = 0;
    LibraryCountsWatcher testWatcher;
    testWatcher.onUnfinishedTagDeletion = [&] (juce::uint64) { ++tellings; };
    testWatcher.start (databaseFile().getFullPathName());

    // Another host holds the write lock from the deletion on, so that a job started for it waits
    // for its first portion while every watcher of the process tells of it again and again; the
    // lock is let go after a few tellings. The job runs the message loop below, so all of this
    // happens on the timer.
    SQLite::Database otherHost (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    otherHost.setBusyTimeout (5000);
    std::set<QuenzelAudioProcessor*> windowsWithJob;
    std::optional<int> tellingsAtJob;
    bool released = false, unfinishedMeanwhile = false;

    Every watch (2, [&]
    {
        for (auto* instance : { processor.get(), second.get() })
            if (showsJob (*instance, "Removing Tag."))
                windowsWithJob.insert (instance);

        if (! windowsWithJob.empty() && ! tellingsAtJob.has_value())
            tellingsAtJob = tellings;

        if (tellingsAtJob.has_value() && ! released && tellings >= *tellingsAtJob + 4)
        {
            unfinishedMeanwhile = scalar ("SELECT count(*) FROM search_deleted_tags") == 1;
            otherHost.exec ("ROLLBACK");
            released = true;
        }
    });

    LogCapture log;
    ASSERT_NO_FATAL_FAILURE (deleteZorblaxElsewhere());
    const auto untagged = untaggedFiles();
    otherHost.exec ("BEGIN IMMEDIATE");

    const bool finished = pumpUntil ([&] { return released && scalar ("SELECT count(*) FROM search_deleted_tags") == 0
                                                  && ! modals().isVisible() && ! second->getModals()->isVisible(); });

    if (! released)
        otherHost.exec ("ROLLBACK");

    ASSERT_TRUE (finished);
    EXPECT_TRUE (unfinishedMeanwhile);
    testWatcher.stop();
    drainMessages();

    EXPECT_EQ (windowsWithJob.size(), 1u);
    EXPECT_EQ (log.count ("AppActions:: removing the links of deleted tags"), 1) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = 0"), untagged);
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = 0"), untagged);
    EXPECT_TRUE (pumpUntil ([&] { return tags().getTagById (0)->useCount.load() == untagged; }));

    secondEditor.reset();
    second.reset();
    windowless.reset();
}

} // namespace kavo::test
