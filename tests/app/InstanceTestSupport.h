#pragma once
// The controller tests' instance: a real processor with its controller in the test's own HOME,
// a window when a test needs one, libraries of real WAV files added through the real scan job, and
// reads of the database through a connection of the test's own.

#include "plugin/ProcessorTestSupport.h"
#include "app/WaitForSearch.h"

#include "state/AppDataFolder.h"
#include "ui/LeftPanelView.h"
#include "ui/Modals.h"
#include "ui/PluginEditor.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kavo::test
{

/** What the controller would have handed to the desktop. */
struct RecordedPlatformActions : public PlatformActions
{
    struct Record
    {
        juce::StringArray dragged;
        juce::StringArray revealed;
        juce::StringArray menuItems;
        juce::StringArray opened;
        juce::StringArray copied;
    };

    explicit RecordedPlatformActions (std::shared_ptr<Record> r, int choice = 0) : record (std::move (r)), menuChoice (choice) {}

    bool dragFiles (const juce::StringArray& paths) override
    {
        record->dragged.addArray (paths);
        return true;
    }

    void revealToUser (const juce::File& file) override { record->revealed.add (file.getFullPathName()); }

    int showMenu (juce::PopupMenu& menu) override
    {
        for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
            record->menuItems.add (juce::String (items.getItem().itemID) + " " + items.getItem().text
                                   + (items.getItem().isEnabled ? "" : " (disabled)"));

        return menuChoice;
    }

    void openLink (const juce::URL& url) override { record->opened.add (url.toString (true)); }
    void copyTextToClipboard (const juce::String& text) override { record->copied.add (text); }

    std::shared_ptr<Record> record;
    int menuChoice;
};

/** Calls its function every few milliseconds of any message loop while it lives. */
class Every : private juce::Timer
{
public:
    Every (int intervalMs, std::function<void()> f) : tick (std::move (f)) { startTimer (intervalMs); }
    ~Every() override { stopTimer(); }

private:
    void timerCallback() override { tick(); }
    std::function<void()> tick;
};

/** Another host's connection, which takes the write lock and keeps it until release(). */
class WriteLockHolder
{
public:
    WriteLockHolder()
        : database (AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName().toStdString(), SQLite::OPEN_READWRITE)
    {
    }

    ~WriteLockHolder() { release(); }

    void hold()
    {
        database.exec ("BEGIN IMMEDIATE");
        holding = true;
    }

    void release()
    {
        if (holding)
            database.exec ("ROLLBACK");

        holding = false;
    }

    SQLite::Database database;

private:
    bool holding = false;
};

/** The dialog a user's write waits behind while another connection holds the write lock. */
inline const juce::String waitingTitle ("Waiting for the library database");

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

    /** Instances made from now on apply a new tag to the stored samples by whole-word matching,
        a job behind the window's dialog. */
    static void useWholeWordMatching()
    {
        ASSERT_TRUE (AppDataFolder::getAppDataFolder().getChildFile ("config/useRegex").create().wasOk());
    }

    /** The instance's window, once its first search has been read. */
    void openWindow()
    {
        editor.reset (processor->createEditor());
        ASSERT_TRUE (waitForSearch (actions()));
    }

    AppActions& actions() { return processor->getAppActions(); }

    Modals* modals() { return processor != nullptr ? processor->getModals() : nullptr; }

    bool showsDialog (const juce::String& title)
    {
        auto* overlay = modals();
        return overlay != nullptr && overlay->isVisible() && overlay->titleLabel.getText() == title;
    }

    /** Runs the write from inside the message loop, as a click does; true once it has returned. */
    std::shared_ptr<std::atomic<bool>> post (std::function<void (AppActions&)> write)
    {
        auto returned = std::make_shared<std::atomic<bool>> (false);
        auto* controller = &actions();

        juce::MessageManager::callAsync ([controller, write = std::move (write), returned]
        {
            write (*controller);
            *returned = true;
        });

        return returned;
    }

    /** The names of the tags the A-to-Z list of the window shows. */
    juce::StringArray browserTagNames()
    {
        juce::StringArray names;
        auto& editorWindow = dynamic_cast<KavoWaveEditor&> (*editor);

        for (auto* section : editorWindow.leftPanel->contentSelector.tagViewSelector.tagsAtoZView.holder->sections)
            for (const auto& item : section->items)
                names.add (item->tag->name);

        return names;
    }
    KavoModel& model() { return actions().getModel(); }
    SampleListModel& list() { return actions().getSampleListModel(); }

    /** Runs the message loop until the page asked for has been filled in. */
    bool waitForPage() { return pumpUntil ([this] { return ! list().loadingPage.has_value(); }); }
    LibraryState& libraries() { return actions().getLibraryState(); }
    LocalSearchService& search() { return Internals::searchService (actions()); }
    LocalDataService& dataService() { return Internals::dataService (actions()); }

    /** Records what the controller hands to the desktop from now on. */
    std::shared_ptr<RecordedPlatformActions::Record> recordPlatform (int menuChoice = 0)
    {
        auto record = std::make_shared<RecordedPlatformActions::Record>();
        actions().setPlatformActions (std::make_unique<RecordedPlatformActions> (record, menuChoice));
        return record;
    }

    struct Sample
    {
        juce::String name;
        double seconds;
    };

    /** A folder of samples added as a library through the scan job, with the analysis held off as
        the library panel's add button does; the result list is then refreshed as the controller
        does for "SourceAdded", but the analysis is left to each test. */
    juce::File addLibrary (const juce::String& folderName = "Samples",
                           const std::vector<Sample>& samples = { { "Kick.wav", 0.5 }, { "Snare Loop.wav", 1.5 } })
    {
        const auto folder = home->getHome().getChildFile (folderName);

        for (const auto& sample : samples)
            writeTestWav (folder.getChildFile (sample.name), sample.seconds);

        actions().stopTimer();
        Internals::analyser (actions()).stopAnalysing();
        Internals::libraryActions (actions()).addSource (folder);

        if (auto* modals = processor->getModals())
            modals->closeModal();

        list().setLibrarySize (search().countAllFiles());
        search().getMatchingSamples (0);
        return folder;
    }

    /** The first loaded row whose file has this name, or -1. */
    int rowNamed (const juce::String& fileName)
    {
        return rowWhere ([&fileName] (const AudioLibraryItem& item) { return item.file.getFileName() == fileName; });
    }

    /** The loaded row of this file, or -1. */
    int rowOfFile (const juce::File& file)
    {
        return rowWhere ([&file] (const AudioLibraryItem& item) { return item.file == file; });
    }

    int rowWhere (const std::function<bool (const AudioLibraryItem&)>& matches)
    {
        for (int row = 0; row < (int) list().rows.size(); ++row)
            if (list().rows[(size_t) row] != nullptr && matches (*list().rows[(size_t) row]))
                return list().paging.firstRow + row;

        return -1;
    }

    static juce::File databaseFile()
    {
        return AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
    }

    static long long scalar (const std::string& sql)
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return database.execAndGet (sql).getInt64();
    }

    static std::string text (const std::string& sql)
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return database.execAndGet (sql).getString();
    }

    static void exec (const std::string& sql)
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        database.exec (sql);
    }

    std::unique_ptr<QuenzelAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

} // namespace kavo::test
