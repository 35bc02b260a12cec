#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

/** The rounded backdrop drawn behind a suggestion list. The adjustments let its owner end the
    backdrop short of, or past, the list's own bounds. */
class ListBoxBackground : public juce::Component
{
public:
    ListBoxBackground() = default;

    void paint (juce::Graphics& g) override;

    /** Pixels added to the width and the height when painting. */
    float widthAdjust = 0.0f;
    float heightAdjust = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListBoxBackground)
};

} // namespace kavo
