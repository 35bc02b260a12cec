// The threads sharing the service's connection take turns at its one transaction: a job that
// commits portion after portion with no pause gives a user's write (the message thread's) the turn
// between two portions, so the write lands in a transaction of its own within its one attempt.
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
        ASSERT_TRUE (job.committed.wait (10000));
        ASSERT_FALSE (job.failed) << job.why();

        // No window to wait behind: the write has its one attempt, and gets in between two portions.
        LogCapture log;
        EXPECT_TRUE (service->setFavourite (fileId, true)) << log.lines().joinIntoString ("\n");

        // The job goes on afterwards.
        const int before = job.portions.load();
        ASSERT_TRUE (pumpUntil ([&] { return job.portions.load() > before || job.failed; }, 10000));
        ASSERT_FALSE (job.failed) << job.why();
    }

    ASSERT_TRUE (job.stopThread (10000));
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 5);
    EXPECT_EQ (scalar ("SELECT count(*) FROM folders WHERE path LIKE '/samples/portion%'"), job.portions.load() * PortionsJob::rowsPerPortion);
}

} // namespace kavo::test
