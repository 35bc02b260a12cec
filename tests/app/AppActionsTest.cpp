#include "plugin/ProcessorTestSupport.h"

#include "state/AppDataFolder.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace kavo::test
{

namespace
{

/** An instance with its window open, able to add a library through the real scan job. */
class InstanceTest : public KavoTest
{
protected:
    void TearDown() override
    {
        editor.reset();
        processor.reset();
        KavoTest::TearDown();
    }

    void makeInstance()
    {
        processor = std::make_unique<QuenzelAudioProcessor>();
    }

    void openWindow()
    {
        editor.reset (processor->createEditor());
    }

    AppActions& actions() { return processor->getAppActions(); }

    /** A folder of two samples added as a library through the scan job, with the analysis held
        off as the library panel's add button does; the result list is then refreshed as the
        controller does for "SourceAdded", but the analysis is left to each test. */
    juce::File addLibrary()
    {
        const auto folder = home->getHome().getChildFile ("Samples");
        writeTestWav (folder.getChildFile ("Kick.wav"), 0.5);
        writeTestWav (folder.getChildFile ("Snare Loop.wav"), 1.5);

        actions().stopTimer();
        actions().analyser->stopAnalysing();
        actions().libraryActions->addSource (folder);

        if (auto* modals = processor->getModals())
            modals->closeModal();

        actions().sampleListModel->setLibrarySize (actions().localSearchService->countAllFiles());
        actions().localSearchService->getMatchingSamples (0);
        return folder;
    }

    long long scalar (const std::string& sql) const
    {
        SQLite::Database database (AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName().toStdString(),
                                   SQLite::OPEN_READONLY);
        return database.execAndGet (sql).getInt64();
    }

    std::unique_ptr<QuenzelAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

using AppActionsTest = InstanceTest;

} // namespace

TEST_F (AppActionsTest, MarkerFilesSetTheSwitchesWhenTheControllerIsMade)
{
    const auto config = AppDataFolder::getAppDataFolder().getChildFile ("config");

    struct Case { juce::StringArray markers; };
    const Case cases[] = { { {} }, { { "keepPreviewing", "useRegex" } }, { { "alwaysUpdateReady", "allParents" } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.markers.joinIntoString (","));
        config.deleteRecursively();

        for (const auto& marker : c.markers)
            ASSERT_TRUE (config.getChildFile (marker).create().wasOk());

        LogCapture log;
        AppActions controller;
        EXPECT_EQ (controller.config.keepPreviewing, c.markers.contains ("keepPreviewing"));
        EXPECT_EQ (controller.config.alwaysUpdateReady, c.markers.contains ("alwaysUpdateReady"));
        EXPECT_EQ (controller.localDataService.config.useRegex, c.markers.contains ("useRegex"));
        EXPECT_EQ (controller.localDataService.config.allParents, c.markers.contains ("allParents"));
        EXPECT_TRUE (log.contains ("AppActions:: keep previewing setting : " + juce::String (c.markers.contains ("keepPreviewing") ? "on" : "off")));
        EXPECT_TRUE (log.contains ("AppActions:: always show update available : " + juce::String (c.markers.contains ("alwaysUpdateReady") ? "on" : "off")));

        // Made, nothing opened, nothing started.
        EXPECT_FALSE (controller.localDataService.isUsable());
        EXPECT_FALSE (controller.localSearchService->isOpen());
        EXPECT_FALSE (controller.analysisDataService.isOpen());
        EXPECT_FALSE (controller.analysisThread.isThreadRunning());
        EXPECT_FALSE (controller.isTimerRunning());
        EXPECT_FALSE (controller.model->state.hasProperty ("version"));
        EXPECT_TRUE (controller.restorePending);
    }
}

TEST_F (AppActionsTest, StartupOpensOneConnectionPerServiceEachTime)
{
    AppActions controller;
    LogCapture log;

    for (int run = 0; run < 2; ++run)
    {
        controller.startup();
        EXPECT_TRUE (controller.localDataService.isUsable());
        EXPECT_TRUE (controller.localSearchService->isOpen());
        EXPECT_TRUE (controller.analysisDataService.isOpen());
    }

    EXPECT_EQ (log.count ("AppActions::Startup"), 2);
    EXPECT_EQ (scalar ("SELECT value FROM appmeta WHERE name = 'dbversion'"), 4);
}

TEST_F (AppActionsTest, TheFirstLoadFillsTheSharedModelsAndLaterOnesOnlySearch)
{
    makeInstance();
    LogCapture log;
    openWindow();

    auto& layout = *actions().model->layoutState;
    EXPECT_EQ (layout.leftPanelContent.get(), "LibrariesView");
    EXPECT_TRUE (actions().model->dataLoaded);
    EXPECT_TRUE (log.contains ("Model:: Data Loaded"));
    EXPECT_TRUE (log.contains ("auto check for updates"));
    EXPECT_FALSE (actions().restorePending); // the state names no sample
    EXPECT_TRUE (actions().isTimerRunning());
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), 272);

    layout.leftPanelContent = "TagsView";
    editor.reset();
    openWindow();
    EXPECT_EQ (layout.leftPanelContent.get(), "TagsView");
    EXPECT_EQ (log.count ("AppActions:: Data is not loaded, get tags, sources etc.."), 1);
    EXPECT_EQ (log.count ("AppActions:: Load Data"), 2);
}

TEST_F (AppActionsTest, LibraryMessagesRefreshTheResultUnlessARefreshRuns)
{
    makeInstance();
    openWindow();
    addLibrary();
    auto& layout = *actions().model->layoutState;
    auto& list = *actions().sampleListModel;

    struct Case { const char* message; bool refreshing; bool searches; juce::String panel; };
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
        layout.leftPanelContent = "LibrariesView";
        list.setLibrarySize (0);
        list.setSampleListSize (0);
        actions().libraryState->refreshing = c.refreshing;

        actions().actionListenerCallback (c.message);

        EXPECT_EQ (list.librarySize, c.searches ? 2 : 0);
        EXPECT_EQ (list.sampleListSize, c.searches ? 2 : 0);
        EXPECT_EQ (layout.leftPanelContent.get(), c.panel);
        actions().libraryState->refreshing = false;
    }
}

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
        pumpFor (200);
        EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE length = -1"), 2);
    }

    LogCapture log;
    actions().runAnalysisIfRequired();
    EXPECT_TRUE (actions().analysisThread.isThreadRunning());

    ASSERT_TRUE (pumpUntil ([this] { return scalar ("SELECT count(*) FROM files WHERE length = -1") == 0; }, 10000));
    EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE loop = 1"), 1);

    // With nothing left the next check stops the thread.
    actions().runAnalysisIfRequired();
    EXPECT_TRUE (log.contains ("AppActions:: No files for analysis"));
    EXPECT_FALSE (actions().analysisThread.isThreadRunning());
}

TEST_F (AppActionsTest, ASavedSampleOfALibraryIsSelectedAgainWhenTheWindowOpens)
{
    makeInstance();
    openWindow();
    addLibrary();

    auto& list = *actions().sampleListModel;
    actions().localSearchService->getMatchingSamples (0);
    ASSERT_EQ (list.sampleListSize, 2);
    const auto item = list.getItemAtRow (0);
    actions().model->selectItem (item);
    const auto blob = saveState (*processor);
    editor.reset();

    QuenzelAudioProcessor restored;
    restoreState (restored, blob);
    ASSERT_TRUE (restored.getAppActions().restorePending);

    LogCapture log;
    std::unique_ptr<juce::AudioProcessorEditor> window (restored.createEditor());
    EXPECT_TRUE (log.contains ("Processor:: Audio Item Selected " + item->file.getFullPathName()));
    EXPECT_EQ (restored.getAppActions().sampleListModel->selectedId, item->id);
    EXPECT_FALSE (restored.getAppActions().restorePending);
    EXPECT_EQ (restored.getSampler().getSelectedSampleId(), item->id);
    EXPECT_EQ (soundingPreviews (restored.getSampler()), 0);
    window.reset();
}

TEST_F (AppActionsTest, ALengthMeasuredAtAUserSelectionIsStoredByTheAnalysingInstanceOnly)
{
    makeInstance();
    openWindow();
    addLibrary();
    auto& list = *actions().sampleListModel;
    actions().localSearchService->getMatchingSamples (0);
    ASSERT_EQ (list.sampleListSize, 2);

    const auto lengthOf = [this] (int id) { return scalar ("SELECT length FROM files WHERE id = " + std::to_string (id)); };

    // Not by the user (a restored selection), or in an instance that does not analyse: nothing stored.
    {
        QuenzelAudioProcessor second;
        second.getAppActions().startup();
        second.getAppActions().libraryItemSelected (makeItem (list.getItemAtRow (0)->file, list.getItemAtRow (0)->id), true);
    }

    actions().libraryItemSelected (list.getItemAtRow (0), false);
    EXPECT_EQ (lengthOf (list.getItemAtRow (0)->id), -1);

    for (int row = 0; row < 2; ++row)
    {
        const auto item = list.getItemAtRow (row);
        SCOPED_TRACE (item->name.toStdString());
        item->length = -1;
        actions().libraryItemSelected (item, true);

        const auto expected = item->file.getFileName() == "Kick.wav" ? 500 : 1500;
        EXPECT_EQ (lengthOf (item->id), expected);
        EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = " + std::to_string (item->id)), expected > 1200 ? 1 : 0);
        EXPECT_EQ (item->length, expected);
        EXPECT_TRUE (item->propertiesLoaded);
    }
}

TEST_F (AppActionsTest, ALengthMeasuredAtASelectionIsALoopByTheSettingsShortestLoop)
{
    // Lengths of 1199, 1200 and 1201 ms at 10 kHz; the settings' shortest loop unset (1200 ms),
    // then raised to 1201 ms. The analyser's measure of the same lengths gives the same flags.
    const auto folder = home->getHome().getChildFile ("Edge");
    const std::pair<const char*, int> files[] = { { "Short.wav", 11990 }, { "Exactly.wav", 12000 }, { "Long.wav", 12010 } };
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& [name, frames] : files)
        ASSERT_TRUE (writeWav (folder.getChildFile (name), makeSine (1, frames, 440.0, 10000.0), 10000.0));

    makeInstance();
    openWindow();
    actions().stopTimer();
    actions().analyser->stopAnalysing();
    actions().libraryActions->addSource (folder);
    auto& list = *actions().sampleListModel;
    list.setLibrarySize (actions().localSearchService->countAllFiles());
    actions().localSearchService->getMatchingSamples (0);
    ASSERT_EQ (list.sampleListSize, 3);

    struct Case { int setting; std::map<juce::String, int> loops; };
    const Case cases[] = { { 0, { { "Short.wav", 0 }, { "Exactly.wav", 1 }, { "Long.wav", 1 } } },
                           { 1201, { { "Short.wav", 0 }, { "Exactly.wav", 0 }, { "Long.wav", 1 } } } };
    auto& settings = *actions().model->settings;

    for (const auto& c : cases)
    {
        if (c.setting > 0)
            settings.minimumLoopLengthMsecs = c.setting;

        for (int row = 0; row < 3; ++row)
        {
            const auto item = list.getItemAtRow (row);
            const auto name = item->file.getFileName();
            SCOPED_TRACE (name + " at " + juce::String (c.setting));
            item->length = -1;
            actions().libraryItemSelected (item, true);

            const auto id = std::to_string (item->id);
            EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = " + id), c.loops.at (name));
            EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = " + id),
                       AudioFileAnalyser::resultForLength (item->id, item->length, settings.getMinimumLoopLengthMs()).isLoop ? 1 : 0);
        }
    }

    settings.minimumLoopLengthMsecs.resetToDefault();
}

TEST_F (AppActionsTest, ASavedSampleOutsideEveryLibraryIsNotSelected)
{
    const auto outside = writeTestWav (home->getHome().getChildFile ("Elsewhere/Clap.wav"));

    makeInstance();
    auto& model = *actions().model;
    model.createOrUpdateState();
    model.selectedSampleState->samplePath = outside.getFullPathName();
    model.selectedSampleState->sampleId = 5;

    LogCapture log;
    openWindow();
    EXPECT_TRUE (log.contains ("LocalDataService:: Source folder not found for " + outside.getFullPathName()));
    EXPECT_TRUE (log.contains ("AppActions:: Selected sample state has path, but path not in DB : " + outside.getFullPathName()));
    EXPECT_TRUE (actions().restorePending);
    EXPECT_EQ (actions().sampleListModel->sampleListSize, 0);
}

TEST_F (AppActionsTest, RemovingAnUnreadableSampleDropsItFromTheLibrary)
{
    makeInstance();
    openWindow();
    const auto folder = addLibrary();
    auto& list = *actions().sampleListModel;
    actions().localSearchService->getMatchingSamples (0);
    const auto item = list.getItemAtRow (0);
    auto* library = actions().libraryState->getFileSourceById (item->sourceId);
    ASSERT_NE (library, nullptr);
    ASSERT_EQ (library->fileCount.load(), 2);

    struct Case { bool keep; int expectedFiles; };

    for (const auto& c : { Case { true, 2 }, Case { false, 1 } })
    {
        SCOPED_TRACE (c.keep ? "Keep" : "Remove");
        actions().removeSample ("Couldn't read it", item->id, item->sourceId);
        auto* modals = processor->getModals();
        ASSERT_TRUE (pumpUntil ([modals] { return modals->isVisible(); }));
        (c.keep ? static_cast<juce::Button&> (modals->okButton) : modals->cancelButton).triggerClick();
        ASSERT_TRUE (pumpUntil ([modals] { return ! modals->isVisible(); }));
        pumpFor (20);

        EXPECT_EQ (scalar ("SELECT count(*) FROM files"), c.expectedFiles);
        EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), c.expectedFiles);
        EXPECT_EQ (library->fileCount.load(), c.expectedFiles);
        EXPECT_EQ (list.sampleListSize, c.expectedFiles);
    }

    EXPECT_TRUE (folder.getChildFile (item->file.getFileName()).existsAsFile());
}

} // namespace kavo::test
