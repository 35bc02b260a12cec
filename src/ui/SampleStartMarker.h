#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

class AppActions;

/** The start flag: a pennant on a stem whose right edge marks the start point. 8 x 50 px. */
class SampleStartMarker : public juce::Component,
                          public juce::SettableTooltipClient
{
public:
    SampleStartMarker();
    ~SampleStartMarker() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    static constexpr int width = 8;
    static constexpr int height = 50;

    juce::Path flagPath;
    juce::Line<float> stemLine { 8.0f, 0.0f, 8.0f, 50.0f };

    /** Set by the overlay; hover help is written only while it is set. */
    AppActions* appActions = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleStartMarker)
};

} // namespace kavo
