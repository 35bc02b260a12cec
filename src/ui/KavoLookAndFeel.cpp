#include "ui/KavoLookAndFeel.h"

namespace kavo
{

KavoLookAndFeel::KavoLookAndFeel() = default;

KavoLookAndFeel::~KavoLookAndFeel() = default;

juce::Rectangle<int> KavoLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                        juce::Rectangle<int> parentArea)
{
    if (! settings->showTooltips.get())
        return {};

    return juce::LookAndFeel_V4::getTooltipBounds (tipText, screenPos, parentArea);
}

void KavoLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    if (! settings->showTooltips.get())
        return;

    juce::LookAndFeel_V4::drawTooltip (g, text, width, height);
}

} // namespace kavo
