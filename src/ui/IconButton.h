#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/Icons.h"

namespace kavo
{

/** A drawable button made from black icons recoloured per state with the look-and-feel's icon
    colours: normal and over, toggled-on normal and over. The constructor recolours the given
    drawables themselves (the owner's copies carry the new colours afterwards); the button keeps
    copies of them. */
class IconButton : public juce::DrawableButton
{
public:
    IconButton (const juce::String& name, juce::Drawable* normal, juce::Drawable* over,
                juce::Drawable* normalOn, juce::Drawable* overOn, const juce::String& tooltip);

    void createButton (juce::Drawable* normal, juce::Drawable* over, juce::Drawable* normalOn, juce::Drawable* overOn,
                       const juce::String& tooltip, juce::Colour normalColour, juce::Colour overColour);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};

/** The toolbar's MIDI activity button: a round connector with five pins, outlined in grey. The
    light itself is painted by the toolbar. */
class MidiButton : public juce::DrawableButton
{
public:
    MidiButton();

    juce::DrawablePath shape;
    juce::Path path;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiButton)
};

/** A set of four copies of one embedded icon: normal, normal-on, over, over-on. */
struct IconSet
{
    static IconSet create (Icon icon);

    std::unique_ptr<juce::Drawable> normal, normalOn, over, overOn;
};

} // namespace kavo
