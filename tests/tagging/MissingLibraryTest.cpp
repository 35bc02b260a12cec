/*
 * Tests what a refresh of library sources does when a stored library's folder has gone from disk.
 * The fixture stores a library and then moves its folder away, so the database still holds its
 * rows while the disk does not. Each test starts a refresh or checkFileSourcesExist, pumps the
 * message loop, checks the keep-or-remove question, and answers it. Keep sets the KeepMissing
 * status bit and leaves the rows in place. Remove deletes the source. During a refresh, the
 * SourcesRefreshed message only comes after the answer has been handled.
 */
#include "tagging/LibraryJobTestSupport.h"

namespace kavo::test
{

namespace
{
struct MissingLibraryTest : public jobs::LibraryJobTest
{
    /** A stored library whose folder is then taken away. */
    std::shared_ptr<FileSource> addMissingLibrary (const juce::String& name)
    {
        // The root sits under "Drive/<name>" and is moved to "Away/<name>", so the leaf name stays
        // the same and moving it back restores the exact stored path.
        const auto root = folder ("Drive/" + name);
        makeFile (root.getChildFile ("Kicks/Kick 01.wav"));
        makeFile (root.getChildFile ("Snare 01.wav"));
        // Fixes the tree's times before storing, and the test does the same again after moving the
        // folder back, so a dump taken before can be compared with one taken after.
        setTreeTime (root, 0);
        auto library = addLibrary (root);
        EXPECT_TRUE (folder ("Away").createDirectory());
        // The move happens after addLibrary, so the stored files and folders outlive the folder on
        // disk.
        EXPECT_TRUE (root.moveFileTo (folder ("Away/" + name)));
        return library;
    }

    // Checks that the dialog is the keep-or-remove question: OK reads Keep, cancel reads Remove,
    // the warning icon shows, there is no progress bar or spinner, and the size is 540 wide with a
    // minimum height of 195.
    void expectQuestion (const juce::String& title, const juce::String& body)
    {
        EXPECT_TRUE (modals->isVisible());
        EXPECT_EQ (modals->titleLabel.getText(), title);
        EXPECT_EQ (modals->bodyLabel.getText(), body);
        EXPECT_TRUE (modals->okButton.isVisible());
        EXPECT_EQ (modals->okButton.getText(), "Keep");
        EXPECT_TRUE (modals->cancelButton.isVisible());
        EXPECT_EQ (modals->cancelButton.getText(), "Remove");
        EXPECT_TRUE (modals->warningIcon.isVisible());
        EXPECT_FALSE (modals->progressBar->isVisible());
        EXPECT_FALSE (modals->spinner.isVisible());
        EXPECT_EQ (modals->width, 540);
        EXPECT_EQ (modals->minHeight, 195);
    }

    void answer (juce::Button& button)
    {
        button.triggerClick();
        // The refresh stays open while the question waits, so waiting for the refreshing flag to
        // drop means the answer has been handled; the extra pump lets trailing messages such as
        // SourcesRefreshed arrive.
        EXPECT_TRUE (pumpUntil ([this] { return ! libraryState->refreshing; }));
        pumpFor (20);
    }

    int storedFiles (const FileSource& library) const
    {
        return (int) scalar ("SELECT count(*) FROM files WHERE source_id = " + std::to_string (library.id));
    }
};
} // namespace

TEST_F (MissingLibraryTest, OneMissingLibraryIsAskedAboutKeptAndLeftAloneUntilItIsBack)
{
    const auto library = addMissingLibrary ("Lib");
    const auto before = dump();
    // Clears the messages left by addLibrary, so only the refresh's own messages are compared.
    actionMessages.messages.clear();

    actions->refresh();
    pumpFor (20);

    expectQuestion ("Missing Library", "A library source is missing. The files will not be available\n"
                                       + library->folder.getFullPathName() + "\n\nRemove this source?");
    // While the question is open, the refresh counts as running and has sent only its start
    // message.
    EXPECT_TRUE (libraryState->refreshing);
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("RefreshSourcesStart"));

    // A second request while the first waits for the answer is ignored.
    actions->refresh();
    pumpFor (20);
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("RefreshSourcesStart"));

    answer (modals->okButton);

    EXPECT_EQ (actionMessages.messages, juce::StringArray ("RefreshSourcesStart", "SourcesRefreshed"));
    // Keep adds the KeepMissing bit to the status and writes it to filesources; both files and the
    // folder rows stay.
    EXPECT_EQ (library->status & KeepMissing, KeepMissing);
    EXPECT_EQ (scalar ("SELECT status FROM filesources"), library->status.load());
    EXPECT_EQ (storedFiles (*library), 2);
    EXPECT_EQ (scalar ("SELECT count(*) FROM folders"), 2);

    // Kept: neither asked about nor examined again while it is away.
    const auto kept = dump();
    // A kept library is skipped on the next refresh: no dialog appears and the stored data does
    // not change.
    refreshAndWait();
    EXPECT_FALSE (modals->isVisible());
    EXPECT_EQ (dump(), kept);

    ASSERT_TRUE (folder ("Away/Lib").moveFileTo (library->folder));
    setTreeTime (library->folder, 0);
    refreshAndWait();
    // Once the folder is back, the library is analysed again and the stored data equals the dump
    // taken before the first refresh, so the KeepMissing bit is gone from the stored status.
    EXPECT_EQ (library->status.load(), Analysing);
    EXPECT_EQ (dump(), before);
}

TEST_F (MissingLibraryTest, TwoMissingLibrariesAreListedInIdOrderAndRemoved)
{
    const auto first = addMissingLibrary ("One");
    const auto second = addMissingLibrary ("Two");
    const auto present = folder ("Here");
    makeFile (present.getChildFile ("Kick 09.wav"));
    const auto kept = addLibrary (present);
    // The question lists the paths in id order, so the expected body needs the first library to
    // have the lower id.
    ASSERT_LT (first->id, second->id);
    actionMessages.messages.clear();

    actions->refresh();
    pumpFor (20);

    expectQuestion ("Missing Libraries", "Multiple library sources are missing, their files will not be available\n"
                                         + first->folder.getFullPathName() + "\n" + second->folder.getFullPathName()
                                         + "\n\nRemove these sources?");

    // Each removal opens its own dialog while the answer is still being handled.
    answer (modals->cancelButton);

    // A single Remove answer removes both missing sources, each with its own SourceRemoved
    // message, before the refresh ends.
    EXPECT_EQ (actionMessages.messages, juce::StringArray ({ "RefreshSourcesStart", "SourceRemoved", "SourceRemoved", "SourcesRefreshed" }));
    ASSERT_EQ (libraryState->getSources().size(), 1u);
    EXPECT_EQ (libraryState->getSources()[0], kept);
    // Only the present library is left, with its one file and one folder row.
    EXPECT_EQ (rows ("SELECT id FROM filesources"), juce::StringArray (juce::String (kept->id)));
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 1);
    EXPECT_EQ (scalar ("SELECT count(*) FROM folders"), 1);
}

TEST_F (MissingLibraryTest, ARefreshWithoutLibrariesRunsAndEnds)
{
    // With no libraries there is nothing to ask, so the refresh runs straight through to
    // SourcesRefreshed.
    actions->refresh();
    EXPECT_TRUE (pumpUntil ([this] { return ! libraryState->refreshing; }));
    pumpFor (20);

    EXPECT_EQ (actionMessages.messages, juce::StringArray ("RefreshSourcesStart", "SourcesRefreshed"));
    EXPECT_FALSE (modals->isVisible());
}

TEST_F (MissingLibraryTest, AWindowClosedDuringTheQuestionKeepsTheLibraryAndEndsTheRefresh)
{
    const auto library = addMissingLibrary ("Lib");
    actionMessages.messages.clear();

    actions->refresh();
    pumpFor (20);
    ASSERT_TRUE (modals->isVisible());

    // Destroying the dialog while the question is open counts as Keep: the status gains
    // KeepMissing, the files stay, and the refresh still ends.
    modals.reset();
    EXPECT_TRUE (pumpUntil ([this] { return ! libraryState->refreshing; }));
    pumpFor (20);

    EXPECT_EQ (actionMessages.messages, juce::StringArray ("RefreshSourcesStart", "SourcesRefreshed"));
    EXPECT_EQ (library->status & KeepMissing, KeepMissing);
    EXPECT_EQ (storedFiles (*library), 2);
    EXPECT_EQ (libraryState->getSources().size(), 1u);
}

TEST_F (MissingLibraryTest, TheQuestionAtWindowOpeningStartsNoRefresh)
{
    const auto library = addMissingLibrary ("Lib");
    actionMessages.messages.clear();

    // Outside a refresh, the same question is asked, but no refresh messages are sent and the
    // refreshing flag stays false.
    actions->checkFileSourcesExist();
    pumpFor (20);
    expectQuestion ("Missing Library", "A library source is missing. The files will not be available\n"
                                       + library->folder.getFullPathName() + "\n\nRemove this source?");

    modals->okButton.triggerClick();
    // There is no refreshing flag to watch here, so the test waits for the status bit itself.
    EXPECT_TRUE (pumpUntil ([&] { return (library->status & KeepMissing) != 0; }));
    pumpFor (50);

    EXPECT_TRUE (actionMessages.messages.isEmpty());
    EXPECT_FALSE (libraryState->refreshing);
    EXPECT_EQ (storedFiles (*library), 2);

    // Nothing missing: nothing shown.
    modals->closeModal();
    // The earlier dialog is closed first so visibility reflects only this check; the kept library
    // no longer counts as missing.
    actions->checkFileSourcesExist();
    pumpFor (20);
    EXPECT_FALSE (modals->isVisible());
}

} // namespace kavo::test
