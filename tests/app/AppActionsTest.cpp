/*
 * Tests for AppActions, the controller that opens the data, search and analysis services, loads
 * the shared models when a window opens, reacts to library messages, restores a saved selection
 * and completes tag names. Most tests build an instance with the InstanceTest helpers
 * (makeInstance, openWindow, addLibrary), then check the database with scalar, the log with
 * LogCapture and private state through the Internals accessors. Work posted to the message loop or
 * run on background threads is awaited with pumpUntil, pumpFor or waitForSearch before results are
 * checked. Several tests create a second QuenzelAudioProcessor to check what is shared between
 * instances and what each instance keeps to itself.
 */
#include "app/InstanceTestSupport.h"
#include "ui/LongAudioFiles.h"

#include "library/TagNode.h"

#include <functional>

namespace kavo::test
{

namespace
{

using AppActionsTest = InstanceTest;

} // namespace

// Each case writes a different set of empty marker files into the config folder before a
// controller is built, then checks that the four switches and the two logged settings follow the
// markers alone.
TEST_F (AppActionsTest, MarkerFilesSetTheSwitchesWhenTheControllerIsMade)
{
    const auto config = AppDataFolder::getAppDataFolder().getChildFile ("config");

    struct Case { juce::StringArray markers; };
    // The first case has no markers, so every switch must be off; each of the four markers is on
    // in exactly one of the other two cases.
    const Case cases[] = { { {} }, { { "keepPreviewing", "useRegex" } }, { { "alwaysUpdateReady", "allParents" } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.markers.joinIntoString (","));
        // The folder is wiped before every case so markers from the previous case cannot leak into
        // this one.
        config.deleteRecursively();

        for (const auto& marker : c.markers)
            ASSERT_TRUE (config.getChildFile (marker).create().wasOk());

        // The capture starts before the controller is built because the settings are logged while
        // it is constructed.
        LogCapture log;
        AppActions controller;
        EXPECT_EQ (controller.getConfig().keepPreviewing, c.markers.contains ("keepPreviewing"));
        EXPECT_EQ (controller.getConfig().alwaysUpdateReady, c.markers.contains ("alwaysUpdateReady"));
        EXPECT_EQ (Internals::dataService (controller).config.useRegex, c.markers.contains ("useRegex"));
        EXPECT_EQ (Internals::dataService (controller).config.allParents, c.markers.contains ("allParents"));
        EXPECT_TRUE (log.contains ("AppActions:: keep previewing setting : " + juce::String (c.markers.contains ("keepPreviewing") ? "on" : "off")));
        EXPECT_TRUE (log.contains ("AppActions:: always show update available : " + juce::String (c.markers.contains ("alwaysUpdateReady") ? "on" : "off")));

        // Made, nothing opened, nothing started.
        EXPECT_FALSE (Internals::dataService (controller).isUsable());
        // Construction alone must leave all three services closed and the analysis thread and
        // timer idle; startup and the window load do that work.
        EXPECT_FALSE (Internals::searchService (controller).isOpen());
        EXPECT_FALSE (Internals::analysisService (controller).isOpen());
        EXPECT_FALSE (Internals::analysisThread (controller).isThreadRunning());
        EXPECT_FALSE (controller.isTimerRunning());
        EXPECT_FALSE (controller.getModel().state.hasProperty ("version"));
        // A fresh controller reports a restore pending; the later tests show it turns false only
        // when a window load finds no sample to restore.
        EXPECT_TRUE (controller.isRestorePending());
    }
}

// Startup runs twice on one controller, and after each run all three services must be open again.
TEST_F (AppActionsTest, StartupOpensOneConnectionPerServiceEachTime)
{
    AppActions controller;
    // The capture starts after construction, so only the two startup runs are counted.
    LogCapture log;

    for (int run = 0; run < 2; ++run)
    {
        controller.startup();
        EXPECT_TRUE (Internals::dataService (controller).isUsable());
        EXPECT_TRUE (Internals::searchService (controller).isOpen());
        EXPECT_TRUE (Internals::analysisService (controller).isOpen());
    }

    EXPECT_EQ (log.count ("AppActions::Startup"), 2);
    // After both runs the appmeta row still reads 4.
    EXPECT_EQ (scalar ("SELECT value FROM appmeta WHERE name = 'dbversion'"), 4);
}

// The first window load fills the shared models and starts the timer; reopening the window runs
// Load Data again but not the not-loaded branch.
TEST_F (AppActionsTest, TheFirstLoadFillsTheSharedModelsAndLaterOnesOnlySearch)
{
    makeInstance();
    LogCapture log;
    openWindow();

    auto& layout = *model().layoutState;
    EXPECT_EQ (layout.leftPanelContent.get(), "LibrariesView");
    EXPECT_TRUE (model().dataLoaded);
    EXPECT_TRUE (log.contains ("Model:: Data Loaded"));
    EXPECT_TRUE (log.contains ("auto check for updates"));
    // With no saved sample in the state, the load clears the pending restore instead of leaving it
    // open.
    EXPECT_FALSE (actions().isRestorePending()); // the state names no sample
    EXPECT_TRUE (actions().isTimerRunning());
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), 272);

    // A panel choice made between windows must survive the editor being destroyed and rebuilt.
    layout.leftPanelContent = "TagsView";
    editor.reset();
    openWindow();
    EXPECT_EQ (layout.leftPanelContent.get(), "TagsView");
    // One not-loaded message against two Load Data messages shows that the second window skipped
    // refilling tags and sources.
    EXPECT_EQ (log.count ("AppActions:: Data is not loaded, get tags, sources etc.."), 1);
    EXPECT_EQ (log.count ("AppActions:: Load Data"), 2);
}

// Each library message is sent with the refresh flag set as the case says, and the test checks
// whether a search starts and which left panel shows afterwards.
TEST_F (AppActionsTest, LibraryMessagesRefreshTheResultUnlessARefreshRuns)
{
    makeInstance();
    openWindow();
    addLibrary();
    auto& layout = *model().layoutState;
    auto& list = this->list();

    struct Case { const char* message; bool refreshing; bool searches; juce::String panel; };
    // A refresh start never searches, and a SourceAdded during a refresh does not search either;
    // once no refresh runs, the same SourceAdded searches and also switches the panel to TagsView.
    const Case cases[] = {
        { "RefreshSourcesStart", false, false, "LibrariesView" },
        { "SourceAdded", true, false, "LibrariesView" },
        { "SourcesRefreshed", false, true, "LibrariesView" },
        { "SourceRemoved", false, true, "LibrariesView" },
        { "SourceAdded", false, true, "TagsView" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // The panel and both list sizes are reset first, so only this message's search can raise
        // the sizes to the library's two files and only it can change the panel.
        layout.leftPanelContent = "LibrariesView";
        list.setLibrarySize (0);
        list.setSampleListSize (0);
        libraries().refreshing = c.refreshing;

        actions().actionListenerCallback (c.message);

        // The result is read in the background and lands later.
        EXPECT_EQ (search().isSearching(), c.searches);
        // This must also succeed in the cases where no search was started.
        ASSERT_TRUE (waitForSearch (actions()));
        EXPECT_EQ (list.librarySize, c.searches ? 2 : 0);
        EXPECT_EQ (list.sampleListSize, c.searches ? 2 : 0);
        EXPECT_EQ (layout.leftPanelContent.get(), c.panel);
        // The flag is cleared so the next case and the teardown do not see a refresh in progress.
        libraries().refreshing = false;
    }
}

// Only the instance that owns analysis measures the stored files; a second instance logs that its
// analyser is not enabled and leaves both lengths at -1.
TEST_F (AppActionsTest, TheAnalysingInstanceMeasuresStoredFilesAndAnotherRefuses)
{
    makeInstance();
    openWindow();
    addLibrary();
    ASSERT_EQ (scalar ("SELECT count(*) FROM files WHERE length = -1"), 2);

    // A second live instance refuses, and measures nothing.
    {
        QuenzelAudioProcessor second;
        LogCapture log;
        second.getAppActions().runAnalysisIfRequired();
        EXPECT_TRUE (log.contains ("AppActions:: Starting analysis thread"));
        EXPECT_TRUE (log.contains ("AudioFileAnalyser:: !!! This analyser is not enabled"));
        // The 200 ms pause gives a refused analyser time to act if it wrongly ran, before the
        // unmeasured count is checked again.
        pumpFor (200);
        EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE length = -1"), 2);
    }

    LogCapture log;
    actions().runAnalysisIfRequired();
    EXPECT_TRUE (Internals::analysisThread (actions()).isThreadRunning());

    // The analysis runs on its own thread, so the test waits until no file is left at -1.
    ASSERT_TRUE (pumpUntil ([this] { return scalar ("SELECT count(*) FROM files WHERE length = -1") == 0; }));
    // Of the two files, only the longer one is flagged as a loop.
    EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE loop = 1"), 1);

    // With nothing left the next check stops the thread.
    actions().runAnalysisIfRequired();
    EXPECT_TRUE (log.contains ("AppActions:: No files for analysis"));
    EXPECT_FALSE (Internals::analysisThread (actions()).isThreadRunning());
}

// A sample selected and saved in one processor must be selected again in a new processor once its
// window opens.
TEST_F (AppActionsTest, ASavedSampleOfALibraryIsSelectedAgainWhenTheWindowOpens)
{
    makeInstance();
    openWindow();
    addLibrary();

    auto& list = this->list();
    search().getMatchingSamples (0);
    ASSERT_EQ (list.sampleListSize, 2);
    const auto item = list.getItemAtRow (0);
    model().selectItem (item);
    // The state is saved while the selection is live, and the first window is closed before the
    // restore.
    const auto blob = saveState (*processor);
    editor.reset();

    QuenzelAudioProcessor restored;
    restoreState (restored, blob);
    // Restoring the state only records the sample; the selection itself waits for the window.
    ASSERT_TRUE (restored.getAppActions().isRestorePending());

    LogCapture log;
    // The capture starts before the editor is made because the restore happens while it is
    // created.
    std::unique_ptr<juce::AudioProcessorEditor> window (restored.createEditor());
    auto& restoredActions = restored.getAppActions();
    auto& restoredList = restoredActions.getSampleListModel();
    EXPECT_TRUE (log.contains ("Processor:: Audio Item Selected " + item->file.getFullPathName()));
    EXPECT_EQ (restoredList.selectedId, item->id);
    EXPECT_FALSE (restoredActions.isRestorePending());
    EXPECT_EQ (restored.getSampler().getSelectedSampleId(), item->id);
    // The restored selection reaches the sampler without starting a preview.
    EXPECT_EQ (soundingPreviews (restored.getSampler()), 0);

    // The window opens without waiting for the search; its row is selected when the result lands.
    EXPECT_EQ (log.count ("LocalSearchService::getMatchingSamples"), 0);
    // The search is still running when createEditor returns, so the row is not selected until the
    // result lands.
    EXPECT_TRUE (Internals::searchService (restoredActions).isSearching());
    ASSERT_TRUE (waitForSearch (restoredActions));
    EXPECT_EQ (restoredList.sampleListSize, 2);
    EXPECT_EQ (restoredList.selectedRow, 0);
    window.reset();
}

// A length found when a sample is selected is written to the database only for a user selection
// and only in the analysing instance.
TEST_F (AppActionsTest, ALengthMeasuredAtAUserSelectionIsStoredByTheAnalysingInstanceOnly)
{
    makeInstance();
    openWindow();
    addLibrary();
    auto& list = this->list();
    search().getMatchingSamples (0);
    ASSERT_EQ (list.sampleListSize, 2);

    const auto lengthOf = [this] (int id) { return scalar ("SELECT length FROM files WHERE id = " + std::to_string (id)); };

    // Not by the user (a restored selection), or in an instance that does not analyse: nothing stored.
    {
        // The second instance is given its own copy of the item through makeItem, so any length it
        // measures cannot show up on the first instance's item.
        QuenzelAudioProcessor second;
        second.getAppActions().startup();
        second.getAppActions().libraryItemSelected (makeItem (list.getItemAtRow (0)->file, list.getItemAtRow (0)->id), true);
    }

    // A selection that is not the user's, like a restored one, stores nothing even in the
    // analysing instance.
    actions().libraryItemSelected (list.getItemAtRow (0), false);
    EXPECT_EQ (lengthOf (list.getItemAtRow (0)->id), -1);

    for (int row = 0; row < 2; ++row)
    {
        const auto item = list.getItemAtRow (row);
        SCOPED_TRACE (item->name.toStdString());
        // Resetting the length makes the item look unmeasured, which is the only state in which
        // selection measures it.
        item->length = -1;
        actions().libraryItemSelected (item, true);

        // The test library holds Kick.wav at 0.5 s and another file at 1.5 s, hence 500 and 1500
        // ms.
        const auto expected = item->file.getFileName() == "Kick.wav" ? 500 : 1500;
        EXPECT_EQ (lengthOf (item->id), expected);
        // Against the default shortest loop of 1200 ms, 1500 is a loop and 500 is not.
        EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = " + std::to_string (item->id)), expected > 1200 ? 1 : 0);
        EXPECT_EQ (item->length, expected);
        EXPECT_TRUE (item->propertiesLoaded);
    }
}

// Files that take too long to open on the message thread are measured in the background, and their
// length reaches the item and the database only after they have been opened.
TEST_F (AppActionsTest, ALengthMeasuredAtAUserSelectionOfAFileSlowToOpenIsStoredOnceItIsOpened)
{
    if (! lameIsOnPath())
        GTEST_SKIP() << "lame, which makes the MP3 file, is not on the PATH";

    // A long MP3, and a damaged one too big to open quickly: both are opened in the background.
    const auto folder = home->getHome().getChildFile ("Samples");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (longFileOnDisk (Kind::mp3).copyFileTo (folder.getChildFile ("Long.mp3")));
    const juce::String line ("This is not audio, whatever its name says.\n");
    // Integer division rounds down, so the extra repeat makes the text longer than quickOpenBytes;
    // with a 43-character line and a limit of 1000 bytes, that is 23 + 1 = 24 repeats, or 1032
    // characters.
    const auto garbage = juce::String::repeatedString (line, (int) (SampleFormats::quickOpenBytes / line.length()) + 1);

    ASSERT_TRUE (folder.getChildFile ("Damaged.mp3").replaceWithText (garbage));

    makeInstance();
    openWindow();
    // The folder already holds the two MP3 files, so adding Kick.wav gives three rows.
    addLibrary ("Samples", { { "Kick.wav", 0.5 } });
    ASSERT_EQ (list().sampleListSize, 3);

    const auto lengthOf = [] (int id) { return scalar ("SELECT length FROM files WHERE id = " + std::to_string (id)); };
    // The damaged file expects -2, which differs from the -1 that the queries treat as unmeasured.
    const std::pair<const char*, int> cases[] = { { "Long.mp3", longFile (Kind::mp3).seconds * 1000 }, { "Damaged.mp3", -2 } };

    for (const auto& [name, expected] : cases)
    {
        SCOPED_TRACE (name);
        const auto row = rowNamed (name);
        ASSERT_GE (row, 0);
        const auto item = list().getItemAtRow (row);
        item->length = -1;
        // This goes through selectItemAtRow, not libraryItemSelected, so the row-selection path is
        // the one under test.
        actions().selectItemAtRow (row);

        // Not known when the selection returns: the message thread did not open the file.
        EXPECT_EQ (item->length, -1);
        EXPECT_EQ (lengthOf (item->id), -1);

        // The database value changes only after the background open, and from then on the item and
        // the database must agree.
        ASSERT_TRUE (pumpUntil ([&] { return lengthOf (item->id) != -1; }));
        EXPECT_EQ (lengthOf (item->id), item->length);
        // The measured length may differ from the expected one by up to 60 ms.
        EXPECT_NEAR ((double) item->length, (double) expected, 60.0);
    }
}

// The loop flag stored at selection follows the settings' shortest loop, and a length exactly
// equal to it counts as a loop.
TEST_F (AppActionsTest, ALengthMeasuredAtASelectionIsALoopByTheSettingsShortestLoop)
{
    // Lengths of 1199, 1200 and 1201 ms at 10 kHz; the settings' shortest loop unset (1200 ms),
    // then raised to 1201 ms. The analyser's measure of the same lengths gives the same flags.
    const auto folder = home->getHome().getChildFile ("Edge");
    // At 10 kHz, 11990, 12000 and 12010 frames give 1199, 1200 and 1201 ms.
    const std::pair<const char*, int> files[] = { { "Short.wav", 11990 }, { "Exactly.wav", 12000 }, { "Long.wav", 12010 } };
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& [name, frames] : files)
        ASSERT_TRUE (writeWav (folder.getChildFile (name), makeSine (1, frames, 440.0, 10000.0), 10000.0));

    makeInstance();
    openWindow();
    // The timer and the analyser are stopped so that no background analysis measures these files
    // before the selections do.
    actions().stopTimer();
    Internals::analyser (actions()).stopAnalysing();
    // The source is added directly, so the list size is set by hand from countAllFiles.
    Internals::libraryActions (actions()).addSource (folder);
    auto& list = this->list();
    list.setLibrarySize (search().countAllFiles());
    search().getMatchingSamples (0);
    ASSERT_EQ (list.sampleListSize, 3);

    struct Case { int setting; std::map<juce::String, int> loops; };
    // With the 1200 ms default, Exactly.wav at 1200 ms is a loop; raising the setting to 1201 ms
    // leaves only Long.wav.
    const Case cases[] = { { 0, { { "Short.wav", 0 }, { "Exactly.wav", 1 }, { "Long.wav", 1 } } },
                           { 1201, { { "Short.wav", 0 }, { "Exactly.wav", 0 }, { "Long.wav", 1 } } } };
    auto& settings = *model().settings;

    for (const auto& c : cases)
    {
        // A setting of 0 leaves the default in place.
        if (c.setting > 0)
            settings.minimumLoopLengthMsecs = c.setting;

        // Only a file still unmeasured takes a length found at selection.
        exec ("UPDATE files SET length = -1; UPDATE file_tags SET length = -1; DELETE FROM sample_meta");

        for (int row = 0; row < 3; ++row)
        {
            const auto item = list.getItemAtRow (row);
            const auto name = item->file.getFileName();
            SCOPED_TRACE (name + " at " + juce::String (c.setting));
            item->length = -1;
            actions().libraryItemSelected (item, true);

            const auto id = std::to_string (item->id);
            EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = " + id), c.loops.at (name));
            // The flag stored at selection must match AudioFileAnalyser::resultForLength for the
            // same length, so the two paths cannot drift apart.
            EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = " + id),
                       AudioFileAnalyser::resultForLength (item->id, item->length, settings.getMinimumLoopLengthMs()).isLoop ? 1 : 0);
        }
    }

    // The setting is reset so that later tests see the 1200 ms default again.
    settings.minimumLoopLengthMsecs.resetToDefault();
}

// A saved path outside every library is not selected, and the restore stays pending.
TEST_F (AppActionsTest, ASavedSampleOutsideEveryLibraryIsNotSelected)
{
    const auto outside = writeTestWav (home->getHome().getChildFile ("Elsewhere/Clap.wav"));

    makeInstance();
    auto& model = this->model();
    // The state is created first so that the selected-sample fields exist before they are written.
    model.createOrUpdateState();
    model.selectedSampleState->samplePath = outside.getFullPathName();
    model.selectedSampleState->sampleId = 5;

    LogCapture log;
    openWindow();
    EXPECT_TRUE (log.contains ("LocalDataService:: Source folder not found for " + outside.getFullPathName()));
    EXPECT_TRUE (log.contains ("AppActions:: Selected sample state has path, but path not in DB : " + outside.getFullPathName()));
    // Because the path is not found, nothing resolves the restore and it is still pending after
    // the load.
    EXPECT_TRUE (actions().isRestorePending());
    EXPECT_EQ (list().sampleListSize, 0);
}

// Removing an unreadable sample asks the user first; keeping it changes nothing, while removing it
// drops the file from the database, the source count and the list.
TEST_F (AppActionsTest, RemovingAnUnreadableSampleDropsItFromTheLibrary)
{
    makeInstance();
    openWindow();
    const auto folder = addLibrary();
    auto& list = this->list();
    search().getMatchingSamples (0);
    const auto item = list.getItemAtRow (0);
    auto* library = libraries().getFileSourceById (item->sourceId);
    ASSERT_NE (library, nullptr);
    ASSERT_EQ (library->fileCount.load(), 2);

    struct Case { bool keep; int expectedFiles; };

    // The keep case runs first, so the same item is still in the library when the remove case
    // runs.
    for (const auto& c : { Case { true, 2 }, Case { false, 1 } })
    {
        SCOPED_TRACE (c.keep ? "Keep" : "Remove");
        // The question is shown asynchronously, so the test waits for the dialog to become visible
        // before clicking.
        actions().removeSample ("Couldn't read it", item->id, item->sourceId);
        auto* modals = processor->getModals();
        ASSERT_TRUE (pumpUntil ([modals] { return modals->isVisible(); }));
        (c.keep ? static_cast<juce::Button&> (modals->okButton) : modals->cancelButton).triggerClick();
        ASSERT_TRUE (pumpUntil ([modals] { return ! modals->isVisible(); }));
        // After the dialog closes, the extra pump lets the posted removal run before the search is
        // awaited.
        pumpFor (20);
        ASSERT_TRUE (waitForSearch (actions()));

        EXPECT_EQ (scalar ("SELECT count(*) FROM files"), c.expectedFiles);
        EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), c.expectedFiles);
        EXPECT_EQ (library->fileCount.load(), c.expectedFiles);
        EXPECT_EQ (list.sampleListSize, c.expectedFiles);
    }

    // The file stays on disk, so removal only takes the sample out of the library.
    EXPECT_TRUE (folder.getChildFile (item->file.getFileName()).existsAsFile());
}

// A library refresh stops a running analysis and the timer, and the analysis resumes only when
// SourcesRefreshed arrives.
TEST_F (AppActionsTest, TheAnalysisWaitsForTheEndOfARefresh)
{
    makeInstance();
    openWindow();
    addLibrary();
    auto& thread = Internals::analysisThread (actions());
    ASSERT_EQ (scalar ("SELECT count(*) FROM files WHERE length = -1"), 2);

    // Measuring when the refresh starts: the analysis stops with it.
    actions().runAnalysisIfRequired();
    // One client on the thread means the analysis really started before the refresh.
    ASSERT_EQ (thread.getNumClients(), 1);

    // Both the RefreshSourcesStart message and a fresh analysis check made during a refresh must
    // pause the analysis, and the check must return before it looks for unanalysed files.
    for (const auto& pause : { std::function<void()> ([this] { actions().actionListenerCallback ("RefreshSourcesStart"); }),
                               std::function<void()> ([this] { actions().runAnalysisIfRequired(); }) })
    {
        // The flag is set again before each pause because every pass begins from the same
        // refreshing state.
        libraries().refreshing = true;
        LogCapture log;
        pause();
        EXPECT_TRUE (log.contains ("AppActions:: Libraries are being refreshed, analysis paused"));
        EXPECT_FALSE (log.contains ("AppActions:: Checking for unanalysed files"));
        EXPECT_EQ (thread.getNumClients(), 0);
        EXPECT_FALSE (actions().isTimerRunning());
    }

    // The pause lasts 300 ms, and neither file may be measured during it.
    pumpFor (300);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE length = -1"), 2);

    libraries().refreshing = false;
    actions().actionListenerCallback ("SourcesRefreshed");
    // The analysis client comes back when the message arrives, without a separate analysis check.
    EXPECT_EQ (thread.getNumClients(), 1);
    EXPECT_TRUE (pumpUntil ([] { return scalar ("SELECT count(*) FROM files WHERE length = -1") == 0; }));
}

// The start-up update check reads the setting when the posted call runs, not when it is posted, so
// switching it off in between cancels the check.
TEST_F (AppActionsTest, TheStartUpUpdateCheckFollowsTheSettingWhenThePostedCallRuns)
{
    for (const bool switchedOff : { false, true })
    {
        SCOPED_TRACE (switchedOff ? "switched off meanwhile" : "on");
        // Each pass builds a new instance, so each pass posts its own start-up calls.
        makeInstance();
        LogCapture log;

        // Nothing posted has run yet: openWindow would let the message loop run.
        editor.reset (processor->createEditor());
        // The editor logs this line during creation in both passes, before the setting is changed.
        EXPECT_TRUE (log.contains ("auto check for updates"));

        if (switchedOff)
            model().settings->autoCheckForUpdates = false;

        // The test waits for the missing-libraries check and then pumps a little more, so the
        // update check would have logged by then if it ran.
        ASSERT_TRUE (pumpUntil ([&log] { return log.contains ("AppActions:: Checking for missing libraries"); }));
        pumpFor (20);
        EXPECT_EQ (log.count ("AppActions:: Checking for updates at start-up"), switchedOff ? 0 : 1);

        // The setting is restored and the instance torn down, so the next pass and later tests
        // start with it on.
        model().settings->autoCheckForUpdates = true;
        editor.reset();
        processor.reset();
    }
}

// Opening a second instance's window reuses the tags, sources and favourites already loaded, while
// each instance keeps its own search tags.
TEST_F (AppActionsTest, ASecondInstanceMergesTheSharedModelsAndKeepsItsOwnSearchTags)
{
    makeInstance();
    openWindow();
    addLibrary();
    const auto favourite = list().getItemAtRow (0)->id;
    // The favourite is inserted straight into the database to check that the second load does not
    // count it again.
    exec ("INSERT INTO favourites VALUES (" + std::to_string (favourite) + ")");
    auto& tags = actions().getTagsModel();
    ASSERT_GE (tags.getTags().size(), 2u);
    const auto kick = tags.getTags()[0];
    const auto snare = tags.getTags()[1];
    model().searchTags = { kick };

    QuenzelAudioProcessor second;
    auto& other = second.getAppActions();
    // The first instance owns analysis, so the second has it off.
    EXPECT_FALSE (other.isAnalyserEnabled());
    other.getModel().createOrUpdateState();
    // The second instance's saved filter names a different tag from the first's, so a mix-up would
    // show up in the checks below.
    other.getModel().searchFilterState->setTags ({ snare });

    LogCapture log;
    std::unique_ptr<juce::AudioProcessorEditor> window (second.createEditor());

    EXPECT_TRUE (log.contains ("AppActions:: Data is not loaded, get tags, sources etc.."));
    EXPECT_EQ (tags.getTagsById().size(), 273u);              // the tree is not loaded twice
    EXPECT_EQ (libraries().getSources().size(), 1u);          // the same library, once
    EXPECT_EQ (actions().getFavouritesModel().getNumFavourites(), 1);

    // Counted with the first search, off the message thread.
    ASSERT_TRUE (waitForSearch (other));
    // The library size comes from the second instance's first search.
    EXPECT_EQ (other.getSampleListModel().librarySize, 2);
    ASSERT_EQ (other.getModel().searchTags.size(), 1u);
    EXPECT_EQ (other.getModel().searchTags.front(), snare);
    ASSERT_EQ (model().searchTags.size(), 1u);
    EXPECT_EQ (model().searchTags.front(), kick);
    window.reset();
}

// With two libraries that hold the same relative path, the restore must find the saved sample by
// its own library and not by the path inside it.
TEST_F (AppActionsTest, ASavedSampleIsFoundInItsOwnLibraryWhenAnotherHasTheSameLayout)
{
    makeInstance();
    openWindow();
    addLibrary ("First", { { "Kick.wav", 0.5 } });
    // Both libraries hold Kick.wav, at 0.5 s and at 0.25 s, so the two rows differ only by folder
    // and length.
    addLibrary ("Second", { { "Kick.wav", 0.25 } });
    ASSERT_EQ (list().sampleListSize, 2);

    const auto second = home->getHome().getChildFile ("Second/Kick.wav");
    std::shared_ptr<AudioLibraryItem> saved;

    // The row is picked by its full file path, because the search order does not say which
    // Kick.wav comes first.
    for (int row = 0; row < 2; ++row)
        if (list().getItemAtRow (row)->file == second)
            saved = list().getItemAtRow (row);

    ASSERT_NE (saved, nullptr);
    model().selectItem (saved);
    const auto blob = saveState (*processor);
    editor.reset();

    QuenzelAudioProcessor restored;
    restoreState (restored, blob);
    std::unique_ptr<juce::AudioProcessorEditor> window (restored.createEditor());

    auto& selected = restored.getAppActions().getModel();
    ASSERT_NE (selected.selectedItem, nullptr);
    // The id, the file and the sampler must all point to the sample from Second.
    EXPECT_EQ (selected.selectedItem->id, saved->id);
    EXPECT_EQ (selected.selectedItem->file, second);
    EXPECT_EQ (restored.getSampler().getSelectedSampleId(), saved->id);
    window.reset();
}

// matchTags gives different results for the same text depending on the match options used by the
// search field, by tag entry and by tag creation.
TEST_F (AppActionsTest, TagCompletionAppliesEachFieldsFilters)
{
    AppActions controller;
    auto& model = controller.getTagsModel();

    // Ids above 9999 mark user tags, and every tag is linked under its parent and given a use
    // count.
    const auto add = [&model] (const juce::String& name, int id, const std::shared_ptr<TagNode>& parent, int uses)
    {
        auto tag = std::make_shared<TagNode> (name, id, parent);
        tag->isUserTag = id > 9999;
        parent->children.push_back (tag);
        model.addTag (tag);
        model.addTagCount (id, uses);
        return tag;
    };

    const auto drums = add ("Drums", 1, model.root, 3);
    const auto kick = add ("Kick", 2, drums, 2);
    const auto kickDrum = add ("Kick Drum", 3, drums, 0);
    add ("Snare", 4, drums, 1);
    const auto darkKick = add ("Dark Kick", 10001, model.root, 1);
    add ("Dark Kick Soft", 10002, darkKick, 0);
    // An alias is added, so the search field can match "bd" to Kick.
    model.addNameToTag (kick, "bd");

    // Each result is written as name@position, plus :name when an alias matched, with results
    // joined by |; for example "Kick@0:bd".
    const auto describe = [] (const std::vector<MatchResult>& results)
    {
        juce::StringArray parts;

        for (const auto& result : results)
            parts.add (result.tag->name + "@" + juce::String (result.position)
                       + (result.matchedName.isEmpty() ? juce::String() : ":" + result.matchedName));

        return parts.joinIntoString ("|");
    };

    struct Case { const char* field; MatchOptions options; const char* text; std::vector<std::shared_ptr<TagNode>> excluded; const char* expected; };
    // In the search field, "dark kick" matches Dark Kick at 0 and Kick at 4, and excluding Kick
    // leaves nothing; tag entry offers Kick Drum and Dark Kick Soft as well; tag creation ignores
    // aliases, and empty text lists every tag not excluded, by name.
    const Case cases[] = {
        { "search", AppActions::searchFieldMatch, "kick", {}, "Kick@0" },
        { "search", AppActions::searchFieldMatch, "dark kick", {}, "Dark Kick@0|Kick@4" },
        { "search", AppActions::searchFieldMatch, "kick", { kick }, "" },
        { "search", AppActions::searchFieldMatch, "BD", {}, "Kick@0:bd" },
        { "tag entry", AppActions::tagEntryMatch, "kick", {}, "Kick@0|Kick Drum@0" },
        { "tag entry", AppActions::tagEntryMatch, "d", {}, "Dark Kick@0|Dark Kick Soft@0" },
        { "tag entry", AppActions::tagEntryMatch, "kick", { kickDrum }, "Kick@0" },
        { "tag entry", AppActions::tagEntryMatch, "dark kick", {}, "Dark Kick@0|Dark Kick Soft@0" },
        { "create tag", AppActions::createTagMatch, "bd", {}, "" },
        { "create tag", AppActions::createTagMatch, "new kick", {}, "Kick@3|Kick Drum@3" },
        { "create tag", AppActions::createTagMatch, "", { drums, kick, kickDrum }, "Dark Kick@0|Dark Kick Soft@0|Snare@0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.field) + " '" + c.text + "'");
        // The excluded tags are passed along with the options, so an excluded tag can never appear
        // in the result.
        EXPECT_EQ (describe (controller.matchTags (c.text, c.excluded, c.options)), c.expected);
    }

    // The tags added here are cleared from the model so they cannot carry over into later tests.
    model.clearTags();
}

} // namespace kavo::test
