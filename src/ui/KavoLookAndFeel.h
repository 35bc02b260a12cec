#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "state/Config.h"
#include "state/SettingsState.h"

namespace kavo
{

/** The look of the whole window. One instance is shared by the host process (every processor
    holds it through a juce::SharedResourcePointer and makes it the framework's default), so every
    component without a look-and-feel of its own draws with it.

    Tooltips follow SETTINGS showTooltips, read at every use: while it is off no tooltip gets an
    area or is drawn. */
class KavoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KavoLookAndFeel();
    ~KavoLookAndFeel() override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    Config config;
    juce::SharedResourcePointer<SettingsState> settings;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavoLookAndFeel)
};

} // namespace kavo
