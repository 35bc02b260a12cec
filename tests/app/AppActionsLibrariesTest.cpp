/*
 * Checks how libraries are removed and renamed and how everything is reset, through AppActions and
 * its confirmation dialogs. The results are read straight from the database file and from the
 * models. The fixture adds four helpers: a fixed-order snapshot of row counts, a dialog check, a
 * populate step that stores one of each kind of data, and a check that a reset left only factory
 * data behind. Dialogs are answered with answer (bool). Work that finishes on the message thread
 * is waited for with pumpUntil, pumpFor or drainMessages before anything is read.
 */
#include "app/ControllerTestSupport.h"
#include "app/AppActionsTestAccess.h"

namespace kavo::test
{

namespace
{

// Fixture for the removal, rename and reset tests.
class AppActionsLibrariesTest : public ControllerTest
{
protected:
    /** Everything a reset is to forget, counted: libraries, files, links, favourites, stored
        properties, measurements and user tags. */
    std::vector<long long> storedCounts() const
    {
        // The order is fixed so that callers can index the result. Index 6 is sample_meta
        // (measurements) and 7 is tags above id 9999 (user tags); the last two are the whole tag
        // tables.
        std::vector<long long> counts;

        for (const auto* sql : { "SELECT count(*) FROM filesources", "SELECT count(*) FROM files", "SELECT count(*) FROM file_tags",
                                 "SELECT count(*) FROM folders", "SELECT count(*) FROM favourites", "SELECT count(*) FROM file_info",
                                 "SELECT count(*) FROM sample_meta", "SELECT count(*) FROM tags WHERE id > 9999",
                                 "SELECT count(*) FROM tags", "SELECT count(*) FROM tag_names" })
            counts.push_back (scalar (sql));

        return counts;
    }

    // Every dialog checked here shows OK and Cancel at a width of 540; warning says whether the
    // warning icon is expected.
    void expectDialog (const juce::String& title, const juce::String& body, bool warning)
    {
        EXPECT_TRUE (modals().isVisible());
        EXPECT_EQ (modals().titleLabel.getText(), title);
        EXPECT_EQ (modals().bodyLabel.getText(), body);
        EXPECT_TRUE (modals().okButton.isVisible());
        EXPECT_TRUE (modals().cancelButton.isVisible());
        EXPECT_EQ (modals().warningIcon.isVisible(), warning);
        EXPECT_EQ (modals().width, 540);
    }

    /** A library with a user tag, a favourite, a stored start point, a measured length, search tags
        and a selection. */
    void populate()
    {
        // Afterwards storedCounts has 1 at index 7 and at least one measurement at index 6.
        addLibrary ({ "Kick 01.wav", "Snare 01.wav", "Zqx.wav" });
        actions().createUserTag ("Zqx", false);
        actions().toggleFavouriteForItem (fileId ("Kick 01.wav"));
        // A connection of the test's own writes the stored property row and closes at the end of
        // the statement.
        SQLite::Database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE)
            .exec ("INSERT INTO file_info VALUES (" + std::to_string (fileId ("Kick 01.wav")) + ", 'startPoint', '0.25')");
        // Gives sample_meta a measured row for the snare.
        test::Internals::dataService (actions()).writeAnalysisResult ({ fileId ("Snare 01.wav"), 500.0, false, 120.0 });
        actions().tagSelected (tag ("Kick"));
        model().selectItem (item ("Kick 01.wav"));
        // Set away from the values a reset brings back, so that expectEverythingForgotten can see
        // showDiagnostic false and stretchMode true again.
        model().layoutState->showDiagnostic = true;
        model().samplerState->stretchMode = false;

        // Nothing is measured behind the test's back from here on.
        actions().stopTimer();
        test::Internals::analyser (actions()).stopAnalysing();
        test::Internals::analysisService (actions()).stop();
    }

    void expectEverythingForgotten()
    {
        // Eight zeros, then the factory tag and name counts. The reset test captures those before
        // populate adds a user tag.
        EXPECT_EQ (storedCounts(), (std::vector<long long> { 0, 0, 0, 0, 0, 0, 0, 0, factoryTags, factoryNames }));
        // Read through a fresh connection: the schema version is back at 4 and the file passes
        // SQLite's integrity check.
        EXPECT_EQ (scalar ("SELECT value FROM appmeta WHERE name = 'dbversion'"), 4);
        EXPECT_EQ (SQLite::Database (databaseFile().getFullPathName().toStdString()).execAndGet ("PRAGMA integrity_check").getString(), "ok");

        EXPECT_TRUE (actions().getLibraryState().getSources().empty());
        EXPECT_EQ (actions().getFavouritesModel().getNumFavourites(), 0);
        EXPECT_EQ (tag ("Zqx"), nullptr);
        EXPECT_NE (tag ("Kick"), nullptr);
        EXPECT_TRUE (model().searchTags.empty());
        EXPECT_EQ (model().selectedItem, nullptr);
        // The models have been reloaded, though from an empty library.
        EXPECT_TRUE (model().dataLoaded);

        EXPECT_EQ (model().layoutState->leftPanelContent.get(), "LibrariesView");
        EXPECT_FALSE (model().layoutState->showDiagnostic.get());
        EXPECT_TRUE (model().samplerState->stretchMode.get());
        EXPECT_TRUE (model().searchFilterState->getTags().empty());
        // An empty path and id -1 mean that no sample is selected.
        EXPECT_EQ (model().selectedSampleState->samplePath.get(), "");
        EXPECT_EQ (model().selectedSampleState->sampleId.get(), -1);
        EXPECT_EQ (actions().getSampleListModel().sampleListSize, 0);
        EXPECT_EQ (actions().getSampleListModel().librarySize, 0);
        EXPECT_TRUE (actions().getSampleListModel().itemCache.items.empty());

        // The analysis is idle with nothing pending, but every service is still open on the file.
        EXPECT_FALSE (test::Internals::analysisService (actions()).isTimerRunning());
        EXPECT_TRUE (test::Internals::analysisService (actions()).getPendingResults().empty());
        EXPECT_FALSE (test::Internals::analyser (actions()).hasResults());
        EXPECT_TRUE (test::Internals::dataService (actions()).isUsable());
        EXPECT_TRUE (test::Internals::searchService (actions()).isOpen());
        EXPECT_TRUE (test::Internals::analysisService (actions()).isOpen());
    }

    // Set by the reset test before populate; the other tests do not call
    // expectEverythingForgotten.
    long long factoryTags = 0, factoryNames = 0;
};

} // namespace

TEST_F (AppActionsLibrariesTest, RemovingALibraryAsksThenForgetsItsRows)
{
    addLibrary ({ "Kick 01.wav", "Snare 01.wav" });
    const auto library = actions().getLibraryState().getSources().front();

    // Only asks at first; nothing is removed until the dialog is answered.
    actions().removeSource (library->id);
    expectDialog ("Removing Library Source.",
                  "Nothing will be removed from your hard disk, but you will lose any tags previously associated.\n\n"
                  "Are you sure you want to remove this library source?", true);

    // Cancelling leaves both file rows and the library source in place.
    answer (false);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 2);
    EXPECT_EQ (actions().getLibraryState().getSources().size(), 1u);

    actions().startTimer (AppActions::analysisTimerMs);
    actions().removeSource (library->id);
    answer (true);
    // The removal finishes asynchronously, so the message loop is pumped until the source list is
    // empty.
    ASSERT_TRUE (pumpUntil ([this] { return actions().getLibraryState().getSources().empty(); }));

    EXPECT_FALSE (actions().isTimerRunning());
    EXPECT_EQ (scalar ("SELECT count(*) FROM filesources"), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags"), 0);
    // Only the database rows go; the sample on disk stays.
    EXPECT_TRUE (home->getHome().getChildFile ("Samples/Kick 01.wav").existsAsFile());

    // "SourceRemoved" then counts the empty library and searches again.
    ASSERT_TRUE (pumpUntil ([this] { return actions().getSampleListModel().librarySize == 0; }));
}

TEST_F (AppActionsLibrariesTest, RenamingALibraryWritesTheNameEvenWhenItIsTheSame)
{
    addLibrary ({ "Kick 01.wav" });
    auto& library = *actions().getLibraryState().getSources().front();

    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        // The trigger records each UPDATE of a source name. The scope closes this connection
        // before the renames run.
        database.exec ("CREATE TABLE renames (name TEXT); "
                       "CREATE TRIGGER count_renames AFTER UPDATE OF name ON filesources BEGIN INSERT INTO renames VALUES (NEW.name); END");
    }

    ChangeCount changes;
    library.addChangeListener (&changes);

    // Two identical renames must each write, giving 2 rows in renames and not 1.
    actions().renameSource (library.id, "Drums");
    actions().renameSource (library.id, "Drums");
    // Delivers the change messages before the listener count is read.
    drainMessages();

    EXPECT_EQ (scalar ("SELECT count(*) FROM renames WHERE name = 'Drums'"), 2);
    EXPECT_EQ (scalar ("SELECT count(*) FROM filesources WHERE name = 'Drums'"), 1);
    EXPECT_EQ (library.getName(), "Drums");
    // At least one, since change messages sent in quick succession can be delivered as one.
    EXPECT_GE (changes.count, 1);

    // A failed write keeps the stored name in memory, and says why in the log and to the user.
    {
        // Makes every name update abort with the message 'refused'.
        exec ("CREATE TRIGGER refuse BEFORE UPDATE OF name ON filesources BEGIN SELECT RAISE(ABORT, 'refused'); END");
        LogCapture log;
        actions().renameSource (library.id, "Perc");
        // The log line ends with the database's own message, and it is logged exactly once.
        EXPECT_EQ (log.linesStartingWith ("LocalDataService:: Exception writing source name refused").size(), 1);
        exec ("DROP TRIGGER refuse");
    }

    // The failed rename leaves the name in memory and the stored name at "Drums", and a dialog
    // tells the user.
    EXPECT_EQ (library.getName(), "Drums");
    EXPECT_TRUE (modals().isVisible());
    EXPECT_EQ (modals().titleLabel.getText(), "Library Not Renamed");
    modals().closeModal();
    EXPECT_EQ (scalar ("SELECT count(*) FROM filesources WHERE name = 'Drums'"), 1);
    library.removeChangeListener (&changes);

    LogCapture log;
    // showSettings logs its name and switches the left panel to the settings view.
    actions().showSettings();
    EXPECT_TRUE (log.contains ("AppActions::showSettings"));
    EXPECT_EQ (model().layoutState->leftPanelContent.get(), "SettingsView");
}

TEST_F (AppActionsLibrariesTest, ResetTwiceForgetsEverythingUnderASecondInstanceAndKeepsTheSettings)
{
    // Counted before populate, so they hold only the factory tags and names.
    factoryTags = scalar ("SELECT count(*) FROM tags");
    factoryNames = scalar ("SELECT count(*) FROM tag_names");
    populate();
    ASSERT_GT (storedCounts()[6], 0);   // a measured length
    ASSERT_EQ (storedCounts()[7], 1);   // the user tag

    // A non-default, saved setting that the resets must leave untouched, both in the file and in
    // memory.
    model().settings->autoPlay = false;
    model().settings->saveXML();
    const auto settingsFile = home->getDataFolder().getChildFile ("settings.xml");
    const auto settingsBefore = settingsFile.loadFileAsString();
    ASSERT_TRUE (settingsBefore.isNotEmpty());

    // A second instance opens its own connections on the same database file.
    QuenzelAudioProcessor second;
    auto& other = second.getAppActions();
    ASSERT_TRUE (test::Internals::dataService (other).isUsable());
    // Taken before the first reset, because afterwards these names either resolve to nothing or to
    // the new scan's ids.
    const auto oldIds = std::vector<int> { fileId ("Kick 01.wav"), fileId ("Snare 01.wav") };

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);

        // A result measured in the old library waits to be written.
        {
            // A result is queued under the analyser's lock and announced, so that the reset has to
            // drop it rather than write it into the emptied tables.
            const juce::ScopedLock sl (test::Internals::analyser (actions()).lock);
            test::Internals::analyser (actions()).results.push_back ({ oldIds[0], 900.0, false, 100.0 });
        }
        test::Internals::analyser (actions()).sendChangeMessage();

        actions().resetEverything();
        expectDialog ("Reset Everything.",
                      "This will delete all library location references, reset all settings and delete all custom tags.\n\n"
                      "This cannot be undone. Are you sure?", true);

        LogCapture log;
        answer (true);
        // Gives queued messages 300 ms to run before the outcome is checked.
        pumpFor (300);

        EXPECT_TRUE (log.contains ("AppActions::resetEverything"));
        expectEverythingForgotten();
        // The settings file must be byte-for-byte what it was before the reset.
        EXPECT_EQ (settingsFile.loadFileAsString(), settingsBefore);
        EXPECT_FALSE (model().settings->autoPlay.get());
        EXPECT_TRUE (databaseFile().existsAsFile());

        // The other instance's connections still work on the emptied file, and a result it
        // writes for a file of the old library leaves nothing behind.
        EXPECT_EQ (test::Internals::searchService (other).countAllFiles(), 0);
        // The write reports success, yet no sample_meta row appears for the old file id.
        EXPECT_TRUE (test::Internals::dataService (other).writeAnalysisResult ({ oldIds[1], 700.0, false, 110.0 }));
        EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta"), 0);

        // A new scan never reuses the old ids.
        if (run == 0)
        {
            addLibrary ({ "Kick 01.wav", "Snare 01.wav" }, "Again");
            // The new scan's ids start above every old id, so stale ids such as the queued
            // result's cannot match new files.
            EXPECT_GT (fileId ("Kick 01.wav"), oldIds[1]);
            actions().toggleFavouriteForItem (fileId ("Kick 01.wav"));
        }
    }
}

TEST_F (AppActionsLibrariesTest, CancelledOrRefusedResetsChangeNothing)
{
    populate();
    // The snapshot the cancelled and the refused reset are both compared against.
    const auto before = storedCounts();

    actions().resetEverything();
    answer (false);
    EXPECT_EQ (storedCounts(), before);
    EXPECT_EQ (actions().getLibraryState().getSources().size(), 1u);

    // A reset the database refuses says so and nothing is forgotten.
    {
        // Aborting any delete on files makes the reset fail partway; the reset must then keep
        // everything else as well.
        exec ("CREATE TRIGGER refuse BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END");

        actions().resetEverything();
        answer (true);

        EXPECT_TRUE (modals().isVisible());
        EXPECT_EQ (modals().titleLabel.getText(), "Reset Failed");
        EXPECT_TRUE (modals().bodyLabel.getText().startsWith ("Nothing was reset."));
        EXPECT_TRUE (modals().warningIcon.isVisible());
        exec ("DROP TRIGGER refuse");
    }

    // The analysis goes on after a failed reset and may store a measurement meanwhile.
    auto after = storedCounts();
    EXPECT_GE (after[6], before[6]);
    after[6] = before[6];
    EXPECT_EQ (after, before);
    EXPECT_EQ (actions().getLibraryState().getSources().size(), 1u);
    EXPECT_EQ (actions().getFavouritesModel().getNumFavourites(), 1);
    EXPECT_NE (tag ("Zqx"), nullptr);
}

TEST_F (AppActionsLibrariesTest, AnUnreadableDatabaseGoesWithItsJournalOnlyWhenNoOtherInstanceUsesIt)
{
    // The editor goes before the processor, and both go before the files are overwritten, so that
    // nothing holds the database open.
    editor.reset();
    processor.reset();

    const auto database = databaseFile();
    const auto wal = database.getSiblingFile ("kavo.db3-wal");
    const auto shm = database.getSiblingFile ("kavo.db3-shm");

    // All three files become plain text, so the next instance cannot read the database.
    for (const auto& file : { database, wal, shm })
        ASSERT_TRUE (file.replaceWithText ("this is not a database"));

    // Two instances: refused, with the reason.
    processor = std::make_unique<QuenzelAudioProcessor>();
    editor.reset (processor->createEditor());
    // The new instance starts with a data service it cannot use.
    ASSERT_FALSE (test::Internals::dataService (actions()).isUsable());

    {
        // While a second instance is alive, a reset of the unreadable file is refused and the file
        // stays as it is.
        QuenzelAudioProcessor second;
        actions().resetEverything();
        answer (true);
        EXPECT_EQ (modals().titleLabel.getText(), "Reset Failed");
        EXPECT_TRUE (modals().bodyLabel.getText().contains ("close every other instance"));
        EXPECT_EQ (database.loadFileAsString(), "this is not a database");
    }

    // Alone: the file and its journal go, and a new library database takes their place.
    actions().resetEverything();
    answer (true);

    EXPECT_FALSE (modals().isVisible());
    EXPECT_TRUE (test::Internals::dataService (actions()).isUsable());
    // The journal files are either gone or no longer hold the old text.
    EXPECT_FALSE (wal.existsAsFile() && wal.loadFileAsString() == "this is not a database");
    EXPECT_FALSE (shm.existsAsFile() && shm.loadFileAsString() == "this is not a database");
    // The new database has schema version 4 and the factory tags.
    EXPECT_EQ (scalar ("SELECT value FROM appmeta WHERE name = 'dbversion'"), 4);
    EXPECT_GT (scalar ("SELECT count(*) FROM tags"), 0);
}

} // namespace kavo::test
