// The page loader's thread and its end: closing never waits for a long query, whatever the
// thread is doing when the close comes (opening its connection, between two statements, or in
// the middle of one).
#include "library/SearchTestSupport.h"

#include "library/PageLoader.h"

namespace kavo::test
{

using namespace search;

namespace
{

// About ten seconds of counting that gives no row.
const juce::String longQuery = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000000) "
                               "SELECT x FROM n WHERE x < 0";

void spinFor (double microseconds)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + microseconds / 1000.0;

    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
    }
}

} // namespace

using PageLoaderTest = SearchTest;

TEST_F (PageLoaderTest, CloseNeverWaitsForALongQueryWhereverTheThreadIs)
{
    store ({ { 1, "Kick.wav" }, { 2, "Snare.wav" } });

    int delivered = 0;
    PageLoader loader ([&delivered] (int, std::optional<PageRead>) { ++delivered; });
    loader.open (databaseFile.getFullPathName());

    // A quick count, then the long page query.
    PageQuery query;
    query.rows = 10;
    query.plainQuery = longQuery;
    query.count = true;
    query.plainCountQuery = "SELECT COUNT(*) FROM file_tags";

    // Closes a few microseconds apart catch the thread at each step of a request's start (the
    // thread starting, its connection opening, the count, the page query starting), in a few
    // rounds as the steps' timing varies; the last comes well into the long query.
    std::vector<double> delaysUs;

    for (int round = 0; round < 3; ++round)
        for (double us = 0.0; us < 5000.0; us += (us < 1000.0 ? 5.0 : 50.0))
            delaysUs.push_back (us);

    delaysUs.push_back (300000.0);

    int ticket = 0;

    for (const auto delay : delaysUs)
    {
        loader.load (++ticket, query);
        spinFor (delay);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        loader.close();
        const auto closing = juce::Time::getMillisecondCounterHiRes() - start;

        ASSERT_LT (closing, 500.0) << "closed " << delay << " us after the request";
        EXPECT_TRUE (loader.isIdle());
    }

    // Nothing of a closed request is delivered.
    pumpFor (200);
    EXPECT_EQ (delivered, 0);
}

} // namespace kavo::test
