#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kavo
{

/** The fonts made from the embedded font files. They are built on first use rather than at
    library load, so loading the plug-in does not parse fonts it may never draw. */
namespace fonts
{
const juce::Font& textFont();
const juce::Font& textFontMedium();
const juce::Font& textFontBold();
const juce::Font& labelFont();
const juce::Font& signikaBold();
const juce::Font& Signika13();
const juce::Font& Signika13Bold();
} // namespace fonts

} // namespace kavo
