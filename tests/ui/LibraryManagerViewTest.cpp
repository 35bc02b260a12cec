/*
 * Exercises the library manager page of the left panel: the status line's wording rules, the list
 * and row layout, renaming through a row's label against the SQLite database, the tagging-status
 * click and the refresh button, adding libraries through the folder chooser with or without Shift,
 * the row menu and removal, hover help and a golden image. The fixture opens the libraries view
 * before each test. Its helpers add a real two-file library, write a status through the data
 * service, stop analysis so counts hold still, and read the stored name straight from the
 * database. Other hosts are simulated by a second SQLite connection on the same file or by
 * separate host processes sharing the same home.
 */
#include "ui/LeftPanelTestSupport.h"
#include "app/InstanceTestSupport.h"
#include "multihost/HostProcess.h"
#include "state/Identifiers.h"
#include "ui/Colours.h"

namespace kavo::test
{

namespace
{

class LibraryManagerViewTest : public LeftPanelTest
{
protected:
    void SetUp() override
    {
        LeftPanelTest::SetUp();
        // Every test starts with the libraries view shown, so the panel is laid out before any
        // check.
        show (ID::LibrariesView);
    }

    /** A real library of two WAV files; its row is the list's first. */
    FileSource& addRealLibrary (const juce::String& folderName = "Drums")
    {
        addLibrary ({ "Kick 01.wav", "Snare 01.wav" }, folderName);
        // Without this message the panel would not learn of the library, and showing the view
        // again undoes a switch that adding a library can make.
        libraries().sendActionMessage ("SourceAdded"); // as the add button's job does
        show (ID::LibrariesView);
        return *libraries().getSources().front();
    }

    void setStatus (const FileSource& library, int status)
    {
        // The status is written through the data service, and the drain lets the row's labels pick
        // it up before the next check.
        Internals::dataService (actions()).setSourceStatus (library.id, status);
        drainMessages();
    }

    /** No analysis result changes the libraries from here on. */
    void holdAnalysis()
    {
        // The timer, the analyser and the analysis service are all stopped, so no pending result
        // changes a count, a status or a name between steps; the drain flushes anything already
        // queued.
        actions().stopTimer();
        Internals::analyser (actions()).stopAnalysing();
        Internals::analysisService (actions()).stop();
        drainMessages();
    }

    bool waitForRefreshEnd()
    {
        // A refresh counts as over only when the shared flag is clear and the panel's spinner
        // timer has stopped; the timer stops on its first tick after the flag clears, so both are
        // awaited.
        return pumpUntil ([this] { return ! libraries().refreshing.load() && ! libraryPanel().isTimerRunning(); });
    }

    // A fresh connection each call sees what has been committed; with a single library the query's
    // one row is that library's name.
    std::string storedName() const { return SQLite::Database (databaseFile().getFullPathName().toStdString()).execAndGet ("SELECT name FROM filesources").getString(); }
};

} // namespace

TEST (LibraryStatusLine, TheFirstMatchingStatusSetsTextColourAndTooltip)
{
    struct Case { int status, files, tagged, analysed; const char* text; juce::Colour colour; const char* tooltip; };
    // The cases pin the precedence: NeedsRefresh first, then KeepMissing as Missing, then Tagging
    // or Scanning, both shown as paused tagging, then Analysing, else Up to date, even for status
    // 0. Tagging shows tagged / files truncated: 50 / 200 = 25, 2 / 3 = 66. Analysing shows one
    // decimal rounded half up: 3 / 8 = 37.5, 1 / 16 = 6.25 to 6.3. With no files both show 0%, and
    // the analysing tooltip drops the ratio.
    const Case cases[] = {
        { Tagging, 200, 50, 0, "Tagging - 25% *Paused*", ColourScheme::Active, "Click to resume tagging" },
        { Scanning, 3, 2, 0, "Tagging - 66% *Paused*", ColourScheme::Active, "Click to resume tagging" },
        { Tagging, 0, 0, 0, "Tagging - 0% *Paused*", ColourScheme::Active, "Click to resume tagging" },
        { Analysing, 8, 0, 3, "Analysing - 37.5%", ColourScheme::Active, "Analysed - 3 / 8 samples" },
        { Analysing, 3, 0, 1, "Analysing - 33.3%", ColourScheme::Active, "Analysed - 1 / 3 samples" },
        { Analysing, 3, 0, 2, "Analysing - 66.7%", ColourScheme::Active, "Analysed - 2 / 3 samples" },
        { Analysing, 16, 0, 1, "Analysing - 6.3%", ColourScheme::Active, "Analysed - 1 / 16 samples" }, // half up
        { Analysing, 5, 0, 5, "Analysing - 100.0%", ColourScheme::Active, "Analysed - 5 / 5 samples" },
        { Analysing, 0, 0, 0, "Analysing - 0%", ColourScheme::Active, "Analysed - 0 samples" },
        { NeedsRefresh | Analysing, 8, 0, 3, "Needs Refresh", ColourScheme::Warning, "" },
        { NeedsRefresh | KeepMissing, 8, 0, 3, "Needs Refresh", ColourScheme::Warning, "" },
        { KeepMissing | Tagging, 8, 4, 3, "Missing", ColourScheme::Warning, "" },
        { Tagging | Analysing, 8, 4, 3, "Tagging - 50% *Paused*", ColourScheme::Active, "Click to resume tagging" },
        { UpToDate, 8, 8, 8, "Up to date", ColourScheme::MidiIndicatorGreen, "" },
        { 0, 0, 0, 0, "Up to date", ColourScheme::MidiIndicatorGreen, "" },
    };

    for (const auto& c : cases)
    {
        const auto line = LibraryStatusLine::forLibrary (c.status, c.files, c.tagged, c.analysed);
        // Each failure is tagged with its status or text, so the failing case can be told apart.
        EXPECT_EQ (line.text, c.text) << c.status;
        EXPECT_EQ (line.colour, c.colour) << c.text;
        EXPECT_EQ (line.tooltip, c.tooltip) << c.text;
    }
}

TEST_F (LibraryManagerViewTest, WithoutLibrariesOnlyTheAddButtonShows)
{
    auto& panel = libraryPanel();
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (2, 38, 303, 490));
    EXPECT_EQ (panel.getNumRows(), 0);
    EXPECT_TRUE (panel.addLibraryButton.isVisible());
    EXPECT_FALSE (panel.refreshButton.isVisible());
    EXPECT_FALSE (panel.missingLabel.isVisible());

    EXPECT_EQ (panel.addLibraryButton.getBounds(), juce::Rectangle<int> (19, 5, 105, 24));
    EXPECT_EQ (panel.refreshButton.getBounds(), juce::Rectangle<int> (216, 9, 70, 15));
    // The list runs from y 55 to the panel's bottom, 55 + 435 = 490, in rows 92 high.
    EXPECT_EQ (panel.listBox.getBounds(), juce::Rectangle<int> (6, 55, 288, 435));
    EXPECT_EQ (panel.listBox.getRowHeight(), 92);

    // A first library brings up the refresh button, in refresh and not resume mode since nothing
    // is tagging.
    addRecord (1, "/samples/Drums", "Drums", 10, UpToDate);
    EXPECT_TRUE (panel.refreshButton.isVisible());
    EXPECT_FALSE (panel.refreshButton.resumeMode);
    EXPECT_EQ (panel.getNumRows(), 1);
}

TEST_F (LibraryManagerViewTest, ARowShowsItsLibraryAndFollowsItsChanges)
{
    // Fifty of 200 files tagged under Tagging gives 25% paused, and a tagging library turns the
    // refresh button into resume mode.
    addRecord (1, "/samples/Drums", "Drums", 200, Tagging, 50);
    auto* first = row (0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getBounds().getHeight(), 92);
    EXPECT_EQ (first->nameLabel.getText(), "Drums");
    EXPECT_EQ (first->getTooltip(), "/samples/Drums");
    EXPECT_EQ (first->statusLabel.getText(), "Tagging - 25% *Paused*");
    EXPECT_EQ (first->statusLabel.findColour (juce::Label::textColourId), ColourScheme::Active);
    EXPECT_EQ (first->statusLabel.getTooltip(), "Click to resume tagging");
    // The name label leaves 30 at the right for the remove cross, which sits 16 from the row's
    // right edge.
    EXPECT_EQ (first->nameLabel.getBounds(), juce::Rectangle<int> (0, 0, first->getWidth() - 30, 20));
    EXPECT_EQ (first->removeButton->getBounds(), juce::Rectangle<int> (first->getWidth() - 16, 2, 11, 11));
    EXPECT_EQ (first->statusLabel.getBounds(), juce::Rectangle<int> (0, 58, first->getWidth() - 4, 16));
    EXPECT_TRUE (libraryPanel().refreshButton.resumeMode);

    auto& library = *libraries().getFileSourceById (1);
    library.setName ("Kit");
    library.analysedCount = 3;
    library.fileCount = 8;
    // The fields are set directly and only this call announces a change, so one drain updates name
    // and status together: 3 of 8 analysed gives 37.5%.
    libraries().updateSourceStatus (1, Analysing);
    drainMessages();
    EXPECT_EQ (first->nameLabel.getText(), "Kit");
    EXPECT_EQ (first->statusLabel.getText(), "Analysing - 37.5%");
    EXPECT_EQ (first->statusLabel.getTooltip(), "Analysed - 3 / 8 samples");

    // A row reused for another library follows only that one.
    addRecord (2, "/samples/Keys", "Keys", 4, UpToDate);
    // Rebinding the row must drop its listening to the first library, which the ignored rename
    // below proves.
    first->setSource (libraries().getSources()[1]);
    EXPECT_EQ (first->nameLabel.getText(), "Keys");
    EXPECT_EQ (first->getTooltip(), "/samples/Keys");
    library.setName ("Ignored");
    library.sendChangeMessage();
    drainMessages();
    EXPECT_EQ (first->nameLabel.getText(), "Keys");
}

TEST_F (LibraryManagerViewTest, RenamingTakesTheTrimmedNameAndIgnoresTheSameOrAnEmptyOne)
{
    auto& library = addRealLibrary ("Drums");
    auto* first = row (0);
    ASSERT_NE (first, nullptr);
    ASSERT_EQ (first->nameLabel.getText(), "Drums");

    // With analysis held, no background write changes the library or sends change messages that
    // would upset the count.
    holdAnalysis();
    ChangeCount renames;
    // Each change message the library sends is counted, which is how a stored rename shows up.
    library.addChangeListener (&renames);

    struct Case { const char* typed; const char* stored; const char* shown; int changeMessages; };
    // Typed text is compared after trimming. The same name writes nothing and the label keeps the
    // text as typed; an empty or blank name puts the old one back in the label; a new name is
    // stored and shown trimmed and sends one change message.
    const Case cases[] = {
        { "  Drums  ", "Drums", "  Drums  ", 0 }, // the same name: nothing is written
        { "", "Drums", "Drums", 0 },              // no name: the old one comes back
        { "   ", "Drums", "Drums", 0 },
        { "  Kit  ", "Kit", "Kit", 1 },
    };

    for (const auto& c : cases)
    {
        renames.count = 0;
        // A synchronous notification makes the label's listener run now, as an edit would.
        first->nameLabel.setText (c.typed, juce::sendNotificationSync);
        drainMessages();
        EXPECT_EQ (storedName(), c.stored) << c.typed;
        EXPECT_EQ (library.getName(), c.stored) << c.typed;
        EXPECT_EQ (first->nameLabel.getText(), c.shown) << c.typed;
        EXPECT_EQ (renames.count, c.changeMessages) << c.typed;
    }

    library.removeChangeListener (&renames);
}

TEST_F (LibraryManagerViewTest, ARenameTheDatabaseDoesNotTakeLeavesTheStoredNameAndTellsWhy)
{
    auto& library = addRealLibrary ("Drums");
    auto* first = row (0);
    ASSERT_NE (first, nullptr);
    holdAnalysis();
    const auto id = std::to_string (library.id);

    struct Case { const char* what; const char* typed; bool otherHostRemovesIt; };
    // Both failures must end alike: the name unchanged in memory and in the label, and a modal
    // that explains it.
    const Case cases[] = {
        { "the database refuses the name", "Kit", false },
        { "another host holding the write lock removes the library", "Perc", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The previous case's modal is closed, so this case sees only its own.
        modals().closeModal();

        // A second connection on the same database file plays the other host.
        SQLite::Database other (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        bool waited = false;

        // BEGIN IMMEDIATE takes the write lock and deletes the row inside the still open
        // transaction, so the rename has to wait; the trigger instead aborts any update of a name.
        if (c.otherHostRemovesIt)
            other.exec ("BEGIN IMMEDIATE; DELETE FROM filesources WHERE id = " + id);
        else
            other.exec ("CREATE TRIGGER refuse BEFORE UPDATE OF name ON filesources BEGIN SELECT RAISE (ABORT, 'refused'); END");

        // The other host lets go once the rename waits for it.
        Every letGo (2, [&]
        {
            // The commit happens once, and only after the rename shows its waiting modal, so the
            // test proves the rename waited before the deletion landed.
            if (waited || ! c.otherHostRemovesIt || ! modals().isVisible() || modals().titleLabel.getText() != waitingTitle)
                return;

            waited = true;
            other.exec ("COMMIT");
        });

        first->nameLabel.setText (c.typed, juce::sendNotificationSync);
        drainMessages();

        // The waiting modal appears only in the locking case.
        EXPECT_EQ (waited, c.otherHostRemovesIt);
        EXPECT_EQ (library.getName(), "Drums");
        EXPECT_EQ (first->nameLabel.getText(), "Drums");
        EXPECT_TRUE (modals().isVisible());
        EXPECT_EQ (modals().titleLabel.getText(), "Library Not Renamed");
        EXPECT_EQ (modals().bodyLabel.getText(),
                   "The library could not be renamed: the library database stayed busy or could not be written. Please try again.");

        if (! c.otherHostRemovesIt)
        {
            // With the trigger the row still exists, so its stored name can be checked; the
            // trigger is dropped so that it outlives its case.
            EXPECT_EQ (storedName(), "Drums");
            other.exec ("DROP TRIGGER refuse");
        }
    }

    modals().closeModal();
}

TEST_F (LibraryManagerViewTest, AClickOnATaggingStatusPausesTheAnalysisAndRefreshes)
{
    auto& library = addRealLibrary();
    // The tagging status gives the row a clickable status line.
    setStatus (library, Tagging);
    auto* first = row (0);
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (first->statusLabel.getText().startsWith ("Tagging - "));

    // A click elsewhere in the row does nothing.
    actions().startTimer (AppActions::analysisTimerMs);
    // A click on the row body outside the status label keeps the analysis timer running and starts
    // no refresh.
    first->mouseUp (mouseEvent (*first, { 40, 40 }));
    EXPECT_TRUE (actions().isTimerRunning());
    EXPECT_FALSE (libraries().refreshing.load());

    LogCapture log;
    // A click on the status label starts the refresh, seen in the log.
    first->mouseUp (mouseEvent (first->statusLabel, { 10, 8 }));
    EXPECT_TRUE (log.contains ("LibraryState::refreshStart"));
    ASSERT_TRUE (waitForRefreshEnd());
    // The refresh ends with a modal, which is closed before the checks.
    modals().closeModal();
    drainMessages();

    // The refresh finished the tagging.
    EXPECT_EQ (library.status.load() & Tagging, 0);
    EXPECT_FALSE (row (0)->statusLabel.getText().startsWith ("Tagging - "));
    EXPECT_FALSE (libraryPanel().refreshButton.resumeMode);
    EXPECT_TRUE (libraryPanel().refreshButton.isVisible());
}

TEST_F (LibraryManagerViewTest, AfterARefreshThatLeavesALibraryTaggingTheButtonReadsResume)
{
    auto& library = addRealLibrary();
    auto& panel = libraryPanel();

    // Its folder is gone and the user chose to keep it: the refresh leaves its tagging unfinished.
    ASSERT_TRUE (library.folder.moveFileTo (library.folder.getSiblingFile ("Elsewhere")));
    // Moving the folder away and keeping the library leaves both bits set; Missing wins over the
    // tagging text.
    setStatus (library, Tagging | KeepMissing);
    EXPECT_EQ (row (0)->statusLabel.getText(), "Missing");
    EXPECT_EQ (row (0)->statusLabel.findColour (juce::Label::textColourId), ColourScheme::Warning);

    // A missing library's status is no button.
    row (0)->mouseUp (mouseEvent (row (0)->statusLabel, { 10, 8 }));
    // A missing library's status click starts no refresh.
    EXPECT_FALSE (libraries().refreshing.load());

    panel.refreshButton.triggerClick();
    drainMessages();
    ASSERT_TRUE (waitForRefreshEnd());
    modals().closeModal();
    drainMessages();

    // The refresh keeps both bits, so tagging stays unfinished and the button reads resume.
    EXPECT_EQ (library.status.load() & (Tagging | KeepMissing), Tagging | KeepMissing);
    EXPECT_TRUE (panel.refreshButton.isVisible());
    EXPECT_TRUE (panel.refreshButton.resumeMode);
    EXPECT_TRUE (panel.missingLabel.isVisible());
    EXPECT_EQ (panel.missingLabel.getBounds(), juce::Rectangle<int> (12, 50, 294, 30));
    // The missing label appears above the list and pushes it down from 55 to 95.
    EXPECT_EQ (panel.listBox.getY(), 95);
}

TEST_F (LibraryManagerViewTest, AStatusAndANameAnotherHostStoresShowHereWithoutARestart)
{
    addLibrary ({ "Kick 01.wav" }, "Drums");
    const auto keys = addLibrary ({ "Piano C3.wav" }, "Keys");
    libraries().sendActionMessage ("SourceAdded");
    show (ID::LibrariesView);
    // Analysis is held so only the other hosts change these libraries.
    holdAnalysis();

    auto& panel = libraryPanel();
    ASSERT_EQ (panel.getNumRows(), 2);
    ASSERT_EQ (row (0)->nameLabel.getText(), "Drums");
    ASSERT_EQ (row (1)->nameLabel.getText(), "Keys");
    ASSERT_NE (row (0)->statusLabel.getText(), "Missing");
    ASSERT_FALSE (panel.missingLabel.isVisible());

    // Another host refreshes after the drums' folder went and keeps that library; then one renames
    // the keys.
    const auto drums = home->getHome().getChildFile ("Drums");
    // With its folder gone, the other host's refresh finds the drums library missing.
    ASSERT_TRUE (drums.moveFileTo (drums.getSiblingFile ("Elsewhere")));

    // Each host runs as a separate process on the same home; finish waits for it to end, and its
    // output is printed on failure.
    hosts::HostProcess refreshing (home->getHome(), { "refresh" });
    ASSERT_TRUE (refreshing.finish()) << refreshing.output;
    ASSERT_TRUE (refreshing.said ("ask Missing Library")) << refreshing.output;

    hosts::HostProcess renaming (home->getHome(), { "rename", keys.getFullPathName(), "Studio Keys" });
    ASSERT_TRUE (renaming.finish()) << renaming.output;

    // This instance follows what they stored, and the panel shows it.
    EXPECT_TRUE (pumpUntil ([&] { return row (0)->statusLabel.getText() == "Missing" && row (1)->nameLabel.getText() == "Studio Keys"; }))
        << row (0)->statusLabel.getText() << ", " << row (1)->nameLabel.getText();
    EXPECT_EQ (row (0)->statusLabel.findColour (juce::Label::textColourId), ColourScheme::Warning);
    EXPECT_TRUE (panel.missingLabel.isVisible());
    EXPECT_EQ (panel.listBox.getY(), 95);

    const auto sources = libraries().getSources();
    EXPECT_EQ (sources[0]->status.load() & KeepMissing, (int) KeepMissing);
    EXPECT_EQ (sources[1]->getName(), "Studio Keys");
    // The Drums row's stored status, masked in SQL, must equal the keep-missing flag, so the flag
    // reached the database and not only memory.
    EXPECT_EQ (SQLite::Database (databaseFile().getFullPathName().toStdString()).execAndGet ("SELECT status & 16 FROM filesources WHERE name = 'Drums'").getInt(),
               (int) KeepMissing);
}

TEST_F (LibraryManagerViewTest, TheSpinnerRunsWhileTheLibrariesAreRefreshed)
{
    auto& panel = libraryPanel();
    addRecord (1, "/samples/Drums", "Drums", 10, UpToDate);

    libraries().refreshing = true;
    // The flag is set and the start message sent as a refresh would; the panel then runs a 40 ms
    // timer and hides the refresh button.
    libraries().sendActionMessage ("RefreshSourcesStart");
    drainMessages();
    EXPECT_TRUE (panel.isTimerRunning());
    EXPECT_EQ (panel.getTimerInterval(), 40);
    EXPECT_FALSE (panel.refreshButton.isVisible());

    // White arcs of the wait animation at the right of the button strip.
    const auto image = snapshot (panel);
    bool white = false;

    // The search covers a 24-wide strip 8 to 32 from the panel's right edge, rows 6 to 29, with a
    // wide tolerance of 60 for antialiased arcs.
    for (int y = 6; y < 30 && ! white; ++y)
        for (int x = panel.getWidth() - 32; x < panel.getWidth() - 8 && ! white; ++x)
            white = isNear (pixelAt (image, x, y), juce::Colours::white, 60);

    EXPECT_TRUE (white);

    // The first tick after the refresh stops the timer.
    libraries().refreshing = false;
    // The tick reads the cleared flag and stops the timer, but the button returns only with the
    // SourcesRefreshed message.
    panel.timerCallback();
    EXPECT_FALSE (panel.isTimerRunning());
    libraries().sendActionMessage ("SourcesRefreshed");
    drainMessages();
    EXPECT_TRUE (panel.refreshButton.isVisible());
}

TEST_F (LibraryManagerViewTest, AddLibraryTakesTheChosenFolderOrEachSubFolderWithShift)
{
    auto& panel = libraryPanel();

    // Cancelled: nothing is added, and the analysis goes on as it was.
    actions().startTimer (AppActions::analysisTimerMs);
    // No folder has been set, so the chooser counts as cancelled: no rows are added and the
    // analysis timer keeps running.
    panel.addLibraryButton.triggerClick();
    drainMessages();
    EXPECT_EQ (answers->chooserOpened, 1);
    EXPECT_TRUE (actions().isTimerRunning());
    EXPECT_EQ (panel.getNumRows(), 0);

    const auto drums = home->getHome().getChildFile ("Drums");
    writeTestWav (drums.getChildFile ("Kick 01.wav"));
    answers->folder = drums;
    panel.addLibraryButton.triggerClick();
    drainMessages();
    ASSERT_TRUE (modals().isVisible());
    EXPECT_EQ (modals().titleLabel.getText(), "Library Scan Results");
    // Accepting the scan results adds the library.
    answer (true);
    drainMessages();
    EXPECT_EQ (answers->chooserOpened, 2);
    ASSERT_EQ (panel.getNumRows(), 1);
    EXPECT_EQ (row (0)->nameLabel.getText(), "Drums");

    const auto packs = home->getHome().getChildFile ("Packs");
    writeTestWav (packs.getChildFile ("Keys/Piano C3.wav"));
    writeTestWav (packs.getChildFile ("Vox/Vocal Hey.wav"));
    answers->folder = packs;
    // Shift is held through currentModifiers during the click so each sub-folder becomes a
    // library, and it is reset at once so later code does not see it.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::shiftModifier;
    panel.addLibraryButton.triggerClick();
    drainMessages();
    juce::ModifierKeys::currentModifiers = {};
    ASSERT_TRUE (modals().isVisible());
    EXPECT_EQ (modals().titleLabel.getText(), "Library Scan Results");
    answer (true);
    drainMessages();

    // Drums plus Keys and Vox makes three rows.
    ASSERT_EQ (panel.getNumRows(), 3);
    juce::StringArray names;

    for (int i = 0; i < 3; ++i)
        names.add (row (i)->nameLabel.getText());

    names.sort (false); // the sub-folders come in the file system's order
    EXPECT_EQ (names.joinIntoString (","), "Drums,Keys,Vox");
}

TEST_F (LibraryManagerViewTest, ShiftOverTheAddButtonTurnsItGreen)
{
    auto& button = libraryPanel().addLibraryButton;
    // The point 12, 12 of the button's snapshot falls on the plus sign.
    const auto plusColour = [&button] { return pixelAt (snapshot (button), 12, 12); };

    EXPECT_TRUE (isNear (plusColour(), juce::Colours::white, 8));

    button.setState (juce::Button::buttonOver);
    EXPECT_TRUE (isNear (plusColour(), ColourScheme::HoverOnWhite, 8));

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::shiftModifier;
    // Shift changes the hover colour; with tolerance 8 the plus reads white when normal,
    // HoverOnWhite on hover and Confirm on hover with Shift; the modifiers and state are put back
    // afterwards.
    EXPECT_TRUE (isNear (plusColour(), ColourScheme::Confirm, 8));
    juce::ModifierKeys::currentModifiers = {};
    button.setState (juce::Button::buttonNormal);
}

TEST_F (LibraryManagerViewTest, RightClickRevealsTheFolderAndTheCrossAsksToRemove)
{
    addRecord (1, home->getHome().getChildFile ("Drums").getFullPathName(), "Drums", 10, UpToDate);
    auto* first = row (0);
    ASSERT_NE (first, nullptr);

    // With no menu answer the choice is 0, a dismissed menu: one item is listed and nothing is
    // revealed.
    first->mouseUp (mouseEvent (*first, { 40, 40 }, rightButton));
    EXPECT_EQ (answers->menuItems.size(), 1);
    EXPECT_TRUE (answers->revealed.isEmpty());

    answers->menu = [] (juce::PopupMenu&) { return AppActions::revealMenuItemId; };
    // The right-click menu also opens over the status label, and choosing the reveal item reveals
    // the library's folder path.
    first->mouseUp (mouseEvent (first->statusLabel, { 4, 4 }, rightButton));
    EXPECT_EQ (answers->revealed, juce::StringArray (home->getHome().getChildFile ("Drums").getFullPathName()));

    EXPECT_EQ (first->removeButton->getTooltip(), "Remove this library location\n(does not delete samples)");
    first->removeButton->triggerClick();
    drainMessages();
    ASSERT_TRUE (modals().isVisible());
    EXPECT_EQ (modals().titleLabel.getText(), "Removing Library Source.");
    // Declining the removal keeps the row.
    answer (false);
    EXPECT_EQ (libraryPanel().getNumRows(), 1);
}

TEST_F (LibraryManagerViewTest, HoverHelpExplainsTheButtonsAndRows)
{
    auto& panel = libraryPanel();
    addRecord (1, "/samples/Drums", "Drums", 10, UpToDate);

    // Hover help goes to the layout's shared tooltip and is cleared when the hover ends.
    panel.addLibraryButton.setState (juce::Button::buttonOver);
    EXPECT_TRUE (layout().tooltip.get().startsWith ("Adds a new library location that the KAVO Trovel will scan for samples."));
    panel.addLibraryButton.setState (juce::Button::buttonNormal);
    EXPECT_EQ (layout().tooltip.get(), "");

    panel.refreshButton.setState (juce::Button::buttonOver);
    EXPECT_TRUE (layout().tooltip.get().startsWith ("If one of your libraries is on an external hard drive"));

    auto* first = row (0);
    first->mouseEnter (mouseEvent (*first, { 4, 4 }));
    EXPECT_EQ (layout().tooltip.get(), "This is a folder on your computer that KAVO Trovel will search for samples.");
    first->mouseExit (mouseEvent (*first, { 4, 4 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (layout().tooltip.get(), "");

    first->removeButton->setState (juce::Button::buttonOver);
    EXPECT_TRUE (layout().tooltip.get().startsWith ("Deleting a library will remove that location from sample searches."));
}

TEST_F (LibraryManagerViewTest, LooksAsDesigned)
{
    addRecord (1, "/samples/Drum Machines", "Drum Machines", 1240, UpToDate, 1240, 1240);
    addRecord (2, "/media/external/Field Recordings", "Field Recordings", 200, Tagging, 50);
    show (ID::LibrariesView); // a new library brought the tags forward
    // An empty string from the comparison means the picture matches the golden image.
    EXPECT_EQ (compareWithGolden (pictureOfPanel(), "library-panel"), juce::String());
}

} // namespace kavo::test
