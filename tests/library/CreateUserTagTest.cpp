// Creating a user tag through the read-write service: its id, its rows, applying it to stored files
// by name (LIKE) or as a whole word (the tag-applying job behind the overlay), the "No Tag" rows of
// files that get it, and a failure that leaves nothing behind.
#include "library/OperationsTestSupport.h"
#include "ui/Modals.h"

namespace kavo::test
{

using namespace ops;

// This fixture is a started read-write service with a Modals overlay that can host the
// tag-applying job.
class CreateUserTagTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        modals = std::make_unique<Modals> (nullptr);
        modals->setSize (889, 636);
    }

    void TearDown() override
    {
        modals.reset();
        ServiceTest::TearDown();
    }

    /** Stores files of one library as the tagger would, each with the named tags. */
    void storeFiles (const std::vector<std::pair<juce::String, juce::StringArray>>& files)
    {
        const auto folder = home->getHome().getChildFile ("Samples/Library");
        // Library 1 is reused when it exists, so a second call adds to the same library instead of
        // making another.
        auto* library = service->libraryState->getFileSourceById (1);
        if (library == nullptr)
            library = &makeLibrary (folder, (int) files.size());

        for (const auto& [name, tagNames] : files)
        {
            std::vector<std::shared_ptr<TagNode>> tags;
            for (const auto& tagName : tagNames)
                tags.push_back (tag (tagName));

            // A failed ASSERT here leaves only this helper, and the calling test goes on.
            ASSERT_TRUE (service->addNewTaggedFileFromDisk (folder.getChildFile (name), *library, tags));
        }
    }

    /** Starts the service again on the database with its tag tables emptied, as a start whose tree
        save failed leaves it; another connection then holds the write lock, as the search index
        build of a large library does in its long steps, and the tags are loaded. */
    void loadTagsWhileAnotherConnectionWrites (SQLite::Database& other)
    {
        // The old service goes first, so the new start finds the emptied tag tables and the two
        // services never write together.
        service.reset();
        exec ("DELETE FROM tag_names");
        exec ("DELETE FROM tags");
        service = std::make_unique<LocalDataService>();
        service->startup (db::dataFile().getFullPathName());
        ASSERT_TRUE (service->isUsable());

        // BEGIN IMMEDIATE takes the write lock and keeps it until the caller commits. getAllTags
        // then fills the model with the six built-in tags, but cannot store them.
        other.exec ("BEGIN IMMEDIATE");
        service->getAllTags();
        ASSERT_EQ (service->tagsModel->getTags().size(), 6u);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), 0);
    }

    /** File name -> its tag ids in row order, joined with ",". */
    std::map<std::string, std::string> links() const
    {
        SQLite::Database db (db::pathOf (db::dataFile()), SQLite::OPEN_READONLY);
        SQLite::Statement query (db, "SELECT file_name, tag_id FROM file_tags ORDER BY id");
        std::map<std::string, std::string> result;

        while (query.executeStep())
        {
            auto& entry = result[query.getColumn (0).getString()];
            // Each file name collects its tag ids in row order, for example "3,10001" for a file
            // with one built-in tag and the new one.
            entry += (entry.empty() ? "" : ",") + std::to_string (query.getColumn (1).getInt());
        }

        return result;
    }

    std::string ids (std::initializer_list<int> values) const
    {
        std::string result;
        for (const auto v : values)
            result += (result.empty() ? "" : ",") + std::to_string (v);
        return result;
    }

    /** Makes the tag through the service, its jobs behind the overlay, or with no window open. */
    std::shared_ptr<TagNode> createTag (const juce::String& name, bool skipStoredFiles, bool withWindow = true)
    {
        // With no window, the whole-word job has nowhere to run, which the failure cases rely on.
        service->setJobHost ([this, withWindow]() -> JobHost* { return withWindow ? modals.get() : nullptr; });
        return service->createUserTag (name, skipStoredFiles);
    }

    std::unique_ptr<Modals> modals;
};

//==================================================================================================
TEST_F (CreateUserTagTest, UserTagIdsStartAbove10000AndFollowTheLargest)
{
    // The first user tag takes id 10001.
    auto first = createTag ("Vinyl", true);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->id, 10001);

    exec ("INSERT INTO tags VALUES (10005, 'Mine', -1, 0)");
    // The row for 10005 is given to both the table and the model, so the next id, 10006, is one
    // above the largest.
    service->tagsModel->addTag (std::make_shared<TagNode> ("Mine", 10005, service->tagsModel->root));

    auto next = createTag ("Dusty", true);
    ASSERT_NE (next, nullptr);
    EXPECT_EQ (next->id, 10006);
}

TEST_F (CreateUserTagTest, ATagForTheSelectedSampleIsStoredAndKnownButLinksNothing)
{
    storeFiles ({ { "Vinyl Crackle.wav", {} } });

    LogCapture log;
    const auto created = createTag ("Vinyl", true);
    ASSERT_NE (created, nullptr);

    // With stored files skipped, only the creation line is logged and no tag count is reported.
    EXPECT_EQ (db::serviceLines (log), juce::StringArray ({ "LocalDataService:: Creating user tag Vinyl" }));
    EXPECT_EQ (text ("SELECT name || '|' || parent_id || '|' || use_count FROM tags WHERE id = 10001"), "Vinyl|-1|0");
    EXPECT_EQ (text ("SELECT name FROM tag_names WHERE tag_id = 10001"), "vinyl");
    // The file keeps its "No Tag" link, id 0, and gets no link to the new tag.
    EXPECT_EQ (links(), (std::map<std::string, std::string> { { "Vinyl Crackle.wav", "0" } }));

    EXPECT_TRUE (created->isUserTag);
    EXPECT_EQ (created->parent, service->tagsModel->root);
    EXPECT_EQ (created->colour, juce::Colours::white);
    EXPECT_EQ (created->names, (std::vector<std::string> { "vinyl" }));
    EXPECT_EQ (created->useCount.load(), 0);
    EXPECT_FALSE (created->inUse.load());
    EXPECT_EQ (service->tagsModel->getTagById (10001), created);
    EXPECT_EQ (service->tagsModel->getTagByName ("vinyl"), created);
    // The matcher finds the new tag in a name right away, ahead of the built-in Loops tag.
    EXPECT_EQ (service->tagMatcher->match ("Old Vinyl Loop"), (std::vector<std::shared_ptr<TagNode>> { created, tag ("Loops") }));
}

TEST_F (CreateUserTagTest, ByNameEveryFileContainingItInAnyCaseGetsItAndLosesItsNoTagRow)
{
    storeFiles ({ { "VINYL_01.wav", {} }, { "Big vinyl.wav", { "Drums" } }, { "Snare.wav", {} }, { "vinyls.wav", {} } });
    service->getAllTagCounts();
    // Three of the four files have no tag, so "No Tag" counts 3.
    ASSERT_EQ (tag ("No Tag")->useCount.load(), 3);

    LogCapture log;
    const auto created = createTag ("vinyl", false);
    ASSERT_NE (created, nullptr);

    EXPECT_EQ (db::serviceLines (log), juce::StringArray ({ "LocalDataService:: Creating user tag vinyl", "LocalDataService:: Tag Count 3" }));
    // The match ignores case and also finds the name inside longer words, so "VINYL_01", "Big
    // vinyl" and "vinyls" get the tag and "Snare" does not. "Big vinyl" keeps its Drums link. The
    // other two lose their "No Tag" row, so that count drops from 3 to 1.
    EXPECT_EQ (links(), (std::map<std::string, std::string> {
                            { "VINYL_01.wav", "10001" },
                            { "Big vinyl.wav", ids ({ tagId ("Drums"), 10001 }) },
                            { "Snare.wav", "0" },
                            { "vinyls.wav", "10001" } }));
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = 10001"), 3);
    EXPECT_EQ (created->useCount.load(), 3);
    EXPECT_TRUE (created->inUse.load());
    EXPECT_EQ (tag ("No Tag")->useCount.load(), 1);

    // What is stored agrees with the counts the models are given.
    service->getAllTagCounts();
    EXPECT_EQ (created->useCount.load(), 3);
    EXPECT_EQ (tag ("No Tag")->useCount.load(), 1);
}

TEST_F (CreateUserTagTest, AsAWholeWordTheJobDecidesBehindTheOverlay)
{
    // With regex on, the tag is applied as a whole word by the job behind the overlay.
    service->config.useRegex = true;
    storeFiles ({ { "KickDrum_01.wav", {} }, { "Drumloop.wav", {} }, { "Snare Drum.wav", { "Snare" } }, { "Bass.wav", {} } });

    LogCapture log;
    const auto created = createTag ("drum", false);
    ASSERT_NE (created, nullptr);

    EXPECT_TRUE (log.contains ("TagExistingJob:: add \"drum\" tag to existing sounds."));
    EXPECT_TRUE (log.contains ("LocalDataService:: Tag Count 2"));
    EXPECT_EQ (modals->titleLabel.getText(), "Applying new tag");
    // The overlay was titled for the job and is hidden again once the job has finished.
    EXPECT_FALSE (modals->isVisible());

    // Only "KickDrum_01" and "Snare Drum" count as a whole-word match. "Drumloop" and "Bass" keep
    // "No Tag", which gives a count of 2.
    EXPECT_EQ (links(), (std::map<std::string, std::string> {
                            { "KickDrum_01.wav", "10001" },
                            { "Drumloop.wav", "0" },
                            { "Snare Drum.wav", ids ({ tagId ("Snare"), 10001 }) },
                            { "Bass.wav", "0" } }));
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = 10001"), 2);
    EXPECT_EQ (created->useCount.load(), 2);
}

TEST_F (CreateUserTagTest, ACancelledJobAppliesTheFilesItFoundSoFar)
{
    service->config.useRegex = true;
    std::vector<std::pair<juce::String, juce::StringArray>> files;
    // The test uses 3000 files so that the job is still running when the cancel arrives.
    for (int i = 0; i < 3000; ++i)
        files.push_back ({ "Crackle " + juce::String (i) + ".wav", {} });

    {
        // All 3000 inserts are committed in one transaction rather than one at a time.
        SQLite::Transaction transaction (*service->database);
        storeFiles (files);
        transaction.commit();
    }

    // Cancel as soon as the first progress has reached the dialog.
    struct Canceller : juce::Timer
    {
        explicit Canceller (Modals& m) : overlay (m) { startTimer (1); }
        void timerCallback() override
        {
            // The timer fires only when the message loop runs while createTag waits for the job.
            // It cancels once the dialog shows progress, so some files are found and some are not.
            if (overlay.isVisible() && overlay.progress > 0.0)
            {
                overlay.cancelButton.triggerClick();
                stopTimer();
            }
        }
        Modals& overlay;
    } canceller (*modals);

    const auto created = createTag ("crackle", false);
    ASSERT_NE (created, nullptr);

    const auto linked = scalar ("SELECT count(*) FROM file_tags WHERE tag_id = 10001");
    EXPECT_GT (linked, 0);
    EXPECT_LE (linked, 3000);
    // The stored use count and the model's count both equal the links actually written.
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = 10001"), linked);
    EXPECT_EQ (created->useCount.load(), linked);

    // The ids found so far are the first ones, and those files are no longer untagged.
    EXPECT_EQ (scalar ("SELECT max(file_id) FROM file_tags WHERE tag_id = 10001"), linked);
    // Every file the job did not reach keeps its "No Tag" row.
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = 0"), 3000 - linked);
}

TEST_F (CreateUserTagTest, WhileAnotherConnectionWritesTheTagWaitsOffTheMessageThreadAndGoesInWithTheTree)
{
    storeFiles ({ { "Vinyl 01.wav", {} } });
    // This second connection is the one that takes the write lock.
    SQLite::Database other (db::pathOf (db::dataFile()), SQLite::OPEN_READWRITE);

    LogCapture log;
    loadTagsWhileAnotherConnectionWrites (other);
    EXPECT_TRUE (log.contains ("LocalDataService:: Tags will be saved once the library database is free"));

    // The other writer lets go only when the message loop runs on while the tag waits.
    bool released = false;
    // The commit can run only from the message loop. If released is true after createTag returns,
    // createTag kept the loop running while it waited for the lock.
    juce::Timer::callAfterDelay (4 * WriteLockWait::attemptMs, [&]
    {
        other.exec ("COMMIT");
        released = true;
    });

    const auto created = createTag ("Vinyl", false);
    EXPECT_TRUE (released);
    ASSERT_NE (created, nullptr);
    EXPECT_TRUE (log.contains ("LocalDataService:: Waiting for the library database"));
    EXPECT_EQ (service->tagsModel->getTagById (10001), created);

    // The new tag is stored with the whole tree: the six built-in tags by id, then Vinyl.
    EXPECT_EQ (text ("SELECT group_concat(name, ',') FROM (SELECT name FROM tags ORDER BY id)"), "No Tag,Drums,Kick,Snare,Bass,Loops,Vinyl");
    EXPECT_EQ (text ("SELECT name FROM tag_names WHERE tag_id = 10001"), "vinyl");
    EXPECT_EQ (links(), (std::map<std::string, std::string> { { "Vinyl 01.wav", "10001" } }));
    EXPECT_FALSE (log.contains ("Exception creating user tag"));

    // Stored once: the retry that waited for the lock has nothing left to do.
    pumpFor (1000);
    // The deferred tree save that runs later adds nothing more, so the table still holds seven
    // rows.
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), 7);
    EXPECT_FALSE (log.contains ("Couldn't save tags"));
}

TEST_F (CreateUserTagTest, ATreeWhoseSaveFoundTheDatabaseBusyIsSavedOnceItIsFree)
{
    SQLite::Database other (db::pathOf (db::dataFile()), SQLite::OPEN_READWRITE);

    LogCapture log;
    loadTagsWhileAnotherConnectionWrites (other);
    // The test waits 1.2 s while the lock is held, and nothing is stored in that time.
    pumpFor (1200);
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), 0);

    other.exec ("COMMIT");
    // After the commit, the deferred save stores all six tags without being asked again.
    EXPECT_TRUE (pumpUntil ([this] { return scalar ("SELECT count(*) FROM tags") == 6; }));
    EXPECT_EQ (scalar ("SELECT count(*) FROM tag_names"), 6);
    EXPECT_FALSE (log.contains ("Couldn't save tags"));

    // The next start loads the saved tree.
    service.reset();
    service = std::make_unique<LocalDataService>();
    service->startup (db::dataFile().getFullPathName());
    LogCapture next;
    service->getAllTags();
    // The next start reads the saved tree from the database instead of making it again.
    EXPECT_TRUE (next.contains ("LocalDataService:: Get tag names from DB"));
    EXPECT_EQ (service->tagsModel->getTags().size(), 6u);
}

TEST_F (CreateUserTagTest, AFailureLeavesNoTraceAndGivesNoTag)
{
    storeFiles ({ { "Vinyl 01.wav", {} } });

    struct Case { const char* name; juce::String tagName; bool useRegex; std::function<void()> prepare; juce::String cause; };
    // The cases run in order on one service. The trigger from the first case is dropped by the
    // second, "snare" is already a tag name, "no window" uses regex with withWindow false, and the
    // last name is only spaces.
    const std::vector<Case> cases {
        { "link refused", "Vinyl", false,
          [&] { exec ("CREATE TRIGGER refuse BEFORE INSERT ON file_tags WHEN NEW.tag_id > 10000 BEGIN SELECT RAISE(ABORT, 'refused'); END"); },
          "refused" },
        { "name taken", "snare", false, [&] { exec ("DROP TRIGGER refuse"); }, "the tag could not be stored" },
        { "no window for the job", "Vinyl", true, [] {}, "no window to show the job in" },
        { "empty name", "  ", false, [] {}, "the tag name is empty" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();
        service->config.useRegex = c.useRegex;

        LogCapture log;
        const auto created = createTag (c.tagName, false, ! c.useRegex);

        EXPECT_EQ (created, nullptr);
        EXPECT_TRUE (log.contains ("LocalDataService:: Exception creating user tag " + c.cause)) << log.lines().joinIntoString ("\n");
        // Each failure leaves no user tag row, no name row, no new link, and no entry in the
        // model.
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id > 10000"), 0);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tag_names WHERE tag_id > 10000"), 0);
        EXPECT_EQ (links(), (std::map<std::string, std::string> { { "Vinyl 01.wav", "0" } }));
        EXPECT_EQ (service->tagsModel->getTagById (10001), nullptr);
        EXPECT_EQ (service->tagsModel->getTags().size(), 6u);

        // The matcher finds no user tag, only ids below 10000.
        for (const auto& found : service->tagMatcher->match (c.tagName))
            EXPECT_LT (found->id, 10000);
    }

    // The connection is free again: a transaction can begin and the next tag goes through.
    service->config.useRegex = false;
    // A tag made after all four failures succeeds, so no failure left a transaction open.
    EXPECT_NE (createTag ("Vinyl Room", false), nullptr);
}

} // namespace kavo::test
