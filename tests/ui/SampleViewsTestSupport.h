#pragma once
// The fixture of the sample panel's view tests: an instance with its controller and a small real
// database in the test's HOME, prepared to play, with the panel colours in the look-and-feel.

#include "plugin/ProcessorTestSupport.h"
#include "ui/Colours.h"
#include "ui/MouseTestSupport.h"
#include "ui/PixelTestSupport.h"

#include "state/AppDataFolder.h"
#include "ui/KavoLookAndFeel.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>

namespace kavo::test
{

class SampleViewsTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        processor = std::make_unique<QuenzelAudioProcessor>();
        processor->prepareToPlay (44100.0, 512);
        actions = &processor->getAppActions();
        actions->loadData(); // as the window does before its views are made

        auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
        lookAndFeel.setColour (sampleViewBackgroundColourId, ColourScheme::Grey4);
        lookAndFeel.setColour (sampleViewLabelColourId, ColourScheme::GreyText);
        lookAndFeel.setColour (playbackControlsBackgroundColourId, ColourScheme::Grey3);
    }

    void TearDown() override
    {
        processor.reset();
        KavoTest::TearDown();
    }

    juce::File writeSample (const juce::String& name, double seconds = 0.5)
    {
        return writeTestWav (home->getHome().getChildFile ("Samples").getChildFile (name), seconds);
    }

    /** Selects the file as a new library item, loading it into the sampler without playing it. */
    std::shared_ptr<AudioLibraryItem> select (const juce::File& file, int id = 7)
    {
        auto item = makeItem (file, id);
        test::Internals::restorePending (*actions) = true;
        actions->libraryItemSelected (item, false);
        drainMessages();
        return item;
    }

    /** The start point stored for the file id, or an empty text when none is stored. */
    static juce::String storedStartPoint (int fileId)
    {
        SQLite::Database database (AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName().toStdString());
        SQLite::Statement query (database, "SELECT value FROM file_info WHERE id = ? AND property = 'startPoint'");
        query.bind (1, fileId);
        return query.executeStep() ? juce::String (query.getColumn (0).getText()) : juce::String();
    }

    /** Runs audio blocks without new notes. */
    void render (int blocks) { renderPeak (*processor, blocks, 60, false); }

    SelectedSampleState& selected() { return *actions->getModel().selectedSampleState; }
    LayoutState& layout() { return *actions->getModel().layoutState; }
    const PreviewPosition& published() { return processor->getSampler().getPreviewPosition(); }

    std::unique_ptr<QuenzelAudioProcessor> processor;
    AppActions* actions = nullptr;
};

} // namespace kavo::test
