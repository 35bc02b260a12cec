// A whole session in the plug-in's window on the test display: a real processor and its editor,
// every step made with mouse and key events sent through the window's peer, the folder chooser
// and the menus answered through the desktop seam. Each step leaves a picture of the window in
// the build folder (journey/NN-step.png) to look at when a step fails.
#include "ui/LeftPanelTestSupport.h"

#include "library/FavouritesModel.h"
#include "state/Identifiers.h"
#include "support/DisplayErrors.h"
#include "ui/LoopIndicator.h"
#include "ui/MouseTestSupport.h"

namespace kavo::test
{

namespace
{

class JourneyWindowTest : public LeftPanelTest
{
protected:
    DisplayLock displayLock;
    IgnoredDisplayErrors ignoredErrors;

    void TearDown() override
    {
        mouse.reset();
        LeftPanelTest::TearDown();
    }

    void putOnDisplay()
    {
        pictures().deleteRecursively();
        pictures().createDirectory();
        mouse = std::make_unique<DesktopMouse> (window());
        ASSERT_TRUE (pumpUntil ([this] { return window().getPeer() != nullptr && window().isShowing(); }));
        pumpFor (50);
    }

    /** The middle of a component, in the window's coordinates. */
    juce::Point<int> centreOf (juce::Component& component)
    {
        return window().getLocalPoint (&component, component.getLocalBounds().getCentre());
    }

    void click (juce::Component& component)
    {
        mouse->click (centreOf (component));
        drainMessages();
    }

    void type (const juce::String& text)
    {
        for (const auto character : text)
        {
            window().getPeer()->handleKeyPress ((int) character, character);
            drainMessages();
        }
    }

    void press (int keyCode)
    {
        window().getPeer()->handleKeyPress (keyCode, 0);
        drainMessages();
    }

    /** Answers the open dialog with a click on its OK button. */
    void clickOk (const juce::String& expectedTitle, const juce::String& step)
    {
        ASSERT_TRUE (pumpUntil ([this] { return modals().isVisible(); }));
        EXPECT_EQ (modals().titleLabel.getText(), expectedTitle);
        shoot (step);
        click (modals().okButton);
        ASSERT_TRUE (pumpUntil ([this] { return ! modals().isVisible(); }));
    }

    /** Saves the window as it looks now as the next numbered picture. */
    void shoot (const juce::String& step)
    {
        pumpFor (30);
        const auto file = pictures().getChildFile (juce::String (++shots).paddedLeft ('0', 2) + "-" + step + ".png");
        file.deleteFile();

        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (stream.openedOk() && png.writeImageToStream (snapshot (window()), stream)) << file.getFullPathName();
    }

    static juce::File pictures() { return juce::File (KAVO_TEST_OUTPUT_DIR).getChildFile ("journey"); }

    ToolbarView& toolbar() { return window().leftPanel->toolbar; }
    LibraryTableView& tableView() { return window().rightPanel->tableView; }
    juce::TableListBox& table() { return tableView().table; }
    SampleView& sampleView() { return window().rightPanel->sampleView; }
    TypeAheadDropdown& searchField() { return window().searchView->dropdown; }

    /** A point in a cell of the sample table, in the window's coordinates. */
    juce::Point<int> cell (int row, int column)
    {
        return window().getLocalPoint (&table(), table().getCellPosition (column, row, true).getCentre());
    }

    juce::StringArray rowNames()
    {
        juce::StringArray names;

        for (int row = 0; row < table().getNumRows(); ++row)
            if (const auto item = actions().getSampleListModel().getItemAtRow (row))
                names.add (item->name);

        return names;
    }

    TagsAtoZView::TagItem* tagRow (const juce::String& name)
    {
        for (auto* section : atoz().holder->sections)
            for (auto& item : section->items)
                if (item->tag->name == name)
                    return item.get();

        return nullptr;
    }

    /** The header's text colour is the bright one that goes with rows. */
    bool headerIsBright()
    {
        return table().getHeader().findColour (juce::TableHeaderComponent::textColourId)
               == tableView().getLookAndFeel().findColour (tableHeaderTextColourId);
    }

    /** Runs the message loop until the search started last has put its result in the table. */
    void waitForResult() { ASSERT_TRUE (waitForSearch (actions())); }

    std::unique_ptr<DesktopMouse> mouse;
    int shots = 0;
};

} // namespace

TEST_F (JourneyWindowTest, ASessionFromTheFirstLibraryToResetEverything)
{
    processor->prepareToPlay (44100.0, 512);
    actions().setStretchToHost (false);
    ASSERT_NO_FATAL_FAILURE (putOnDisplay());
    EXPECT_TRUE (tableView().emptyLabel.isVisible());
    shoot ("empty");

    // A library of five generated samples, added through the chooser with ADD LIBRARY.
    const auto folder = home->getHome().getChildFile ("Drum Kit");
    const juce::StringArray names { "Kick 01.wav", "Kick 02.wav", "Snare Loop.wav", "Bass Groove.wav", "Hat Closed.wav" };

    for (int i = 0; i < names.size(); ++i)
        writeTestWav (folder.getChildFile (names[i]), 0.5 + 0.25 * i, 110.0 * (i + 1));

    answers->folder = folder;
    click (toolbar().librariesButton);
    EXPECT_EQ (selector().headerLabel.getText(), "LIBRARIES");
    click (libraryPanel().addLibraryButton);
    EXPECT_EQ (answers->chooserOpened, 1);
    ASSERT_NO_FATAL_FAILURE (clickOk ("Library Scan Results", "scan-results"));

    // Tagging and analysis run on their threads; the row says when both are done.
    ASSERT_EQ (libraries().getSources().size(), 1u);
    ASSERT_TRUE (pumpUntil ([this] { return row (0) != nullptr && row (0)->statusLabel.getText() == "Up to date"; }))
        << (row (0) != nullptr ? row (0)->statusLabel.getText() : "no row");
    ASSERT_TRUE (pumpUntil ([this] { return table().getNumRows() == 5; }));
    EXPECT_EQ (row (0)->nameLabel.getText(), "Drum Kit");
    EXPECT_FALSE (tableView().emptyLabel.isVisible());
    shoot ("library-added");

    // Search by text typed into the search field.
    mouse->click (centreOf (searchField().editor));
    ASSERT_TRUE (pumpUntil ([this] { return searchField().editor.hasKeyboardFocus (false); }));
    type ("snare");
    ASSERT_TRUE (pumpUntil ([this] { return table().getNumRows() == 1; }));
    EXPECT_EQ (rowNames().joinIntoString (","), "Snare Loop.wav");
    shoot ("search-text");

    for (int i = 0; i < 5; ++i)
        press (juce::KeyPress::backspaceKey);

    ASSERT_TRUE (pumpUntil ([this] { return table().getNumRows() == 5; }));

    // Search by a tag the field suggests.
    type ("kic");
    ASSERT_TRUE (pumpUntil ([this] { return searchField().active && ! searchField().matches.empty(); }));
    shoot ("tag-suggested");
    press (juce::KeyPress::returnKey);
    EXPECT_EQ (searchTagNames(), "Kick");
    ASSERT_TRUE (pumpUntil ([this] { return table().getNumRows() == 2; }));
    EXPECT_EQ (rowNames().joinIntoString (","), "Kick 01.wav,Kick 02.wav");
    shoot ("search-tag");

    // Backspace in the empty field takes the tag out of the search again.
    press (juce::KeyPress::backspaceKey);
    EXPECT_EQ (searchTagNames(), "");
    ASSERT_TRUE (pumpUntil ([this] { return table().getNumRows() == 5; }));

    // Select a sample: the sample panel shows it, and the sampler loads it.
    const auto snare = rowNames().indexOf ("Snare Loop.wav");
    ASSERT_GE (snare, 0);
    mouse->click (cell (snare, LibraryTableModel::nameColumn));
    ASSERT_TRUE (pumpUntil ([this] { return sampleView().sampleShown; }));
    EXPECT_EQ (table().getSelectedRow(), snare);
    EXPECT_EQ (sampleView().nameLabel.getText(), "Snare Loop.wav");
    ASSERT_TRUE (pumpUntil ([this] { return loadedSoundLength (processor->getSampler()) > 0; }));
    shoot ("sample-selected");

    // The selection played the sample ("Auto play samples" is on): let it end.
    const auto* published = actions().getPreviewPosition();
    EXPECT_GT (renderPeak (*processor, 4, 60, false), 0.05f);

    for (int block = 0; block < 400 && published->isPreviewSounding(); ++block)
        renderPeak (*processor, 1, 60, false);

    ASSERT_FALSE (published->isPreviewSounding());

    // Preview it with the play button: the processor's output is no longer silent, and the panel,
    // which follows what the audio thread last played, offers to stop it.
    auto& preview = sampleView().previewButton;
    ASSERT_TRUE (pumpUntil ([&] { return preview.playButton.isShowing(); }));
    EXPECT_LT (renderPeak (*processor, 2, 60, false), 0.001f);
    click (preview.playButton);
    EXPECT_GT (renderPeak (*processor, 8, 60, false), 0.05f);
    EXPECT_TRUE (published->isPreviewSounding());
    ASSERT_TRUE (pumpUntil ([&] { return preview.stopButton.isShowing(); }));
    shoot ("preview");

    // The stop button ends it.
    click (preview.stopButton);
    renderPeak (*processor, 8, 60, false);
    EXPECT_FALSE (published->isPreviewSounding());
    ASSERT_TRUE (pumpUntil ([&] { return preview.playButton.isShowing(); }));

    // Favourite it with the heart in its row.
    const auto selected = model().selectedItem;
    ASSERT_NE (selected, nullptr);
    juce::SharedResourcePointer<FavouritesModel> favourites;
    EXPECT_FALSE (favourites->isFavourite (selected->id));
    mouse->click (cell (snare, LibraryTableModel::favouriteColumn));
    drainMessages();
    EXPECT_TRUE (favourites->isFavourite (selected->id));
    shoot ("favourite");

    // A new tag through the sample panel's add-tag field.
    auto& addTag = sampleView().tagSelector;
    ASSERT_TRUE (addTag.isShowing());
    click (addTag);
    ASSERT_TRUE (addTag.active);
    ASSERT_TRUE (pumpUntil ([&] { return addTag.editor.hasKeyboardFocus (false); }));
    type ("Crunchy");
    shoot ("tag-typed");
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (pumpUntil ([this] { return tag ("Crunchy") != nullptr && ! modals().isVisible(); }));
    const auto crunchy = tag ("Crunchy");
    EXPECT_TRUE (std::find (selected->tags.begin(), selected->tags.end(), crunchy) != selected->tags.end());
    EXPECT_EQ (storedUseCount (crunchy->id), 1);

    // It is in the tags panel, where its menu removes it.
    click (toolbar().tagsButton);
    EXPECT_EQ (selector().headerLabel.getText(), "TAGS");
    ASSERT_TRUE (pumpUntil ([this] { return tagRow ("Crunchy") != nullptr; }));
    shoot ("tag-added");

    answers->menu = [] (juce::PopupMenu&) { return TagsAtoZView::TagSectionComponent::removeTagItemId; };
    mouse->rightClick (centreOf (*tagRow ("Crunchy")));
    drainMessages();
    EXPECT_TRUE (answers->menuItems.contains (juce::String (TagsAtoZView::TagSectionComponent::removeTagItemId) + " Remove tag"));
    ASSERT_NO_FATAL_FAILURE (clickOk ("Remove tag?", "remove-tag-dialog"));
    ASSERT_TRUE (pumpUntil ([this] { return tagRow ("Crunchy") == nullptr; }));
    EXPECT_EQ (tag ("Crunchy"), nullptr);
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE name = 'Crunchy'"), 0);
    shoot ("tag-removed");

    // Rename the library by clicking its name and typing a new one.
    click (toolbar().librariesButton);
    ASSERT_NE (row (0), nullptr);
    click (row (0)->nameLabel);
    ASSERT_TRUE (pumpUntil ([this] { return row (0)->nameLabel.getCurrentTextEditor() != nullptr; }));
    auto* nameEditor = row (0)->nameLabel.getCurrentTextEditor();
    nameEditor->selectAll();
    type ("Studio Drums");
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (pumpUntil ([this] { return libraries().getSources().front()->getName() == "Studio Drums"; }));
    EXPECT_EQ (row (0)->nameLabel.getText(), "Studio Drums");
    shoot ("library-renamed");

    // Remove it with its cross: the table is empty again.
    click (*row (0)->removeButton);
    ASSERT_NO_FATAL_FAILURE (clickOk ("Removing Library Source.", "remove-library-dialog"));
    ASSERT_TRUE (pumpUntil ([this] { return libraries().getSources().empty() && table().getNumRows() == 0; }));
    EXPECT_TRUE (tableView().emptyLabel.isVisible());
    shoot ("library-removed");

    // Reset everything from the settings panel.
    click (toolbar().settingsButton);
    EXPECT_EQ (selector().headerLabel.getText(), "SETTINGS");
    click (selector().settingsView.resetEverythingButton);
    ASSERT_NO_FATAL_FAILURE (clickOk ("Reset Everything.", "reset-dialog"));
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 0);
    EXPECT_TRUE (libraries().getSources().empty());
    EXPECT_EQ (table().getNumRows(), 0);
    EXPECT_TRUE (tableView().emptyLabel.isVisible());
    shoot ("reset");
}

TEST_F (JourneyWindowTest, AnInstanceNeverOpenedLivesThroughLibraryChangesMadeInAnotherWindow)
{
    // Inserted beside the open instance: no window, and no state from the host.
    auto quiet = std::make_unique<QuenzelAudioProcessor>();
    auto& quietActions = quiet->getAppActions();
    ASSERT_EQ (quietActions.getModel().layoutState, nullptr);
    ASSERT_NO_FATAL_FAILURE (putOnDisplay());

    const auto kit = home->getHome().getChildFile ("Kit");
    const auto extra = home->getHome().getChildFile ("Extra");

    for (const auto* name : { "Kick 01.wav", "Snare 01.wav", "Hat 01.wav" })
        writeTestWav (kit.getChildFile (name), 0.5);

    writeTestWav (extra.getChildFile ("Bass 01.wav"), 0.5);

    // Library changes never hold this window's message thread with a search of their own.
    LogCapture log;

    // Add a library in this window.
    click (toolbar().librariesButton);
    answers->folder = kit;
    click (libraryPanel().addLibraryButton);
    ASSERT_NO_FATAL_FAILURE (clickOk ("Library Scan Results", "quiet-added"));
    ASSERT_TRUE (pumpUntil ([this] { return table().getNumRows() == 3; }));

    // Rename it.
    click (toolbar().librariesButton);
    ASSERT_NE (row (0), nullptr);
    click (row (0)->nameLabel);
    ASSERT_TRUE (pumpUntil ([this] { return row (0)->nameLabel.getCurrentTextEditor() != nullptr; }));
    row (0)->nameLabel.getCurrentTextEditor()->selectAll();
    type ("Drums");
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (pumpUntil ([this] { return libraries().getSources().front()->getName() == "Drums"; }));

    // Rescan the libraries.
    click (libraryPanel().refreshButton);
    ASSERT_TRUE (pumpUntil ([this] { return ! libraries().refreshing.load(); }));

    if (modals().isVisible())
        click (modals().okButton);

    // A second library, added and removed again.
    answers->folder = extra;
    click (libraryPanel().addLibraryButton);
    ASSERT_NO_FATAL_FAILURE (clickOk ("Library Scan Results", "quiet-second-added"));
    click (toolbar().librariesButton);
    ASSERT_TRUE (pumpUntil ([this] { return table().getNumRows() == 4 && row (1) != nullptr; }));
    EXPECT_EQ (row (1)->nameLabel.getText(), "Extra");
    click (*row (1)->removeButton);
    ASSERT_NO_FATAL_FAILURE (clickOk ("Removing Library Source.", "quiet-second-removed"));
    ASSERT_TRUE (pumpUntil ([this] { return libraries().getSources().size() == 1 && table().getNumRows() == 3; }));
    drainMessages();

    EXPECT_EQ (log.count ("LocalSearchService::getMatchingSamples"), 0);
    EXPECT_GE (log.count ("LocalSearchService::searchChangedInBackground"), 4);

    // The instance without a window kept out of it: no state made, nothing counted or searched.
    EXPECT_EQ (quietActions.getModel().layoutState, nullptr);
    EXPECT_EQ (quietActions.getSampleListModel().librarySize, 0);
    EXPECT_EQ (quietActions.getSampleListModel().sampleListSize, 0);

    // Opened now, it shows the library and its samples.
    std::unique_ptr<juce::AudioProcessorEditor> quietWindow (quiet->createEditor());
    drainMessages();
    ASSERT_TRUE (waitForSearch (quietActions));
    auto& quietEditor = dynamic_cast<KavoWaveEditor&> (*quietWindow);
    ASSERT_TRUE (pumpUntil ([&] { return quietEditor.rightPanel->tableView.table.getNumRows() == 3; }));
    EXPECT_EQ (quietActions.getSampleListModel().librarySize, 3);
    EXPECT_EQ (quietActions.getModel().layoutState->leftPanelContent.get(), kavo::ID::TagsView.toString());
    EXPECT_FALSE (quietEditor.rightPanel->tableView.noResultsLabel.isVisible());

    quietWindow.reset();
    quiet.reset();
    drainMessages();
}

TEST_F (JourneyWindowTest, TheNoResultsLabelFollowsTheResultShown)
{
    ASSERT_NO_FATAL_FAILURE (putOnDisplay());
    addLibrary ({ "Kick 01.wav", "Kick 02.wav", "Snare 01.wav", "Bass Groove.wav", "Hat Closed.wav" });
    waitForResult();
    ASSERT_TRUE (pumpUntil ([this] { return table().getNumRows() == 5; }));
    drainMessages();

    auto& noResults = tableView().noResultsLabel;
    EXPECT_FALSE (noResults.isVisible());
    EXPECT_TRUE (headerIsBright());

    // The result shown, with the label over the table exactly when it holds nothing.
    const auto expectRows = [&] (int rows)
    {
        waitForResult();
        drainMessages();
        EXPECT_EQ (table().getNumRows(), rows);
        EXPECT_EQ (noResults.isVisible(), rows == 0);
        EXPECT_EQ (headerIsBright(), rows > 0);
    };

    mouse->click (centreOf (searchField().editor));
    ASSERT_TRUE (pumpUntil ([this] { return searchField().editor.hasKeyboardFocus (false); }));

    // Text that matches nothing, then cleared: every sample is back, nothing lies over the rows,
    // and a click on a row selects it.
    type ("zzz");
    ASSERT_TRUE (pumpUntil ([this] { return model().searchFilterState->searchText.get() == "zzz"; }));
    expectRows (0);

    for (int i = 0; i < 3; ++i)
        press (juce::KeyPress::backspaceKey);

    ASSERT_TRUE (pumpUntil ([this] { return model().searchFilterState->searchText.get().isEmpty(); }));
    expectRows (5);

    const auto snare = rowNames().indexOf ("Snare 01.wav");
    ASSERT_GE (snare, 0);
    mouse->click (cell (snare, LibraryTableModel::nameColumn));
    ASSERT_TRUE (pumpUntil ([this] { return sampleView().sampleShown; }));
    EXPECT_EQ (table().getSelectedRow(), snare);
    EXPECT_EQ (sampleView().nameLabel.getText(), "Snare 01.wav");

    // One loop, made one through its row's menu; loops only shows it alone.
    const auto bass = rowNames().indexOf ("Bass Groove.wav");
    ASSERT_GE (bass, 0);
    answers->menu = [] (juce::PopupMenu&) { return LoopIndicator::changeMenuItemId; };
    mouse->rightClick (cell (bass, LibraryTableModel::typeColumn));
    drainMessages();
    ASSERT_TRUE (actions().getSampleListModel().getItemAtRow (bass)->loop);

    auto& toggles = window().rightPanel->attributeFilter;
    click (toggles.oneShotButton);
    expectRows (1);

    // A tag picked in the field that no loop has, then taken out again.
    mouse->click (centreOf (searchField().editor));
    ASSERT_TRUE (pumpUntil ([this] { return searchField().editor.hasKeyboardFocus (false); }));
    type ("kic");
    ASSERT_TRUE (pumpUntil ([this] { return searchField().active && ! searchField().matches.empty(); }));
    press (juce::KeyPress::returnKey);
    ASSERT_EQ (searchTagNames(), "Kick");
    expectRows (0);

    press (juce::KeyPress::backspaceKey);
    ASSERT_EQ (searchTagNames(), "");
    expectRows (1);

    click (toggles.oneShotButton);
    expectRows (5);

    // The toggles over a text that only one-shots match: loops only finds nothing.
    mouse->click (centreOf (searchField().editor));
    ASSERT_TRUE (pumpUntil ([this] { return searchField().editor.hasKeyboardFocus (false); }));
    type ("kick");
    press (juce::KeyPress::escapeKey);
    ASSERT_TRUE (pumpUntil ([this] { return model().searchFilterState->searchText.get() == "kick"; }));
    expectRows (2);

    struct Step
    {
        juce::Button* toggle;
        int rows;
    };

    for (const auto& step : { Step { &toggles.oneShotButton, 0 }, Step { &toggles.oneShotButton, 2 },
                              Step { &toggles.loopButton, 2 }, Step { &toggles.loopButton, 2 } })
    {
        SCOPED_TRACE (step.toggle->getName() + (step.toggle->getToggleState() ? " off" : " on"));
        click (*step.toggle);
        expectRows (step.rows);
    }
}

} // namespace kavo::test
