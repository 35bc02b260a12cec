// Deleting a tag that thousands of samples carry, as the user does it in the window: the tag leaves
// at once, its links go on the job thread in portions behind the progress bar while the window
// answers and other hosts' writes get in between, and a deletion cut short (window or instance
// gone) is finished by the next start. Reset everything runs behind its spinner the same way and
// is all or nothing.
#include "app/AfterJobCommits.h"
#include "app/BeforeJobStatement.h"
#include "app/InstanceTestSupport.h"

#include "library/SearchIndex.h"
#include "library/WriteLockWait.h"
#include "ui/LeftPanelView.h"
#include "ui/Modals.h"

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace kavo::test
{

namespace
{

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** A connection of another host. It waits for the write lock as a job of the plug-in does,
    looking every millisecond (SQLite's own wait looks less and less often and would miss the
    short gaps between the job's portions), for as long as the job would. */
class OtherHost : public WriteLockHolder
{
public:
    OtherHost()
    {
        sqlite3_busy_handler (database.getHandle(), &OtherHost::waitForLock, this);
    }

    /** True when another connection is inside a write now. */
    bool isLockTaken()
    {
        const auto wait = std::exchange (limitMs, 0);
        bool taken = false;

        try
        {
            database.exec ("BEGIN IMMEDIATE");
            database.exec ("ROLLBACK");
        }
        catch (const SQLite::Exception&)
        {
            taken = true;
        }

        limitMs = wait;
        return taken;
    }

private:
    static int waitForLock (void* context, int attempt)
    {
        auto& self = *static_cast<OtherHost*> (context);

        if (attempt == 0)
            self.waitStart = now();

        if (now() - self.waitStart >= self.limitMs)
            return 0;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return 1;
    }

    int limitMs = WriteLockWait::jobWaitMs;
    double waitStart = 0.0;
};

/** Lets another host's write lock go the moment the thread it listens to is asked to stop. */
class ReleaseWhenStopped : public juce::Thread::Listener
{
public:
    explicit ReleaseWhenStopped (OtherHost& host) : other (host) {}
    void exitSignalSent() override { other.release(); }

private:
    OtherHost& other;
};

constexpr int numFiles = 16000;
constexpr int zorblaxId = 10001;

} // namespace

/** A library of numFiles stored samples written straight into the database (none on disk), each
    carrying the tags that tagsOf gives, with the search index built; then an instance with its
    window on it. */
class DeletingTagsTest : public InstanceTest
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        ASSERT_NO_FATAL_FAILURE (makeLibrary());
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        ASSERT_TRUE (search().usesSearchIndex());
        ASSERT_NE (actions().getTagsModel().getTagById (zorblaxId), nullptr);
    }

    /** A user tag with the highest id, a parent tag and its child on half the samples each (a
        quarter carries both), and a tag on a few: every combination occurs. */
    std::vector<int> tagsOf (int id) const
    {
        std::vector<int> ids;

        if (id % 4 == 1 || id % 4 == 2)
            ids.push_back (crash);

        if (id % 4 == 2 || id % 4 == 3)
            ids.push_back (cymbals);

        if (id % 5 != 0)
            ids.push_back (zorblaxId);

        if (id % 7 == 0)
            ids.push_back (snare);

        std::sort (ids.begin(), ids.end());
        return ids;
    }

    /** The links a sample keeps once these tags are deleted: its other tags, or the marker alone. */
    std::vector<int> linksAfterDeleting (int id, const std::vector<int>& deleted) const
    {
        auto ids = tagsOf (id);
        ids.erase (std::remove_if (ids.begin(), ids.end(),
                                   [&] (int tag) { return std::find (deleted.begin(), deleted.end(), tag) != deleted.end(); }),
                   ids.end());

        return ids.empty() ? std::vector<int> { 0 } : ids;
    }

    /** Samples that carry the tag in the library as made. */
    int samplesTagged (int tagId) const
    {
        int count = 0;

        for (int id = 1; id <= numFiles; ++id)
        {
            const auto ids = tagsOf (id);
            count += std::find (ids.begin(), ids.end(), tagId) != ids.end() ? 1 : 0;
        }

        return count;
    }

    /** Samples that only the deleted tags tagged. */
    int markersAddedByDeleting (const std::vector<int>& deleted) const
    {
        int count = 0;

        for (int id = 1; id <= numFiles; ++id)
            count += linksAfterDeleting (id, deleted) == std::vector<int> { 0 } && linksAfterDeleting (id, {}) != std::vector<int> { 0 } ? 1 : 0;

        return count;
    }

    void makeLibrary()
    {
        const auto path = databaseFile().getFullPathName();

        // The service makes the file and stores the tag tree.
        {
            LocalDataService writer;
            writer.startup (path);
            ASSERT_TRUE (writer.isUsable());
            writer.getAllTags();
        }

        snare = (int) scalar ("SELECT id FROM tags WHERE name = 'Snare'");
        cymbals = (int) scalar ("SELECT id FROM tags WHERE name = 'Cymbals'");
        crash = (int) scalar ("SELECT id FROM tags WHERE name = 'Crash'");
        ASSERT_EQ (scalar ("SELECT parent_id FROM tags WHERE id = " + std::to_string (crash)), cymbals);
        ASSERT_LT (scalar ("SELECT max(id) FROM tags"), zorblaxId);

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

        SQLite::Statement file (db, "INSERT INTO files VALUES (?, '', '.', 1, 0, 1, ?, 500, 0)");
        SQLite::Statement link (db, "INSERT INTO file_tags VALUES (NULL, ?, ?, '.', ?, 1, 500, 0)");
        SQLite::Statement meta (db, "INSERT INTO sample_meta VALUES (?, 95.0, '', 500, 0)");

        for (int id = 1; id <= numFiles; ++id)
        {
            const auto name = "Sample " + juce::String (id).paddedLeft ('0', 5).toStdString() + ".wav";
            file.reset();
            file.bind (1, id);
            file.bind (2, name);
            file.exec();

            for (const auto tag : linksAfterDeleting (id, {}))
            {
                link.reset();
                link.bind (1, id);
                link.bind (2, tag);
                link.bind (3, name);
                link.exec();
            }

            meta.reset();
            meta.bind (1, id);
            meta.exec();
        }

        db.exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)");
        transaction.commit();

        ASSERT_TRUE (SearchIndex::install (path));
    }

    /** Holds the deletion job once it has removed some but not all of the links of these tags:
        right after that portion has committed, other takes the write lock, so that the job's
        next portion waits until other lets go (at once when the job is asked to stop, with
        releaseAtStop). */
    std::unique_ptr<AfterJobCommits> holdAfterFirstPortion (OtherHost& other, const std::vector<int>& tagIds,
                                                            ReleaseWhenStopped* releaseAtStop = nullptr)
    {
        std::string ids;

        for (const auto id : tagIds)
            ids += (ids.empty() ? "" : ",") + std::to_string (id);

        const auto links = "SELECT count(*) FROM file_tags WHERE tag_id IN (" + ids + ")";
        const auto all = scalar (links);

        return std::make_unique<AfterJobCommits> (dataService(), [&other, links, all, releaseAtStop]
        {
            try
            {
                other.hold();

                if (other.database.execAndGet (links).getInt64() < all)
                {
                    if (releaseAtStop != nullptr)
                        juce::Thread::getCurrentThread()->addListener (releaseAtStop);

                    return true;
                }

                other.release();
            }
            catch (const std::exception&)
            {
                other.release();
            }

            return false;
        });
    }

    TagsModel& tags() { return actions().getTagsModel(); }
    Modals* modals() { return processor != nullptr ? processor->getModals() : nullptr; }

    /** True while the window shows the job of this title. */
    bool showsJob (const juce::String& title)
    {
        auto* overlay = modals();
        return overlay != nullptr && overlay->isVisible() && overlay->titleLabel.getText() == title;
    }

    /** Asks to delete the tag and answers OK: the job runs inside, and has ended when this returns. */
    void deleteAndConfirm (const std::shared_ptr<TagNode>& tag)
    {
        actions().deleteTag (tag);
        ASSERT_TRUE (modals()->isVisible());
        ASSERT_EQ (modals()->titleLabel.getText(), "Remove tag?");
        confirm();
    }

    /** Clicks OK and runs what it starts; the instance may be gone afterwards. */
    void confirm()
    {
        modals()->okButton.triggerClick();
        drainMessages();
    }

    /** Samples whose stored links differ from what deleting these tags leaves; the first few are
        described in firstDifferences. */
    int samplesNotLeftAsExpected (const std::vector<int>& deleted, std::string& firstDifferences) const
    {
        return samplesNotLinkedAs ([&] (int id) { return linksAfterDeleting (id, deleted); }, firstDifferences);
    }

    /** Samples whose stored links, in ascending order, differ from what expected gives for their id
        (stored samples not in the library included); the first few are described in firstDifferences. */
    int samplesNotLinkedAs (const std::function<std::vector<int> (int)>& expectedLinks, std::string& firstDifferences) const
    {
        SQLite::Database db (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (db, "SELECT file_id, tag_id FROM file_tags ORDER BY file_id, tag_id");
        std::map<int, std::vector<int>> stored;

        while (query.executeStep())
            stored[query.getColumn (0).getInt()].push_back (query.getColumn (1).getInt());

        int differing = 0;

        for (int id = 1; id <= numFiles; ++id)
        {
            const auto expected = expectedLinks (id);

            if (stored[id] == expected)
                continue;

            if (++differing <= 5)
            {
                firstDifferences += " file " + std::to_string (id) + ":";

                for (const auto tag : stored[id])
                    firstDifferences += " " + std::to_string (tag);
            }
        }

        return differing + (int) stored.size() - numFiles;
    }

    /** Everything a finished deletion of these tags leaves: no tag, name or link of them, nothing
        left to remove, every sample with its other tags or the marker alone, and every stored use
        count equal to its links. */
    void expectDeletionFinished (const std::vector<int>& deleted)
    {
        for (const auto id : deleted)
        {
            const auto tagId = std::to_string (id);
            EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + tagId), 0) << tagId;
            EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + tagId), 0) << tagId;
            EXPECT_EQ (scalar ("SELECT count(*) FROM tag_names WHERE tag_id = " + tagId), 0) << tagId;
        }

        EXPECT_EQ (scalar ("SELECT count(*) FROM search_deleted_tags"), 0);

        std::string differences;
        EXPECT_EQ (samplesNotLeftAsExpected (deleted, differences), 0) << differences;
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE use_count <> (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)"), 0);
        EXPECT_EQ (SQLite::Database (databaseFile().getFullPathName().toStdString()).execAndGet ("PRAGMA integrity_check").getString(), "ok");
    }

    /** The marker's use count in the model follows the stored one. */
    void expectMarkerCountFollowed()
    {
        const auto stored = scalar ("SELECT count(*) FROM file_tags WHERE tag_id = 0");
        EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = 0"), stored);
        EXPECT_TRUE (pumpUntil ([&] { return tags().getTagById (0)->useCount.load() == stored; }))
            << tags().getTagById (0)->useCount.load() << " in the model, " << stored << " stored";
    }

    /** The window's searches by these filters, on the search index, give what the plain queries
        give on a connection of the test's own: the result's size and the loaded page. */
    void expectSearchesAsPlainQueries (const std::vector<int>& tagIds)
    {
        ASSERT_TRUE (search().usesSearchIndex());
        auto& filter = *model().searchFilterState;
        SQLite::Database db (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);

        struct Search
        {
            juce::String text;
            std::vector<int> tags;
        };

        std::vector<Search> searches { { {}, {} }, { "Sample 01", {} }, { "9", { 0 } } };

        for (const auto id : tagIds)
            searches.push_back ({ {}, { id } });

        searches.push_back ({ {}, tagIds });

        for (const auto& s : searches)
        {
            std::vector<std::shared_ptr<TagNode>> nodes;

            for (const auto id : s.tags)
                if (const auto node = tags().getTagById (id))
                    nodes.push_back (node);

            ASSERT_EQ (nodes.size(), s.tags.size());
            filter.searchText = s.text;
            filter.setTags (nodes);
            search().searchChangedInBackground (0);
            ASSERT_TRUE (waitForSearch (actions()));

            auto params = search().paramsFromSearchFilter (list().paging.firstRow, (int) list().rows.size(), false);
            SQLite::Statement count (db, search().createQueryString (true, params).toStdString());
            SQLite::Statement page (db, search().createQueryString (false, params).toStdString());

            if (params.text.isNotEmpty())
            {
                count.bind (1, params.text.toStdString());
                page.bind (1, params.text.toStdString());
            }

            count.executeStep();
            std::vector<int> expectedIds, shownIds;

            while (page.executeStep())
                if (const auto id = page.getColumn (1).getInt(); expectedIds.empty() || expectedIds.back() != id)
                    expectedIds.push_back (id);

            for (const auto& row : list().rows)
                if (row != nullptr)
                    shownIds.push_back (row->id);

            const auto what = "text \"" + s.text + "\" tags " + juce::String ((int) s.tags.size());
            EXPECT_GT (list().sampleListSize, 0) << what;
            EXPECT_EQ (list().sampleListSize, count.getColumn (0).getInt()) << what;
            EXPECT_EQ (shownIds, expectedIds) << what;
        }

        filter.searchText = juce::String();
        filter.setTags ({});
    }

    int snare = 0, cymbals = 0, crash = 0;
};

//==================================================================================================
TEST_F (DeletingTagsTest, ATagOnThousandsOfSamplesLeavesAtOnceAndItsLinksGoBehindTheProgressBar)
{
    const auto parent = tags().getTagById (cymbals);
    ASSERT_NE (parent, nullptr);
    ASSERT_TRUE (browserTagNames().contains ("Cymbals"));
    ASSERT_TRUE (browserTagNames().contains ("Crash"));

    // What the window shows while the job runs, looked at every 2 ms. Another host's write holds
    // the job after its first portion until the bar has shown it midway.
    std::vector<double> progressSeen;
    int samples = 0, samplesWithTagInModel = 0, samplesWithTagListed = 0, samplesWithoutBar = 0;
    bool storedTagGoneWhileRunning = false;
    int ticks = 0;
    OtherHost other;
    const auto hold = holdAfterFirstPortion (other, { cymbals, crash });

    Every watch (2, [&]
    {
        if (! showsJob ("Removing Tag."))
            return;

        ++samples;
        samplesWithoutBar += modals()->progressBar->isVisible() && ! modals()->spinner.isVisible() ? 0 : 1;

        if (progressSeen.empty() || progressSeen.back() != modals()->progress)
            progressSeen.push_back (modals()->progress);

        samplesWithTagInModel += tags().getTagById (cymbals) != nullptr || tags().getTagById (crash) != nullptr ? 1 : 0;

        // The list is rebuilt on the tree's next message, at latest once a portion is done.
        if (modals()->progress > 0.0)
        {
            const auto listed = browserTagNames();
            samplesWithTagListed += listed.contains ("Cymbals") || listed.contains ("Crash") ? 1 : 0;
        }

        if (samples == 1)
        {
            const auto ids = std::to_string (cymbals) + "," + std::to_string (crash);
            storedTagGoneWhileRunning = scalar ("SELECT count(*) FROM tags WHERE id IN (" + ids + ")") == 0
                                        && scalar ("SELECT count(*) FROM file_tags WHERE tag_id IN (" + ids + ")") > 0;
        }

        if (hold->isDone() && modals()->progress > 0.0 && modals()->progress < 1.0)
            other.release();
    });
    Every timer (10, [&] { ++ticks; });

    actions().tagSelected (parent);
    ASSERT_TRUE (waitForSearch (actions()));
    LogCapture log;
    deleteAndConfirm (parent);
    other.release();

    EXPECT_TRUE (hold->isDone());
    EXPECT_TRUE (log.contains ("AppActions:: removing the links of deleted tags"));
    EXPECT_TRUE (log.contains ("LocalDataService:: Links of deleted tags removed: " + juce::String (samplesTagged (cymbals) + samplesTagged (crash))
                               + ", untagged markers added: " + juce::String (markersAddedByDeleting ({ cymbals, crash }))))
        << log.lines().joinIntoString ("\n");

    // The dialog showed the job with its bar, which went forward portion by portion.
    EXPECT_GT (samples, 0);
    EXPECT_EQ (samplesWithoutBar, 0);
    EXPECT_TRUE (std::is_sorted (progressSeen.begin(), progressSeen.end()));
    EXPECT_GE (std::count_if (progressSeen.begin(), progressSeen.end(), [] (double p) { return p > 0.0 && p < 1.0; }), 1);
    EXPECT_FALSE (modals()->isVisible());

    // The tags left the model, the list and the search before their links were gone, and the
    // window kept answering meanwhile.
    EXPECT_EQ (samplesWithTagInModel, 0);
    EXPECT_EQ (samplesWithTagListed, 0);
    EXPECT_TRUE (storedTagGoneWhileRunning);
    EXPECT_GT (ticks, 0);
    EXPECT_TRUE (model().searchFilterState->getTags().empty());
    EXPECT_EQ (tags().getTagById (crash), nullptr);
    EXPECT_EQ (tags().getTagByName ("hihat"), nullptr);

    expectDeletionFinished ({ cymbals, crash });
    expectMarkerCountFollowed();
    expectSearchesAsPlainQueries ({ 0, snare, zorblaxId });
}

TEST_F (DeletingTagsTest, AnotherHostsWritesGetInBetweenThePortions)
{
    OtherHost other;
    other.database.exec ("CREATE TABLE other_writes (id INTEGER PRIMARY KEY, links_left INTEGER)");

    // Each write notes how many links of the tag were left when it got the lock.
    std::atomic<bool> stop { false };
    std::atomic<int> writes { 0 }, failures { 0 };
    juce::WaitableEvent tried;
    std::string firstFailure;
    std::thread writer ([&]
    {
        while (! stop)
        {
            try
            {
                SQLite::Transaction transaction (other.database, SQLite::TransactionBehavior::IMMEDIATE);
                other.database.exec ("INSERT INTO other_writes (links_left) "
                                     "SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorblaxId));
                transaction.commit();
                ++writes;
            }
            catch (const std::exception& e)
            {
                if (failures++ == 0)
                    firstFailure = e.what();
            }

            tried.signal();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // Once the job's first portion has committed, the job waits there until the other host has
    // written a few times: its lock is free between the portions.
    const auto links = "SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorblaxId);
    const auto allLinks = scalar (links);
    AfterJobCommits afterFirstPortion (dataService(), [&]
    {
        if (scalar (links) == allLinks)
            return false;

        const auto before = writes.load();

        while (writes < before + 5 && failures == 0)
            tried.wait (-1);

        return true;
    });

    deleteAndConfirm (tags().getTagById (zorblaxId));
    stop = true;
    writer.join();

    EXPECT_TRUE (afterFirstPortion.isDone());
    EXPECT_EQ (failures, 0) << firstFailure;

    // Between the portions of the deletion, not only before or after it.
    EXPECT_GE (scalar ("SELECT count(DISTINCT links_left) FROM other_writes WHERE links_left > 0 AND links_left < "
                       + std::to_string (samplesTagged (zorblaxId))), 1);
    EXPECT_GE (scalar ("SELECT count(*) FROM other_writes"), 5);
    expectDeletionFinished ({ zorblaxId });
    expectMarkerCountFollowed();
}

TEST_F (DeletingTagsTest, AUsersWriteWaitingOverTheJobLeavesItToRunToItsEnd)
{
    struct Case
    {
        const char* what;
        bool refused; // by the database, once the write has the lock
        std::vector<int> deleting;
        int row;
    };

    const Case cases[] = {
        { "favourite stored", false, { zorblaxId }, 0 },
        { "favourite refused", true, { cymbals, crash }, 1 },
    };

    std::vector<int> deleted;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (waitForPage());
        const auto item = list().getItemAtRow (c.row);
        ASSERT_NE (item, nullptr);

        if (c.refused)
            exec ("CREATE TRIGGER refuse BEFORE INSERT ON favourites BEGIN SELECT RAISE (ABORT, 'refused'); END");

        // Another host's write holds the job after its first portion. The user then stars a
        // sample: the write waits for the same lock behind a dialog over the job's, and the
        // other host lets go once that dialog shows.
        OtherHost other;
        const auto hold = holdAfterFirstPortion (other, c.deleting);
        bool starAsked = false, starReturned = false, waitShown = false;

        Every watch (2, [&]
        {
            if (! starAsked && hold->isDone() && showsJob ("Removing Tag.") && modals()->progress > 0.0)
            {
                starAsked = true;
                juce::MessageManager::callAsync ([this, item, &starReturned]
                {
                    actions().toggleFavouriteForItem (item);
                    starReturned = true;
                });
            }

            if (starAsked && ! waitShown && showsJob (waitingTitle))
            {
                waitShown = true;
                other.release();
            }
        });

        LogCapture log;
        deleteAndConfirm (tags().getTagById (c.deleting.front()));
        other.release();
        deleted.insert (deleted.end(), c.deleting.begin(), c.deleting.end());

        EXPECT_TRUE (waitShown);
        EXPECT_TRUE (starReturned);
        EXPECT_TRUE (log.contains ("LocalDataService:: Waiting for the library database")) << log.lines().joinIntoString ("\n");

        // The job ran to its end: nothing is left for later.
        EXPECT_FALSE (log.contains ("AppActions:: links of deleted tags left for later")) << log.lines().joinIntoString ("\n");
        EXPECT_EQ (log.linesStartingWith ("LocalDataService:: Links of deleted tags removed: ").size(), 1) << log.lines().joinIntoString ("\n");
        expectDeletionFinished (deleted);
        expectMarkerCountFollowed();

        const auto starsStored = scalar ("SELECT count(*) FROM favourites WHERE file_id = " + std::to_string (item->id));

        if (c.refused)
        {
            EXPECT_EQ (starsStored, 0);
            EXPECT_FALSE (actions().getFavouritesModel().isFavourite (item->id));
            EXPECT_TRUE (modals()->isVisible());
            EXPECT_EQ (modals()->titleLabel.getText(), "Favourite Not Saved");
            exec ("DROP TRIGGER refuse");
            modals()->closeModal();
        }
        else
        {
            EXPECT_EQ (starsStored, 1);
            EXPECT_TRUE (actions().getFavouritesModel().isFavourite (item->id));
        }

        EXPECT_FALSE (modals()->isVisible());
    }
}

TEST_F (DeletingTagsTest, AWindowClosedMidwayStopsTheJobAndTheNextWindowFinishesIt)
{
    const auto allLinks = scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorblaxId));
    OtherHost other;
    std::optional<double> closedAt;

    // Another host's write keeps the job from its next portion until the window has gone.
    const auto hold = holdAfterFirstPortion (other, { zorblaxId });

    Every watch (2, [&]
    {
        if (closedAt.has_value() || ! hold->isDone() || ! showsJob ("Removing Tag.") || modals()->progress <= 0.0)
            return;

        closedAt = now();
        editor.reset();
    });

    LogCapture log;
    deleteAndConfirm (tags().getTagById (zorblaxId));
    const auto returnedAt = now();
    other.release();

    // The job stopped when asked, not when its wait for the other host's lock ran out.
    ASSERT_TRUE (closedAt.has_value());
    EXPECT_LT (returnedAt - *closedAt, WriteLockWait::jobWaitMs);
    EXPECT_TRUE (log.contains ("AppActions:: links of deleted tags left for later")) << log.lines().joinIntoString ("\n");

    // The tag is gone everywhere but in the links of the samples from the first one not done.
    EXPECT_EQ (tags().getTagById (zorblaxId), nullptr);
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (zorblaxId)), 0);
    EXPECT_EQ (text ("SELECT group_concat(tag_id) FROM search_deleted_tags"), std::to_string (zorblaxId));
    const auto left = scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorblaxId));
    EXPECT_GT (left, 0);
    EXPECT_LT (left, allLinks);

    const auto firstNotDone = (int) scalar ("SELECT min(file_id) FROM file_tags WHERE tag_id = " + std::to_string (zorblaxId));
    std::string differences;
    const auto linksWhereStopped = [&] (int id) { return linksAfterDeleting (id, id < firstNotDone ? std::vector<int> { zorblaxId } : std::vector<int> {}); };
    EXPECT_EQ (samplesNotLinkedAs (linksWhereStopped, differences), 0) << differences;

    // A new user tag never takes the id whose links are still there.
    actions().createUserTag ("Qwv", false);
    const auto made = tags().getTagByName ("qwv");
    ASSERT_NE (made, nullptr);
    EXPECT_GT (made->id, zorblaxId);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (made->id)), 0);
    const auto madeId = made->id;

    // The instance's next window finishes the deletion behind it (a new instance's does too, see
    // the test of an instance destroyed midway).
    LogCapture restart;
    ASSERT_NO_FATAL_FAILURE (openWindow());
    ASSERT_TRUE (pumpUntil ([] { return scalar ("SELECT count(*) FROM search_deleted_tags") == 0; }));
    ASSERT_TRUE (pumpUntil ([this] { return ! showsJob ("Removing Tag."); }));
    EXPECT_TRUE (restart.contains ("AppActions:: removing the links of deleted tags"));

    expectDeletionFinished ({ zorblaxId });
    expectMarkerCountFollowed();
    ASSERT_NE (tags().getTagById (madeId), nullptr);
    EXPECT_EQ (tags().getTagById (madeId)->name, "Qwv");
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (madeId)), 1);
    expectSearchesAsPlainQueries ({ 0, snare, crash });
}

TEST_F (DeletingTagsTest, AnInstanceDestroyedFromInsideItsJobStopsItAndTheNextStartFinishesIt)
{
    struct Case
    {
        const char* what;
        bool anotherHostWriting;
        std::vector<int> deleting;
    };

    const Case cases[] = {
        { "while another host writes", true, { zorblaxId } },
        { "between its portions", false, { cymbals, crash } },
    };

    std::vector<int> deleted;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OtherHost other;
        std::optional<double> destroyedAt;

        // Another host's write holds the job after its first portion until the instance has gone,
        // or, between its portions, until the instance asks it to stop.
        ReleaseWhenStopped releaseAtStop (other);
        const auto hold = holdAfterFirstPortion (other, c.deleting, c.anotherHostWriting ? nullptr : &releaseAtStop);

        Every watch (2, [&]
        {
            if (destroyedAt.has_value() || ! hold->isDone() || ! showsJob ("Removing Tag.") || modals()->progress <= 0.0)
                return;

            // As a host closes a plug-in: the window, then the instance.
            destroyedAt = now();
            editor.reset();
            processor.reset();
            other.release();
        });

        LogCapture log;
        deleteAndConfirm (tags().getTagById (c.deleting.front()));
        const auto returnedAt = now();
        deleted.insert (deleted.end(), c.deleting.begin(), c.deleting.end());

        ASSERT_TRUE (destroyedAt.has_value());
        ASSERT_EQ (processor, nullptr);

        // The job stopped when asked, not when its wait for the other host's lock ran out.
        EXPECT_LT (returnedAt - *destroyedAt, WriteLockWait::jobWaitMs);

        // The job ended before the instance closed its connection, never running on after it.
        EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Database not usable").isEmpty()) << log.lines().joinIntoString ("\n");

        for (const auto id : c.deleting)
            EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (id)), 0) << id;

        if (c.anotherHostWriting)
        {
            EXPECT_GT (scalar ("SELECT count(*) FROM search_deleted_tags"), 0);
        }

        // The next start finishes it.
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        ASSERT_TRUE (pumpUntil ([] { return scalar ("SELECT count(*) FROM search_deleted_tags") == 0; }));
        ASSERT_TRUE (pumpUntil ([this] { return ! showsJob ("Removing Tag."); }));

        for (const auto id : c.deleting)
            EXPECT_EQ (tags().getTagById (id), nullptr) << id;

        expectDeletionFinished (deleted);
        expectMarkerCountFollowed();
    }

    expectSearchesAsPlainQueries ({ 0, snare });
}

TEST_F (DeletingTagsTest, ASecondInstanceStartedMidwayFinishesTheSameDeletionAlongside)
{
    std::unique_ptr<QuenzelAudioProcessor> second;
    std::unique_ptr<juce::AudioProcessorEditor> secondEditor;
    OtherHost other;
    int secondJobsSeen = 0;

    // The host opens another instance with its window while the first one's job runs. Another
    // host's write holds the job back after its first portion until the second instance's job
    // has started too.
    const auto hold = holdAfterFirstPortion (other, { zorblaxId });

    Every watch (2, [&]
    {
        if (second == nullptr && hold->isDone() && showsJob ("Removing Tag.") && modals()->progress > 0.0)
        {
            second = std::make_unique<QuenzelAudioProcessor>();
            secondEditor.reset (second->createEditor());
        }

        if (second != nullptr && second->getModals()->isVisible() && second->getModals()->titleLabel.getText() == "Removing Tag.")
        {
            ++secondJobsSeen;
            other.release();
        }
    });

    LogCapture log;
    deleteAndConfirm (tags().getTagById (zorblaxId));
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return scalar ("SELECT count(*) FROM search_deleted_tags") == 0 && ! second->getModals()->isVisible(); }));
    drainMessages();

    EXPECT_GT (secondJobsSeen, 0);
    EXPECT_EQ (log.count ("AppActions:: removing the links of deleted tags"), 2);

    // Between them the jobs removed every link once and added every marker once.
    const auto finished = log.linesStartingWith ("LocalDataService:: Links of deleted tags removed: ");
    ASSERT_EQ (finished.size(), 2) << log.lines().joinIntoString ("\n");
    int removed = 0, added = 0;

    for (const auto& line : finished)
    {
        removed += line.fromFirstOccurrenceOf ("removed: ", false, false).upToFirstOccurrenceOf (",", false, false).getIntValue();
        added += line.fromFirstOccurrenceOf ("markers added: ", false, false).getIntValue();
    }

    EXPECT_EQ (removed, samplesTagged (zorblaxId));
    EXPECT_EQ (added, markersAddedByDeleting ({ zorblaxId }));
    EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Exception").isEmpty()) << log.lines().joinIntoString ("\n");
    expectDeletionFinished ({ zorblaxId });
    expectMarkerCountFollowed();
    EXPECT_EQ (second->getAppActions().getTagsModel().getTagById (zorblaxId), nullptr);

    secondEditor.reset();
    second.reset();
}

//==================================================================================================
/** Reset everything on the same library. */
class ResetEverythingTest : public DeletingTagsTest
{
protected:
    /** What a reset empties, counted: libraries, samples, links, measurements, user tags and
        links of deleted tags left to remove. */
    static std::vector<long long> storedCounts()
    {
        std::vector<long long> counts;

        for (const auto* sql : { "SELECT count(*) FROM filesources", "SELECT count(*) FROM files", "SELECT count(*) FROM file_tags",
                                 "SELECT count(*) FROM sample_meta", "SELECT count(*) FROM tags WHERE id > 9999",
                                 "SELECT count(*) FROM search_deleted_tags", "SELECT count(*) FROM search_files" })
            counts.push_back (scalar (sql));

        return counts;
    }

    static bool searchIndexInstalled()
    {
        SQLite::Database db (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return SearchIndex::isInstalled (db);
    }

    static std::string integrity()
    {
        return SQLite::Database (databaseFile().getFullPathName().toStdString()).execAndGet ("PRAGMA integrity_check").getString();
    }

    const std::vector<long long> empty = std::vector<long long> (7, 0);
};

TEST_F (ResetEverythingTest, RunsBehindItsSpinnerWhileTheWindowAnswersAndLeavesAnEmptySearchIndex)
{
    // Links of a deleted tag left to remove go too.
    exec ("INSERT INTO search_deleted_tags VALUES (" + std::to_string (crash) + ")");
    ASSERT_NE (storedCounts()[1], 0);

    int samples = 0, samplesWithSpinner = 0, ticks = 0;
    Every watch (2, [&]
    {
        if (! showsJob ("Resetting Everything."))
            return;

        ++samples;
        samplesWithSpinner += modals()->spinner.isVisible() && ! modals()->progressBar->isVisible() ? 1 : 0;
    });
    Every timer (10, [&] { ++ticks; });

    actions().resetEverything();
    ASSERT_EQ (modals()->titleLabel.getText(), "Reset Everything.");
    LogCapture log;
    confirm();
    ASSERT_TRUE (waitForSearch (actions()));

    EXPECT_TRUE (log.contains ("LocalDataService:: Library data cleared")) << log.lines().joinIntoString ("\n");
    EXPECT_GT (samples, 0);
    EXPECT_EQ (samplesWithSpinner, samples);
    EXPECT_GT (ticks, 0);
    EXPECT_FALSE (modals()->isVisible());

    EXPECT_EQ (storedCounts(), empty);
    EXPECT_TRUE (searchIndexInstalled());
    EXPECT_EQ (integrity(), "ok");
    EXPECT_GT (scalar ("SELECT count(*) FROM tags"), 0);

    // The window goes on with the empty library, on the search index.
    EXPECT_TRUE (search().usesSearchIndex());
    EXPECT_EQ (list().sampleListSize, 0);
    EXPECT_EQ (list().librarySize, 0);
    EXPECT_TRUE (libraries().getSources().empty());
    EXPECT_EQ (tags().getTagById (zorblaxId), nullptr);
    EXPECT_NE (tags().getTagById (snare), nullptr);
}

TEST_F (ResetEverythingTest, AResetCutShortIsAllOrNothing)
{
    struct Case
    {
        const char* what;
        bool anotherHostWriting;   // the reset waits for the lock meanwhile: nothing is reset
        const char* heldBefore;    // else the reset is held inside its transaction before this statement
        bool instanceDestroyed;    // else the window closes
        bool mayFinish;            // else nothing is reset
    };

    const Case cases[] = {
        { "window closed while another host writes", true, nullptr, false, false },
        { "instance destroyed while it writes", false, "DELETE FROM files", true, false },
        { "instance destroyed as it commits", false, "COMMIT", true, true },
    };

    const auto before = storedCounts();
    ASSERT_NE (before, empty);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OtherHost other;
        UntilAskedToStop untilStopped;
        std::unique_ptr<BeforeJobStatement> hold;
        std::optional<double> stoppedAt;
        bool lockTakenWhenStopped = false;

        if (c.anotherHostWriting)
            other.hold();

        // Inside the reset's one transaction (the links already emptied in it, or all of it done
        // but the commit), until the instance asks it to stop.
        if (c.heldBefore != nullptr)
        {
            hold = std::make_unique<BeforeJobStatement> (dataService(), [&] (const juce::String& sql)
            {
                if (sql != c.heldBefore)
                    return false;

                untilStopped.wait();
                return true;
            });
        }

        Every watch (2, [&]
        {
            if (stoppedAt.has_value() || ! (c.heldBefore != nullptr ? untilStopped.hasHeld() : showsJob ("Resetting Everything.")))
                return;

            lockTakenWhenStopped = other.isLockTaken();
            stoppedAt = now();
            editor.reset();

            if (c.instanceDestroyed)
                processor.reset();
        });

        LogCapture log;
        actions().resetEverything();
        confirm();
        const auto returnedAt = now();
        other.release();

        // The hold has let go once the instance has gone; else the connection is still open.
        hold.reset();

        // The job stopped when asked, not when its wait for the other host's lock ran out.
        ASSERT_TRUE (stoppedAt.has_value());
        EXPECT_LT (returnedAt - *stoppedAt, WriteLockWait::jobWaitMs);

        if (c.heldBefore != nullptr)
        {
            EXPECT_TRUE (lockTakenWhenStopped);
        }

        const auto after = storedCounts();
        EXPECT_TRUE (after == before || (c.mayFinish && after == empty)) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Database not usable").isEmpty()) << log.lines().joinIntoString ("\n");
        EXPECT_TRUE (searchIndexInstalled());
        EXPECT_EQ (integrity(), "ok");

        // A new instance finds the library as it is, and searches it on the index.
        editor.reset();
        processor.reset();
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        ASSERT_TRUE (search().usesSearchIndex());
        EXPECT_EQ (list().librarySize, after == empty ? 0 : numFiles);

        if (after == before)
            expectSearchesAsPlainQueries ({ 0, snare, zorblaxId });
    }
}

} // namespace kavo::test
