// Every job a user starts from the window, with the window closing, or the window and then the whole
// instance going, at each moment of the job that runs the message loop: while the job runs, and in
// the first tick of its end's loop, before its starter goes on. Another instance lives beside it all
// along, its window showing a stored favourite. The process survives, nothing runs on a service that
// has gone, what the job stored is whole, and the other instance's models agree with the database.
#include "app/InstanceTestSupport.h"
#include "support/RowsLeftBehind.h"

#include "tagging/LibraryActions.h"
#include "tagging/ThreadWithModal.h"

#include <set>

namespace kavo::test
{

namespace
{

enum class Job
{
    addLibrary,
    addEachSubFolder,
    refresh,
    /** The refresh's "Missing Library" question answered "Remove": the removal's job. */
    refreshRemovingAMissingLibrary,
    removeLibrary,
    deleteTag,
    resetEverything,
    /** A new tag applied to the stored samples by whole-word matching. */
    newTagMatching
};

enum class Moment
{
    inTheJob,
    /** The job's thread and dialog are done; its end runs the message loop. */
    atItsEnd
};

enum class Going
{
    window,
    windowThenInstance
};

struct JobCase
{
    Job job;
    const char* name;
    /** The question the user answers before the job starts, if any, and the answer. */
    const char* question;
    bool answerOk;
};

const JobCase jobCases[] {
    { Job::addLibrary, "AddLibrary", nullptr, true },
    { Job::addEachSubFolder, "AddEachSubFolder", nullptr, true },
    { Job::refresh, "Refresh", nullptr, true },
    { Job::refreshRemovingAMissingLibrary, "RefreshRemovingAMissingLibrary", "Missing Library", false },
    { Job::removeLibrary, "RemoveLibrary", "Removing Library Source.", true },
    { Job::deleteTag, "DeleteTag", "Remove tag?", true },
    { Job::resetEverything, "ResetEverything", "Reset Everything.", true },
    { Job::newTagMatching, "NewTagMatching", nullptr, true },
};

struct Case
{
    JobCase job;
    Moment moment;
    Going going;
};

std::string nameOf (const testing::TestParamInfo<Case>& info)
{
    return std::string (info.param.job.name) + (info.param.moment == Moment::inTheJob ? "_InTheJob" : "_AtItsEnd")
         + (info.param.going == Going::window ? "_Window" : "_WindowThenInstance");
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;

    for (const auto& job : jobCases)
        for (const auto moment : { Moment::inTheJob, Moment::atItsEnd })
            for (const auto going : { Going::window, Going::windowThenInstance })
                cases.push_back ({ job, moment, going });

    return cases;
}

std::set<int> intsOf (const juce::StringArray& rows)
{
    std::set<int> ids;

    for (const auto& row : rows)
        ids.insert (row.getIntValue());

    return ids;
}

} // namespace

class ClosingAtEachJobTest : public InstanceTest,
                             public testing::WithParamInterface<Case>
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();

        // Whole-word matching: a new tag is applied to the stored samples by a job.
        ASSERT_NO_FATAL_FAILURE (useWholeWordMatching());

        // The other instance, with its window, adds the library and marks a favourite.
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        samples = addLibrary ("Samples", { { "Kick Quill.wav", 0.2 }, { "Snare Quill Roll.wav", 0.2 }, { "Plinth Loop.wav", 0.2 } });

        if (GetParam().job.job == Job::refreshRemovingAMissingLibrary)
            gone = addLibrary ("Gone", { { "Gone Kick.wav", 0.2 } });

        ASSERT_TRUE (waitForPage());
        ASSERT_GE (rowNamed ("Plinth Loop.wav"), 0);
        actions().toggleFavouriteForItem (list().getItemAtRow (rowNamed ("Plinth Loop.wav")));
        drainMessages();
        ASSERT_EQ (scalar ("SELECT count(*) FROM favourites"), 1);
        ASSERT_EQ (actions().getFavouritesModel().getNumFavourites(), 1);

        otherEditor = std::move (editor);
        otherProcessor = std::move (processor);

        // The instance whose job the test follows.
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        drainMessages();
    }

    void TearDown() override
    {
        otherEditor.reset();
        otherProcessor.reset();
        InstanceTest::TearDown();
    }

    AppActions& other() { return otherProcessor->getAppActions(); }

    /** Readies the job's files and starts it as the user's click does. */
    void start (Job job)
    {
        auto& libraryActions = Internals::libraryActions (actions());

        switch (job)
        {
            case Job::addLibrary:
            {
                const auto folder = home->getHome().getChildFile ("New");

                for (int i = 0; i < 6; ++i)
                    writeTestWav (folder.getChildFile ("New Kick " + juce::String (i) + ".wav"), 0.1);

                libraryActions.folderChooser = [folder] (const juce::File&) { return folder; };
                post ([] (AppActions& controller) { controller.addLibrary (false); });
                break;
            }

            case Job::addEachSubFolder:
            {
                const auto folder = home->getHome().getChildFile ("Batch");

                for (const auto* sub : { "One", "Two", "Three" })
                    for (int i = 0; i < 3; ++i)
                        writeTestWav (folder.getChildFile (sub).getChildFile (juce::String (sub) + " Snare " + juce::String (i) + ".wav"), 0.1);

                libraryActions.folderChooser = [folder] (const juce::File&) { return folder; };
                post ([] (AppActions& controller) { controller.addLibrary (true); });
                break;
            }

            case Job::refresh:
                writeTestWav (samples.getChildFile ("Added Kick.wav"), 0.1);
                ASSERT_TRUE (samples.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::minutes (1)));
                post ([] (AppActions& controller) { controller.refreshLibraries(); });
                break;

            case Job::refreshRemovingAMissingLibrary:
                ASSERT_TRUE (gone.deleteRecursively());
                post ([] (AppActions& controller) { controller.refreshLibraries(); });
                break;

            case Job::removeLibrary:
            {
                const int id = (int) scalar ("SELECT id FROM filesources WHERE name = 'Samples'");
                post ([id] (AppActions& controller) { controller.removeSource (id); });
                break;
            }

            case Job::deleteTag:
                ASSERT_NE (actions().getTagsModel().getTagByName ("kick"), nullptr);
                post ([] (AppActions& controller) { controller.deleteTag (controller.getTagsModel().getTagByName ("kick")); });
                break;

            case Job::resetEverything:
                post ([] (AppActions& controller) { controller.resetEverything(); });
                break;

            case Job::newTagMatching:
                post ([] (AppActions& controller) { controller.createUserTag ("Quill", false); });
                break;
        }
    }

    /** A tag deletion a stopped job left unfinished is finished by the window that is left. */
    static bool tagDeletionUnfinished()
    {
        return scalar ("SELECT count(*) FROM sqlite_master WHERE name = 'search_deleted_tags'") > 0
            && scalar ("SELECT count(*) FROM search_deleted_tags") > 0;
    }

    /** The other instance's models hold what the database holds. */
    bool otherAgrees()
    {
        const auto favourites = intsOf (rowsOf ("SELECT file_id FROM favourites"));
        const auto libraries = intsOf (rowsOf ("SELECT id FROM filesources"));
        const auto tags = intsOf (rowsOf ("SELECT id FROM tags"));

        std::set<int> librariesInMemory, tagsInMemory;

        for (const auto& library : other().getLibraryState().getSources())
            librariesInMemory.insert (library->id);

        for (const auto& [id, tag] : other().getTagsModel().getTagsById())
            if (id > 0)
                tagsInMemory.insert (id);

        std::set<int> storedTags;

        for (const auto id : tags)
            if (id > 0)
                storedTags.insert (id);

        return other().getFavouritesModel().getFavourites() == favourites && librariesInMemory == libraries && tagsInMemory == storedTags;
    }

    static juce::StringArray rowsOf (const std::string& sql)
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, sql);
        juce::StringArray rows;

        while (query.executeStep())
            rows.add (query.getColumn (0).getString());

        return rows;
    }

    juce::File samples, gone;
    std::unique_ptr<QuenzelAudioProcessor> otherProcessor;
    std::unique_ptr<juce::AudioProcessorEditor> otherEditor;
};

TEST_P (ClosingAtEachJobTest, TheProcessSurvivesWithWhatTheJobStoredWholeAndTheOtherInstanceAgreeing)
{
    const auto c = GetParam();
    LogCapture log;

    bool answered = c.job.question == nullptr;
    bool jobSeen = false;
    bool closed = false;

    const auto close = [&]
    {
        closed = true;
        editor.reset();

        if (c.going == Going::windowThenInstance)
            processor.reset();
    };

    Every watch (1, [&]
    {
        if (closed)
            return;

        auto* overlay = modals();

        if (! answered && overlay != nullptr && overlay->isVisible() && overlay->titleLabel.getText() == c.job.question
            && ! ThreadWithModal::isAnyUnderWay())
        {
            answered = true;
            juce::Button& answer = c.job.answerOk ? static_cast<juce::Button&> (overlay->okButton) : overlay->cancelButton;
            answer.triggerClick();
            return;
        }

        if (! answered || ! ThreadWithModal::isAnyUnderWay())
            return;

        jobSeen = true;

        if (c.moment == Moment::inTheJob ? ! ThreadWithModal::isAnyEnding() : ThreadWithModal::isAnyEnding())
            close();
    });

    ASSERT_NO_FATAL_FAILURE (start (c.job.job));
    ASSERT_TRUE (pumpUntil ([&] { return closed && ! ThreadWithModal::isAnyUnderWay(); })) << log.lines().joinIntoString ("\n");
    ASSERT_TRUE (jobSeen);
    EXPECT_EQ (processor == nullptr, c.going == Going::windowThenInstance);

    // Left half done, a tag deletion is finished by the window that is left.
    ASSERT_TRUE (pumpUntil ([] { return ! tagDeletionUnfinished() && ! ThreadWithModal::isAnyUnderWay(); }));
    drainMessages();

    // Nothing ran on a service that had gone.
    EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Database not usable").isEmpty()) << log.lines().joinIntoString ("\n");
    EXPECT_FALSE (log.contains ("not open")) << log.lines().joinIntoString ("\n");

    for (const auto& [what, sql] : rowsLeftBehind)
        EXPECT_EQ (scalar (sql), 0) << what;

    // No sub-folder of a batch starts once its window has gone.
    if (c.job.job == Job::addEachSubFolder)
    {
        EXPECT_LE (scalar ("SELECT count(*) FROM filesources WHERE name IN ('One', 'Two', 'Three')"), 1);
    }

    // The models the instances share follow the database (the counts watcher brings the tags).
    EXPECT_TRUE (pumpUntil ([this] { return otherAgrees(); }))
        << "favourites in memory " << other().getFavouritesModel().getNumFavourites() << ", stored "
        << scalar ("SELECT count(*) FROM favourites") << "; libraries in memory " << other().getLibraryState().getSources().size()
        << ", stored " << scalar ("SELECT count(*) FROM filesources");
}

INSTANTIATE_TEST_SUITE_P (EveryJob, ClosingAtEachJobTest, testing::ValuesIn (allCases()), nameOf);

} // namespace kavo::test
