#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

/** A small cross that removes something: a tag chip's, a library's. White, lit while the mouse is
    over it, or, with highlightWithParent, while the mouse is directly over its parent. */
class XButton : public juce::Button
{
public:
    XButton();
    ~XButton() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** Set by owners whose whole area acts as the cross's hover area. */
    bool highlightWithParent = false;

    juce::Path cross;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XButton)
};

} // namespace kavo
