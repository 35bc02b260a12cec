/*
 * Tests of the sample panel's playback controls (the mode label with its arrows, and the
 * stretch-to-host toggle) and of the preview play/stop button. They are driven by desktop mouse
 * events against the sampler fixture's actions and processor. Each view is built through create,
 * which hands it the shared actions before componentCreate. Sampler state changes reach the views
 * as messages, so many checks follow drainMessages. Hover help, pressed-arrow drawing and saved
 * pictures are covered too.
 */
#include "ui/SampleViewsTestSupport.h"

#include "state/Identifiers.h"
#include "ui/Colours.h"
#include "ui/PlaybackControls.h"
#include "ui/PreviewButton.h"

namespace kavo::test
{

namespace
{

class PlaybackControlsTest : public SampleViewsTest
{
protected:
    /** Both views, wired to the controller as the sample panel does it. */
    void SetUp() override
    {
        SampleViewsTest::SetUp();
        create (controlsView, 285, 32);
        create (previewView, 65, 25);
    }

    void TearDown() override
    {
        // The views are destroyed first, before the base teardown releases what they were given.
        controlsView.reset();
        previewView.reset();
        SampleViewsTest::TearDown();
    }

    template <typename View>
    void create (std::unique_ptr<View>& view, int width, int height)
    {
        view = std::make_unique<View>();
        // appActions is assigned before componentCreate, so the view is built with its controller
        // link already set.
        view->appActions = actions;
        view->componentCreate();
        view->setSize (width, height);
    }

    // The centre of a child in its parent's coordinates, the frame DesktopMouse uses when the
    // parent is the top-level component.
    static juce::Point<int> centreOf (const juce::Component& child) { return child.getBoundsInParent().getCentre(); }

    SamplerState& samplerState() { return *actions->getModel().samplerState; }

    std::unique_ptr<PlaybackControls> controlsView;
    std::unique_ptr<PreviewButton> previewView;
};

} // namespace

TEST_F (PlaybackControlsTest, TheModeLabelStepsThroughTheModesBothWaysAndWraps)
{
    // A fresh, unwired view shows "Full" by default.
    EXPECT_EQ (PlaybackControls().modeLabel.getText(), "Full");

    auto& controls = *controlsView;
    DesktopMouse mouse (controls);
    EXPECT_EQ (controls.modeLabel.getText(), "Full"); // until the first SAMPLER message
    drainMessages();
    // Draining the SAMPLER message brings in the stored mode, which here is Loop.
    EXPECT_EQ (controls.modeLabel.getText(), "Loop");

    struct Step { juce::Component* target; const char* expected; const char* stored; };
    // Next steps from Loop to Full to Stop and wraps back to Loop; previous goes the other way. A
    // click on the label steps forward like next. Each row also checks the text stored in the
    // sampler state.
    const Step steps[] = {
        { &controls.nextButton, "Full", "MIDI_MODE_FULL" },     { &controls.nextButton, "Stop", "MIDI_MODE_STOP" },
        { &controls.nextButton, "Loop", "MIDI_MODE_LOOP" },     { &controls.previousButton, "Stop", "MIDI_MODE_STOP" },
        { &controls.previousButton, "Full", "MIDI_MODE_FULL" }, { &controls.previousButton, "Loop", "MIDI_MODE_LOOP" },
        { &controls.modeLabel, "Full", "MIDI_MODE_FULL" },      { &controls.modeLabel, "Stop", "MIDI_MODE_STOP" },
        { &controls.modeLabel, "Loop", "MIDI_MODE_LOOP" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.expected);
        mouse.click (centreOf (*step.target));

        // The label follows at once; the arrows' steps arrive with the SAMPLER message.
        if (step.target != &controls.modeLabel)
            drainMessages();

        EXPECT_EQ (controls.modeLabel.getText(), step.expected);
        EXPECT_EQ (samplerState().midiPlaybackMode.get(), step.stored);
    }

    // After the last step, the stored Loop has also reached the sampler itself.
    EXPECT_EQ (processor->getSampler().getMidiPlaybackMode(), (int) TimeStretchSampler::midiModeLoop);

    // Any other stored text shows as "Stop".
    samplerState().midiPlaybackMode = "MIDI_MODE_SOMETHING";
    drainMessages();
    EXPECT_EQ (controls.modeLabel.getText(), "Stop");
}

TEST_F (PlaybackControlsTest, TheSyncToggleCallsTheControllerAndARestoredFlagOnlyMovesIt)
{
    auto& controls = *controlsView;
    DesktopMouse mouse (controls);
    drainMessages();
    ASSERT_TRUE (controls.syncButton.getToggleState());

    {
        LogCapture log;
        // Clicks at x 180 on the toggle's middle row. The log must show the controller's
        // setStretchToHost call, and both the state and the sampler must turn stretching off.
        mouse.click (centreOf (controls.syncButton).withX (180));
        EXPECT_FALSE (controls.syncButton.getToggleState());
        EXPECT_TRUE (log.contains ("AppActions::setStretchToHost  no."));
        EXPECT_FALSE (samplerState().stretchMode.get());
        EXPECT_FALSE (processor->getSampler().isStretchToHost());
    }

    // A host state that switches stretching back on.
    auto tree = actions->getModel().getStateTree().createCopy();
    // The copied tree turns stretching back on and is restored as a host would do. The toggle must
    // follow it without any setStretchToHost call.
    tree.getChildWithName (ID::SAMPLER).setProperty (ID::stretchMode, true, nullptr);

    LogCapture log;
    restoreState (*processor, blobOf (tree));
    drainMessages();
    EXPECT_TRUE (controls.syncButton.getToggleState());
    EXPECT_TRUE (log.linesStartingWith ("AppActions::setStretchToHost").isEmpty());
}

TEST_F (PlaybackControlsTest, StopShowsTheMomentPlayStartsThePreviewAndAClickThatStopsSwapsNothing)
{
    select (writeSample ("Loop.wav", 1.0));
    auto& preview = *previewView;
    DesktopMouse mouse (preview);
    ASSERT_TRUE (preview.playButton.isVisible());
    ASSERT_FALSE (preview.stopButton.isVisible());

    // Play swaps to Stop at once and starts exactly one sounding preview.
    mouse.click (centreOf (preview.playButton));
    EXPECT_FALSE (preview.playButton.isVisible());
    EXPECT_TRUE (preview.stopButton.isVisible());
    EXPECT_EQ (soundingPreviews (processor->getSampler()), 1);

    // Stop stops; the buttons swap back only when the panel sees the preview end.
    mouse.click (centreOf (preview.stopButton));
    EXPECT_EQ (soundingPreviews (processor->getSampler()), 0);
    EXPECT_TRUE (preview.stopButton.isVisible());
    preview.showPreviewSounding (false);
    EXPECT_TRUE (preview.playButton.isVisible());

    // Play while a preview sounds (started elsewhere, before the panel noticed) is a stop.
    ASSERT_TRUE (actions->playSelectedSample (false));
    // The preview was started through actions while the button still showed Play, so this click
    // stops it and leaves Play showing.
    mouse.click (centreOf (preview.playButton));
    EXPECT_EQ (soundingPreviews (processor->getSampler()), 0);
    EXPECT_TRUE (preview.playButton.isVisible());
    EXPECT_FALSE (preview.stopButton.isVisible());
}

TEST_F (PlaybackControlsTest, ControlsWriteTheirHoverHelp)
{
    auto& controls = *controlsView;
    auto& preview = *previewView;
    drainMessages();

    struct Case { juce::Component& parent; juce::Component& target; juce::String help; };
    const Case cases[] = {
        { controls, controls.previousButton, "Cycle to previous MIDI playback mode." },
        { controls, controls.nextButton, "Cycle to next MIDI playback mode." },
        { controls, controls.syncButton, "Sample length will be stretched or compressed to match DAW tempo." },
        { controls, controls.modeLabel, "\"Loop\"- playback loops until note end. \"Full\"- plays full sample once at note on. \"Stop\"- plays until note end. " },
        { preview, preview.playButton, "Preview this sample in the plugin. This will not start DAW playback." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.help);
        DesktopMouse mouse (c.parent);
        // The pointer goes 3 pixels inside the target's left edge, on its centre row. A fresh
        // DesktopMouse per case puts that case's parent on the desktop.
        mouse.move (c.target.getBoundsInParent().getCentre().withX (c.target.getX() + 3));
        EXPECT_EQ (layout().tooltip.get(), c.help);

        // Only the mode label changes colour under the pointer, turning to the hover colour, and
        // it returns to white once the pointer leaves.
        if (&c.target == &controls.modeLabel)
        {
            EXPECT_EQ (controls.modeLabel.findColour (juce::Label::textColourId), ColourScheme::HoverOnWhite);
        }

        mouse.move ({ 1, 24 }); // beside every child
        EXPECT_EQ (layout().tooltip.get(), juce::String());
        EXPECT_EQ (controls.modeLabel.findColour (juce::Label::textColourId), juce::Colours::white);
    }
}

TEST_F (PlaybackControlsTest, ArrowsShiftAPixelTheirWayWhilePressed)
{
    // Draws the arrow into an 11 by 11 image and returns the range of columns that hold any pixel
    // brighter than 0.2.
    const auto litColumns = [] (ArrowHoverButton& arrow, bool down)
    {
        juce::Image image (juce::Image::ARGB, 11, 11, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        arrow.paintButton (g, false, down);

        juce::Range<int> columns;

        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getBrightness() > 0.2f)
                    columns = columns.isEmpty() ? juce::Range<int> (x, x + 1) : columns.getUnionWith (x);

        return columns;
    };

    for (auto direction : { -1, 1 })
    {
        ArrowHoverButton arrow ((float) direction);
        arrow.setSize (11, 11);
        const auto up = litColumns (arrow, false);
        const auto pressed = litColumns (arrow, true);
        EXPECT_FALSE (up.isEmpty());
        // Pressed drawing moves the end of the lit columns by one pixel in the arrow's direction:
        // left for -1 and right for 1.
        EXPECT_EQ (pressed.getEnd(), up.getEnd() + direction) << direction;
    }
}

TEST_F (PlaybackControlsTest, PicturesOfTheControls)
{
    auto& controls = *controlsView;
    auto& preview = *previewView;
    drainMessages();

    // The saved pictures are only for a look. The one check is on this snapshot, whose pixel at
    // 150, 2 must be Grey3 within the default tolerance of 1.
    const auto picture = controls.createComponentSnapshot (controls.getLocalBounds());
    savePicture (pictureOf (controls, ColourScheme::Grey2), "playback-controls");
    savePicture (pictureOf (preview, ColourScheme::Grey2), "preview-button-play");
    preview.showPreviewSounding (true);
    savePicture (pictureOf (preview, ColourScheme::Grey2), "preview-button-stop");

    EXPECT_TRUE (coloursNear (picture.getPixelAt (150, 2), ColourScheme::Grey3));
}

} // namespace kavo::test
