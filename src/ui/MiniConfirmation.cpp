/*
 * Builds the small Yes/No box: a transparent full-window layer that catches clicks outside,
 * holding a container with a rounded background, a message label and two drawn buttons. Yes, No
 * and the outside click all reach the same container callback, and only Yes passes true. The
 * outside click also hides the layer before answering. Each button's normal and hover images are
 * Drawables owned by the container, so they live as long as the buttons that draw them.
 */
#include "ui/MiniConfirmation.h"

#include "ui/Colours.h"
#include "ui/Fonts.h"

namespace kavo
{

namespace
{
/** Each of red, green and blue c becomes 255 - (255 - c) / 1.2. */
juce::Colour brightenedByAFifth (juce::Colour colour)
{
    // Moves each channel a sixth of the way toward white, keeping alpha. For example, 135 becomes
    // 255 - 120 / 1.2 = 155, and 255 stays 255.
    const auto brighten = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (255.0 - (255.0 - c) / 1.2); };
    return juce::Colour (brighten (colour.getRed()), brighten (colour.getGreen()), brighten (colour.getBlue()),
                         colour.getAlpha());
}
} // namespace

MiniConfirmation::MiniConfirmation()
{
    // The layer takes clicks on itself as well as on its children, so a click that misses the
    // container lands in mouseUp.
    setInterceptsMouseClicks (true, true);
    addAndMakeVisible (container);
}

MiniConfirmation::~MiniConfirmation() = default;

void MiniConfirmation::mouseUp (const juce::MouseEvent&)
{
    setVisible (false);

    // The callback is copied before it runs, so it stays callable even if it replaces
    // container.callback.
    if (const auto callback = container.callback)
        callback (false);
}

//==================================================================================================
void MiniConfirmation::Container::Background::paint (juce::Graphics& g)
{
    g.setColour (ColourScheme::DarkGreyText);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 2.0f);
}

MiniConfirmation::Container::Container()
{
    addAndMakeVisible (background);

    message.setFont (fonts::Signika13());
    message.setJustificationType (juce::Justification::topLeft);
    message.setBorderSize ({});
    addAndMakeVisible (message);

    buildButton (yesButton, yesImages, "Yes", ColourScheme::Active, ColourScheme::ActiveHover);
    // No's hover fill is its normal fill brightened, since the colour scheme provides no hover
    // shade for it.
    buildButton (noButton, noImages, "No", ColourScheme::MiniCancel, brightenedByAFifth (ColourScheme::MiniCancel));
    addAndMakeVisible (yesButton);
    addAndMakeVisible (noButton);

    yesButton.onClick = [this] { answer (true); };
    noButton.onClick = [this] { answer (false); };
}

MiniConfirmation::Container::~Container() = default;

void MiniConfirmation::Container::buildButton (juce::DrawableButton& button, ButtonImages& images,
                                               const juce::String& text, juce::Colour normalFill, juce::Colour overFill)
{
    // The image area equals the button size, so with ImageRaw the drawables are drawn unscaled to
    // fill the button.
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) buttonWidth, (float) buttonHeight);
    juce::Path shape;
    shape.addRoundedRectangle (area, 2.0f);

    const auto build = [&] (juce::DrawableComposite& image, juce::DrawablePath& fill, juce::DrawableText& label,
                            juce::Colour colour)
    {
        fill.setPath (shape);
        fill.setFill (colour);
        label.setText (text);
        label.setFont (fonts::Signika13(), true);
        label.setColour (juce::Colours::white);
        label.setJustification (juce::Justification::centred);
        label.setBoundingBox (area);
        image.addAndMakeVisible (fill);
        image.addAndMakeVisible (label);
        image.setContentArea (area);
        image.setBoundingBox (area);
    };

    build (images.normal, images.normalShape, images.normalText, normalFill);
    build (images.over, images.overShape, images.overText, overFill);
    button.setImages (&images.normal, &images.over);
}

void MiniConfirmation::Container::answer (bool yes)
{
    // A copy again, so the handler may reset callback while it runs.
    if (const auto handler = callback)
        handler (yes);
}

void MiniConfirmation::Container::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    background.setBounds (0, 0, w, h);
    message.setBounds (6, 6, w - 12, 20);
    // Both buttons end 6 pixels inside the right and bottom edges: No spans w - 33 to w - 6, and
    // Yes ends 6 pixels left of No. The top at h - 23 plus a height of 17 leaves 6 pixels below.
    yesButton.setBounds (w - 66, h - 23, buttonWidth, buttonHeight);
    noButton.setBounds (w - 33, h - 23, buttonWidth, buttonHeight);
}

} // namespace kavo
