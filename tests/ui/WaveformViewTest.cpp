/*
 * Tests the sample panel's waveform view and its start-flag overlay, placed in a bare band laid
 * out as the panel does, against a controller whose selected sample each test writes and selects.
 * WaveformBand connects both views to the actions and gives them fixed bounds, so flag range,
 * pixel positions and mouse points can be computed from the band's width. Tests move a desktop
 * mouse over the band or call the views directly, then check the selected item's start point, the
 * flag's x, the stored value, the save log lines and snapshot pixels.
 */
#include "ui/SampleViewsTestSupport.h"

#include "ui/Colours.h"
#include "ui/SamplePropertiesOverlay.h"
#include "ui/WaveformView.h"

#include <cmath>

namespace kavo::test
{

namespace
{

/** The waveform band as the sample panel lays it out for a panel of width W. */
class WaveformBand : public juce::Component
{
public:
    WaveformBand (AppActions& actions, int width)
    {
        // Both views are handled through their common ActionComponent base, and each gets the
        // actions before its componentCreate call.
        for (auto* view : { static_cast<ActionComponent*> (&waveform), static_cast<ActionComponent*> (&overlay) })
        {
            view->appActions = &actions;
            view->componentCreate();
            addAndMakeVisible (view);
        }

        // The waveform row spans y 79 to 129 of this 208-px band, matching the grey strip drawn in
        // paint.
        setSize (width, 208);
    }

    void resized() override
    {
        // The waveform starts 45 px in and stops 10 px short of the right edge, so its width is W
        // − 55: 476 for W = 531, and 0 for W = 55. The overlay starts 8 px earlier and reaches the
        // right edge.
        waveform.setBounds (45, 79, getWidth() - 55, 50);
        overlay.setBounds (37, 79, getWidth() - 37, 50);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (ColourScheme::Grey4);
        g.setColour (ColourScheme::Grey3);
        g.fillRect (0, 79, getWidth(), 50);
    }

    // The flag's bounds are in overlay coordinates, so adding the overlay's position gives a point
    // in band coordinates for the mouse.
    juce::Point<int> markerCentre() const { return overlay.getPosition() + overlay.startMarker.getBounds().getCentre(); }

    /** A point of the waveform at the fraction of its width, halfway down. */
    juce::Point<int> waveformAt (double fraction) const
    {
        // For W = 531 and fraction 0.5 this is x 45 + 238 = 283 in the band. y 25 is the middle of
        // the 50-px waveform.
        return waveform.getPosition() + juce::Point<int> ((int) std::lround (waveform.getWidth() * fraction), 25);
    }

    WaveformView waveform;
    SamplePropertiesOverlay overlay;
};

class WaveformViewTest : public SampleViewsTest
{
protected:
    bool waitForWaveform (WaveformView& view)
    {
        // Pumps messages until the background reading has produced channels and finished.
        return pumpUntil ([&view] { return view.thumbnail.getNumChannels() > 0 && view.thumbnail.isFullyLoaded(); });
    }

    /** The view's background only: no waveform pixel in its area. */
    static bool showsNoWaveform (const juce::Image& snapshot)
    {
        // The top and bottom rows are not checked; any other pixel away from the darkened Grey4
        // counts as drawn waveform.
        const auto background = ColourScheme::Grey4.darker (0.4f);

        for (int y = 1; y < snapshot.getHeight() - 1; ++y)
            for (int x = 0; x < snapshot.getWidth(); ++x)
                if (! coloursNear (snapshot.getPixelAt (x, y), background))
                    return false;

        return true;
    }

    // Counts one line for each start point saved while the capture was active.
    int saveLines (const LogCapture& log) const { return log.linesStartingWith ("AppActions:: Save sample start").size(); }
};

} // namespace

TEST_F (WaveformViewTest, TheFlagDraggedPastEitherEndStoresExactlyZeroOrOneOnceOnRelease)
{
    select (writeSample ("Loop.wav", 1.0));
    WaveformBand band (*actions, 531);
    DesktopMouse mouse (band);
    drainMessages();

    const auto range = band.overlay.getMarkerRange();
    // With W = 531 the flag's range equals the waveform width, 476 px.
    ASSERT_EQ (range, band.waveform.getWidth());
    ASSERT_EQ (band.overlay.startMarker.getX(), 0);

    struct Case { int dragBy; float expectedStart; int expectedX; const char* stored; };
    // Drags of ±900 overshoot both ends and must clamp, while 119 px of a 476-px range is exactly
    // 119 / 476 = 0.25.
    const Case cases[] = { { 900, 1.0f, range, "1" }, { -900, 0.0f, 0, "0" }, { 119, 0.25f, 119, "0.25" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dragBy);
        LogCapture log;
        const auto from = band.markerCentre();
        // The 3-px vertical offset shows that only horizontal movement counts.
        mouse.drag (from, from.translated (c.dragBy, 3));

        EXPECT_EQ (selected().startPoint.get(), c.expectedStart);
        EXPECT_EQ (band.overlay.startMarker.getX(), c.expectedX);
        EXPECT_EQ (saveLines (log), 1);
        EXPECT_EQ (storedStartPoint (7), c.stored);
        EXPECT_EQ (band.overlay.draggedMarker, nullptr);
    }

    // A new selection of the same file shows the flag where it was stored.
    select (writeSample ("Other.wav"), 8);
    select (writeSample ("Loop.wav", 1.0));
    drainMessages();
    // The stored 0.25 of the last drag maps back to 0.25 × 476 = 119 px.
    EXPECT_EQ (band.overlay.startMarker.getX(), 119);
}

TEST_F (WaveformViewTest, ACommandClickBesideTheFlagSetsTheStartPointWithoutStoringIt)
{
    select (writeSample ("Loop.wav", 1.0));
    WaveformBand band (*actions, 531);
    DesktopMouse mouse (band);
    drainMessages();

    LogCapture log;
    mouse.click (band.waveformAt (0.5), juce::ModifierKeys::commandModifier);
    drainMessages();

    EXPECT_EQ (selected().startPoint.get(), 0.5f);
    EXPECT_EQ (actions->getModel().selectedItem->startPoint, 0.5);
    // Half of the 476-px range is 238 px.
    EXPECT_EQ (band.overlay.startMarker.getX(), band.overlay.getMarkerRange() / 2);
    EXPECT_EQ (saveLines (log), 0);
    EXPECT_EQ (storedStartPoint (7), juce::String());

    // Selected again later, the sample starts where the database says.
    select (writeSample ("Loop.wav", 1.0));
    EXPECT_EQ (selected().startPoint.get(), 0.0f);
    EXPECT_EQ (band.overlay.startMarker.getX(), 0);
}

TEST_F (WaveformViewTest, APlainClickMovesOnlyASoundingNote)
{
    select (writeSample ("Loop.wav", 1.0));
    WaveformBand band (*actions, 531);
    DesktopMouse mouse (band);

    // A preview that played to its end: nothing sounds, and the click must not start it again.
    ASSERT_TRUE (actions->playSelectedSample (false));
    // At 512 samples per block, as the check further down assumes, a hundred blocks are about 1.16
    // s, longer than the one-second sample, so the preview has ended.
    render (100);
    ASSERT_FALSE (published().isNotePlaying());
    mouse.click (band.waveformAt (0.5));
    render (1);
    EXPECT_EQ (playingVoices (processor->getSampler()), 0);
    EXPECT_FALSE (published().isNotePlaying());

    // While it sounds, the click moves it there.
    ASSERT_TRUE (actions->playSelectedSample (false));
    render (2);
    ASSERT_TRUE (published().isPreviewSounding());
    mouse.click (band.waveformAt (0.75));
    render (1);
    EXPECT_TRUE (published().isPreviewSounding());
    // One block after the jump adds 512 samples, 512 / 44100 of the one-second sample, so the
    // fraction is about 0.7616.
    EXPECT_NEAR (published().getFraction(), 0.75 + 512 / 44100.0, 0.001);

    // A press and release on the flag is no click on the waveform.
    mouse.click (band.markerCentre());
    render (1);
    // Playback went on from 0.75 rather than jumping, and the start point is still 0.
    EXPECT_GT (published().getFraction(), 0.75);
    EXPECT_EQ (selected().startPoint.get(), 0.0f);
}

TEST_F (WaveformViewTest, OnlyAnotherPathReloadsAndPathsDifferingInCaseAreDifferentFiles)
{
    const auto upper = writeSample ("Kick.wav", 0.5);
    const auto lower = writeSample ("kick.wav", 1.5);
    select (upper);
    WaveformBand band (*actions, 531);
    auto& thumbnail = band.waveform.thumbnail;
    ASSERT_TRUE (waitForWaveform (band.waveform));
    EXPECT_DOUBLE_EQ (thumbnail.getTotalLength(), 0.5);
    drainMessages(); // the last change message of the reading

    ChangeCount changes;
    thumbnail.addChangeListener (&changes);
    // The same path under a new id must not reload; fifty milliseconds with no change message
    // confirms it.
    select (upper, 9);
    pumpFor (50);
    EXPECT_EQ (changes.count, 0);

    select (lower, 10);
    // The lower-case name is a separate 1.5-s file, so its length shows that the second path was
    // read.
    ASSERT_TRUE (pumpUntil ([&thumbnail] { return thumbnail.getTotalLength() == 1.5 && thumbnail.isFullyLoaded(); }));
    EXPECT_EQ (band.waveform.currentFile, lower);
    thumbnail.removeChangeListener (&changes);
}

TEST_F (WaveformViewTest, AFileThatCannotBeReadClearsTheWaveform)
{
    select (writeSample ("Loop.wav", 2.0));
    WaveformBand band (*actions, 531);
    ASSERT_TRUE (waitForWaveform (band.waveform));
    selected().startPoint = 0.3f;
    drainMessages();

    // Start 0.3 of 476 px falls at about x 143, so x 60 lies before the start point and x 300
    // after it.
    const auto shown = band.createComponentSnapshot (band.getLocalBounds());
    savePicture (shown, "waveform-band-start-0.3");
    const auto waveformArea = band.waveform.getBounds();
    const auto drawn = shown.getClippedImage (waveformArea);
    EXPECT_FALSE (showsNoWaveform (drawn));

    // Left above right, each 24 px high; grey before the start point, coloured after it.
    for (const auto middleOfChannel : { 13, 37 })
    {
        EXPECT_TRUE (coloursNear (drawn.getPixelAt (60, middleOfChannel), ColourScheme::DarkGreyText));
        EXPECT_FALSE (coloursNear (drawn.getPixelAt (300, middleOfChannel), ColourScheme::DarkGreyText, 40));
    }

    // Garbage under a sample's name: no waveform at all, never the previous one.
    const auto broken = home->getHome().getChildFile ("Samples/Broken.wav");
    // Two thousand repeats of the text make a file large enough to be opened but not decoded as
    // audio.
    ASSERT_TRUE (broken.replaceWithText (juce::String::repeatedString ("not audio ", 2000)));
    actions->getModel().selectItem (makeItem (broken, 11));
    drainMessages();

    EXPECT_EQ (band.waveform.thumbnail.getNumChannels(), 0);
    const auto cleared = band.createComponentSnapshot (band.getLocalBounds());
    savePicture (cleared, "waveform-band-unreadable");
    EXPECT_TRUE (showsNoWaveform (cleared.getClippedImage (waveformArea)));

    // A folder or an empty path clears as well.
    select (writeSample ("Loop.wav", 2.0));
    ASSERT_TRUE (waitForWaveform (band.waveform));
    // The home folder is a directory, not a sample file.
    selected().samplePath = home->getHome().getFullPathName();
    drainMessages();
    EXPECT_EQ (band.waveform.thumbnail.getNumChannels(), 0);
}

TEST_F (WaveformViewTest, AViewWithoutWidthNeverDivides)
{
    select (writeSample ("Loop.wav", 1.0));
    selected().startPoint = 0.4f;

    // The waveform of a panel only 55 px wide has no width, and its flag layer no range.
    WaveformBand band (*actions, 55);
    DesktopMouse mouse (band);
    drainMessages();
    ASSERT_EQ (band.waveform.getWidth(), 0);
    ASSERT_EQ (band.overlay.getMarkerRange(), 0);
    EXPECT_EQ (band.overlay.startMarker.getX(), 0);

    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent commandClick (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::commandModifier,
                                         1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &band.waveform, &band.waveform, now, {}, now, 1, false);
    // The release goes straight to mouseUp, because a view with zero width offers no area for the
    // desktop mouse to click.
    band.waveform.mouseUp (commandClick);

    const auto from = band.markerCentre();
    mouse.drag (from, from.translated (30, 0));
    drainMessages();

    // Neither the command release nor the drag may change the start point stored before the band
    // existed.
    EXPECT_EQ (selected().startPoint.get(), 0.4f);
    EXPECT_EQ (band.overlay.startMarker.getX(), 0);

    juce::Image image (juce::Image::RGB, 10, 50, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Painting the zero-width view into a small image must finish without dividing by its width.
    band.waveform.paint (g);
}

TEST_F (WaveformViewTest, ThePlayheadMovesWithoutRedrawingTheWaveform)
{
    select (writeSample ("Loop.wav", 1.0));
    WaveformBand band (*actions, 531);
    auto& view = band.waveform;
    ASSERT_TRUE (waitForWaveform (view));

    view.showPlaybackPosition (0.5);
    EXPECT_TRUE (view.playhead.isVisible());
    // Half of 476 px gives x 238; the playhead is 2 px wide and spans the full 50-px height.
    EXPECT_EQ (view.playhead.getRectangle().getBoundingBox(), juce::Rectangle<float> (238.0f, 0.0f, 2.0f, 50.0f));

    const auto snapshot = view.createComponentSnapshot (view.getLocalBounds());
    // Between the two channels' waveforms, over the background.
    EXPECT_TRUE (coloursNear (snapshot.getPixelAt (238, 25), ColourScheme::Grey4.darker (0.4f).interpolatedWith (juce::Colours::white, 0xd9 / 255.0f), 2));

    view.hidePlaybackPosition();
    EXPECT_FALSE (view.playhead.isVisible());
}

TEST_F (WaveformViewTest, HoverHelpOfTheWaveformAndTheFlagStaysUpWhileDragging)
{
    select (writeSample ("Loop.wav", 1.0));
    WaveformBand band (*actions, 531);
    DesktopMouse mouse (band);
    drainMessages();

    mouse.move (band.waveformAt (0.5));
    EXPECT_EQ (layout().tooltip.get(), "This is the sample waveform. Drag it to a track in your DAW to add this sample to your session.");
    // The point (5, 5) lies above the band's row at y 79, so no help is shown there.
    mouse.move ({ 5, 5 });
    EXPECT_EQ (layout().tooltip.get(), juce::String());

    mouse.move (band.markerCentre());
    EXPECT_EQ (layout().tooltip.get(), "Sample playback will begin from the location of the sample start flag.");

    // Dragged out of the flag and the band, the help stays until the release.
    mouse.press (band.markerCentre());
    // The press starts on the flag, so the drag belongs to it and its help text stays until the
    // release.
    mouse.dragTo ({ 5, 5 });
    EXPECT_EQ (layout().tooltip.get(), "Sample playback will begin from the location of the sample start flag.");
    mouse.release ({ 5, 5 });
}

} // namespace kavo::test
