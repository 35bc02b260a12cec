// A user's write that waits behind the window's "Waiting for the library database" dialog, while
// another host holds the write lock or this instance's own job has its transaction open: closing
// the window or destroying the instance ends the wait at once without touching what has gone, a
// write that was not stored changes nothing in memory, and a job's rollback never takes the user's
// write with it.
#include "app/InstanceTestSupport.h"

#include "ui/Modals.h"

#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <thread>

namespace kavo::test
{

namespace
{

/** A job of the instance writing in a transaction of its service, as a tagging pass does: it
    stores a property of a sample, then stays inside its transaction until it is told to finish
    (commit) or cancelled (roll back). */
class HeldJob : public juce::Thread
{
public:
    HeldJob (LocalDataService& dataService, int sampleId)
        : juce::Thread ("held job"), service (dataService), fileId (sampleId)
    {
    }

    ~HeldJob() override { stopThread (10000); }

    void run() override
    {
        try
        {
            LocalDataService::Transaction transaction (service);
            stored = service.setSampleProperty (fileId, "jobMark", "written by the job");
            inside.signal();

            while (! released.wait (5))
                if (threadShouldExit())
                    return;

            if (finish)
                transaction.commit();
        }
        catch (const std::exception& e)
        {
            failure = e.what();
            inside.signal();
        }
    }

    /** Lets the job end: it commits when finish, else it rolls back (cancelled). */
    void end (bool shouldFinish)
    {
        finish = shouldFinish;
        released.signal();
    }

    juce::WaitableEvent inside;
    std::atomic<bool> stored { false };
    std::string failure;

private:
    LocalDataService& service;
    const int fileId;
    juce::WaitableEvent released;
    std::atomic<bool> finish { false };
};

} // namespace

class ClosingDuringWriteTest : public InstanceTest
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        ASSERT_NO_FATAL_FAILURE (startInstance());
    }

    /** An instance with its window on a library of two samples. */
    void startInstance()
    {
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());

        if (scalar ("SELECT count(*) FROM filesources") == 0)
            addLibrary ("Samples", { { "Quill Hit.wav", 0.2 }, { "Plinth Loop.wav", 0.2 } });

        ASSERT_TRUE (waitForPage());
        ASSERT_GE (rowNamed ("Quill Hit.wav"), 0);
    }

    std::shared_ptr<AudioLibraryItem> quill() { return list().getItemAtRow (rowNamed ("Quill Hit.wav")); }

    static long long storedFavourites() { return scalar ("SELECT count(*) FROM favourites"); }
    static long long storedTagsNamed (const juce::String& name) { return scalar ("SELECT count(*) FROM tags WHERE name = '" + name.toStdString() + "'"); }

    /** What the instance holds in memory: the sample's star and a tag of that name. */
    bool starred (int fileId) { return actions().getFavouritesModel().isFavourite (fileId); }
    bool knowsTag (const juce::String& name) { return actions().getTagsModel().getTagByName (name.toLowerCase().toStdString()) != nullptr; }
};

TEST_F (ClosingDuringWriteTest, AWriteWaitingBehindTheDialogEndsWhenTheWindowOrTheInstanceGoes)
{
    enum class Write { favourite, newTag, favouriteWithATagQueued };

    struct Case
    {
        const char* what;
        Write write;
        bool destroyInstance;
    };

    const Case cases[] = {
        { "favourite, window closed", Write::favourite, false },
        { "new tag, window closed", Write::newTag, false },
        { "favourite with a new tag queued behind it, window closed", Write::favouriteWithATagQueued, false },
        { "favourite, window closed then instance destroyed", Write::favourite, true },
        { "new tag, window closed then instance destroyed", Write::newTag, true },
        { "favourite with a new tag queued behind it, window closed then instance destroyed", Write::favouriteWithATagQueued, true },
    };

    int caseNumber = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A name no sample holds, one per case.
        const juce::String tagName ("Wisp" + juce::String (++caseNumber));

        if (processor == nullptr)
        {
            ASSERT_NO_FATAL_FAILURE (startInstance());
        }

        const auto fileId = quill()->id;
        WriteLockHolder other;
        other.hold();

        LogCapture log;
        bool closed = false;

        Every watch (2, [&]
        {
            if (closed || ! showsDialog (waitingTitle))
                return;

            // Asked while the favourite waits: it is to follow the favourite's turn.
            if (c.write == Write::favouriteWithATagQueued)
                actions().createUserTag (tagName, false);

            // As a host closes a plug-in: the window, then (maybe) the instance.
            closed = true;
            editor.reset();

            if (c.destroyInstance)
                processor.reset();
        });

        const auto returned = post ([&c, tagName, item = quill()] (AppActions& controller)
        {
            if (c.write == Write::newTag)
                controller.createUserTag (tagName, false);
            else
                controller.toggleFavouriteForItem (item);
        });

        // The other host keeps the lock until the write has returned: it returned because the
        // window went, not because the lock came free or its wait ran out.
        ASSERT_TRUE (pumpUntil ([&] { return returned->load(); })) << log.lines().joinIntoString ("\n");

        // The queued tag's turn, when its instance is still there.
        drainMessages();
        other.release();

        ASSERT_TRUE (closed);
        EXPECT_EQ (processor == nullptr, c.destroyInstance);
        const auto said = log.lines().joinIntoString ("\n");

        if (c.destroyInstance)
        {
            EXPECT_FALSE (said.contains ("database is locked")) << "the wait ran out instead of ending with the instance\n" << said;
        }
        else
        {
            EXPECT_TRUE (said.contains ("the window closed before the write was done")) << "the wait ended otherwise than with the window\n" << said;
        }

        if (c.write == Write::favouriteWithATagQueued)
        {
            EXPECT_TRUE (log.contains ("AppActions:: Another write of this host is under way, this one follows it"));
        }

        // Nothing ran on a service that had gone.
        EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Database not usable").isEmpty()) << log.lines().joinIntoString ("\n");
        EXPECT_FALSE (log.contains ("not open")) << log.lines().joinIntoString ("\n");

        // Nothing was stored, and memory says the same: this instance's, or a new one's.
        EXPECT_EQ (storedFavourites(), 0);
        EXPECT_EQ (storedTagsNamed (tagName), 0);

        if (processor == nullptr)
        {
            ASSERT_NO_FATAL_FAILURE (startInstance());
        }

        EXPECT_FALSE (starred (fileId));
        EXPECT_FALSE (knowsTag (tagName));

        // The instance goes on: with the lock free the same writes land, in memory and stored.
        if (editor == nullptr)
        {
            ASSERT_NO_FATAL_FAILURE (openWindow());
        }

        const auto again = post ([fileId, tagName] (AppActions& controller)
        {
            controller.toggleFavouriteForItem (fileId);
            controller.createUserTag (tagName, false);
        });

        ASSERT_TRUE (pumpUntil ([&] { return again->load(); }));
        EXPECT_EQ (storedFavourites(), 1);
        EXPECT_EQ (storedTagsNamed (tagName), 1);
        EXPECT_TRUE (starred (fileId));
        EXPECT_TRUE (knowsTag (tagName));

        // No favourite for the next case, whose instance reads it all again.
        editor.reset();
        processor.reset();
        exec ("DELETE FROM favourites");
    }
}

TEST_F (ClosingDuringWriteTest, AWriteTheDatabaseRefusesChangesNothingInMemoryAndTheWindowSaysSo)
{
    enum class Write { favourite, tagOnSample, newTag };

    struct Case
    {
        const char* what;
        Write write;
        const char* refusingTrigger;
        const char* title;
    };

    const Case cases[] = {
        { "favourite", Write::favourite, "BEFORE INSERT ON favourites", "Favourite Not Saved" },
        { "tag on the sample", Write::tagOnSample, "BEFORE INSERT ON file_tags", "Tag Not Saved" },
        { "new tag", Write::newTag, "BEFORE INSERT ON tags", "Tag Not Created" },
    };

    const auto snare = actions().getTagsModel().getTagByName ("snare");
    ASSERT_NE (snare, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto item = quill();
        model().selectedItem = item;
        const auto tagsBefore = item->tags;
        modals()->closeModal();

        exec (std::string ("CREATE TRIGGER refuse ") + c.refusingTrigger + " BEGIN SELECT RAISE (ABORT, 'refused'); END");

        const auto returned = post ([&c, item, snare] (AppActions& controller)
        {
            switch (c.write)
            {
                case Write::favourite: controller.toggleFavouriteForItem (item); break;
                case Write::tagOnSample: controller.addTagToLibraryItem (item, snare); break;
                case Write::newTag: controller.createUserTag ("Plume", true); break;
            }
        });

        ASSERT_TRUE (pumpUntil ([&] { return returned->load(); }));
        exec ("DROP TRIGGER refuse");

        EXPECT_TRUE (showsDialog (c.title)) << (modals()->isVisible() ? modals()->titleLabel.getText() : juce::String ("no dialog"));
        EXPECT_EQ (storedFavourites(), 0);
        EXPECT_FALSE (starred (item->id));
        EXPECT_EQ (item->tags, tagsBefore);
        EXPECT_EQ (storedTagsNamed ("Plume"), 0);
        EXPECT_FALSE (knowsTag ("Plume"));
    }
}

TEST_F (ClosingDuringWriteTest, AFavouriteSetWhileTheInstancesOwnJobWritesIsKeptWhateverTheJobDoes)
{
    struct Case
    {
        const char* what;
        bool jobFinishes;
    };

    const Case cases[] = {
        { "job cancelled: its transaction rolls back", false },
        { "job finishes: its transaction commits", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        exec ("DELETE FROM favourites");
        exec ("DELETE FROM file_info WHERE property = 'jobMark'");
        actions().getFavouritesModel().clearFavourites();

        const auto item = quill();
        const auto fileId = item->id;

        HeldJob job (dataService(), fileId);
        job.startThread();
        ASSERT_TRUE (job.inside.wait (hangMs));
        ASSERT_TRUE (job.failure.empty()) << job.failure;
        ASSERT_TRUE (job.stored.load());

        // The job is let go once the favourite waits for its turn (or has returned without one).
        LogCapture log;
        std::shared_ptr<std::atomic<bool>> returned;
        bool released = false;

        Every watch (2, [&]
        {
            if (released || returned == nullptr || ! (showsDialog (waitingTitle) || returned->load()))
                return;

            released = true;
            job.end (c.jobFinishes);
        });

        returned = post ([item] (AppActions& controller) { controller.toggleFavouriteForItem (item); });
        ASSERT_TRUE (pumpUntil ([&] { return returned->load() && released; }));
        ASSERT_TRUE (job.waitForThreadToExit (hangMs));

        // The favourite waited for a transaction of its own, behind the dialog.
        EXPECT_TRUE (log.contains ("LocalDataService:: Waiting for the library database")) << log.lines().joinIntoString ("\n");

        EXPECT_EQ (scalar ("SELECT count(*) FROM file_info WHERE property = 'jobMark'"), c.jobFinishes ? 1 : 0);
        EXPECT_EQ (scalar ("SELECT count(*) FROM favourites WHERE file_id = " + std::to_string (fileId)), 1);
        EXPECT_TRUE (starred (fileId));
    }
}

TEST_F (ClosingDuringWriteTest, ClosingWhileANewTagIsAppliedStoresNoPartOfIt)
{
    // Whole-word matching applies a new tag behind "Applying new tag", over every file whose name
    // holds it: many, so that the window closes while the job works through them.
    editor.reset();
    processor.reset();
    ASSERT_NO_FATAL_FAILURE (useWholeWordMatching());

    {
        SQLite::Database db (AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (db);
        SQLite::Statement file (db, "INSERT INTO files (hash, path, status, timestamp, source_id, name, length, loop) "
                                    "SELECT '', '/nowhere', 1, 0, id, ?, 500, 0 FROM filesources LIMIT 1");

        for (int n = 0; n < 16000; ++n)
        {
            file.bind (1, "Quorble Hit " + std::to_string (n) + ".wav");
            file.exec();
            file.reset();
        }

        transaction.commit();
    }

    for (const bool destroyInstance : { false, true })
    {
        SCOPED_TRACE (destroyInstance ? "window closed, then the instance destroyed" : "window closed");
        ASSERT_NO_FATAL_FAILURE (startInstance());

        bool closed = false;
        Every watch (1, [&]
        {
            if (closed || ! showsDialog ("Applying new tag"))
                return;

            closed = true;
            editor.reset();

            if (destroyInstance)
                processor.reset();
        });

        const auto returned = post ([] (AppActions& controller) { controller.createUserTag ("Quorble", false); });
        ASSERT_TRUE (pumpUntil ([&] { return returned->load(); }));
        drainMessages();
        ASSERT_TRUE (closed);

        // Neither the tag nor any link of it, nor a link whose tag is not stored.
        EXPECT_EQ (storedTagsNamed ("Quorble"), 0);
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id NOT IN (SELECT id FROM tags)"), 0);

        // The instance, or a new one, agrees.
        if (processor == nullptr)
        {
            ASSERT_NO_FATAL_FAILURE (startInstance());
        }

        EXPECT_FALSE (knowsTag ("Quorble"));
        editor.reset();
        processor.reset();
    }
}

} // namespace kavo::test
