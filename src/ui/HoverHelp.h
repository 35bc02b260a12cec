#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

class AppActions;

/** Writes the one-line help that the quick-help bar shows (LAYOUT tooltip); an empty text clears
    it. Nothing is written without a controller. */
void writeHoverHelp (AppActions* actions, const juce::String& text);

/** The hover help of a button, from its state-change callback: "over" writes the text, "normal"
    clears it, "down" leaves it. */
void writeButtonHoverHelp (AppActions* actions, const juce::Button& button, const juce::String& text);

} // namespace kavo
