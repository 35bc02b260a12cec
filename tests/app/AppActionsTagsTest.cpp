/*
 * Checks tag editing through AppActions against both the models and the database. The behaviours
 * covered are: the "No Tag" marker (tag id 0) taking over when a sample's last tag goes; stored
 * and in-memory use counts moving together; refused writes leaving everything as it was; edits
 * waiting behind another connection's write lock; background re-searches after tag changes; the
 * favourites filter; literal matching for user tags; and tag deletion from this host or from
 * another one. The tagNames helper renders an item's tags for comparison. WriteLock plays another
 * host that holds the write lock for a while.
 */
#include "app/ControllerTestSupport.h"
#include "app/AppActionsTestAccess.h"

namespace kavo::test
{

namespace
{

using AppActionsTagsTest = ControllerTest;

/** Names of the item's tags in order, joined with ",". */
std::string tagNames (const AudioLibraryItem& item)
{
    // For example, tags Kick then Snare give "Kick,Snare", and an item with no tags gives an empty
    // string.
    std::string names;

    for (const auto& tag : item.tags)
        names += (names.empty() ? "" : ",") + tag->name.toStdString();

    return names;
}

/** Holds the database's write lock from a connection of its own while it lives. */
/** Another host holding the write lock until it is released, or the message loop has run for holdMs. */
struct WriteLock
{
    // Opens a separate read-write connection to the same file, as another host would.
    WriteLock (const juce::File& file, int holdMs)
        : database (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE)
    {
        // BEGIN IMMEDIATE takes the write lock at once. The no-op UPDATE then gives the open
        // transaction a write of its own.
        database.exec ("BEGIN IMMEDIATE");
        database.exec ("UPDATE appmeta SET value = value WHERE name = 'dbversion'");
        // The timer runs on the message thread after holdMs. It holds a copy of the shared flag,
        // so it never touches the WriteLock itself.
        juce::Timer::callAfterDelay (holdMs, [held = held] { *held = false; });
    }

    ~WriteLock() { release(); }

    /** Lets go once the delay has passed; call it from the message loop's side. */
    bool releaseWhenDue()
    {
        // Still within the hold time: nothing is released and the caller polls again.
        if (*held)
            return false;

        release();
        return true;
    }

    void release()
    {
        // Rolls back at most once. open stays false afterwards, so the destructor does nothing
        // after an earlier release.
        if (open)
            database.exec ("ROLLBACK");

        open = false;
    }

    SQLite::Database database;
    // Shared with the timer's callback, which can run after the WriteLock is gone.
    std::shared_ptr<bool> held = std::make_shared<bool> (true);
    bool open = true;
};

} // namespace

TEST_F (AppActionsTagsTest, AddingAndRemovingTagsKeepsTheMarkerAndTheCountsInStep)
{
    addLibrary ({ "Zqx.wav", "Kick 01.wav" });
    const auto sample = item ("Zqx.wav");
    ASSERT_NE (sample, nullptr);
    // Tag id 0 is the marker that untagged samples are linked to.
    const auto kick = tag ("Kick"), snare = tag ("Snare"), marker = tags().getTagById (0);
    ASSERT_TRUE (kick != nullptr && snare != nullptr && marker != nullptr);
    // A sample whose name matches no tag starts with only the marker link.
    ASSERT_EQ (tagNames (*sample), "No Tag");
    ASSERT_EQ (linksOf ("Zqx.wav"), "0");

    // Counts as stored before the steps: the marker's count is its number of links.
    ASSERT_EQ (storedUseCount (0), 1);
    ASSERT_EQ (marker->useCount.load(), 1);
    const auto kickBefore = storedUseCount (kick->id);
    const auto snareBefore = storedUseCount (snare->id);
    ASSERT_EQ (kick->useCount.load(), kickBefore);

    struct Step
    {
        const char* what;
        bool add;
        std::shared_ptr<TagNode> tag;
        std::string names;
        std::string links;
        // Deltas from the counts taken before the first step. For example, the first step gives
        // Kick +1 and the marker -1, so the stored marker count goes from 1 to 0.
        int kick, snare, marker; // counts relative to before the steps
    };

    // Joins ids with ",", as linksOf reports them; links ({ 5, 7 }) gives "5,7".
    const auto links = [] (std::initializer_list<int> ids)
    {
        std::string text;

        for (const auto id : ids)
            text += (text.empty() ? "" : ",") + std::to_string (id);

        return text;
    };

    // The steps run in order on the same sample. Adding a duplicate and removing the marker must
    // each change nothing, and removing the last real tag must link the marker again.
    const Step steps[] = {
        { "first tag replaces the marker", true, kick, "Kick", links ({ kick->id }), 1, 0, -1 },
        { "second tag", true, snare, "Kick,Snare", links ({ kick->id, snare->id }), 1, 1, -1 },
        { "the same tag again", true, kick, "Kick,Snare", links ({ kick->id, snare->id }), 1, 1, -1 },
        { "one of two removed", false, kick, "Snare", links ({ snare->id }), 0, 1, -1 },
        { "last tag removed brings the marker back", false, snare, "No Tag", "0", 0, 0, 0 },
        { "the marker alone stays", false, marker, "No Tag", "0", 0, 0, 0 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Taken before every step so that the duplicate add can be checked below.
        const auto rowsBefore = scalar ("SELECT count(*) FROM file_tags");
        const auto lastRowBefore = scalar ("SELECT max(id) FROM file_tags");

        if (step.add)
            actions().addTagToLibraryItem (sample, step.tag);
        else
            actions().removeTagFromLibraryItem (sample, step.tag);

        EXPECT_EQ (tagNames (*sample), step.names);
        EXPECT_EQ (linksOf ("Zqx.wav"), step.links);
        // Stored and in-memory counts are both checked, so neither one can drift from the other.
        EXPECT_EQ (storedUseCount (kick->id), kickBefore + step.kick);
        EXPECT_EQ (storedUseCount (snare->id), snareBefore + step.snare);
        EXPECT_EQ (storedUseCount (0), 1 + step.marker);
        EXPECT_EQ (kick->useCount.load(), kickBefore + step.kick);
        EXPECT_EQ (snare->useCount.load(), snareBefore + step.snare);
        EXPECT_EQ (marker->useCount.load(), 1 + step.marker);

        // The same row count and the same highest id show that the duplicate was neither inserted
        // nor deleted and re-inserted.
        if (std::string (step.what) == "the same tag again")
        {
            EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags"), rowsBefore);
            EXPECT_EQ (scalar ("SELECT max(id) FROM file_tags"), lastRowBefore);
        }
    }
}

TEST_F (AppActionsTagsTest, AFailedWriteLeavesTheDatabaseAndTheModelsAsTheyWere)
{
    addLibrary ({ "Zqx.wav", "Kick 01.wav" });
    const auto untagged = item ("Zqx.wav");
    const auto kicked = item ("Kick 01.wav");
    const auto kick = tag ("Kick"), snare = tag ("Snare");
    const auto kickCount = kick->useCount.load();
    const auto markerCount = tags().getTagById (0)->useCount.load();
    ASSERT_EQ (tagNames (*kicked), "Kick");

    {
        // Every insert into or delete from file_tags now aborts with 'refused'.
        exec ("CREATE TRIGGER refuse_add BEFORE INSERT ON file_tags BEGIN SELECT RAISE(ABORT, 'refused'); END; "
              "CREATE TRIGGER refuse_remove BEFORE DELETE ON file_tags BEGIN SELECT RAISE(ABORT, 'refused'); END");
        LogCapture log;

        actions().addTagToLibraryItem (untagged, snare);
        actions().removeTagFromLibraryItem (kicked, kick);

        // Each refused write logs exactly one exception line, carrying the database's message.
        EXPECT_EQ (log.linesStartingWith ("LocalDataService:: Exception add tag to item : refused").size(), 1);
        EXPECT_EQ (log.linesStartingWith ("LocalDataService:: Exception remove tag from file : refused").size(), 1);
        exec ("DROP TRIGGER refuse_add; DROP TRIGGER refuse_remove");
    }

    // No half-applied edit: the names, links and both kinds of count are as they were before the
    // attempts.
    EXPECT_EQ (tagNames (*untagged), "No Tag");
    EXPECT_EQ (tagNames (*kicked), "Kick");
    EXPECT_EQ (linksOf ("Zqx.wav"), "0");
    EXPECT_EQ (linksOf ("Kick 01.wav"), std::to_string (kick->id));
    EXPECT_EQ (kick->useCount.load(), kickCount);
    EXPECT_EQ (tags().getTagById (0)->useCount.load(), markerCount);
    EXPECT_EQ (storedUseCount (kick->id), kickCount);
}

TEST_F (AppActionsTagsTest, WhileAnotherHostWritesAnEditWaitsBehindTheDialogAndLandsOnceTheLockIsFree)
{
    addLibrary ({ "Zqx.wav", "Kick 01.wav" });
    const auto untagged = item ("Zqx.wav");
    const auto kicked = item ("Kick 01.wav");
    const auto kick = tag ("Kick"), snare = tag ("Snare");

    // Held for longer than one busy time-out, as another host's larger write does.
    for (const auto& [what, edit] : std::vector<std::pair<const char*, std::function<void()>>> {
             { "add", [&] { actions().addTagToLibraryItem (untagged, snare); } },
             { "remove", [&] { actions().removeTagFromLibraryItem (kicked, kick); } } })
    {
        SCOPED_TRACE (what);
        // Held for 800 ms, twice the 400 ms at which the dialog is checked.
        WriteLock busy (databaseFile(), 800);
        bool waitedBehindTheDialog = false;

        // The message loop runs while the edit waits: the lock is let go from there.
        juce::Timer::callAfterDelay (400, [&] { waitedBehindTheDialog = modals().isVisible()
                                                    && modals().titleLabel.getText() == "Waiting for the library database"; });
        std::function<void()> poll;
        // Re-arms itself every 5 ms until the hold time has passed and the lock is let go. It
        // captures itself by reference.
        poll = [&] { if (! busy.releaseWhenDue()) juce::Timer::callAfterDelay (5, poll); };
        poll();

        LogCapture log;
        // Returns only after the edit has landed. The message loop keeps running meanwhile, which
        // is what lets poll and the check above fire.
        edit();

        EXPECT_TRUE (waitedBehindTheDialog);
        // The lock was let go before the edit returned, so the edit cannot have got past it early.
        EXPECT_FALSE (busy.open);
        EXPECT_TRUE (log.contains ("LocalDataService:: Waiting for the library database"));
        // On failure, the captured log is printed with the assertion.
        EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Exception").isEmpty()) << log.lines().joinIntoString ("\n");
        drainMessages();
    }

    // Both edits landed once the lock was free, and the stored counts match those in memory.
    EXPECT_EQ (tagNames (*untagged), "Snare");
    EXPECT_EQ (linksOf ("Zqx.wav"), std::to_string (snare->id));
    EXPECT_EQ (tagNames (*kicked), "No Tag");
    EXPECT_EQ (linksOf ("Kick 01.wav"), "0");
    EXPECT_EQ (storedUseCount (kick->id), kick->useCount.load());
    EXPECT_EQ (storedUseCount (snare->id), snare->useCount.load());
}

TEST_F (AppActionsTagsTest, AnEditOfASearchTagSearchesAgainInTheBackground)
{
    addLibrary ({ "Kick 01.wav", "Kick 02.wav", "Snare 01.wav" });
    const auto kicked = item ("Kick 01.wav");
    const auto kick = tag ("Kick");
    auto& list = actions().getSampleListModel();

    actions().tagSelected (kick);
    // With Kick in the filter, only the two kick samples are listed.
    ASSERT_TRUE (waitForSearch (actions()));
    ASSERT_EQ (list.sampleListSize, 2);

    struct Step
    {
        bool add;
        int rows;
    };

    // Removal first and adding back second, each followed by the row count expected from the new
    // search.
    for (const auto& step : { Step { false, 1 }, Step { true, 2 } })
    {
        SCOPED_TRACE (step.add ? "added" : "removed");
        LogCapture log;

        if (step.add)
            actions().addTagToLibraryItem (kicked, kick);
        else
            actions().removeTagFromLibraryItem (kicked, kick);

        // The table keeps the result it shows until the new one is read.
        EXPECT_EQ (log.count ("LocalSearchService::getMatchingSamples"), 0);
        EXPECT_TRUE (test::Internals::searchService (actions()).isSearching());
        // Until the new result is read, the list shows the old one: still 2 after the removal,
        // still 1 after the add.
        EXPECT_EQ (list.sampleListSize, 2 - (step.add ? 1 : 0));

        ASSERT_TRUE (waitForSearch (actions()));
        EXPECT_EQ (list.sampleListSize, step.rows);
        // The library size stays at 3 throughout.
        EXPECT_EQ (list.librarySize, 3);
    }
}

TEST_F (AppActionsTagsTest, ANewTagOfTheLibrarySearchesAgainInTheBackground)
{
    addLibrary ({ "Zqw One.wav", "Zqw Two.wav", "Kick 01.wav" });
    auto& list = actions().getSampleListModel();
    ASSERT_EQ (list.sampleListSize, 3);

    LogCapture log;
    // false means the tag is applied by name across the library rather than to the selected sample
    // only.
    actions().createUserTag ("Zqw", false);
    const auto created = tag ("Zqw");
    ASSERT_NE (created, nullptr);

    // The table keeps the result it shows until the new one is read.
    EXPECT_EQ (log.count ("LocalSearchService::getMatchingSamples"), 0);
    EXPECT_TRUE (test::Internals::searchService (actions()).isSearching());

    ASSERT_TRUE (waitForSearch (actions()));
    // Without a filter, every sample is listed both before and after the new search.
    EXPECT_EQ (list.sampleListSize, 3);
    EXPECT_EQ (list.librarySize, 3);
    int tagged = 0;

    // Counts listed rows whose name starts with Zqw and whose tags are now exactly the new tag;
    // both such samples must count.
    for (int row = 0; row < list.sampleListSize; ++row)
        if (const auto shown = list.getItemAtRow (row); shown->name.startsWith ("Zqw"))
            tagged += tagNames (*shown) == "Zqw" ? 1 : 0;

    EXPECT_EQ (tagged, 2);
}

TEST_F (AppActionsTagsTest, TheLastUseOfASearchTagTakesItOutOfTheSearch)
{
    addLibrary ({ "Kick 01.wav", "Snare 01.wav" });
    const auto kicked = item ("Kick 01.wav");
    const auto kick = tag ("Kick");
    auto& list = actions().getSampleListModel();

    // Kick is in the filter, so only the kick sample is listed.
    actions().tagSelected (kick);
    ASSERT_TRUE (waitForSearch (actions()));
    ASSERT_EQ (model().searchFilterState->getTags(), std::vector<std::shared_ptr<TagNode>> { kick });
    ASSERT_EQ (list.sampleListSize, 1);

    LogCapture log;
    actions().removeTagFromLibraryItem (kicked, kick);
    ASSERT_TRUE (waitForSearch (actions()));

    // Its last link is gone, so the tag is no longer in use and it leaves both the filter and the
    // search tags.
    EXPECT_FALSE (kick->inUse.load());
    EXPECT_TRUE (log.contains ("AppActions:: Tag is no longer in use AND is in the search filter"));
    EXPECT_TRUE (log.contains ("AppActions:: No more tags, adding the NoTag"));
    EXPECT_TRUE (model().searchFilterState->getTags().empty());
    EXPECT_TRUE (model().searchTags.empty());
    // Without a search tag, both samples are listed again.
    EXPECT_EQ (list.sampleListSize, 2);

    // Selecting the tag twice puts it in and takes it out again.
    actions().tagSelected (tag ("Snare"));
    actions().tagSelected (tag ("Snare"));
    EXPECT_TRUE (model().searchFilterState->getTags().empty());
}

TEST_F (AppActionsTagsTest, TheSelectedSampleShowsItsTagsAndFavourite)
{
    addLibrary ({ "Zqx.wav" });
    const auto sample = item ("Zqx.wav");
    model().selectItem (sample);
    auto& selected = *model().selectedSampleState;

    actions().addTagToSelectedItem (tag ("Kick"));
    EXPECT_EQ (selected.getTags(), std::vector<std::shared_ptr<TagNode>> { tag ("Kick") });

    actions().removeTagFromSelectedItem (tag ("Kick"));
    // Removing the only tag leaves the selected sample showing the marker.
    EXPECT_EQ (selected.getTags(), std::vector<std::shared_ptr<TagNode>> { tags().getTagById (0) });

    actions().addSelectedSampleToFavourites();
    EXPECT_TRUE (selected.favourite.get());
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites WHERE file_id = " + std::to_string (sample->id)), 1);

    // Without a selection nothing happens but a log line.
    model().selectedItem.reset();
    LogCapture log;
    actions().addTagToSelectedItem (tag ("Kick"));
    actions().removeTagFromSelectedItem (tag ("Kick"));
    actions().addSelectedSampleToFavourites();
    actions().addTagToLibraryItem (nullptr, tag ("Kick"));
    EXPECT_TRUE (log.contains ("AppActions::addTagToSelectedItem No item selected, so can't add tag"));
    EXPECT_TRUE (log.contains ("AppActions::No item selected, can't remove tag"));
    EXPECT_TRUE (log.contains ("AppActions:: Nothing selected to favourite"));
    EXPECT_TRUE (log.contains ("AppActions::addTagToLibraryItem : !!!Audio Library Item is null"));
    // None of those calls added a link.
    EXPECT_EQ (linksOf ("Zqx.wav"), "0");
}

TEST_F (AppActionsTagsTest, FavouritesFollowTheToggleAndTheLastOneEndsTheFilter)
{
    addLibrary ({ "Kick 01.wav", "Snare 01.wav" });
    const auto kickId = fileId ("Kick 01.wav"), snareId = fileId ("Snare 01.wav");
    auto& filter = *model().searchFilterState;
    auto& list = actions().getSampleListModel();
    auto& favourites = actions().getFavouritesModel();

    // Only cached items can be toggled by id.
    actions().toggleFavouriteForItem (123456);
    EXPECT_EQ (favourites.getNumFavourites(), 0);

    actions().toggleFavouriteForItem (kickId);
    actions().toggleFavouriteForItem (snareId);
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 2);
    EXPECT_TRUE (favourites.isFavourite (kickId));

    // The filter turns on because there are favourites to show.
    actions().toggleShowFavourites();
    ASSERT_TRUE (waitForSearch (actions()));
    ASSERT_TRUE (filter.onlyShowFavouriteSounds.get());
    ASSERT_EQ (list.sampleListSize, 2);

    // One of two removed: the filter stays.
    actions().toggleFavouriteForItem (kickId);
    EXPECT_TRUE (filter.onlyShowFavouriteSounds.get());
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 1);

    LogCapture log;
    // Removing the last favourite turns the filter off and starts a new search.
    actions().toggleFavouriteForItem (snareId);
    EXPECT_TRUE (log.contains ("AppActions:: Last favourite removed, turning off favourites filter"));
    EXPECT_FALSE (filter.onlyShowFavouriteSounds.get());
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 0);
    ASSERT_TRUE (waitForSearch (actions()));
    EXPECT_EQ (list.sampleListSize, 2);

    // No favourite at all: the filter stays off, and the search still runs.
    list.setSampleListSize (0);
    // With no favourites, the toggle leaves the filter off but still searches.
    actions().toggleShowFavourites();
    ASSERT_TRUE (waitForSearch (actions()));
    EXPECT_FALSE (filter.onlyShowFavouriteSounds.get());
    EXPECT_EQ (list.sampleListSize, 2);
}

TEST_F (AppActionsTagsTest, AUserTagMatchesNamesLiterallyAndGetsAnIdFrom10001)
{
    // The names pair a literal match with a near miss. "100%" must not match "1000", and "q_x"
    // must not match "qAx", as they would if % and _ were wildcards.
    addLibrary ({ "Zq 100% Wy.wav", "Zq 1000 Wy.wav", "Zq_x One.wav", "ZqAx Two.wav", "Mine One.wav", "Mine Two.wav" });
    LogCapture log;

    struct Case { const char* name; const char* linked; const char* notLinked; };
    const Case cases[] = {
        { "100%", "Zq 100% Wy.wav", "Zq 1000 Wy.wav" },
        { "q_x", "Zq_x One.wav", "ZqAx Two.wav" },
    };

    // Each new user tag's id must lie above the previous one, the first one above 10000.
    int previousId = 10000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        actions().createUserTag (c.name, false);

        const auto created = tag (c.name);
        ASSERT_NE (created, nullptr);
        EXPECT_GT (created->id, previousId);
        EXPECT_GE (created->id, 10001);
        EXPECT_TRUE (created->isUserTag);
        previousId = created->id;

        EXPECT_EQ (linksOf (c.linked), std::to_string (created->id));
        EXPECT_EQ (linksOf (c.notLinked), "0");
        // Each tag links only its one literal match, so its count is 1 both in memory and stored.
        EXPECT_EQ (created->useCount.load(), 1);
        EXPECT_EQ (storedUseCount (created->id), 1);
    }

    EXPECT_TRUE (log.contains ("AppActions:: Create user tag 100%"));
    // Creating tags does not leave the timer running.
    EXPECT_FALSE (actions().isTimerRunning());

    // For the selected sample only, although another name holds it too.
    model().selectItem (item ("Mine One.wav"));
    // true limits the new tag to the selected sample, although another name also contains "Mine".
    actions().createUserTag ("Mine", true);
    const auto mine = tag ("Mine");
    ASSERT_NE (mine, nullptr);
    EXPECT_EQ (linksOf ("Mine One.wav"), std::to_string (mine->id));
    EXPECT_EQ (linksOf ("Mine Two.wav"), "0");
    EXPECT_EQ (mine->useCount.load(), 1);
    EXPECT_EQ (model().selectedSampleState->getTags(), std::vector<std::shared_ptr<TagNode>> { mine });
}

TEST_F (AppActionsTagsTest, DeletingATagAsksThenGivesOrphanedSamplesTheMarker)
{
    addLibrary ({ "Kick 01.wav", "Kick Snare.wav", "Crash 01.wav" });
    const auto kick = tag ("Kick");
    const auto kickId = kick->id;
    ASSERT_EQ (linksOf ("Kick 01.wav"), std::to_string (kickId));
    const auto markerCount = storedUseCount (0);

    // Put into the filter first, so the deletion also has to take it out of the search.
    actions().tagSelected (kick);
    actions().deleteTag (kick);

    EXPECT_TRUE (modals().isVisible());
    EXPECT_EQ (modals().titleLabel.getText(), "Remove tag?");
    EXPECT_EQ (modals().bodyLabel.getText(),
               "Are you sure you want to remove the tag \"Kick\" from your available tag list?\n\nThis operation cannot be undone.");
    EXPECT_TRUE (modals().okButton.isVisible());
    EXPECT_TRUE (modals().cancelButton.isVisible());
    EXPECT_FALSE (modals().warningIcon.isVisible());

    // Cancelling keeps the tag, both in the tree and in the database.
    answer (false);
    EXPECT_EQ (tag ("Kick"), kick);
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (kickId)), 1);

    actions().deleteTag (kick);
    // The capture starts after the question, so it holds only what the confirmed deletion logs.
    LogCapture log;
    answer (true);

    EXPECT_TRUE (log.contains ("AppActions:: delete tag id " + juce::String (kickId)));
    EXPECT_EQ (tags().getTagById (kickId), nullptr);
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (kickId)), 0);
    // Its names and its links go along with the tag row.
    EXPECT_EQ (scalar ("SELECT count(*) FROM tag_names WHERE tag_id = " + std::to_string (kickId)), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (kickId)), 0);
    EXPECT_TRUE (model().searchFilterState->getTags().empty());

    // Left without a tag: the marker; still tagged otherwise: no marker.
    EXPECT_EQ (linksOf ("Kick 01.wav"), "0");
    EXPECT_EQ (linksOf ("Kick Snare.wav"), std::to_string (tag ("Snare")->id));
    EXPECT_EQ (storedUseCount (0), markerCount + 1);
    EXPECT_EQ (tagNames (*item ("Kick 01.wav")), "No Tag");
}

TEST_F (AppActionsTagsTest, ATagGoesWithTheTagsBelowItAndTheMarkerIsRefused)
{
    addLibrary ({ "Crash 01.wav" });
    const auto cymbals = tag ("Cymbals"), crash = tag ("Crash");
    ASSERT_TRUE (cymbals != nullptr && crash != nullptr);
    // Crash sits below Cymbals, so deleting Cymbals must take Crash with it.
    ASSERT_EQ (crash->parent, cymbals);
    const auto crashId = crash->id;
    ASSERT_EQ (linksOf ("Crash 01.wav"), std::to_string (crashId));

    actions().deleteTag (cymbals);
    answer (true);

    for (const auto id : { cymbals->id, crashId })
    {
        EXPECT_EQ (tags().getTagById (id), nullptr);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (id)), 0);
    }

    // HiHat is deleted with Cymbals as well.
    EXPECT_EQ (tag ("HiHat"), nullptr);
    EXPECT_EQ (linksOf ("Crash 01.wav"), "0");
    // The tag is gone from the top level and from under Drums.
    const auto& top = tags().root->children;
    EXPECT_EQ (std::find (top.begin(), top.end(), cymbals), top.end());
    EXPECT_EQ (std::find (tag ("Drums")->children.begin(), tag ("Drums")->children.end(), cymbals), tag ("Drums")->children.end());

    // The marker and the root: refused without a question.
    const auto tagsBefore = scalar ("SELECT count(*) FROM tags");

    // Id 0 is the marker and id -1 is the root. Both are refused with only a log line and no
    // dialog.
    for (const auto id : { 0, -1 })
    {
        LogCapture log;
        actions().deleteTag (tags().getTagById (id));
        EXPECT_FALSE (modals().isVisible());
        EXPECT_TRUE (log.contains ("AppActions:: Tag id " + juce::String (id) + " cannot be deleted"));
    }

    EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), tagsBefore);
    EXPECT_NE (tags().getTagById (0), nullptr);

    LogCapture log;
    actions().restoreFactoryTags();
    // Restoring the factory tags writes only its own log line.
    EXPECT_EQ (log.lines(), juce::StringArray ("AppActions::restorFactoryTags"));
}

TEST_F (AppActionsTagsTest, ATagDeletedOnAnotherHostLeavesTheSearchAndTheSamplesAndANewOneIsOffered)
{
    addLibrary ({ "Kick 01.wav", "Kick Snare.wav", "Crash 01.wav" });
    const auto kick = tag ("Kick");
    const auto kickId = std::to_string (kick->id);
    auto& list = actions().getSampleListModel();

    actions().tagSelected (kick);
    ASSERT_TRUE (waitForSearch (actions()));
    ASSERT_EQ (list.sampleListSize, 2);
    const auto kicked = item ("Kick 01.wav"), both = item ("Kick Snare.wav");
    ASSERT_TRUE (kicked != nullptr && both != nullptr);

    // Another host deletes the tag as deleteTags does and makes one of its own.
    {
        // A separate connection with a busy time-out stands in for another host. It makes the same
        // changes the deletion makes here, all in one transaction.
        SQLite::Database other (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        other.setBusyTimeout (5000);
        SQLite::Transaction transaction (other);
        // The changes are: drop Kick's links, names and row; link Kick 01 to the marker and raise
        // the marker's count; and add a user tag with id 10001 along with its lower-case name.
        other.exec ("DELETE FROM file_tags WHERE tag_id = " + kickId + ";"
                    "DELETE FROM tag_names WHERE tag_id = " + kickId + ";"
                    "DELETE FROM tags WHERE id = " + kickId + ";"
                    "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
                    "SELECT id, 0, path, name, source_id, length, loop FROM files WHERE name = 'Kick 01.wav';"
                    "UPDATE tags SET use_count = use_count + 1 WHERE id = 0;"
                    "INSERT INTO tags VALUES (10001, 'Zorblax', -1, 0);"
                    "INSERT INTO tag_names VALUES (10001, 'zorblax');");
        transaction.commit();
    }

    // The app picks up the outside change: the tag leaves the tree and the filter.
    ASSERT_TRUE (pumpUntil ([&] { return tags().getTagById (kick->id) == nullptr && model().searchFilterState->getTags().empty(); }));
    ASSERT_TRUE (waitForSearch (actions()));

    EXPECT_TRUE (model().searchTags.empty());
    // Without the tag in the filter, all three samples are listed.
    EXPECT_EQ (list.sampleListSize, 3);
    // The models match the other host's changes: Kick 01 shows the marker and Kick Snare keeps
    // Snare.
    EXPECT_EQ (tagNames (*kicked), "No Tag");
    EXPECT_EQ (tagNames (*both), "Snare");

    // A partial name offers the tag the other host created, looked up by its id.
    const auto offered = actions().matchTags ("Zor", {}, AppActions::createTagMatch);
    ASSERT_EQ (offered.size(), 1u);
    EXPECT_EQ (offered[0].tag, tags().getTagById (10001));
}

} // namespace kavo::test
