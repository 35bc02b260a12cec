/*
 * Tests removing one library source through actions->removeSource. SetUp stores two libraries,
 * Alpha with three files and Beta with two. It tags one kick in each with a shared user tag, marks
 * one file in each as a favourite, and writes sample_meta and file_info rows for both kicks. Tests
 * compare database rows, the favourites model, the library state, the log and the dialog before
 * and after a removal. The cases cover a removal that succeeds, one that a trigger makes fail, and
 * an id that matches no source.
 */
#include "tagging/LibraryJobTestSupport.h"

namespace kavo::test
{

namespace
{
struct RemoveLibraryTest : public jobs::LibraryJobTest
{
    void SetUp() override
    {
        jobs::LibraryJobTest::SetUp();

        // Zz.wav is a third Alpha file with no tag, favourite or meta row, so the removal must
        // also delete untouched files.
        for (const auto* name : { "Alpha/Kicks/Kick 1.wav", "Alpha/Snare 1.wav", "Alpha/Zz.wav", "Beta/Kick 2.wav", "Beta/Bass 2.wav" })
            makeFile (folder (name));

        alpha = addLibrary (folder ("Alpha"));
        beta = addLibrary (folder ("Beta"));
        ASSERT_NE (alpha, nullptr);
        ASSERT_NE (beta, nullptr);

        // One user tag is linked to a file in each library, so removing Alpha must keep the tag
        // and leave its use count matching the remaining link.
        const auto userTag = service->createUserTag ("Wobble", true);
        ASSERT_NE (userTag, nullptr);
        addTagToFile (fileId ("Kick 1.wav"), userTag->id);
        addTagToFile (fileId ("Kick 2.wav"), userTag->id);
        addFavourite (fileId ("Snare 1.wav"));
        addFavourite (fileId ("Bass 2.wav"));

        for (const auto* name : { "Kick 1.wav", "Kick 2.wav" })
        {
            const auto id = std::to_string (fileId (name));
            // These rows are written straight into the tables by column order, for one file of
            // each library, so the test can see which tables lose rows with Alpha.
            db::exec (db::dataFile(), "INSERT INTO sample_meta VALUES (" + id + ", 120, '', 500, 0)");
            db::exec (db::dataFile(), "INSERT INTO file_info VALUES (" + id + ", 'startPoint', '0.5')");
        }

        actionMessages.messages.clear();
    }

    std::shared_ptr<FileSource> alpha, beta;
};
} // namespace

TEST_F (RemoveLibraryTest, RemovingALibraryDeletesItsRowsAndNothingElse)
{
    const auto betaId = std::to_string (beta->id);
    // Gathers every Beta row from files, folders, file_tags and filesources, so one comparison
    // shows that removing Alpha left Beta untouched.
    const auto betaRows = [&]
    {
        juce::StringArray all;
        for (const auto& sql : { "SELECT * FROM files WHERE source_id = " + betaId, "SELECT * FROM folders WHERE source_id = " + betaId,
                                 "SELECT * FROM file_tags WHERE file_id IN (SELECT id FROM files WHERE source_id = " + betaId + ")",
                                 "SELECT * FROM filesources WHERE id = " + betaId })
            all.addArray (rows (sql));
        return all;
    };
    const auto betaBefore = betaRows();
    const auto fileInfoBefore = rows ("SELECT * FROM file_info ORDER BY id");
    const int wobble = tagId ("Wobble");

    // What the dialog shows while the job runs.
    juce::String title;
    bool spinner = false, cancel = true;
    // Queued before removeSource, this runs during the first pump while the removal dialog is up;
    // by the end of pumping, the dialog is closed.
    juce::MessageManager::callAsync ([&]
    {
        title = modals->titleLabel.getText();
        spinner = modals->spinner.isVisible();
        cancel = modals->cancelButton.isVisible();
    });

    LogCapture log;
    actions->removeSource (alpha->id);
    pumpFor (20);

    EXPECT_EQ (title, "Removing Library Source.");
    EXPECT_TRUE (spinner);
    EXPECT_FALSE (cancel);
    EXPECT_FALSE (modals->isVisible());
    EXPECT_TRUE (log.contains ("LibraryState:: Remove file source from library state " + folder ("Alpha").getFullPathName()));

    EXPECT_EQ (betaRows(), betaBefore);
    // Alpha's three files go and Beta's two remain; Beta's folder is the only folder row left.
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 2);
    EXPECT_EQ (scalar ("SELECT count(*) FROM folders"), 1);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id NOT IN (SELECT id FROM files)"), 0);
    EXPECT_EQ (rows ("SELECT id FROM sample_meta"), juce::StringArray (juce::String (fileId ("Kick 2.wav"))));
    // Unlike sample_meta, which loses Alpha's kick row, file_info keeps both rows unchanged.
    EXPECT_EQ (rows ("SELECT * FROM file_info ORDER BY id"), fileInfoBefore);
    EXPECT_EQ (rows ("SELECT id FROM filesources"), juce::StringArray (juce::String (beta->id)));

    EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (wobble)), 1);
    expectUseCountsMatchLinks();

    const int bass2 = fileId ("Bass 2.wav");
    // Alpha's favourite snare disappears from both the favourites table and the in-memory model.
    EXPECT_EQ (rows ("SELECT file_id FROM favourites"), juce::StringArray (juce::String (bass2)));
    EXPECT_EQ (service->favouritesModel->getFavourites(), std::set<int> { bass2 });

    ASSERT_EQ (libraryState->getSources().size(), 1u);
    EXPECT_EQ (libraryState->getSources()[0], beta);
    EXPECT_EQ (libraryState->getFileSourceById (alpha->id), nullptr);
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceRemoved"));
}

TEST_F (RemoveLibraryTest, AFailedRemovalKeepsTheLibraryAndSaysSo)
{
    // The trigger aborts every delete on filesources with "removal refused"; the whole dump must
    // stay equal, so no other table may keep a partial deletion.
    db::exec (db::dataFile(), "CREATE TRIGGER refuse BEFORE DELETE ON filesources BEGIN SELECT RAISE(ABORT, 'removal refused'); END");
    const auto before = dump();
    const auto favourites = service->favouritesModel->getFavourites();
    LogCapture log;

    actions->removeSource (alpha->id);
    pumpFor (20);

    EXPECT_EQ (dump(), before);
    EXPECT_EQ (service->favouritesModel->getFavourites(), favourites);
    EXPECT_EQ (libraryState->getSources().size(), 2u);
    EXPECT_TRUE (actionMessages.messages.isEmpty());
    // The logged error ends with the trigger's own message.
    EXPECT_TRUE (log.contains ("LocalDataService:: Exception Removing Source removal refused"));

    // The failure is shown as a warning with OK only.
    EXPECT_TRUE (modals->isVisible());
    EXPECT_EQ (modals->titleLabel.getText(), "Library Not Removed");
    EXPECT_TRUE (modals->okButton.isVisible());
    EXPECT_FALSE (modals->cancelButton.isVisible());
    EXPECT_TRUE (modals->warningIcon.isVisible());
}

TEST_F (RemoveLibraryTest, AnUnknownIdRemovesNothing)
{
    const auto before = dump();

    // The sum plus 100 is meant to differ from both stored ids, so no source matches and no dialog
    // opens.
    actions->removeSource (alpha->id + beta->id + 100);
    pumpFor (20);

    EXPECT_EQ (dump(), before);
    EXPECT_FALSE (modals->isVisible());
    EXPECT_EQ (libraryState->getSources().size(), 2u);
    EXPECT_TRUE (actionMessages.messages.isEmpty());
}

} // namespace kavo::test
