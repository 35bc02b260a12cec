// Another connection (another host process on the same database) holding the write lock: a job
// thread's write waits for its turn, the message thread's gives up after one busy time-out, and a
// job asked to stop stops waiting.
#include "library/OperationsTestSupport.h"

#include <thread>

namespace kavo::test
{

using namespace ops;

class WriteLockWaitTest : public ServiceTest
{
protected:
    long long folderRows (const juce::String& name) const
    {
        return scalar ("SELECT count(*) FROM folders WHERE path = '/samples/" + name.toStdString() + "'");
    }

    void addFolder (const juce::String& name) const { service->addFolder (juce::File ("/samples/" + name), 1); }
};

TEST_F (WriteLockWaitTest, AJobWaitsForAnotherHostsWriteLockAndTheMessageThreadDoesNot)
{
    SQLite::Database otherHost (db::pathOf (db::dataFile()), SQLite::OPEN_READWRITE);
    otherHost.exec ("BEGIN IMMEDIATE");

    LogCapture log;
    addFolder ("Window");
    EXPECT_EQ (folderRows ("Window"), 0);
    EXPECT_EQ (log.count ("LocalDataService:: Exception adding folder database is locked"), 1);

    // The other host lets go while the job waits; the job's write then goes in.
    std::thread release ([&otherHost]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (3 * WriteLockWait::attemptMs));
        otherHost.exec ("COMMIT");
    });

    runOnJobThread ([this] (juce::Thread&) { addFolder ("Job"); });
    release.join();
    EXPECT_EQ (folderRows ("Job"), 1);
    EXPECT_EQ (log.count ("LocalDataService:: Exception adding folder database is locked"), 1);

    // A job asked to stop gives up after the attempt it is in.
    otherHost.exec ("BEGIN IMMEDIATE");
    runOnJobThread ([this] (juce::Thread& thread)
    {
        thread.signalThreadShouldExit();
        addFolder ("Stopped");
    });
    otherHost.exec ("ROLLBACK");

    EXPECT_EQ (folderRows ("Stopped"), 0);
    EXPECT_EQ (log.count ("LocalDataService:: Exception adding folder database is locked"), 2);
}

} // namespace kavo::test
