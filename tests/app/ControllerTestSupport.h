#pragma once
// The fixture of the controller operation tests: one instance with its window open, a library of
// real WAV files added through the scan job, and plain SQL on the library database.

#include "plugin/ProcessorTestSupport.h"
#include "app/AppActionsTestAccess.h"
#include "app/WaitForSearch.h"

#include "state/AppDataFolder.h"
#include "ui/Modals.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>

namespace kavo::test
{

class ControllerTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        processor = std::make_unique<QuenzelAudioProcessor>();
        editor.reset (processor->createEditor());
        ASSERT_TRUE (waitForSearch (actions()));
        drainMessages();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        KavoTest::TearDown();
    }

    AppActions& actions() { return processor->getAppActions(); }
    Modals& modals() { return *processor->getModals(); }
    KavoModel& model() { return actions().getModel(); }
    TagsModel& tags() { return actions().getTagsModel(); }

    static juce::File databaseFile() { return AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3"); }

    /** Files of these names (half a second each) in a folder added as a library through the scan
        job, with the analysis held off as the library panel does; the result list is refreshed. */
    juce::File addLibrary (const juce::StringArray& names, const juce::String& folderName = "Samples")
    {
        const auto folder = home->getHome().getChildFile (folderName);

        for (const auto& name : names)
            writeTestWav (folder.getChildFile (name), 0.5);

        actions().stopTimer();
        test::Internals::analyser (actions()).stopAnalysing();
        test::Internals::libraryActions (actions()).addSource (folder);
        modals().closeModal();
        drainMessages();

        actions().getSampleListModel().setLibrarySize (test::Internals::searchService (actions()).countAllFiles());
        test::Internals::searchService (actions()).getMatchingSamples (0);
        return folder;
    }

    long long scalar (const std::string& sql) const
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return database.execAndGet (sql).getInt64();
    }

    static void exec (const std::string& sql)
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        database.exec (sql);
    }

    int fileId (const juce::String& name) const
    {
        return (int) scalar ("SELECT id FROM files WHERE name = '" + name.toStdString() + "'");
    }

    /** The tag ids linked to the file in file_tags, ascending, joined with ",". */
    std::string linksOf (const juce::String& name) const
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, "SELECT tag_id FROM file_tags WHERE file_id = ? ORDER BY tag_id");
        query.bind (1, fileId (name));
        std::string ids;

        while (query.executeStep())
            ids += (ids.empty() ? "" : ",") + std::to_string (query.getColumn (0).getInt());

        return ids;
    }

    long long storedUseCount (int tagId) const
    {
        return scalar ("SELECT use_count FROM tags WHERE id = " + std::to_string (tagId));
    }

    /** The shared item of the stored file of that name. */
    std::shared_ptr<AudioLibraryItem> item (const juce::String& name)
    {
        return test::Internals::searchService (actions()).getItemById (fileId (name));
    }

    std::shared_ptr<TagNode> tag (const juce::String& name)
    {
        return tags().getTagByName (name.toLowerCase().toStdString());
    }

    /** Answers the open dialog with its OK or Cancel button and runs what that posted. */
    void answer (bool ok)
    {
        ASSERT_TRUE (modals().isVisible());
        (ok ? static_cast<juce::Button&> (modals().okButton) : modals().cancelButton).triggerClick();
        drainMessages();
    }

    std::unique_ptr<QuenzelAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

} // namespace kavo::test
