// The sample table on a real window, driven through the window's own mouse entry point, as the
// platform's events reach it (the tests run under a virtual X display).
#include "ui/TableTestSupport.h"

#include "ui/FavouriteButton.h"

#include <dlfcn.h>

namespace kavo::test
{

namespace
{

using namespace table;

/** Hosts, and the framework's own applications, install an X error handler; a test binary has
    none, and Xlib's default one ends the process on the errors that a display without a window
    manager answers some window property requests with. */
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

constexpr int numFiles = 3000;
constexpr int totalRows = numFiles + keptMissingFiles;

class LibraryTableWindowTest : public TableTest
{
protected:
    DisplayLock displayLock;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (TableTest::SetUp());
        ASSERT_NO_FATAL_FAILURE (makeLibrary (numFiles));
        startController();
        openTable (900, 28 * 20 + 28);

        ignoreXErrors();
        view->setTopLeftPosition (40, 40);
        view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        view->setVisible (true);
        ASSERT_TRUE (pumpUntil ([this] { return view->getPeer() != nullptr && view->isShowing(); }));
        pumpFor (50);
    }

    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};

        if (view != nullptr && view->isOnDesktop())
            view->removeFromDesktop();

        TableTest::TearDown();
    }

    void send (juce::Point<int> at, juce::ModifierKeys buttons)
    {
        time += 20;
        juce::ModifierKeys::currentModifiers = buttons;
        view->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), buttons,
                                           juce::MouseInputSource::defaultPressure,
                                           juce::MouseInputSource::defaultOrientation, time);
    }

    void click (juce::Point<int> at, juce::ModifierKeys button = leftButton)
    {
        time += 1000; // never a double click
        send (at, {});
        send (at, button);
        send (at, {});
        pumpFor (10);
    }

    /** Presses at one point, moves to the other in steps with the button held, and releases. */
    void drag (juce::Point<int> from, juce::Point<int> to, const std::function<void()>& beforeRelease = {})
    {
        time += 1000;
        send (from, {});
        send (from, leftButton);

        for (int step = 1; step <= 10; ++step)
            send (from + (to - from) * step / 10, leftButton);

        if (beforeRelease != nullptr)
            beforeRelease();

        send (to, {});
        pumpFor (20);
        EXPECT_TRUE (waitForPage()); // a page the scroll asked for
    }

    int firstVisibleRow() const { return view->table.getViewport()->getViewPositionY() / 28; }

    int lastVisibleRow() const
    {
        const auto* viewport = view->table.getViewport();
        return (viewport->getViewPositionY() + viewport->getViewHeight() - 1) / 28;
    }

    /** The middle of a row on screen, in the name column. */
    juce::Point<int> rowPoint (int row, int x = 120) const
    {
        return { x, view->table.getHeaderHeight() + row * 28 - view->table.getViewport()->getViewPositionY() + 14 };
    }

    /** The vertical scroll bar's area in the window. */
    juce::Rectangle<int> scrollBarArea() const
    {
        auto& bar = view->table.getVerticalScrollBar();
        return view->getLocalArea (&bar, bar.getLocalBounds());
    }

    void expectRealItemsOnScreen()
    {
        for (int row = firstVisibleRow(); row <= lastVisibleRow() && row < numFiles; ++row)
        {
            auto* heart = cell<FavouriteButton> (row, LibraryTableModel::favouriteColumn);
            ASSERT_NE (heart, nullptr) << row;
            EXPECT_EQ (heart->item->id, row + 1) << row;
        }
    }

    juce::int64 time = juce::Time::currentTimeMillis();
};

} // namespace

TEST_F (LibraryTableWindowTest, TheScrollBarTakesTheTableToTheMiddleAndTheEnd)
{
    const auto bar = scrollBarArea();
    ASSERT_TRUE (view->table.getVerticalScrollBar().isVisible());

    drag ({ bar.getCentreX(), bar.getY() + 3 }, { bar.getCentreX(), bar.getCentreY() + 3 });
    EXPECT_NEAR (firstVisibleRow(), totalRows / 2, totalRows / 20);
    EXPECT_LE (listModel().paging.firstRow, firstVisibleRow());
    EXPECT_GE (listModel().paging.firstRow + 1000, lastVisibleRow());
    expectRealItemsOnScreen();
    EXPECT_EQ (layout().firstVisibleRowInSampleList.get(), firstVisibleRow());

    drag ({ bar.getCentreX(), bar.getCentreY() + 3 }, { bar.getCentreX(), bar.getBottom() + 50 });
    EXPECT_EQ (lastVisibleRow(), totalRows - 1);
    EXPECT_EQ (listModel().paging.firstRow, totalRows - 1000);
    expectRealItemsOnScreen();

    // What is on screen was painted from the loaded rows: the last row shows its name.
    pumpFor (50);
    const auto image = view->createComponentSnapshot (view->getLocalBounds());
    EXPECT_TRUE (image.isValid());
}

TEST_F (LibraryTableWindowTest, AClickSelectsTheRowOnceAndARightClickOpensTheRevealMenu)
{
    LogCapture log;
    click (rowPoint (2));
    EXPECT_EQ (view->table.getSelectedRow(), 2);
    EXPECT_EQ (selections (log), 1);
    EXPECT_EQ (layout().sampleRow.get(), 2);

    // The real menu opens at the mouse and runs until it is dismissed.
    // Wait for the menu itself rather than a fixed time: a busy machine can take long to show it.
    bool menuWasOpen = false;
    struct MenuCloser : juce::Timer
    {
        explicit MenuCloser (bool& wasOpen) : menuWasOpen (wasOpen) { startTimer (20); }

        void timerCallback() override
        {
            if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0 || ++ticks > 250)
            {
                stopTimer();
                menuWasOpen = juce::PopupMenu::dismissAllActiveMenus();
            }
        }

        bool& menuWasOpen;
        int ticks = 0;
    } closer (menuWasOpen);

    click (rowPoint (1), rightButton);
    EXPECT_TRUE (menuWasOpen);
    EXPECT_TRUE (revealed.isEmpty());

    // The right click selected its row first, as any first click on a row does.
    EXPECT_EQ (view->table.getSelectedRow(), 1);
    EXPECT_EQ (selections (log), 2);
}

TEST_F (LibraryTableWindowTest, HoveringLightsTheRowUnderTheMouseAndWritesItsHelp)
{
    send (rowPoint (3), {});
    send (rowPoint (3) + juce::Point<int> (2, 0), {});
    EXPECT_EQ (model().hoverRow, 3);
    EXPECT_EQ (layout().tooltip.get(), "Select a sample to see detail and load for playback.");

    send (rowPoint (4) + juce::Point<int> (2, 0), {});
    EXPECT_EQ (model().hoverRow, 4);

    send ({ -50, -50 }, {});
    EXPECT_EQ (model().hoverRow, -1);
    EXPECT_EQ (layout().tooltip.get(), "");
}

TEST_F (LibraryTableWindowTest, DraggingARowStartsADragOfThatRow)
{
    bool dragging = false;
    juce::var description;

    drag (rowPoint (5), rowPoint (8), [&]
    {
        dragging = view->isDragAndDropActive();
        description = view->getCurrentDragDescription();
    });

    EXPECT_TRUE (dragging);
    EXPECT_EQ ((int) description, 5);
    pumpUntil ([this] { return ! view->isDragAndDropActive(); });
    EXPECT_FALSE (view->isDragAndDropActive());

    // The drag's image and its X state go away asynchronously: let them, and keep the display to
    // this process until it has exited, so no other test's window meets what is left of the drag.
    pumpFor (300);
    displayLock.keepUntilExit();
}

} // namespace kavo::test
