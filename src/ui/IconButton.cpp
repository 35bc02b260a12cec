/*
 * Builds drawable buttons from black icons. IconButton's constructor recolours the given drawables
 * in place with the look-and-feel's four icon colours and installs them; IconSet supplies four
 * separately parsed copies of one icon so each state can carry its own colour; MidiButton draws
 * its connector as a path instead of an icon.
 */
#include "ui/IconButton.h"

#include "ui/Colours.h"
#include "ui/KavoLookAndFeel.h"

namespace kavo
{

IconButton::IconButton (const juce::String& name, juce::Drawable* normal, juce::Drawable* over,
                        juce::Drawable* normalOn, juce::Drawable* overOn, const juce::String& tooltip)
    : juce::DrawableButton (name, juce::DrawableButton::ImageFitted)
{
    // Colours are read from the look-and-feel at construction, so a look-and-feel set later does
    // not recolour the images; an unspecified colour id falls back to black, which leaves the icon
    // unchanged.
    createButton (normal, over, normalOn, overOn, tooltip, lookAndFeelColour (*this, iconColourId),
                  lookAndFeelColour (*this, iconOverColourId));
}

void IconButton::createButton (juce::Drawable* normal, juce::Drawable* over, juce::Drawable* normalOn,
                               juce::Drawable* overOn, const juce::String& tooltip, juce::Colour normalColour,
                               juce::Colour overColour)
{
    setEdgeIndent (0);
    const auto black = juce::Colours::black;

    if (normal != nullptr)
        normal->replaceColour (black, normalColour);

    // overOn is only recoloured when normalOn exists; without normalOn it stays black.
    if (normalOn != nullptr)
    {
        normalOn->replaceColour (black, lookAndFeelColour (*this, iconOnColourId));

        if (overOn != nullptr)
            overOn->replaceColour (black, lookAndFeelColour (*this, iconOnOverColourId));
    }

    if (over != nullptr)
        over->replaceColour (black, overColour);

    setImages (normal, over, nullptr, nullptr, normalOn, overOn);

    if (tooltip.isNotEmpty())
        setTooltip (tooltip);
}

//==================================================================================================
IconSet IconSet::create (Icon icon)
{
    // Four separate parses, so recolouring one copy leaves the other three black.
    return { createIcon (icon), createIcon (icon), createIcon (icon), createIcon (icon) };
}

//==================================================================================================
MidiButton::MidiButton()
    : juce::DrawableButton ("midi", juce::DrawableButton::ImageFitted)
{
    path.addEllipse (2.0f, 2.0f, 23.0f, 23.0f);

    for (const auto& pin : { juce::Point<float> (6, 11), { 8, 7 }, { 12, 5 }, { 17, 7 }, { 19, 11 } })
        path.addEllipse (pin.x, pin.y, 2.0f, 2.0f);

    shape.setPath (path);
    shape.setStrokeFill (ColourScheme::DarkGreyText);
    shape.setFill (juce::Colours::transparentBlack);
    shape.setStrokeThickness (2.0f);

    setEdgeIndent (0);
    setImages (&shape);
    setTooltip (TRANS ("MIDI activity indicator"));
}

} // namespace kavo
