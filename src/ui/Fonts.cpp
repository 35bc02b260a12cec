/*
 * Builds each font from the embedded font data once, in a function-local static, the first time it
 * is asked for, and hands out a reference that stays valid for the rest of the program. The
 * 13-point variants derive from the base fonts, so asking for one also builds its base.
 */
#include "ui/Fonts.h"

#include <KavoBinaryData.h>

namespace kavo::fonts
{

namespace
{
juce::Font fromMemory (const char* data, int size)
{
    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size));
}
} // namespace

const juce::Font& textFont()
{
    static const juce::Font font = fromMemory (KavoBinaryData::RalewayRegular_ttf, KavoBinaryData::RalewayRegular_ttfSize);
    return font;
}

const juce::Font& textFontMedium()
{
    static const juce::Font font = fromMemory (KavoBinaryData::RalewayMedium_ttf, KavoBinaryData::RalewayMedium_ttfSize);
    return font;
}

const juce::Font& textFontBold()
{
    static const juce::Font font = fromMemory (KavoBinaryData::RalewayBold_ttf, KavoBinaryData::RalewayBold_ttfSize);
    return font;
}

const juce::Font& labelFont()
{
    static const juce::Font font = fromMemory (KavoBinaryData::SignikaRegular_ttf, KavoBinaryData::SignikaRegular_ttfSize);
    return font;
}

const juce::Font& signikaBold()
{
    static const juce::Font font = fromMemory (KavoBinaryData::SignikaBold_ttf, KavoBinaryData::SignikaBold_ttfSize);
    return font;
}

const juce::Font& Signika13()
{
    // withPointHeight returns a new font, so the base labelFont keeps its own height.
    static const juce::Font font = labelFont().withPointHeight (13.0f);
    return font;
}

const juce::Font& Signika13Bold()
{
    static const juce::Font font = signikaBold().withPointHeight (13.0f);
    return font;
}

} // namespace kavo::fonts
