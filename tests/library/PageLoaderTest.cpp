// The page loader's thread and its end: closing never waits for a long query, whatever the
// thread is doing when the close comes (opening its connection, between two statements, or in
// the middle of one). The query is held inside SQLite until the close has returned.
#include "library/SearchTestSupport.h"

#include "library/PageLoader.h"

#include <sqlite3.h>

#include <atomic>

namespace kavo::test
{

using namespace search;

namespace
{

void spinFor (double microseconds)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + microseconds / 1000.0;

    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
    }
}

/** A page query that stays inside SQLite until the test lets it end: it counts for as long as
    held() is true, stepping through SQLite's own loop, so an interrupt or a progress handler acts
    on it as on any long query, but it never ends by itself. held() is given to every connection
    opened while this lives, the loader's among them. */
class QueryHold
{
public:
    static constexpr const char* query = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE held()) "
                                         "SELECT x FROM n WHERE x < 0";

    QueryHold()
    {
        current = this;
        sqlite3_auto_extension (reinterpret_cast<void (*)()> (&addTo));
    }

    ~QueryHold()
    {
        sqlite3_cancel_auto_extension (reinterpret_cast<void (*)()> (&addTo));
        current = nullptr;
    }

    /** How many rows held queries have counted so far. */
    juce::int64 steps() const { return counted.load(); }

    /** A close is about to be asked for. */
    void closing() { closingSince = juce::Time::getMillisecondCounterHiRes(); }

    /** The close has returned; true when it did while the query was still held, false when the
        held query had to give up (a close that waits for it would never return). */
    bool closedWhileHeld()
    {
        closingSince = 0.0;
        return ! gaveUp.exchange (false);
    }

private:
    static void held (sqlite3_context* context, int, sqlite3_value**)
    {
        auto* self = current.load();
        ++self->counted;
        const auto since = self->closingSince.load();
        const bool hung = since > 0.0 && juce::Time::getMillisecondCounterHiRes() - since > hangMs;

        if (hung)
            self->gaveUp = true;

        sqlite3_result_int (context, hung ? 0 : 1);
    }

    static int addTo (sqlite3* database, const char**, const sqlite3_api_routines*)
    {
        return sqlite3_create_function (database, "held", 0, SQLITE_UTF8, nullptr, &held, nullptr, nullptr);
    }

    static inline std::atomic<QueryHold*> current { nullptr };
    std::atomic<juce::int64> counted { 0 };
    std::atomic<double> closingSince { 0.0 };
    std::atomic<bool> gaveUp { false };
};

} // namespace

using PageLoaderTest = SearchTest;

TEST_F (PageLoaderTest, CloseNeverWaitsForALongQueryWhereverTheThreadIs)
{
    store ({ { 1, "Kick.wav" }, { 2, "Snare.wav" } });
    QueryHold hold;

    int delivered = 0;
    PageLoader loader ([&delivered] (int, std::optional<PageRead>) { ++delivered; });
    loader.open (databaseFile.getFullPathName());

    // A quick count, then a page query that never ends by itself.
    PageQuery query;
    query.rows = 10;
    query.plainQuery = QueryHold::query;
    query.count = true;
    query.plainCountQuery = "SELECT COUNT(*) FROM file_tags";

    // Closes a few microseconds apart catch the thread at each step of a request's start (the
    // thread starting, its connection opening, the count, the page query starting), in a few
    // rounds as the steps' timing varies.
    std::vector<double> delaysUs;

    for (int round = 0; round < 3; ++round)
        for (double us = 0.0; us < 5000.0; us += (us < 1000.0 ? 5.0 : 50.0))
            delaysUs.push_back (us);

    int ticket = 0;

    const auto close = [&] (const juce::String& when)
    {
        hold.closing();
        loader.close();
        ASSERT_TRUE (hold.closedWhileHeld()) << "the close waited for the query, closed " << when;
        EXPECT_TRUE (loader.isIdle());
    };

    for (const auto delay : delaysUs)
    {
        loader.load (++ticket, query);
        spinFor (delay);
        ASSERT_NO_FATAL_FAILURE (close (juce::String (delay) + " us after the request"));
    }

    // Once the page query is surely counting.
    const auto before = hold.steps();
    loader.load (++ticket, query);
    ASSERT_TRUE (pumpUntil ([&] { return hold.steps() > before + 10000; }));
    ASSERT_NO_FATAL_FAILURE (close ("inside the page query"));

    // Nothing of a closed request is delivered.
    drainMessages();
    EXPECT_EQ (delivered, 0);
}

} // namespace kavo::test
