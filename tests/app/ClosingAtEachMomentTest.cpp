// A user's write at each moment of it that runs the message loop: queued behind another write,
// waiting behind "Waiting for the library database", in the moment after that wait (its
// transaction open while the wait's job ends), in the job that applies a new tag and in the moment
// after that job. Closing the window there, then maybe destroying the instance, stops the write:
// nothing that went is touched, nothing of the write is stored, and the instance or a new one says
// the same. A write of the message thread made in such a moment is never part of the user's write.
#include "app/InstanceTestSupport.h"

#include "library/FileSource.h"
#include "tagging/ThreadWithModal.h"

#include <optional>

namespace kavo::test
{

namespace
{

const juce::String applyingTitle ("Applying new tag");

/** The moments of a user's write at which the test acts. */
enum class Moment
{
    /** Asked while another write of the window waits behind the dialog: it is to follow it. */
    queued,
    /** Waiting behind the dialog while another host holds the write lock. */
    waiting,
    /** The lock came and the wait's dialog has gone, the job that waited is ending. */
    afterTheWait,
    /** Whole-word matching applies the new tag behind its dialog. */
    inTheJob,
    /** That dialog has gone, the job is ending. */
    afterTheJob
};

enum class Write
{
    favourite,
    tagForTheLibrary
};

/** Follows a job's dialog tick by tick of a 1 ms timer. Once the dialog has gone the job ends, and
    its end runs the message loop a while more (ThreadWithModal::dispatchAfterJobMs) before its
    starter goes on: the first tick inside that loop is the moment. */
class JobEnd
{
public:
    /** Called on each tick with whether the dialog shows; true once it has gone and its job's
        end runs the loop. */
    bool reached (bool dialogShows)
    {
        if (dialogShows)
            seen = true;

        return seen && ! dialogShows && ThreadWithModal::isAnyEnding();
    }

private:
    bool seen = false;
};

} // namespace

class ClosingAtEachMomentTest : public InstanceTest
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();

        // Whole-word matching: a new tag is applied to the stored files by a job behind the window.
        ASSERT_NO_FATAL_FAILURE (useWholeWordMatching());
        ASSERT_NO_FATAL_FAILURE (startInstance());
    }

    /** An instance with its window on a library whose samples hold the word "Quill" or not. */
    void startInstance()
    {
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());

        if (scalar ("SELECT count(*) FROM filesources") == 0)
            addLibrary ("Samples", { { "Quill Hit.wav", 0.2 }, { "Quill Roll.wav", 0.2 }, { "Plinth Loop.wav", 0.2 } });

        ASSERT_TRUE (waitForPage());
        ASSERT_GE (rowNamed ("Quill Hit.wav"), 0);
        ASSERT_GE (rowNamed ("Plinth Loop.wav"), 0);
    }

    std::shared_ptr<AudioLibraryItem> sampleNamed (const juce::String& name) { return list().getItemAtRow (rowNamed (name)); }

    /** Runs the user's write, as its click does. */
    static void ask (AppActions& controller, Write write, const std::shared_ptr<AudioLibraryItem>& sample)
    {
        if (write == Write::favourite)
            controller.toggleFavouriteForItem (sample);
        else
            controller.createUserTag ("Quill", false);
    }

    /** Neither the favourite nor the tag, nor any link to a tag that is not stored. */
    static void expectNothingStored()
    {
        EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 0);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE name = 'Quill'"), 0);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tag_names WHERE name = 'quill'"), 0);
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id NOT IN (SELECT id FROM tags)"), 0);
    }

    /** Memory holds what the database holds: no favourite, no tag of that name. */
    void expectNothingInMemory()
    {
        EXPECT_TRUE (actions().getFavouritesModel().getFavourites().empty());
        EXPECT_EQ (actions().getTagsModel().getTagByName ("quill"), nullptr);
    }
};

namespace
{
/** A user's write and the moment of it at which the window closes. */
struct WriteAndMoment
{
    Write write;
    Moment moment;
};

std::string nameOf (const testing::TestParamInfo<WriteAndMoment>& info)
{
    const char* const writes[] = { "Favourite", "TagForTheLibrary" };
    const char* const moments[] = { "Queued", "Waiting", "AfterTheWait", "InTheJob", "AfterTheJob" };
    return std::string (writes[(int) info.param.write]) + "_" + moments[(int) info.param.moment];
}
} // namespace

class ClosingAtEachMomentOfAWrite : public ClosingAtEachMomentTest,
                                    public testing::WithParamInterface<WriteAndMoment>
{
};

TEST_P (ClosingAtEachMomentOfAWrite, StoresNoneOfItAndTouchesNothingGone)
{
    const auto c = GetParam();

    for (const bool destroyInstance : { false, true })
    {
        SCOPED_TRACE (destroyInstance ? "window closed, then the instance destroyed" : "window closed");

        if (processor == nullptr)
        {
            ASSERT_NO_FATAL_FAILURE (startInstance());
        }

        // The queued write follows a favourite of another sample that waits.
        const bool queued = c.moment == Moment::queued;
        const auto sample = sampleNamed ("Quill Hit.wav");
        const auto first = queued ? sampleNamed ("Plinth Loop.wav") : sample;
        const auto firstWrite = queued ? Write::favourite : c.write;

        // The job's moments need no wait: the lock is free.
        WriteLockHolder other;
        const bool waits = c.moment == Moment::queued || c.moment == Moment::waiting || c.moment == Moment::afterTheWait;

        if (waits)
            other.hold();

        LogCapture log;
        bool closed = false;
        JobEnd waitEnds, jobEnds;
        std::shared_ptr<std::atomic<bool>> returned;

        const auto close = [&]
        {
            closed = true;
            editor.reset();

            if (destroyInstance)
                processor.reset();
        };

        Every watch (1, [&]
        {
            if (closed || returned == nullptr || returned->load())
                return;

            const bool waiting = showsDialog (waitingTitle);
            const bool applying = showsDialog (applyingTitle);
            const bool inTheWaitsEnd = waitEnds.reached (waiting) && ! applying;
            const bool inTheJobsEnd = jobEnds.reached (applying);

            switch (c.moment)
            {
                case Moment::queued:
                    if (waiting)
                    {
                        ask (actions(), c.write, sample);
                        close();
                    }
                    break;

                case Moment::waiting:
                    if (waiting)
                        close();
                    break;

                case Moment::afterTheWait:
                    // The lock goes once the write waits.
                    if (waiting)
                        other.release();
                    else if (inTheWaitsEnd)
                        close();
                    break;

                case Moment::inTheJob:
                    if (applying)
                        close();
                    break;

                case Moment::afterTheJob:
                    if (inTheJobsEnd)
                        close();
                    break;
            }
        });

        returned = post ([firstWrite, first] (AppActions& controller) { ask (controller, firstWrite, first); });
        ASSERT_TRUE (pumpUntil ([&] { return returned->load(); })) << log.lines().joinIntoString ("\n");
        ASSERT_TRUE (closed);
        EXPECT_EQ (processor == nullptr, destroyInstance);

        // A queued write still there has its turn, with the lock still held.
        drainMessages();
        other.release();

        if (queued && ! destroyInstance)
        {
            EXPECT_TRUE (log.contains ("AppActions:: Another write of this host is under way, this one follows it"));
        }

        // Nothing ran on a service that had gone.
        EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Database not usable").isEmpty()) << log.lines().joinIntoString ("\n");
        EXPECT_FALSE (log.contains ("not open")) << log.lines().joinIntoString ("\n");

        expectNothingStored();

        // The instance, and a new one, agree.
        if (processor != nullptr)
        {
            expectNothingInMemory();
            editor.reset();
            processor.reset();
        }

        ASSERT_NO_FATAL_FAILURE (startInstance());
        expectNothingInMemory();
        editor.reset();
        processor.reset();
    }
}

INSTANTIATE_TEST_SUITE_P (EachWrite, ClosingAtEachMomentOfAWrite,
                          testing::Values (WriteAndMoment { Write::favourite, Moment::queued },
                                           WriteAndMoment { Write::favourite, Moment::waiting },
                                           WriteAndMoment { Write::favourite, Moment::afterTheWait },
                                           WriteAndMoment { Write::tagForTheLibrary, Moment::queued },
                                           WriteAndMoment { Write::tagForTheLibrary, Moment::waiting },
                                           WriteAndMoment { Write::tagForTheLibrary, Moment::afterTheWait },
                                           WriteAndMoment { Write::tagForTheLibrary, Moment::inTheJob },
                                           WriteAndMoment { Write::tagForTheLibrary, Moment::afterTheJob }),
                          nameOf);

TEST_F (ClosingAtEachMomentTest, AWriteOfTheMessageThreadInAUsersRefusedWriteIsStoredAfterIt)
{
    struct Case
    {
        const char* what;
        Write write;
        Moment moment;
        const char* refusingTrigger;
    };

    const Case cases[] = {
        { "favourite, after its wait", Write::favourite, Moment::afterTheWait, "BEFORE INSERT ON favourites" },
        { "new tag, after its wait", Write::tagForTheLibrary, Moment::afterTheWait, "BEFORE INSERT ON file_tags WHEN NEW.tag_id > 10000" },
        { "new tag, in its job", Write::tagForTheLibrary, Moment::inTheJob, "BEFORE INSERT ON file_tags WHEN NEW.tag_id > 10000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        const int libraryId = (int) scalar ("SELECT id FROM filesources LIMIT 1");
        exec ("UPDATE filesources SET status = status & ~" + std::to_string (KeepMissing));
        ASSERT_NE (libraries().getFileSourceById (libraryId), nullptr);
        libraries().updateSourceStatus (libraryId, libraries().getFileSourceById (libraryId)->status & ~KeepMissing);
        exec (std::string ("CREATE TRIGGER refuse ") + c.refusingTrigger + " BEGIN SELECT RAISE (ABORT, 'refused'); END");

        WriteLockHolder other;

        if (c.moment == Moment::afterTheWait)
            other.hold();

        // In the moment, the user answers that a missing library is to be kept, as its question does.
        std::optional<int> statusAnswer;
        bool answered = false;
        JobEnd waitEnds;
        std::shared_ptr<std::atomic<bool>> returned;

        Every watch (1, [&]
        {
            if (answered || returned == nullptr || returned->load())
                return;

            const bool waiting = showsDialog (waitingTitle);
            const bool inTheWaitsEnd = waitEnds.reached (waiting) && ! showsDialog (applyingTitle);

            if (waiting)
                other.release();

            const bool now = c.moment == Moment::afterTheWait ? inTheWaitsEnd : showsDialog (applyingTitle);

            if (! now)
                return;

            answered = true;
            statusAnswer = dataService().changeSourceStatus (libraryId, KeepMissing, 0);
        });

        returned = post ([&c, sample = sampleNamed ("Quill Hit.wav")] (AppActions& controller) { ask (controller, c.write, sample); });
        ASSERT_TRUE (pumpUntil ([&] { return returned->load(); }));
        ASSERT_TRUE (answered);
        drainMessages();
        exec ("DROP TRIGGER refuse");

        // The user's write is refused whole...
        expectNothingStored();
        expectNothingInMemory();

        // ...and the status stands, in the database and in memory: stored now, or after it.
        EXPECT_NE (scalar ("SELECT status FROM filesources WHERE id = " + std::to_string (libraryId)) & KeepMissing, 0);
        ASSERT_NE (libraries().getFileSourceById (libraryId), nullptr);
        EXPECT_NE (libraries().getFileSourceById (libraryId)->status & KeepMissing, 0);

        if (statusAnswer.has_value())
        {
            EXPECT_NE (*statusAnswer & KeepMissing, 0);
        }

        modals()->closeModal();
    }
}

} // namespace kavo::test
