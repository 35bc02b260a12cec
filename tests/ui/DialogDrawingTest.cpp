/*
 * Draws dialogs and small popups off screen and checks their pixels against the colour scheme and
 * stored golden images. Most tests show the fixture's modals overlay with showModal or
 * showModalWithComponent, where a flag sum chooses the buttons, icon and spinner, and then
 * snapshot the overlay or one of its children. countNear asks only whether a colour appears, and
 * roughly how often, so checks don't depend on exact glyph or shape positions.
 */
#include "ui/OverlayTestSupport.h"

#include "support/GoldenImage.h"
#include "ui/Colours.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/MiniConfirmation.h"

namespace kavo::test
{

namespace
{
// Renders the component and its children at scale 1 into an image of the component's own size, so
// pixel coordinates are local to it.
juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

// Colour is compared with alpha forced opaque, but only pixels whose real alpha is above 100
// count, so transparent background and faint edges are ignored.
int countNear (const juce::Image& image, juce::Colour colour, int tolerance = 4)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += isNear (image.getPixelAt (x, y).withAlpha ((juce::uint8) 255), colour, tolerance) && image.getPixelAt (x, y).getAlpha() > 100 ? 1 : 0;

    return count;
}
} // namespace

using DialogDrawingTest = OverlayTest;

TEST_F (DialogDrawingTest, TheBackdropDimsAndThePanelIsGrey)
{
    modals->showModal ("Title", "Body", 3, true, {}, {}, 540, 195);
    const auto image = snapshotOf (*modals);

    const auto backdrop = image.getPixelAt (10, 10);
    // The backdrop is black at about 170 of 255 alpha, so the window below shows through dimmed.
    EXPECT_NEAR (backdrop.getAlpha(), 170, 1);
    EXPECT_EQ (backdrop.getRed(), 0);

    const auto panel = modals->background.getBounds();
    EXPECT_TRUE (isNear (image.getPixelAt (panel.getX() + 3, panel.getCentreY()), ColourScheme::Grey3));
}

TEST_F (DialogDrawingTest, ButtonsWarningAndSpinnerDrawInTheirColours)
{
    modals->showModal ("Title", "Body", 1 + 2 + 8 + 16, true, {}, {}, 540, 195);

    // Loose tolerances let blended or anti-aliased fills count. The warning icon must have more
    // than 20 near-exact pixels, not just one.
    EXPECT_GT (countNear (snapshotOf (modals->okButton), ColourScheme::Confirm, 20), 0);
    EXPECT_GT (countNear (snapshotOf (modals->cancelButton), ColourScheme::Warning, 20), 0);
    EXPECT_GT (countNear (snapshotOf (modals->warningIcon), ColourScheme::Warning, 3), 20);
    EXPECT_GT (countNear (snapshotOf (modals->spinner), ColourScheme::ModalSpinner, 30), 0);

    // The hover colour is the button's colour darkened by 0.3.
    const auto hover = ColourScheme::Confirm.darker (0.3f);
    // Before hovering, no pixel is near the darkened colour, so the later match can only come from
    // the hover state.
    EXPECT_EQ (countNear (snapshotOf (modals->okButton), hover, 3), 0);
    modals->okButton.setState (juce::Button::buttonOver);
    EXPECT_GT (countNear (snapshotOf (modals->okButton), hover, 20), 0);
}

TEST_F (DialogDrawingTest, TheProgressBarFillsItsShare)
{
    KavoLookAndFeel lookAndFeel;
    double progress = 0.5;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&lookAndFeel);

    // Trace at 0.5: the fill ends at x 100, so x 99 is fill and x 101 is Grey4 track. At -1
    // nothing fills, the probe at x -1 reads outside the image and so can't match, and x 1 is
    // track. At 1.0 the last pixel, x 199, is fill.
    for (const double value : { 0.5, -1.0, 1.0 })
    {
        SCOPED_TRACE (value);
        juce::Image image (juce::Image::ARGB, 200, 30, true);
        {
            juce::Graphics g (image);
            // Calls the look-and-feel directly with the test value, so the progress variable bound
            // to the bar plays no part.
            lookAndFeel.drawProgressBar (g, bar, 200, 30, value, {});
        }

        const auto filledUpTo = value > 0.0 ? (int) (200 * value) : 0;
        EXPECT_EQ (isNear (image.getPixelAt (filledUpTo - 1, 15), ColourScheme::CreateTagBackground), filledUpTo > 0);
        EXPECT_TRUE (isNear (image.getPixelAt (filledUpTo == 200 ? 199 : filledUpTo + 1, 15),
                             filledUpTo == 200 ? ColourScheme::CreateTagBackground : ColourScheme::Grey4));
    }

    bar.setLookAndFeel (nullptr);
}

// Each new dialog removes the earlier custom component from the overlay and clears
// customComponent. The components here are locals, so the caller keeps ownership throughout.
TEST_F (DialogDrawingTest, ANewDialogDetachesThePreviousDialogsComponent)
{
    juce::Component about, update;
    about.setSize (330, 180);
    update.setSize (540, 200);

    modals->showModalWithComponent ("KAVO Trovel", &about, 32, 350, 250);
    modals->showModal ("Already up to date", "No updates are available at this time.", 1, true, {}, {}, 540, 195);
    EXPECT_EQ (about.getParentComponent(), nullptr);
    EXPECT_EQ (modals->customComponent, nullptr);

    modals->showModalWithComponent ("KAVO Trovel", &about, 32, 350, 250);
    modals->showModalWithComponent ("An update is available!", &update, 0, 540, 195);
    EXPECT_EQ (about.getParentComponent(), nullptr);
    EXPECT_EQ (update.getParentComponent(), modals.get());

    // The same component again stays.
    modals->showModalWithComponent ("An update is available!", &update, 0, 540, 195);
    // Showing the component that is already shown keeps it as the overlay's child.
    EXPECT_EQ (update.getParentComponent(), modals.get());

    // A content deleted while it shows closes its dialog first.
    auto content = std::make_unique<juce::Component>();
    content->setSize (100, 100);
    modals->showModalWithComponent ("Short-lived", content.get(), 0, 540, 195);
    closeDialogShowing (*content);
    EXPECT_FALSE (modals->isVisible());
    EXPECT_EQ (modals->customComponent, nullptr);
}

TEST_F (DialogDrawingTest, AnOpenDialogLooksAsDesigned)
{
    modals->showModal ("Missing Library", "A library source is missing. The files will not be available\nDrums\n\nRemove this source?",
                       19, true, "Keep", "Remove", 540, 195);
    // An empty string from compareWithGolden is what the test accepts as a match. Any other text
    // fails and is printed.
    EXPECT_EQ (compareWithGolden (snapshotOf (*modals), "dialog-missing-library"), juce::String());
}

//==================================================================================================
TEST_F (DialogDrawingTest, TheMiniConfirmationLaysOutItsBoxAndAnswers)
{
    MiniConfirmation popup;
    popup.setBounds (0, 0, 889, 636);
    popup.container.setBounds (300, 200, 150, 50);
    popup.container.message.setText ("Remove tag from sample?", juce::dontSendNotification);

    // Trace for a 150 x 50 box: a 6 px margin gives a 138 x 20 message. The two 27 x 17 buttons
    // are right-aligned with 6 px gaps, so 117 + 27 = 144 = 150 - 6 and 84 + 27 + 6 = 117.
    EXPECT_EQ (popup.container.message.getBounds(), juce::Rectangle<int> (6, 6, 138, 20));
    EXPECT_EQ (popup.container.yesButton.getBounds(), juce::Rectangle<int> (84, 27, 27, 17));
    EXPECT_EQ (popup.container.noButton.getBounds(), juce::Rectangle<int> (117, 27, 27, 17));

    std::vector<bool> answers;
    popup.setVisible (true);
    popup.container.callback = [&answers] (bool yes) { answers.push_back (yes); };

    popup.container.yesButton.triggerClick();
    popup.container.noButton.triggerClick();
    // The clicks arrive as posted messages, so the loop is pumped before the answers are read.
    pumpFor (20);
    EXPECT_EQ (answers, (std::vector<bool> { true, false }));
    EXPECT_TRUE (popup.isVisible()); // the callback hides it, not the buttons

    // A mouse-up on the popup hides it directly. Unlike the buttons, it does not need the
    // callback.
    popup.mouseUp (mouseEventOn (popup));
    EXPECT_FALSE (popup.isVisible());
    EXPECT_EQ (answers.back(), false);

    popup.container.yesButton.setState (juce::Button::buttonNormal);
    const auto yes = snapshotOf (popup.container.yesButton);
    EXPECT_TRUE (isNear (yes.getPixelAt (3, 8), ColourScheme::Active)) << yes.getPixelAt (3, 8).toString();
    popup.container.noButton.setState (juce::Button::buttonOver);
    const auto no = snapshotOf (popup.container.noButton);
    EXPECT_TRUE (isNear (no.getPixelAt (3, 8), juce::Colour (0xff949494), 2)); // 7F brightened by 0.2
}

TEST_F (DialogDrawingTest, TheCrossTurnsGreyUnderTheMouse)
{
    // Normal state draws white with no hover colour. Hovering swaps the colour completely, leaving
    // no white pixel.
    XButton cross;
    cross.setSize (10, 10);
    EXPECT_GT (countNear (snapshotOf (cross), juce::Colours::white, 3), 0);
    EXPECT_EQ (countNear (snapshotOf (cross), ColourScheme::HoverOnWhite, 3), 0);

    cross.setState (juce::Button::buttonOver);
    EXPECT_GT (countNear (snapshotOf (cross), ColourScheme::HoverOnWhite, 3), 0);
    EXPECT_EQ (countNear (snapshotOf (cross), juce::Colours::white, 3), 0);
}

} // namespace kavo::test
