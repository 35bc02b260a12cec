// A library's status bits are set and cleared in the stored status itself: what another writer
// stored meanwhile (a job of this host, the analysis, another host) stays, and the library in
// memory takes the status as stored, never the copy it held.
#include "library/AnalysisTestSupport.h"

namespace kavo::test
{

namespace
{
// Renders a status as its number followed by the words of its set bits, so a failed comparison
// shows which bits differ and not only two numbers. Only the six listed bits are named; any other
// bit shows up only in the number.
juce::String words (int status)
{
    juce::StringArray set;

    for (const auto bit : { UpToDate, Scanning, Tagging, NeedsRefresh, KeepMissing, Analysing })
        if ((status & bit) != 0)
            set.add (getSourceStatusWord (bit));

    return juce::String (status) + " (" + set.joinIntoString (", ") + ")";
}
} // namespace

class SourceStatusTest : public ops::ServiceTest
{
protected:
    // Reads the status column straight from the row, so the checks see what is stored and not the
    // service's copy.
    int stored (int id) const { return (int) scalar ("SELECT status FROM filesources WHERE id = " + std::to_string (id)); }

    /** A write of another connection, as another host makes it. */
    void storeElsewhere (int id, int status) const
    {
        // The write goes through the test's own exec and not the service, so the library the
        // service holds in memory keeps its old status. Every case relies on that stale copy.
        exec ("UPDATE filesources SET status = " + std::to_string (status) + " WHERE id = " + std::to_string (id));
    }

    juce::File root (const juce::String& name) const { return home->getHome().getChildFile ("Samples").getChildFile (name); }
};

TEST_F (SourceStatusTest, BitsChangeTheStatusAsStoredNotTheCopyInMemory)
{
    // inMemory is set through the service, so both memory and row hold it; storedMeanwhile then
    // overwrites only the row; setBits and clearBits go to changeSourceStatus; expected is what
    // result, row and memory must all hold afterwards.
    struct Case
    {
        const char* what;
        int inMemory;
        int storedMeanwhile;
        int setBits;
        int clearBits;
        int expected;
    };

    // Both bits a tagging uses, cleared together when a tagging ends.
    const int tagged = Scanning | Tagging;

    // Trace of the second case: memory holds Tagging, the row holds UpToDate, and Analysing is
    // set, giving UpToDate | Analysing, so the Tagging held in memory plays no part. In the case
    // with a bit both set and cleared, the row UpToDate | Analysing with Analysing in both masks
    // ends as UpToDate, so clearing wins.
    const std::vector<Case> cases {
        { "the analysis marks a library whose tagging has ended", Tagging, Analysing, Analysing, 0, Analysing },
        { "the analysis marks a library found up to date", Tagging, UpToDate, Analysing, 0, UpToDate | Analysing },
        { "the analysis ends on a library marked missing meanwhile", Analysing, Analysing | KeepMissing, UpToDate, Analysing, UpToDate | KeepMissing },
        { "the analysis ends on a library whose tagging began meanwhile", Analysing, Analysing | Tagging, UpToDate, Analysing, UpToDate | Tagging },
        { "a tagging ends on a library the analysis marked", Tagging, Tagging | Analysing, Analysing, tagged | UpToDate, Analysing },
        { "a tagging ends up to date on a library marked missing", Tagging, Tagging | KeepMissing, UpToDate, tagged | Analysing, UpToDate | KeepMissing },
        { "a tagging begins on a library marked missing and analysed meanwhile", UpToDate, Analysing | KeepMissing, Tagging,
          UpToDate | Analysing, Tagging | KeepMissing },
        { "a missing library is kept while another host tags it", UpToDate, Tagging, KeepMissing, 0, Tagging | KeepMissing },
        { "a library back again loses only its mark", KeepMissing, KeepMissing | Tagging, 0, KeepMissing, Tagging },
        { "a bit both set and cleared ends cleared", UpToDate, UpToDate | Analysing, Analysing, Analysing, UpToDate },
        { "no bits leave the stored status", UpToDate, Tagging | Analysing, 0, 0, Tagging | Analysing },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a library under its own folder, so no case starts from a status another
        // case left behind.
        auto& library = makeLibrary (root ("Library " + juce::String (++index)), 1);
        service->setSourceStatus (library.id, c.inMemory);
        ASSERT_EQ (library.status.load(), c.inMemory);
        // Memory and row must agree before the other writer steps in, or the cases would not test
        // a stale copy.
        ASSERT_EQ (stored (library.id), c.inMemory);

        storeElsewhere (library.id, c.storedMeanwhile);
        // Returns the new status as an optional; the cases here all expect a value.
        const auto result = service->changeSourceStatus (library.id, c.setBits, c.clearBits);

        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (words (*result), words (c.expected));
        EXPECT_EQ (words (stored (library.id)), words (c.expected));
        // The in-memory library must take the stored result, not keep inMemory with the bits
        // applied.
        EXPECT_EQ (words (library.status.load()), words (c.expected));
    }
}

TEST_F (SourceStatusTest, ALibraryRemovedMeanwhileGetsNoStatusAndKeepsItsOwnInMemory)
{
    auto& library = makeLibrary (root ("Gone"), 1);
    // Only the row goes; the library object the service holds stays.
    exec ("DELETE FROM filesources WHERE id = " + std::to_string (library.id));

    EXPECT_FALSE (service->changeSourceStatus (library.id, Analysing, 0).has_value());
    // A call with no row changes nothing in memory, so the library keeps the Tagging status
    // makeLibrary gave it.
    EXPECT_EQ (library.status.load(), (int) Tagging);
    // The row count stays 0, so the call did not write the row back.
    EXPECT_EQ (scalar ("SELECT count(*) FROM filesources"), 0);

    LogCapture log;
    EXPECT_FALSE (service->changeSourceStatus (-1, Analysing, 0).has_value());
    // An id no library has gives no value and logs nothing.
    EXPECT_TRUE (log.lines().isEmpty());
}

//==================================================================================================
class AnalysisStatusTest : public analysis::AnalysisTest
{
};

TEST_F (AnalysisStatusTest, TheAnalysisMarkingALibraryNeverBringsBackATaggingThatHasEnded)
{
    // The library as the analysis holds it: still tagging. Meanwhile its tagging has ended and
    // stored the library as waiting for the analysis.
    const auto ids = storeLibrary (root ("Added"), { { "Kick.wav", 441 }, { "Snare.wav", 441 } });
    // The library object the service's libraryState holds, so what the analysis changes in memory
    // shows here.
    auto& library = *service->libraryState->getFileSourceById (libraryIds[0]);
    library.taggedCount = 2;
    ASSERT_EQ (library.status.load(), (int) Tagging);
    // The row now says the tagging has ended and waits for the analysis, while memory still says
    // Tagging.
    exec ("UPDATE filesources SET status = " + std::to_string (Analysing) + ", tagged_count = 2 WHERE id = "
          + std::to_string (library.id));

    // Must take the stored Analysing and must not write back the Tagging held in memory.
    analysisService->updateAnalysisStatus();

    // Row and memory both hold Analysing alone; Tagging did not come back in either.
    EXPECT_EQ (sourceStatus (library.id), (int) Analysing);
    EXPECT_EQ (library.status.load(), (int) Analysing);

    // Measured: up to date, with no tagging left to complete.
    ASSERT_TRUE (analyseUntilIdle());
    // The file was measured, so the analysis really ran before the library was set up to date.
    EXPECT_EQ (lengthOf (ids[0]), 10.0);
    EXPECT_EQ (sourceStatus (library.id), (int) UpToDate);
    EXPECT_EQ (library.status.load(), (int) UpToDate);
}

} // namespace kavo::test
