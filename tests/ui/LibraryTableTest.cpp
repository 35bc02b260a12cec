#include "ui/TableTestSupport.h"

#include "app/WaitForSearch.h"

#include "ui/BpmCell.h"
#include "ui/Colours.h"
#include "ui/FavouriteButton.h"
#include "ui/LoopIndicator.h"
#include "ui/TagButtonCollection.h"

namespace kavo::test
{

namespace
{

using namespace table;

constexpr int numFiles = 3000;
constexpr int totalRows = numFiles + keptMissingFiles;

class LibraryTableTest : public TableTest
{
protected:
    void openLibrary (int files = numFiles)
    {
        ASSERT_NO_FATAL_FAILURE (makeLibrary (files));
        startController();
        openTable();
    }

    juce::Component* rowComponent (int row) { return view->table.getComponentForRowNumber (row); }

    /** A left click (down and up) on the row at x in the table's coordinates. */
    void clickRow (int row, int x = 100, juce::ModifierKeys button = leftButton)
    {
        auto* rowComp = rowComponent (row);
        ASSERT_NE (rowComp, nullptr) << row;
        rowComp->mouseDown (mouseEvent (*rowComp, { x, 14 }, button));
        rowComp->mouseUp (mouseEvent (*rowComp, { x, 14 }, button));
    }

    int firstVisibleRow() const { return view->table.getViewport()->getViewPositionY() / 28; }

    int lastVisibleRow() const
    {
        const auto* viewport = view->table.getViewport();
        return (viewport->getViewPositionY() + viewport->getViewHeight() - 1) / 28;
    }

    /** Scrolls the row to the top and waits for the page that asks for. */
    void scrollTo (int row)
    {
        view->table.getViewport()->setViewPosition (0, row * 28);
        ASSERT_TRUE (waitForPage());
    }

    /** The y of the middle of a row in the view, for a row on screen. */
    int rowY (int row) const
    {
        return view->table.getHeaderHeight() + row * 28 - view->table.getViewport()->getViewPositionY() + 14;
    }

    juce::Colour headerTextColour() const
    {
        return view->table.getHeader().findColour (juce::TableHeaderComponent::textColourId);
    }

    void search (const juce::String& text)
    {
        controller->getModel().searchFilterState->searchText = text;
        test::Internals::searchService (*controller).getMatchingSamples (0);
        drainMessages();
    }

    /** The item a row's heart is bound to. */
    std::shared_ptr<AudioLibraryItem> shownItem (int row)
    {
        auto* heart = cell<FavouriteButton> (row, LibraryTableModel::favouriteColumn);
        return heart != nullptr ? heart->item : nullptr;
    }
};

} // namespace

TEST (LibraryTablePaging, APageIsAskedForNearTheEdgesOfTheLoadedOne)
{
    struct Case { int total; Paging loaded; int first, last; std::optional<Paging> expected; };
    const Case cases[] = {
        { 5000, { 0, 1000 }, 980, 999, Paging { 490, 1000 } },     // near the bottom: centred
        { 5000, { 490, 1000 }, 500, 519, Paging { 10, 1000 } },     // near the top: centred
        { 1500, { 490, 1000 }, 1470, 1489, Paging { 500, 1000 } },  // near the end: the last full page
        { 5000, { 0, 1000 }, 0, 19, std::nullopt },                 // a page at row 0 never asks upwards
        { 5000, { 0, 1000 }, 960, 979, std::nullopt },              // a screen of rows below still loaded
        { 5000, { 4000, 1000 }, 4980, 4999, std::nullopt },         // a page reaching the last row never asks downwards
        { 5000, { 2000, 1000 }, 100, 119, Paging { 0, 1000 } },     // far above the page
        { 5000, { 0, 1000 }, 3000, 3019, Paging { 2510, 1000 } },   // far below the page
        { 600, { 0, 100 }, 80, 99, Paging { 0, 1000 } },            // a short result never starts below row 0
        { 0, { 0, 1000 }, 0, 19, Paging { 0, 1000 } },              // no rows: the first visible row
        { 0, { 0, 1000 }, 5, 24, Paging { 5, 1000 } },
        { -1, { 0, 1000 }, 0, 19, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.total) + " rows, page " + juce::String (c.loaded.firstRow) + ", rows "
                      + juce::String (c.first) + "-" + juce::String (c.last));
        const auto request = LibraryTableModel::pageRequest (c.total, c.loaded, c.first, c.last);
        ASSERT_EQ (request.has_value(), c.expected.has_value());

        if (request.has_value())
        {
            EXPECT_EQ (request->firstRow, c.expected->firstRow);
            EXPECT_EQ (request->numRows, c.expected->numRows);
            EXPECT_GE (request->firstRow, 0);
        }
    }
}

TEST_F (LibraryTableTest, WithoutALibraryTheTableInvitesToAddOne)
{
    ASSERT_NO_FATAL_FAILURE (makeLibrary (0));
    startController();
    openTable();

    EXPECT_TRUE (view->emptyLabel.isVisible());
    EXPECT_TRUE (view->addLibraryButton.isVisible());
    EXPECT_FALSE (view->noResultsLabel.isVisible());
    EXPECT_EQ (view->emptyLabel.getText(), "Add a library to\nsee your samples.");
    EXPECT_EQ (view->addLibraryButton.getBounds(), view->getLocalBounds());
    EXPECT_EQ (headerTextColour(), ColourScheme::Grey4);

    int chooserOpened = 0;
    test::Internals::libraryActions (*controller).folderChooser = [&chooserOpened] (const juce::File&)
    {
        ++chooserOpened;
        return juce::File(); // cancelled
    };
    controller->startTimer (AppActions::analysisTimerMs);

    view->addLibraryButton.triggerClick();
    drainMessages();
    EXPECT_EQ (chooserOpened, 1);

    // Nothing chosen: the analysis goes on as it was.
    EXPECT_TRUE (controller->isTimerRunning());
}

TEST_F (LibraryTableTest, ASearchWithoutRowsShowsSuggestionsBelowTheHeader)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary (200));
    EXPECT_FALSE (view->emptyLabel.isVisible());
    EXPECT_FALSE (view->noResultsLabel.isVisible());
    EXPECT_EQ (headerTextColour(), juce::Colours::white);

    search ("nothing is called this");
    EXPECT_TRUE (view->noResultsLabel.isVisible());
    EXPECT_FALSE (view->emptyLabel.isVisible());
    EXPECT_FALSE (view->addLibraryButton.isVisible());
    EXPECT_EQ (headerTextColour(), ColourScheme::Grey4);
    const auto headerHeight = view->table.getHeaderHeight();
    EXPECT_EQ (view->noResultsLabel.getBounds(), juce::Rectangle<int> (0, headerHeight, view->getWidth(), view->getHeight() - headerHeight));
    EXPECT_TRUE (view->noResultsLabel.getText().startsWith ("   No samples found matching this search.\n\n   Suggestions:\n      "));
    EXPECT_TRUE (view->noResultsLabel.getText().contains (juce::CharPointer_UTF8 ("\xc2\xb7 Try removing tags.")));

    search ("Sample 0001");
    EXPECT_FALSE (view->noResultsLabel.isVisible());
    EXPECT_EQ (headerTextColour(), juce::Colours::white);
    EXPECT_EQ (model().getNumRows(), 10);
}

TEST_F (LibraryTableTest, SearchTextWithoutALibraryGivesSuggestionsNotTheInvitation)
{
    ASSERT_NO_FATAL_FAILURE (makeLibrary (0));
    startController();
    openTable();
    search ("kick");
    EXPECT_TRUE (view->noResultsLabel.isVisible());
    EXPECT_FALSE (view->emptyLabel.isVisible());
}

TEST_F (LibraryTableTest, RowsAreColouredBySelectionHoverAndMissingFiles)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    const auto background = [this] (int row) { return pixelAt (*view, 45, rowY (row)); }; // the heart column's edge

    EXPECT_EQ (background (1), ColourScheme::Grey2);
    view->table.selectRow (1);
    drainMessages();
    EXPECT_EQ (background (1), ColourScheme::Grey3);

    view->mouseMove (mouseEvent (*rowComponent (1), { 100, 14 }));
    EXPECT_EQ (model().hoverRow, 1);
    EXPECT_EQ (background (1), ColourScheme::Grey4);
    view->mouseMove (mouseEvent (*rowComponent (2), { 100, 14 }));
    EXPECT_EQ (background (1), ColourScheme::Grey3);
    EXPECT_EQ (background (2), ColourScheme::Grey4);
    view->mouseExit (mouseEvent (*rowComponent (2), { 100, 14 }));
    EXPECT_EQ (model().hoverRow, -1);

    // The dot of the selected row, in Warning for a file unreadable at its last load.
    const auto dot = [this] (int row) { return pixelAt (*view, 11, rowY (row)); };
    EXPECT_EQ (dot (1), ColourScheme::Active);
    EXPECT_EQ (dot (2), ColourScheme::Grey2);
    view->table.selectRow (6); // file 7: unreadable
    drainMessages();
    EXPECT_EQ (dot (6), ColourScheme::Warning);
    snapshot (*view, "table-missing-file-selected");
}

TEST_F (LibraryTableTest, NamesOfMissingFilesAreWarningsUnlessSystemFontsAreUsed)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    const auto nameHasColour = [this] (int row, juce::Colour colour)
    {
        const auto image = view->createComponentSnapshot (view->getLocalBounds());
        for (int x = 52; x < 200; ++x)
            for (int y = rowY (row) - 8; y < rowY (row) + 8; ++y)
                if (image.getPixelAt (x, y) == colour)
                    return true;
        return false;
    };

    // A file unreadable at its last load, and a file of a missing library the user kept.
    EXPECT_TRUE (nameHasColour (6, ColourScheme::Warning));
    EXPECT_FALSE (nameHasColour (5, ColourScheme::Warning));
    scrollTo (totalRows - 20);
    drainMessages();
    EXPECT_TRUE (nameHasColour (totalRows - 1, ColourScheme::Warning));

    scrollTo (0);
    auto& useSystemFonts = controller->getModel().settings->useSystemFonts;
    useSystemFonts = true;
    EXPECT_FALSE (nameHasColour (6, ColourScheme::Warning));
    EXPECT_TRUE (nameHasColour (5, ColourScheme::GreyText) || nameHasColour (6, ColourScheme::GreyText));
    useSystemFonts = false;
}

TEST_F (LibraryTableTest, AClickSelectsOnceAndAClickOnTheSelectedRowOnlyAnAnalysedSample)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    LogCapture log;

    clickRow (2); // file 3: a loop of 4000 ms
    EXPECT_EQ (selections (log), 1);
    EXPECT_EQ (layout().sampleRow.get(), 2);
    EXPECT_EQ (controller->getModel().selectedItem->id, 3);

    clickRow (2);
    EXPECT_EQ (selections (log), 2);

    clickRow (7); // file 8: not analysed yet
    EXPECT_EQ (selections (log), 3);
    clickRow (7);
    EXPECT_EQ (selections (log), 3);

    // The keyboard moves the selection like a click.
    view->table.selectRow (8);
    EXPECT_EQ (selections (log), 4);
    EXPECT_EQ (layout().sampleRow.get(), 8);

    // A row whose page is not loaded yet selects nothing. (Selecting it in the table scrolls to it
    // first, which loads its page.)
    model().selectedRowsChanged (2500);
    EXPECT_EQ (selections (log), 4);
    EXPECT_EQ (layout().sampleRow.get(), 8);
}

TEST_F (LibraryTableTest, AListChangeSelectsTheFoundRowWithoutTheController)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    scrollTo (400);
    LogCapture log;

    listModel().selectedId = 10;
    test::Internals::searchService (*controller).getMatchingSamples (0);
    drainMessages();
    EXPECT_EQ (view->table.getSelectedRow(), 9);
    EXPECT_EQ (firstVisibleRow(), 0); // a new result starts at the top
    EXPECT_EQ (selections (log), 0);

    // A row the controller picked in the loaded page: selected and scrolled to.
    listModel().rowSelectedCallback (600, true);
    EXPECT_EQ (view->table.getSelectedRow(), 600);
    EXPECT_LE (firstVisibleRow(), 600);
    EXPECT_GE (lastVisibleRow(), 600);

    // A row outside it: the page around it comes with the next list change, which shows the row
    // as the last visible one.
    test::Internals::searchService (*controller).getMatchingSamples (2500);
    listModel().selectedRow = 2500;
    listModel().rowSelectedCallback (2500, false);
    drainMessages();
    EXPECT_EQ (lastVisibleRow(), 2500);
    EXPECT_EQ (view->table.getSelectedRow(), 2500);
    EXPECT_EQ (selections (log), 0);
}

TEST_F (LibraryTableTest, TheSavedScrollPositionAndSelectionComeBackWhenTheTableOpens)
{
    ASSERT_NO_FATAL_FAILURE (makeLibrary (numFiles));
    controller = std::make_unique<AppActions>();
    controller->startup();
    auto& state = controller->getModel();
    state.createOrUpdateState();
    state.layoutState->firstVisibleRowInSampleList = 1500;
    state.selectedSampleState->samplePath = libraryRoot.getChildFile (StoredSample::name (1506)).getFullPathName();
    state.selectedSampleState->sampleId = 1506;

    // As the window opens: the table is made while the first search is read in the background.
    controller->loadData();
    controller->stopTimer();
    controller->setEditorBuilt();
    openTable();

    // Nothing claims that the library holds no match while the search is read.
    EXPECT_FALSE (view->noResultsLabel.isVisible());
    ASSERT_TRUE (waitForSearch (*controller));
    drainMessages();

    EXPECT_FALSE (view->noResultsLabel.isVisible());
    EXPECT_EQ (firstVisibleRow(), 1500);
    EXPECT_EQ (shownItem (1500)->id, 1501);
    EXPECT_EQ (listModel().selectedRow, 1505);
    EXPECT_EQ (view->table.getSelectedRow(), 1505);

    // From now on the first visible row is kept.
    scrollTo (1510);
    EXPECT_EQ (layout().firstVisibleRowInSampleList.get(), 1510);
}

TEST_F (LibraryTableTest, ScrollingLoadsThePageAroundTheVisibleRows)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    EXPECT_EQ (listModel().paging.firstRow, 0);
    EXPECT_EQ (shownItem (0)->id, 1);

    // Within the loaded page: nothing is fetched.
    scrollTo (500);
    EXPECT_EQ (listModel().paging.firstRow, 0);

    // To the middle: a page around it, shown without moving the view.
    scrollTo (1500);
    EXPECT_EQ (firstVisibleRow(), 1500);
    EXPECT_EQ (listModel().paging.firstRow, 1500 - (1000 - 19) / 2);
    EXPECT_EQ (layout().firstVisibleRowInSampleList.get(), 1500);

    for (int row = firstVisibleRow(); row <= lastVisibleRow(); ++row)
        EXPECT_EQ (shownItem (row)->id, row + 1) << row;

    EXPECT_EQ (cell<BpmCell> (1502, LibraryTableModel::bpmColumn)->item->id, 1503);

    // To the end: the last full page.
    scrollTo (totalRows);
    EXPECT_EQ (lastVisibleRow(), totalRows - 1);
    EXPECT_EQ (listModel().paging.firstRow, totalRows - 1000);
    EXPECT_EQ (shownItem (totalRows - 1)->name, keptMissingName (keptMissingFiles));

    // Back to the top.
    scrollTo (0);
    EXPECT_EQ (listModel().paging.firstRow, 0);
    EXPECT_EQ (shownItem (0)->id, 1);
}

TEST_F (LibraryTableTest, APageIsReadInTheBackgroundAndFilledInByTheMessageLoop)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    view->table.selectRow (3);
    const auto selected = controller->getModel().selectedItem;
    ASSERT_NE (selected, nullptr);

    // Until the message loop runs, the rows scrolled to are placeholders.
    view->table.getViewport()->setViewPosition (0, 1500 * 28);
    ASSERT_TRUE (listModel().loadingPage.has_value());
    EXPECT_EQ (listModel().paging.firstRow, 0);

    for (int row = firstVisibleRow(); row <= lastVisibleRow(); ++row)
    {
        EXPECT_EQ (shownItem (row)->id, -1) << row;
        EXPECT_EQ (shownItem (row)->name, "Pending") << row;
    }

    ASSERT_TRUE (waitForPage());
    EXPECT_EQ (listModel().paging.firstRow, 1500 - (1000 - 19) / 2);

    for (int row = firstVisibleRow(); row <= lastVisibleRow(); ++row)
        EXPECT_EQ (shownItem (row)->id, row + 1) << row;

    // Back at the top, each file still has one item, and the cache keeps only the items that
    // something holds: the loaded page, the rows on screen and the selection.
    scrollTo (totalRows);
    scrollTo (0);
    EXPECT_EQ (shownItem (0), listModel().itemCache.getItemById (1));
    EXPECT_EQ (listModel().itemCache.getItemById (selected->id), selected);

    for (const auto& [id, item] : listModel().itemCache.items)
    {
        const auto inPage = std::find (listModel().rows.begin(), listModel().rows.end(), item) != listModel().rows.end();
        EXPECT_TRUE (inPage || item == selected) << id;
    }
}

TEST_F (LibraryTableTest, APageOnItsWayNeverReplacesANewerOne)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto& searchService = test::Internals::searchService (*controller);

    struct PagesFilledIn : public juce::ChangeListener
    {
        explicit PagesFilledIn (SampleListModel& m) : list (m) { list.pageLoaded.addChangeListener (this); }
        ~PagesFilledIn() override { list.pageLoaded.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { pages.push_back (list.paging); }

        SampleListModel& list;
        std::vector<Paging> pages;
    } filledIn (listModel());

    // Asks for a page and waits, without running the message loop, until it has been read and
    // handed to the loop: the page is on its way but not filled in.
    const auto readWithoutFillingIn = [&] (Paging page)
    {
        controller->setSampleListViewport (page);

        for (int i = 0; i < 5000 && searchService.isReadingPage(); ++i)
            juce::Thread::sleep (1);

        return ! searchService.isReadingPage() && listModel().loadingPage == page;
    };

    // A second request after the first was read, before it was filled in: only the second lands.
    ASSERT_TRUE (readWithoutFillingIn ({ 1500, 1000 }));
    controller->setSampleListViewport ({ 2000, 1000 });
    ASSERT_TRUE (waitForPage());
    EXPECT_EQ (filledIn.pages, (std::vector<Paging> { { 2000, 1000 } }));
    EXPECT_EQ (listModel().getItemAtRow (2000)->id, 2001);

    // A new search (one-shots only) after a page of the old result was read: that page never
    // lands on the new result, not even as the page asked for next.
    filledIn.pages.clear();
    ASSERT_TRUE (readWithoutFillingIn ({ 0, 1000 }));
    controller->getModel().searchFilterState->showLoops = (int) LoopOneShotFilter::OneShotsOnly;
    searchService.getMatchingSamples (0);
    ASSERT_GT (listModel().sampleListSize, 1500);
    controller->setSampleListViewport ({ 1000, 1000 });
    ASSERT_TRUE (waitForPage());
    EXPECT_EQ (filledIn.pages, (std::vector<Paging> { { 1000, 1000 } }));

    for (int row = 1000; row < listModel().sampleListSize && row < 2000; ++row)
        EXPECT_FALSE (listModel().getItemAtRow (row)->loop) << row;

    // Back to the loaded page before the one asked for arrives: the loaded page stays.
    filledIn.pages.clear();
    controller->setSampleListViewport ({ 0, 1000 });
    controller->setSampleListViewport ({ 1200, 500 });
    EXPECT_FALSE (listModel().loadingPage.has_value());
    ASSERT_TRUE (readWithoutFillingIn ({ 0, 1000 }));
    controller->setSampleListViewport ({ 1200, 500 });
    ASSERT_TRUE (waitForPage());
    drainMessages();
    EXPECT_TRUE (filledIn.pages.empty());
    EXPECT_EQ (listModel().paging, (Paging { 1000, 1000 }));
}

TEST_F (LibraryTableTest, CellsShowTheirRowsSample)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    view->table.selectRow (2);
    drainMessages();

    auto* heart = cell<FavouriteButton> (0, LibraryTableModel::favouriteColumn);
    ASSERT_NE (heart, nullptr);
    EXPECT_TRUE (heart->getToggleState()); // file 1 is a favourite
    EXPECT_EQ (heart->getTooltip(), "Remove sample from favorites");
    EXPECT_EQ (cell<FavouriteButton> (1, LibraryTableModel::favouriteColumn)->getTooltip(), "Mark sample as favorite");

    struct Case { int row; juce::String typeTooltip; juce::String bpmText; };
    const Case cases[] = { { 2, "Loop", "120" }, { 3, "One-shot", "95" },
                           { 7, "Waiting to be analysed. Check the Libraries panel for progress status.", "0" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        auto* type = cell<LoopIndicator> (c.row, LibraryTableModel::typeColumn);
        auto* bpm = cell<BpmCell> (c.row, LibraryTableModel::bpmColumn);
        ASSERT_NE (type, nullptr);
        ASSERT_NE (bpm, nullptr);
        EXPECT_EQ (type->getTooltip(), c.typeTooltip);
        EXPECT_EQ (bpm->getTooltip(), "BPM");
        EXPECT_EQ (bpm->editor.getText(), c.bpmText);
        EXPECT_EQ (type->active, c.row == 2);
        EXPECT_EQ (bpm->active, c.row == 2);
    }

    // Tags sorted, not removable; an untagged sample shows none.
    auto* chips = cell<TagButtonCollection> (3, LibraryTableModel::tagsColumn);
    ASSERT_NE (chips, nullptr);
    EXPECT_EQ (chips->buttons.size(), 5u); // file 4: 1 + 4 % 5 tags
    EXPECT_FALSE (chips->buttons.front()->removable);
    EXPECT_EQ (chips->buttons.front()->getTooltip(), "This tag is associated with this sample");
    EXPECT_EQ (chips->buttons.front()->tag->name, "Drums");
    EXPECT_EQ (chips->buttons.front()->getY(), 2);

    scrollTo (90);
    EXPECT_TRUE (cell<TagButtonCollection> (96, LibraryTableModel::tagsColumn)->buttons.empty()); // file 97
}

TEST_F (LibraryTableTest, TheLoopMenuOfARowStoresTheChange)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    answerMenus (LoopIndicator::changeMenuItemId);
    auto* type = cell<LoopIndicator> (3, LibraryTableModel::typeColumn); // file 4: a one-shot
    ASSERT_NE (type, nullptr);

    type->mouseUp (mouseEvent (*type, { 5, 5 }, rightButton));
    EXPECT_EQ (menus, juce::StringArray ("Change to Loop"));
    EXPECT_TRUE (type->item->loop);
    EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = 4"), 1.0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id = 4 AND loop = 0"), 0.0);

    // A left click on the indicator selects its row.
    LogCapture log;
    type->mouseUp (mouseEvent (*type, { 5, 5 }));
    EXPECT_EQ (view->table.getSelectedRow(), 3);
    EXPECT_EQ (selections (log), 1);

    // File 8 is unmeasured. While its menu is open another host stores it measured as a loop,
    // which the row takes up; the user's "Change to Loop" still makes it a loop.
    auto* unmeasured = cell<LoopIndicator> (7, LibraryTableModel::typeColumn);
    ASSERT_NE (unmeasured, nullptr);
    const auto item = unmeasured->item;
    ASSERT_EQ (item->length, -1);
    menus.clear();
    answerMenus (LoopIndicator::changeMenuItemId, [this, item]
    {
        // In one commit, as a host stores a measure: a reading between its statements would
        // show a loop of no tempo.
        SQLite::Database other (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        other.exec ("BEGIN; UPDATE files SET length = 4000, loop = 1 WHERE id = 8; UPDATE file_tags SET length = 4000, loop = 1 WHERE file_id = 8;"
                    "INSERT OR REPLACE INTO sample_meta VALUES (8, 120.0, '', 4000, 1); COMMIT");
        EXPECT_TRUE (pumpUntil ([item] { return item->length == 4000; }));
        EXPECT_TRUE (item->loop);
    });

    unmeasured->mouseUp (mouseEvent (*unmeasured, { 5, 5 }, rightButton));
    EXPECT_EQ (menus, juce::StringArray ("Change to Loop"));
    EXPECT_TRUE (item->loop);
    EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = 8"), 1.0);

    // The cell hears of it through the sample's change message.
    EXPECT_TRUE (pumpUntil ([this]
    {
        auto* shown = cell<LoopIndicator> (7, LibraryTableModel::typeColumn);
        return shown != nullptr && shown->getTooltip() == "Loop";
    }));
}

TEST_F (LibraryTableTest, TheHeartAndTheChipsCallTheController)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto* heart = cell<FavouriteButton> (1, LibraryTableModel::favouriteColumn); // file 2
    ASSERT_NE (heart, nullptr);
    heart->onClick();
    drainMessages();
    EXPECT_TRUE (controller->getFavouritesModel().isFavourite (2));
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites WHERE file_id = 2"), 1.0);
    EXPECT_TRUE (cell<FavouriteButton> (1, LibraryTableModel::favouriteColumn)->getToggleState());

    LogCapture log;
    auto* chips = cell<TagButtonCollection> (3, LibraryTableModel::tagsColumn);
    auto& drums = *chips->buttons.front();
    drums.mouseUp (mouseEvent (drums, { 5, 5 }));
    ASSERT_TRUE (waitForSearch (*controller));
    drainMessages();
    EXPECT_TRUE (log.contains ("LibraryTableModel:: Column Tag Select Drums"));
    ASSERT_EQ (controller->getModel().searchTags.size(), 1u);
    EXPECT_EQ (controller->getModel().searchTags.front()->name, "Drums");
    EXPECT_LT (model().getNumRows(), totalRows);
    EXPECT_GT (model().getNumRows(), 0);

    for (int row = 0; row < 10; ++row)
    {
        const auto& tags = listModel().getItemAtRow (row)->tags;
        EXPECT_TRUE (std::any_of (tags.begin(), tags.end(), [] (const auto& tag) { return tag->name == "Drums"; })) << row;
    }
}

TEST_F (LibraryTableTest, OnlyAStoredSampleWithItsFileIsDraggedOut)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());

    juce::SparseSet<int> rows;
    EXPECT_TRUE (model().getDragSourceDescription (rows).isVoid());
    rows.addRange ({ 5, 8 });
    EXPECT_EQ ((int) model().getDragSourceDescription (rows), 5);

    struct Case { juce::var description; juce::String expected; };
    const Case cases[] = {
        { 0, libraryRoot.getChildFile (StoredSample::name (1)).getFullPathName() },
        { 2, libraryRoot.getChildFile (StoredSample::name (3)).getFullPathName() },
        { 6, {} },          // stored, but its file is gone
        { 10, {} },         // stored, never written to disk
        { 2500, {} },       // a row whose page is not loaded: a placeholder
        { totalRows, {} },  // beyond the result
        { -1, {} },
        { "0", {} },        // not a row of this table
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description.toString());
        juce::StringArray files;
        bool canMove = true;
        juce::DragAndDropTarget::SourceDetails details (c.description, &view->table, {});
        EXPECT_TRUE (view->shouldDropFilesWhenDraggedExternally (details, files, canMove));
        EXPECT_FALSE (canMove);
        EXPECT_EQ (files, c.expected.isEmpty() ? juce::StringArray() : juce::StringArray (c.expected));
    }
}

TEST_F (LibraryTableTest, ARightClickOnANameRevealsItsFileThroughTheMenu)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());

    answerMenus (AppActions::revealMenuItemId);
    clickRow (1, 100, rightButton);
    EXPECT_EQ (menus, juce::StringArray ("Show in folder"));
    ASSERT_EQ (revealed.size(), 1);
    EXPECT_EQ (revealed[0], libraryRoot.getChildFile (StoredSample::name (2)));

    // Dismissed, or on another column: nothing shown.
    answerMenus (0);
    clickRow (1, 100, rightButton);
    clickRow (1, 300 + 100, rightButton);
    EXPECT_EQ (revealed.size(), 1);

    // A search replaced the rows while the menu was open: the row holds another sample now.
    answerMenus (AppActions::revealMenuItemId, [this] { search ("Sample 02"); });
    clickRow (4, 100, rightButton);
    EXPECT_EQ (revealed.size(), 1);
}

TEST_F (LibraryTableTest, HoverHelpNamesWhatIsUnderTheMouse)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto& tooltip = layout().tooltip;
    auto* row = rowComponent (3);
    auto* chips = cell<TagButtonCollection> (3, LibraryTableModel::tagsColumn);
    const auto x = [this] (int columnId) { return view->table.getHeader().getColumnPosition (view->table.getHeader().getIndexOfColumnId (columnId, true)).getCentreX(); };

    struct Case { juce::Component* under; juce::Point<int> at; juce::String expected; };
    const Case cases[] = {
        { chips->buttons.front().get(), { 5, 5 }, "This shows the associated sample tags.  Click a tag to add to/remove from the search filter." },
        { cell<FavouriteButton> (3, 2), { 5, 5 }, "Click the heart icon to add or remove this sample from your favorites list." },
        { cell<LoopIndicator> (3, 4), { 5, 5 }, "Shows whether this sample is a loop or one-shot." },
        { cell<BpmCell> (3, 5), { 5, 5 }, "This shows the BPM of the sample." },
        { row, { x (LibraryTableModel::nameColumn), 14 }, "Select a sample to see detail and load for playback." },
        { row, { x (LibraryTableModel::selectionColumn), 14 }, "unchanged" },
        { &view->table.getHeader(), { 100, 5 }, "unchanged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        ASSERT_NE (c.under, nullptr);
        tooltip = "unchanged";
        view->mouseMove (mouseEvent (*c.under, c.at));
        EXPECT_EQ (tooltip.get(), c.expected);
    }

    // Leaving with the button down keeps the help; without, clears it.
    view->mouseExit (mouseEvent (*row, { 5, 5 }, leftButton));
    EXPECT_EQ (tooltip.get(), "unchanged");
    view->mouseExit (mouseEvent (*row, { 5, 5 }));
    EXPECT_EQ (tooltip.get(), "");

    search ("nothing is called this");
    view->mouseMove (mouseEvent (view->table, { 100, 100 }));
    EXPECT_EQ (tooltip.get(), "No samples match the search criteria you've chosen.");
}

TEST_F (LibraryTableTest, CellTooltipsAndColumnWidths)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());

    struct Case { int row, columnId; juce::String expected; };
    const Case cases[] = {
        { 2, 3, StoredSample::name (3) }, { 2, 4, "Loop" }, { 3, 4, "One-shot" }, { 2, 5, "This shows the BPM of the sample." },
        { 7, 4, "Waiting to be analysed. Check the Libraries panel for progress status." },
        { 7, 5, "Waiting to be analysed. Check the Libraries panel for progress status." },
        { 2, 1, "" }, { 2, 6, "" }, { totalRows, 3, "" }, { 2500, 3, "Pending" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (model().getCellTooltip (c.row, c.columnId), c.expected) << c.row << ", " << c.columnId;

    // The Tags column widens to the widest chip row measured, at the next resize; the Name
    // column takes the rest less 30.
    EXPECT_GT (model().widestTagRowWidth, 150);
    view->setSize (1000, view->getHeight());
    const auto& header = view->table.getHeader();
    EXPECT_EQ (header.getColumnWidth (LibraryTableModel::tagsColumn), model().widestTagRowWidth);
    EXPECT_EQ (header.getColumnWidth (LibraryTableModel::nameColumn),
               1000 - 20 - 30 - 40 - 40 - model().widestTagRowWidth - 30);
    EXPECT_EQ (header.getColumnWidth (LibraryTableModel::selectionColumn), 20);
    EXPECT_FALSE (header.isPopupMenuActive());
}

} // namespace kavo::test
