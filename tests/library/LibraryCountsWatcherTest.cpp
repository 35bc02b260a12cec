// The libraries in memory take the counts that any connection stores, through their change
// messages on the message thread.
#include "library/LocalDataServiceTestSupport.h"

#include "library/LibraryCountsWatcher.h"

namespace kavo::test
{

using namespace db;

namespace
{
/** Records the counts a library has when its change message arrives, and on which thread. */
struct CountsSeen : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster* broadcaster) override
    {
        const auto& source = *static_cast<FileSource*> (broadcaster);
        seen.emplace_back (source.fileCount.load(), source.taggedCount.load());
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    std::vector<std::pair<int, int>> seen;
    bool onMessageThread = true;
};
} // namespace

class LibraryCountsWatcherTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        file = home->getHome().getChildFile ("kavo.db3");
        folder = home->getHome().getChildFile ("One");
        SQLite::Database (pathOf (file), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec ("PRAGMA journal_mode=WAL");
        db::exec (file, "CREATE TABLE filesources (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `name` TEXT, `path` TEXT UNIQUE, `status` INTEGER, "
                        "`file_count` INTEGER, `tagged_count` INTEGER, `analysed_count` INTEGER);"
                        "INSERT INTO filesources VALUES (1, 'One', '" + pathOf (folder) + "', 1, 10, 10, 10);"
                        "INSERT INTO filesources VALUES (2, 'Two', '/elsewhere', 1, 5, 5, 5)");
    }

    void TearDown() override
    {
        libraryState->clearFileSources();
        KavoTest::TearDown();
    }

    /** Another connection's write. The watcher opening its connection can hold a lock for a
        moment, which a writer waits out as the hosts' writers do. */
    void write (const std::string& sql) const
    {
        SQLite::Database database (pathOf (file), SQLite::OPEN_READWRITE);
        database.setBusyTimeout (5000);
        database.exec (sql);
    }

    juce::File file, folder;
    juce::SharedResourcePointer<LibraryState> libraryState;
};

TEST_F (LibraryCountsWatcherTest, CountsStoredByAnotherConnectionReachTheKnownLibraries)
{
    auto* one = libraryState->createFileSource (1, folder, "One", 10, UpToDate, 10, 10);
    CountsSeen counts;
    one->addChangeListener (&counts);

    LibraryCountsWatcher watcher;
    watcher.start (file.getFullPathName());

    // The first reading agrees with memory: nothing to tell.
    write ("UPDATE filesources SET file_count = 7, tagged_count = 6 WHERE id = 1");
    ASSERT_TRUE (pumpUntil ([&] { return ! counts.seen.empty() && counts.seen.back() == std::make_pair (7, 6); }));

    write ("UPDATE filesources SET file_count = 9, tagged_count = 9 WHERE id = 1");
    ASSERT_TRUE (pumpUntil ([&] { return counts.seen.back() == std::make_pair (9, 9); }));

    EXPECT_TRUE (counts.onMessageThread);
    EXPECT_EQ (one->status.load(), (int) UpToDate);
    EXPECT_EQ (one->analysedCount.load(), 10);

    // A library this host does not know is left to the libraries' own sync.
    EXPECT_EQ (libraryState->getSources().size(), 1u);

    watcher.stop();
    one->removeChangeListener (&counts);
}

TEST_F (LibraryCountsWatcherTest, StatusAndNameStoredByAnotherConnectionReachTheLibrariesThatNoJobHereIsWriting)
{
    auto* one = libraryState->createFileSource (1, folder, "One", 10, UpToDate, 10, 10);
    auto* two = libraryState->createFileSource (2, juce::File ("/elsewhere"), "Two", 5, UpToDate, 5, 5);

    // A job here writes the second library: its status in memory runs ahead of the stored one.
    auto job = std::make_unique<LibraryState::ScopedJobOnSource> (*libraryState, 2);
    libraryState->updateSourceStatus (2, Tagging);

    LibraryCountsWatcher watcher;
    watcher.start (file.getFullPathName());

    write ("BEGIN; UPDATE filesources SET status = " + std::to_string (UpToDate | KeepMissing) + ", name = 'Uno' WHERE id = 1;"
           "UPDATE filesources SET name = 'Dos', file_count = 4 WHERE id = 2; COMMIT");
    ASSERT_TRUE (pumpUntil ([&] { return one->getName() == "Uno"; }));
    EXPECT_EQ (one->status.load(), UpToDate | KeepMissing);

    // Read in the same snapshot, and left to the job.
    EXPECT_EQ (two->status.load(), (int) Tagging);
    EXPECT_EQ (two->getName(), "Two");
    EXPECT_EQ (two->fileCount.load(), 5);

    // Once the job has ended, what was stored meanwhile is followed without another commit.
    job.reset();
    ASSERT_TRUE (pumpUntil ([&] { return two->getName() == "Dos"; }));
    EXPECT_EQ (two->status.load(), (int) UpToDate);
    EXPECT_EQ (two->fileCount.load(), 4);

    watcher.stop();
}

} // namespace kavo::test
