/*
 * Tests the sample panel placed in a right panel of fixed height. It covers the hint text the
 * panel draws while no sample is shown, how long paths are shortened, where the children and the
 * tag field are laid out, how the timer follows a sounding preview, and the hover help written to
 * the layout state. The hint checks read runs of bright pixel rows from snapshots and compare
 * their centres and widths with the hint font's measured widths, within 3 pixels. TearDown clears
 * any library sources a test created.
 */
#include "ui/SampleViewsTestSupport.h"

#include "ui/Fonts.h"
#include "ui/SampleView.h"

namespace kavo::test
{

namespace
{

/** The right panel as far as the sample panel cares: the filter bar and the table above it. */
class RightPanel : public juce::Component
{
public:
    // The panel is set up with componentCreate and added last, and setSize comes last of all, so
    // the first resized lays out a panel that already has its children.
    RightPanel (AppActions& actions, int width)
    {
        addAndMakeVisible (filterBar);
        addAndMakeVisible (table);
        panel.appActions = &actions;
        panel.componentCreate();
        panel.setVisible (true);
        addAndMakeVisible (panel);
        setSize (width, 586);
    }

    // Splits the fixed height into a 40 px filter bar on top, the panel's 208 px at the bottom and
    // the table in between. At 586 high the table gets 338 px and the panel starts at y 378.
    void resized() override
    {
        filterBar.setBounds (0, 0, getWidth(), 40);
        table.setBounds (0, 40, getWidth(), getHeight() - 40 - 208);
        panel.setBounds (0, getHeight() - 208, getWidth(), 208);
    }

    // Plain components that only fill the room above the panel.
    juce::Component filterBar, table;
    SampleView panel;
};

class SampleViewTest : public SampleViewsTest
{
protected:
    // Clears the sources before the base teardown, so no library outlives the test.
    void TearDown() override
    {
        actions->getLibraryState().clearFileSources();
        SampleViewsTest::TearDown();
    }

    // Registers source 1 over a Samples folder in the test home; status lets a test start the
    // library in another state.
    void addLibrary (int status = UpToDate)
    {
        const auto folder = home->getHome().getChildFile ("Samples");
        folder.createDirectory();
        actions->getLibraryState().createFileSource (1, folder, "Samples", 3, status, 3, 3);
    }

    /** The rows of the panel's top band holding hint text, as runs of lit rows, and the width
        of the widest. */
    static std::pair<std::vector<juce::Range<int>>, int> textIn (const juce::Image& picture)
    {
        std::vector<juce::Range<int>> lines;
        // Start left at the full width and right at zero, so the first lit pixel sets both.
        int left = picture.getWidth(), right = 0;

        // Scans only rows 4 to 153, so children drawn lower down are never counted.
        for (int y = 4; y < 154; ++y)
        {
            bool lit = false;

            for (int x = 0; x < picture.getWidth(); ++x)
            {
                // A pixel brighter than 0.3 counts as lit.
                if (picture.getPixelAt (x, y).getBrightness() > 0.3f)
                {
                    lit = true;
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x + 1);
                }
            }

            // A lit row that touches the previous run extends it, and one after a gap starts a new
            // run. For lit rows 76 to 78 and 95, the runs are [76, 79) and [95, 96).
            if (lit && (lines.empty() || lines.back().getEnd() != y))
                lines.emplace_back (y, y + 1);
            else if (lit)
                lines.back().setEnd (y + 1);
        }

        // The width spans from the leftmost to the rightmost lit column over all lines, which
        // equals the wider line's width when the lines are centred. With no lines the width is 0.
        return { lines, lines.empty() ? 0 : right - left };
    }

    // The label font at 13 points, which the tests use to measure the hint text.
    static juce::Font hintFont() { return fonts::labelFont().withPointHeight (13.0f); }

    // Rounded to whole pixels so that it compares with widths read from a snapshot.
    static int widthOf (const juce::String& text) { return juce::roundToInt (hintFont().getStringWidthFloat (text)); }

    /** The missing file's line as the panel should draw it: whole when it fits between the
        margins, else with the path shortened to the room left beside its opening words. */
    static juce::String missingLine (const juce::File& file, int panelWidth)
    {
        const juce::String opening ("File missing : ");
        // The room is the panel width, less a margin on each side, less the opening words;
        // shortenedPath fits the path into what is left.
        const auto room = (float) (panelWidth - 2 * SampleView::hintMargin) - hintFont().getStringWidthFloat (opening);
        return opening + SampleView::shortenedPath (file.getFullPathName(), hintFont(), room);
    }

    /** The tooltip a pointer resting on the hint meets. */
    static juce::String tooltipOverTheHint (SampleView& panel)
    {
        // Probes the panel's centre column at y 77, the first hint line's centre. A child that is
        // no tooltip client gives an empty string.
        auto* client = dynamic_cast<juce::TooltipClient*> (panel.getComponentAt (panel.getWidth() / 2, 77));
        return client != nullptr ? client->getTooltip() : juce::String();
    }
};

} // namespace

// For each case, the result must fit the room, start and end as given, equal the input only when
// whole, and hold the ellipsis exactly when it is shortened and not empty.
TEST_F (SampleViewTest, APathTooLongForItsRoomLosesItsMiddleButKeepsItsStartAndName)
{
    const auto font = hintFont();
    const auto width = [&font] (const juce::String& text) { return font.getStringWidthFloat (text); };
    // U+2026, the one-character ellipsis, which every shortened result is expected to hold.
    const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    const juce::String shortPath ("/home/me/Samples/Kick.wav");
    const juce::String longPath ("/home/me/" + juce::String::repeatedString ("Long folder name ", 12) + "/Drums/Kick 01.wav");

    struct Case { const char* what; juce::String path; float width; juce::String start, end; bool whole; };
    // A room exactly as wide as the path keeps it whole, so fitting is not strict. With no room
    // for the name, the tail of the name is kept, here " 01.wav". Room under half an ellipsis
    // gives an empty string.
    const Case cases[] = {
        { "a short path", shortPath, 400.0f, shortPath, shortPath, true },
        { "a path just fitting", shortPath, width (shortPath), shortPath, shortPath, true },
        { "a long path", longPath, 300.0f, "/home/me/Long folder", "/Kick 01.wav", false },
        { "room for the name alone", longPath, width (ellipsis + "/Kick 01.wav"), ellipsis, ellipsis + "/Kick 01.wav", false },
        { "no room for the name", longPath, width ("Kick 01.wav"), ellipsis, " 01.wav", false },
        { "a long name of no folder", "Kick " + juce::String::repeatedString ("long ", 40) + "01.wav", 120.0f, ellipsis, "long 01.wav", false },
        { "no room for the ellipsis", longPath, width (ellipsis) / 2, {}, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto shortened = SampleView::shortenedPath (c.path, font, c.width);
        // Holds for the empty result too.
        EXPECT_LE (width (shortened), c.width) << shortened;
        EXPECT_TRUE (shortened.startsWith (c.start)) << shortened;
        EXPECT_TRUE (shortened.endsWith (c.end)) << shortened;
        EXPECT_EQ (shortened == c.path, c.whole) << shortened;
        // The empty result counts as not whole yet holds no ellipsis, which is why the emptiness
        // check is needed.
        EXPECT_EQ (shortened.containsChar (0x2026), ! c.whole && shortened.isNotEmpty()) << shortened;
    }

    // What is kept fills the room, but for a space before the ellipsis and a letter too many.
    EXPECT_GT (width (SampleView::shortenedPath (longPath, font, 300.0f)), 300.0f - width (" W"));
}

TEST_F (SampleViewTest, ShowsTheHintThatFitsWhileNoSampleIsShown)
{
    RightPanel right (*actions, 531);
    auto& panel = right.panel;
    drainMessages();

    // No library: the bands only.
    auto [noLines, noWidth] = textIn (panel.createComponentSnapshot (panel.getLocalBounds()));
    EXPECT_TRUE (noLines.empty());

    addLibrary();
    // The change message lets the panel learn of the new source, and draining messages lets it
    // repaint.
    actions->getLibraryState().sendChangeMessage();
    drainMessages();
    const auto selectPicture = panel.createComponentSnapshot (panel.getLocalBounds());
    savePicture (selectPicture, "sample-panel-select-hint");
    auto [selectLines, selectWidth] = textIn (selectPicture);
    ASSERT_EQ (selectLines.size(), 1u);
    // The line's centre row, its start plus half its length, must lie within 3 rows of 77.
    EXPECT_NEAR (selectLines[0].getStart() + selectLines[0].getLength() / 2, 77, 3);
    EXPECT_NEAR (selectWidth, widthOf ("Select a sample from the list to hear it"), 3);

    // The selected sample's file has gone, and its library is marked missing: two lines.
    const auto gone = home->getHome().getChildFile ("Samples/Gone.wav");
    // Marks source 1 missing and points the selection at a file that is never written, so both
    // hint lines show.
    actions->getLibraryState().updateSourceStatus (1, KeepMissing);
    selected().sampleSource = 1;
    selected().samplePath = gone.getFullPathName();
    drainMessages();
    const auto missingPicture = panel.createComponentSnapshot (panel.getLocalBounds());
    savePicture (missingPicture, "sample-panel-missing-library");
    auto [missingLines, missingWidth] = textIn (missingPicture);
    ASSERT_EQ (missingLines.size(), 2u);
    EXPECT_NEAR (missingLines[0].getStart() + missingLines[0].getLength() / 2, 77, 3);
    // The second line's centre lies 20 rows below the first.
    EXPECT_NEAR (missingLines[1].getStart() + missingLines[1].getLength() / 2, 97, 3);
    // Because the width spans both lines, the expected width is the larger of the two measured
    // lines.
    EXPECT_NEAR (missingWidth, juce::jmax (widthOf (missingLine (gone, panel.getWidth())),
                                           widthOf ("Sample is part of a missing library!  See Library panel for more detail.")), 3);
    // The name label is hidden but keeps the full path in its own tooltip wording.
    EXPECT_FALSE (panel.nameLabel.isVisible());
    EXPECT_EQ (panel.nameLabel.getTooltip(), "File Not Found : " + gone.getFullPathName());
    EXPECT_EQ (tooltipOverTheHint (panel), "File missing : " + gone.getFullPathName());

    // A folder is a missing file too.
    actions->getLibraryState().updateSourceStatus (1, UpToDate);
    // The home folder exists but is not a file, so only the single missing-file line shows.
    selected().samplePath = home->getHome().getFullPathName();
    drainMessages();
    auto [folderLines, folderWidth] = textIn (panel.createComponentSnapshot (panel.getLocalBounds()));
    ASSERT_EQ (folderLines.size(), 1u);
    EXPECT_NEAR (folderWidth, widthOf (missingLine (home->getHome(), panel.getWidth())), 3);
    EXPECT_FALSE (panel.sampleShown);
    EXPECT_EQ (tooltipOverTheHint (panel), "File missing : " + home->getHome().getFullPathName());

    // A path far too long for the panel is shortened to fit between the margins; the tooltip
    // holds all of it.
    const auto deep = home->getHome().getChildFile (juce::String::repeatedString ("Long folder name ", 12).substring (0, 200))
                          .getChildFile ("Kick 01.wav");
    selected().samplePath = deep.getFullPathName();
    drainMessages();
    const auto deepPicture = panel.createComponentSnapshot (panel.getLocalBounds());
    savePicture (deepPicture, "sample-panel-long-path");
    auto [deepLines, deepWidth] = textIn (deepPicture);
    ASSERT_EQ (deepLines.size(), 1u);
    // Fits between the margins of the 531 px panel.
    EXPECT_LE (deepWidth, panel.getWidth() - 2 * SampleView::hintMargin);
    // Shows that shortening took place: the drawn line is narrower than the whole path would be.
    EXPECT_LT (widthOf (missingLine (deep, panel.getWidth())), widthOf ("File missing : " + deep.getFullPathName()));
    EXPECT_NEAR (deepWidth, widthOf (missingLine (deep, panel.getWidth())), 3);
    // The file name is kept at the end of the shortened line.
    EXPECT_TRUE (missingLine (deep, panel.getWidth()).endsWith ("/Kick 01.wav"));
    // The tooltip keeps the whole path while the drawn line is shortened.
    EXPECT_EQ (tooltipOverTheHint (panel), "File missing : " + deep.getFullPathName());

    // A sample shown: no hint, and no tooltip of it.
    const auto kick = writeSample ("Kick.wav");
    select (kick);
    ASSERT_TRUE (panel.sampleShown);
    // Once a sample is shown, the panel's own tooltip is empty.
    EXPECT_EQ (panel.getTooltip(), juce::String());
}

TEST_F (SampleViewTest, LaysOutItsChildrenAndTheTagFieldInTheRightPanel)
{
    addLibrary();
    select (writeSample ("Kick.wav"));
    RightPanel right (*actions, 531);
    auto& panel = right.panel;
    drainMessages();
    ASSERT_TRUE (panel.sampleShown);

    // Bounds for a 531 px panel. The tag chips run from x 45 to the panel's right edge, 531 - 45 =
    // 486 wide.
    struct Case { juce::Component& child; juce::Rectangle<int> bounds; };
    const Case cases[] = {
        { panel.favouriteButton, { 10, 14, 25, 21 } },  { panel.nameLabel, { 40, 11, 476, 24 } },
        { panel.tagButtons, { 45, 45, 486, 24 } },      { panel.playbackControls, { 217, 167, 285, 32 } },
        { panel.dragButton, { 10, 92, 25, 25 } },       { panel.waveform, { 45, 79, 476, 50 } },
        { panel.previewButton, { 12, 136, 65, 25 } },   { panel.propertiesOverlay, { 37, 79, 494, 50 } },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.child.getBounds(), c.bounds) << c.bounds.toString();
        EXPECT_TRUE (c.child.isVisible()) << c.bounds.toString();
    }

    // The field's bottom edge 69 px below the panel's top, above the panel's other children.
    EXPECT_EQ (panel.tagSelector.getParentComponent(), &right);
    // The field is the right panel's last child, so it is painted over the table and the filter
    // bar when it opens upwards.
    EXPECT_EQ (right.getIndexOfChildComponent (&panel.tagSelector), right.getNumChildComponents() - 1);
    EXPECT_EQ (panel.tagSelector.getBounds(), juce::Rectangle<int> (45, 586 - 139 - 24, 55, 24));
    // 423 + 24 = 447 = 378 + 69: with the panel's top at y 378, the field's bottom lies 69 px
    // below it.
    EXPECT_EQ (panel.tagSelector.getBottom(), panel.getY() + 69);
    EXPECT_TRUE (panel.tagSelector.isVisible());

    EXPECT_EQ (panel.nameLabel.getText(), "Kick.wav");
    savePicture (right.createComponentSnapshot (panel.getBounds()), "sample-panel-531");
}

TEST_F (SampleViewTest, ASelectionRestoredFromTheHostStateShowsNoTagField)
{
    addLibrary();
    const auto kick = writeSample ("Kick.wav");
    RightPanel right (*actions, 531);
    auto& panel = right.panel;

    // As a restored host state leaves it: the path, and the flag.
    selected().isStateOnly = true;
    selected().samplePath = kick.getFullPathName();
    drainMessages();
    // A restored path alone is enough to show the sample and its waveform, but the flag keeps the
    // tag field hidden.
    EXPECT_TRUE (panel.sampleShown);
    EXPECT_TRUE (panel.waveform.isVisible());
    EXPECT_FALSE (panel.tagSelector.isVisible());

    // The user's own selection of another file brings the field.
    select (writeSample ("Snare.wav"), 8);
    // The user's selection clears the state-only flag.
    EXPECT_FALSE (selected().isStateOnly.get());
    EXPECT_TRUE (panel.tagSelector.isVisible());
}

TEST_F (SampleViewTest, TheTimerShowsStopAndPutsThePlayheadWhereTheSoundingNoteIs)
{
    addLibrary();
    select (writeSample ("Loop.wav", 1.0));
    actions->setStretchToHost (false);
    RightPanel right (*actions, 531);
    auto& panel = right.panel;
    drainMessages();
    // The timer runs once a sample is shown; the test also calls timerCallback directly, so it
    // does not have to wait for a tick.
    ASSERT_TRUE (panel.isTimerRunning());

    // A preview whose read position is at half the sound after one block.
    ASSERT_TRUE (actions->playSelectedSample (false));
    // Seeks one 512-sample block at 44.1 kHz before the middle, so that a single render leaves the
    // read position exactly at half.
    processor->getSampler().seekPlayhead (0.5 - 512 / 44100.0);
    render (1);
    ASSERT_NEAR (published().getFraction(), 0.5, 1.0e-9);

    panel.timerCallback();
    EXPECT_TRUE (panel.previewButton.stopButton.isVisible());
    EXPECT_FALSE (panel.previewButton.playButton.isVisible());
    EXPECT_TRUE (panel.waveform.playhead.isVisible());
    // Half of the 476 px waveform is 238, where the 2 px playhead starts, at the full 50 px
    // height.
    EXPECT_EQ (panel.waveform.playhead.getRectangle().getBoundingBox(), juce::Rectangle<float> (238.0f, 0.0f, 2.0f, 50.0f));

    // The timer itself does the same.
    panel.previewButton.showPreviewSounding (false);
    EXPECT_TRUE (pumpUntil ([&panel] { return panel.previewButton.stopButton.isVisible(); }));

    // Another sample selected while the note still sounds: no playhead on its waveform.
    select (writeSample ("Other.wav", 1.0), 8);
    render (1);
    ASSERT_TRUE (published().isNotePlaying());
    panel.timerCallback();
    EXPECT_FALSE (panel.waveform.playhead.isVisible());

    // Once it has ended, Play returns.
    render (120);
    panel.timerCallback();
    EXPECT_TRUE (panel.previewButton.playButton.isVisible());
    EXPECT_FALSE (panel.previewButton.stopButton.isVisible());
}

TEST_F (SampleViewTest, TheNameAndTheWaveformWriteTheirHoverHelp)
{
    addLibrary();
    select (writeSample ("Kick.wav"));
    RightPanel right (*actions, 531);
    DesktopMouse mouse (right);
    drainMessages();
    // The moves below are given relative to the panel, offset by its position inside the right
    // panel.
    const auto origin = right.panel.getPosition();

    // (60, 20) falls inside the name label, which spans x 40 to 516 and y 11 to 35.
    mouse.move (origin + juce::Point<int> (60, 20));
    EXPECT_EQ (layout().tooltip.get(), "The name of this sample, hover for full file path as a tooltip.");
    // (200, 100) falls inside the waveform, which spans x 45 to 521 and y 79 to 129.
    mouse.move (origin + juce::Point<int> (200, 100));
    EXPECT_EQ (layout().tooltip.get(), "This is the sample waveform. Drag it to a track in your DAW to add this sample to your session.");
    // (200, 150) lies over none of the laid-out children, so the help is cleared.
    mouse.move (origin + juce::Point<int> (200, 150));
    EXPECT_EQ (layout().tooltip.get(), juce::String());

    // The drag handle's states without the pointer over it: the framework's own dragging-hand
    // cursor trips the undefined-behaviour sanitizer in the framework's GIF decoder.
    auto& handle = right.panel.dragButton;
    const struct { juce::Button::ButtonState state; const char* help; } states[] = {
        { juce::Button::buttonOver, "Drag this icon to a track in your DAW to add the sample to your session." },
        { juce::Button::buttonDown, "Drag this icon to a track in your DAW to add the sample to your session." },
        { juce::Button::buttonNormal, "" },
    };

    for (const auto& s : states)
    {
        // Sets each state directly, with the pointer elsewhere; buttonNormal clears the help to
        // empty.
        handle.setState (s.state);
        EXPECT_EQ (layout().tooltip.get(), s.help);
    }
}

} // namespace kavo::test
