/*
 * Opens the editor window through the WindowTest fixture and checks panel layout at several sizes,
 * the clamping of a stored size, child order and initial visibility, the quick-help bar, painted
 * colours against golden images, the OpenGL marker file and closing. Sizes pass through the layout
 * state: resizing the window writes uiWidth and uiHeight, and a restored size is clamped before
 * the window opens. The overlays for dialogs, the mini confirmation and search cover the whole
 * window and lie above the panels in child order.
 */
#include "ui/WindowTestSupport.h"

#include "state/AppDataFolder.h"
#include "ui/Colours.h"

namespace kavo::test
{

using EditorWindowTest = WindowTest;

TEST_F (EditorWindowTest, PanelsFollowTheWindowSize)
{
    auto& window = openWindow();

    struct Case
    {
        int width, height;
        bool leftOpen;
        juce::Rectangle<int> left, right, table, sample, toolbar, content;
    };

    // Trace at 889 x 636: the left panel is 358 wide below a 54 px top band and stops 54 px above
    // the bottom, so 636 - 108 = 528. The right panel runs to the bottom, 582 high. Inside it a 45
    // px band sits above the table, and the sample view is 208 high (374 + 208 = 582). When
    // closed, the left panel is 66 wide, the 51 px toolbar plus 15.
    const Case cases[] = {
        { 889, 636, true, { 0, 54, 358, 528 }, { 358, 54, 531, 582 }, { 0, 45, 531, 329 }, { 0, 374, 531, 208 },
          { 0, 0, 51, 528 }, { 51, 0, 307, 528 } },
        { 1200, 900, true, { 0, 54, 358, 792 }, { 358, 54, 842, 846 }, { 0, 45, 842, 593 }, { 0, 638, 842, 208 },
          { 0, 0, 51, 792 }, { 51, 0, 307, 792 } },
        { 1000, 700, false, { 0, 54, 66, 592 }, { 66, 54, 934, 646 }, { 0, 45, 934, 393 }, { 0, 438, 934, 208 },
          { 0, 0, 51, 592 }, { 51, 0, 15, 592 } },
        // Narrower than the panel and lower than the top band: the left panel takes everything.
        { 300, 40, true, { 0, 40, 300, 0 }, { 300, 40, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 },
          { 0, 0, 51, 0 }, { 51, 0, 249, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        layout().leftPanelOpen = c.leftOpen;
        // Lets the layout's listeners react to the open or closed state before the size changes.
        drainMessages();
        window.setSize (c.width, c.height);

        EXPECT_EQ (window.leftPanel->getBounds(), c.left);
        EXPECT_EQ (window.rightPanel->getBounds(), c.right);
        // The attribute filter spans the right panel's width and takes at most 38 px of its
        // height.
        EXPECT_EQ (window.rightPanel->attributeFilter.getBounds(), juce::Rectangle<int> (0, 0, c.right.getWidth(), juce::jmin (c.right.getHeight(), 38)));
        EXPECT_EQ (window.rightPanel->tableView.getBounds(), c.table);
        EXPECT_EQ (window.rightPanel->sampleView.getBounds(), c.sample);
        EXPECT_EQ (window.leftPanel->toolbar.getBounds(), c.toolbar);
        EXPECT_EQ (window.leftPanel->contentSelector.getBounds(), c.content);
        EXPECT_EQ (window.leftPanel->contentSelector.isVisible(), c.leftOpen);

        for (auto* overlay : std::initializer_list<juce::Component*> { window.modals.get(), window.miniConfirmation.get(), window.searchView.get() })
            EXPECT_EQ (overlay->getBounds(), window.getLocalBounds());

        const auto linkWidth = KavoWaveEditor::feedbackTextWidth();
        EXPECT_EQ (window.feedbackLink.getBounds(), juce::Rectangle<int> (25, c.height - 33, linkWidth + 2, 14));
        // Quick help starts 8 px in and leaves 340 px free on the right. For narrow windows its
        // width is clamped to zero.
        EXPECT_EQ (window.quickHelp.getBounds(), juce::Rectangle<int> (8, c.height - 46, juce::jmax (0, c.width - 340), 38));
        EXPECT_EQ (layout().uiWidth.get(), c.width);
        EXPECT_EQ (layout().uiHeight.get(), c.height);
    }
}

TEST_F (EditorWindowTest, AStoredSizeIsMadeUsableAndTheDefaultHeightStaysAllowed)
{
    struct Case { int width, height, expectedWidth, expectedHeight; };
    // Each dimension is clamped on its own. Zero or negative falls back to the default, huge
    // values cap at 1800 x 2100, and sizes inside that range pass unchanged.
    const Case cases[] = {
        { 889, 636, 889, 636 },            // the defaults, 12 px below the minimum height
        { 0, 0, 889, 636 },
        { 1000000, 1000000, 1800, 2100 },
        { -40, 700, 889, 700 },
        { 1200, 640, 1200, 640 },
        { 1799, 2100, 1799, 2100 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KavoWaveEditor::clampStoredSize (c.width, c.height), juce::Point<int> (c.expectedWidth, c.expectedHeight))
            << c.width << " x " << c.height;

    // A host's saved state with a size nothing could show.
    actions().getModel().createOrUpdateState();
    layout().uiWidth = 0;
    layout().uiHeight = 1000000;
    // The unusable size travels through a save and restore, as a host's stored state would. The
    // window then opens at the default width and the capped height.
    restoreState (*processor, saveState (*processor));

    auto& window = openWindow();
    EXPECT_EQ (window.getWidth(), 889);
    EXPECT_EQ (window.getHeight(), 2100);
}

TEST_F (EditorWindowTest, BuildsItsViewsInOrderAfterTheDataAndShowsNoOverlay)
{
    LogCapture log;
    auto& window = openWindow();

    EXPECT_TRUE (actions().isEditorBuilt());
    const auto lines = log.lines();
    // Passes when the load line's index is no later than the index of the data-loaded line.
    EXPECT_LT (lines.indexOf ("AppActions:: Load Data"), lines.indexOf ("Model:: Data Loaded") + 1);

    // Later children lie above earlier ones; only the resize corner is above the dialog overlay.
    const juce::Component* expectedOrder[] = { window.leftPanel.get(), window.rightPanel.get(), window.searchView.get(),
                                               &window.feedbackLink, &window.quickHelp, window.miniConfirmation.get(),
                                               window.modals.get() };

    for (int i = 0; i < (int) std::size (expectedOrder); ++i)
        EXPECT_EQ (window.getChildComponent (i), expectedOrder[i]) << i;

    // Exactly one child lies beyond the list, at index 7, and it must be the resize corner.
    EXPECT_EQ (window.getNumChildComponents(), (int) std::size (expectedOrder) + 1);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (window.getChildComponent (7)), nullptr);

    EXPECT_FALSE (window.modals->isVisible());
    EXPECT_FALSE (window.miniConfirmation->isVisible());
    EXPECT_FALSE (window.quickHelp.isVisible());
    EXPECT_TRUE (window.feedbackLink.isVisible());
    EXPECT_EQ (window.feedbackLink.getButtonText(), "Found a bug? Have a feature request?");
    EXPECT_EQ (window.feedbackLink.getURL().toString (false), "mailto:support@kavoaudio.com");
    EXPECT_EQ (window.rightPanel->tableView.getName(), "Table View");
    EXPECT_FALSE (interceptsClicks (*window.searchView));
    // Opening the window gives keyboard focus to no child.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
}

TEST_F (EditorWindowTest, TheQuickHelpBarShowsTheHoverTextOverTheLink)
{
    auto& window = openWindow();

    // A non-empty tooltip text in the layout shows the quick-help bar over the feedback link, and
    // the drain lets the listener run. An empty text hides the bar again.
    layout().tooltip = "Indicator light momentarily turns green when MIDI On message is received.";
    drainMessages();
    EXPECT_TRUE (window.quickHelp.isVisible());
    EXPECT_TRUE (window.quickHelp.getBounds().contains (window.feedbackLink.getBounds()));

    layout().tooltip = juce::String();
    drainMessages();
    EXPECT_FALSE (window.quickHelp.isVisible());
}

TEST_F (EditorWindowTest, PaintsTheBottomBarTheLinkUnderlineAndThePanels)
{
    auto& window = openWindow();
    quietToolbar();
    const auto image = snapshot (window);
    const auto h = window.getHeight();

    // Each probe is in a region at the default size: the top band, its edge, the bottom bar, the
    // right panel, the left panel and the toolbar.
    EXPECT_TRUE (isNear (pixelAt (image, 600, 20), ColourScheme::Grey2));             // search bar
    EXPECT_TRUE (isNear (pixelAt (image, 600, 52), ColourScheme::Active));            // its lower edge
    EXPECT_TRUE (isNear (pixelAt (image, 5, h - 3), ColourScheme::Grey2));            // bottom bar
    EXPECT_TRUE (isNear (pixelAt (image, 600, 300), ColourScheme::Grey2));            // right panel
    EXPECT_TRUE (isNear (pixelAt (image, 200, 300), ColourScheme::Background));       // left panel content
    EXPECT_TRUE (isNear (pixelAt (image, 5, 300), ColourScheme::Grey3));              // toolbar

    // The underline bar beneath the link text: mostly Active, under the text's glyphs too.
    const auto width = KavoWaveEditor::feedbackTextWidth();
    int active = 0;

    for (int x = 25; x < 25 + width; ++x)
        active += isNear (pixelAt (image, x, h - 20), ColourScheme::Active, 8) ? 1 : 0;

    // Tolerance 8 and a three-quarter share allow for anti-aliased edges. Just past the link's
    // end, the bar colour returns.
    EXPECT_GT (active, width * 3 / 4);
    EXPECT_TRUE (isNear (pixelAt (image, 25 + width + 3, h - 20), ColourScheme::Grey2));

    EXPECT_EQ (compareWithGolden (image, "editor-empty-library"), juce::String());
}

TEST_F (EditorWindowTest, ADialogDimsTheWindow)
{
    auto& window = openWindow();
    quietToolbar();
    window.modals->showModal ("Remove library?", "All of its samples leave the library database.",
                              Modals::okButtonFlag + Modals::cancelButtonFlag + Modals::warningIconFlag, true, {}, {}, 540, 195);
    const auto image = snapshot (window);

    // Black at 0.666 over the window's background.
    EXPECT_TRUE (isNear (pixelAt (image, 600, 20), juce::Colour (0xff030303), 2));
    // Inside the panel, near its lower left corner, the dimming does not apply and the panel shows
    // its Grey3.
    EXPECT_TRUE (isNear (pixelAt (image, window.modals->background.getX() + 5, window.modals->background.getBottom() - 5),
                         ColourScheme::Grey3));
    EXPECT_EQ (compareWithGolden (image, "dialog-remove-library"), juce::String());
}

TEST_F (EditorWindowTest, UsesOpenGLOnlyWithItsMarker)
{
    // Each pass opens a fresh window. The editor is closed before the marker file is deleted, so
    // the second pass does not see the first pass's window or file.
    for (const bool marker : { false, true })
    {
        SCOPED_TRACE (marker ? "marker" : "no marker");
        const auto file = AppDataFolder::getAppDataFolder().getChildFile ("config/useOpenGL");

        if (marker)
            file.create();

        LogCapture log;
        auto& window = openWindow();
        EXPECT_EQ (log.count ("KavoWaveEditor:: using OpenGL rendering"), marker ? 1 : 0);
        // The OpenGL context is attached to the window only when the marker exists, and the log
        // line then appears exactly once.
        EXPECT_EQ (window.openGLContext.getTargetComponent() == &window, marker);
        editor.reset();
        file.deleteFile();
    }
}

// Closing the editor stops the analysis timer, yet the editor-built flag stays set and the close
// is logged.
TEST_F (EditorWindowTest, ClosingStopsTheAnalysisTimerAndKeepsTheWindowBuiltFlag)
{
    openWindow();
    EXPECT_TRUE (actions().isTimerRunning());

    LogCapture log;
    editor.reset();
    EXPECT_FALSE (actions().isTimerRunning());
    EXPECT_TRUE (actions().isEditorBuilt());
    EXPECT_TRUE (log.contains ("Closing editor"));
}

} // namespace kavo::test
