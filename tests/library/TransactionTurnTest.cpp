// The threads sharing the service's connection take turns at its one transaction: a job that
// commits portion after portion with no pause gives a user's write (the message thread's) the turn
// between two portions, so the write lands in a transaction of its own within its one attempt; and
// a job's operation never runs inside a user's transaction, so the user's rollback never takes it.
#include "library/OperationsTestSupport.h"

#include <atomic>

namespace kavo::test
{

using namespace ops;

namespace
{
/** A job writing in back-to-back transactions of the service, one row each, until it is stopped. */
class PortionsJob : public juce::Thread
{
public:
    explicit PortionsJob (LocalDataService& dataService) : juce::Thread ("ThreadWithModal"), service (dataService) {}
    ~PortionsJob() override { stopThread (10000); }

    void run() override
    {
        while (! threadShouldExit())
        {
            try
            {
                // The next portion begins as soon as this one is committed.
                LocalDataService::Transaction portion (service);

                for (int row = 0; row < rowsPerPortion; ++row)
                    service.addFolder (juce::File ("/samples/portion" + juce::String (portions.load()) + "/" + juce::String (row)), 1);

                portion.commit();
                ++portions;
                committed.signal();
            }
            catch (const std::exception& e)
            {
                failure = e.what();
                failed = true;
                committed.signal();
                return;
            }
        }
    }

    /** What stopped the job; read once failed is set. */
    std::string why() const { return failed ? failure : std::string(); }

    static constexpr int rowsPerPortion = 50;

    std::atomic<int> portions { 0 };
    std::atomic<bool> failed { false };
    juce::WaitableEvent committed;

private:
    LocalDataService& service;
    std::string failure;
};
/** Runs its body once on a thread named like the jobs'. */
class JobThread : public juce::Thread
{
public:
    explicit JobThread (std::function<void()> b) : juce::Thread ("ThreadWithModal"), body (std::move (b)) {}
    ~JobThread() override { stopThread (-1); }
    void run() override { body(); }

private:
    std::function<void()> body;
};
} // namespace

class TransactionTurnTest : public ServiceTest
{
};

TEST_F (TransactionTurnTest, AJobGivesAUserWriteTheTurnBetweenItsPortions)
{
    PortionsJob job (*service);
    ASSERT_TRUE (job.startThread());

    for (int fileId = 1; fileId <= 5; ++fileId)
    {
        SCOPED_TRACE (fileId);
        ASSERT_TRUE (job.committed.wait (hangMs));
        ASSERT_FALSE (job.failed) << job.why();

        // No window to wait behind: the write has its one attempt, and gets in between two portions.
        LogCapture log;
        EXPECT_TRUE (service->setFavourite (fileId, true)) << log.lines().joinIntoString ("\n");

        // The job goes on afterwards.
        const int before = job.portions.load();
        ASSERT_TRUE (pumpUntil ([&] { return job.portions.load() > before || job.failed; }));
        ASSERT_FALSE (job.failed) << job.why();
    }

    ASSERT_TRUE (job.stopThread (hangMs));
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 5);
    EXPECT_EQ (scalar ("SELECT count(*) FROM folders WHERE path LIKE '/samples/portion%'"), job.portions.load() * PortionsJob::rowsPerPortion);
}

class OneWriterPerTransactionTest : public TaggedLibraryTest
{
public:
    using TaggedLibraryTest::countsNotMatchingRows;
    using TaggedLibraryTest::filesWithoutRows;
    using TaggedLibraryTest::scalar;
};

TEST_F (OneWriterPerTransactionTest, AJobsWriteWaitsForAUsersTransactionAndOutlivesItsRollback)
{
    struct Case
    {
        const char* what;
        std::function<void (LocalDataService&)> prepare;
        std::function<bool (LocalDataService&)> job;
        std::function<void (OneWriterPerTransactionTest&)> check;
    };

    const std::vector<Case> cases {
        { "a deleted tag's links removed",
          [] (LocalDataService& s) { ASSERT_TRUE (s.markTagsDeleted ({ { zorpId, "Zorp" } }).has_value()); },
          [] (LocalDataService& s) { return s.clearDeletedTagRows().has_value(); },
          [] (OneWriterPerTransactionTest& t)
          {
              EXPECT_EQ (t.scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorpId)), 0);
              EXPECT_EQ (t.scalar ("SELECT count(*) FROM search_deleted_tags"), 0);
              EXPECT_EQ (t.countsNotMatchingRows(), "");
              EXPECT_EQ (t.filesWithoutRows(), 0);
          } },
        { "a library removed",
          [] (LocalDataService&) {},
          [] (LocalDataService& s) { return s.deleteSource (1); },
          [] (OneWriterPerTransactionTest& t)
          {
              EXPECT_EQ (t.scalar ("SELECT count(*) FROM filesources"), 0);
              EXPECT_EQ (t.scalar ("SELECT count(*) FROM files"), 0);
              EXPECT_EQ (t.scalar ("SELECT count(*) FROM file_tags"), 0);
              EXPECT_EQ (t.countsNotMatchingRows(), "");
          } },
        { "a library's counts stored",
          [] (LocalDataService&) {},
          [] (LocalDataService& s) { return s.storeSourceCounts (1, std::nullopt).has_value(); },
          [] (OneWriterPerTransactionTest& t) { EXPECT_EQ (t.scalar ("SELECT file_count FROM filesources WHERE id = 1"), 30); } },
        { "a library's status changed",
          [] (LocalDataService&) {},
          [] (LocalDataService& s) { return s.changeSourceStatus (1, NeedsRefresh, 0).has_value(); },
          [] (OneWriterPerTransactionTest& t) { EXPECT_EQ (t.scalar ("SELECT status FROM filesources WHERE id = 1") & NeedsRefresh, NeedsRefresh); } },
    };

    for (const auto& c : cases)
    {
        for (const bool userCommits : { false, true })
        {
            SCOPED_TRACE (std::string (c.what) + (userCommits ? ", the user's write stored" : ", the user's write refused"));
            TearDown();
            SetUp();
            storeLibrary (30);

            // Counts that only the job's write makes right.
            exec ("UPDATE filesources SET file_count = 7");
            c.prepare (*service);

            std::atomic<bool> jobEnded { false };
            std::atomic<bool> jobStored { false };
            JobThread job ([&]
            {
                jobStored = c.job (*service);
                jobEnded = true;
            });

            {
                // The user's write holds the connection's transaction, as one that waited behind the
                // window does once it has the lock.
                LocalDataService::Transaction user (*service);
                ASSERT_TRUE (service->setFavourite (2, true));
                ASSERT_TRUE (job.startThread());

                ASSERT_TRUE (pumpUntil ([&] { return jobEnded || service->getOperationsWaitingForTurn() > 0; }));
                EXPECT_FALSE (jobEnded) << "the job wrote inside the user's transaction";

                if (userCommits)
                    user.commit();
            }

            ASSERT_TRUE (pumpUntil ([&] { return jobEnded.load(); }));
            EXPECT_TRUE (jobStored);
            c.check (*this);

            const bool favouriteStays = userCommits && std::string (c.what) != "a library removed";
            EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), favouriteStays ? 1 : 0);
        }
    }
}

} // namespace kavo::test
