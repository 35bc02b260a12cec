#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo::test
{

/** Compares a rendered picture with tests/golden/<name>.png: every channel of every pixel may
    differ by `tolerance`, and up to `allowedFraction` of the pixels by more (text edges). On a
    mismatch the actual picture and a diff (differing pixels in red) go to the build folder's
    golden-failures/. With KAVO_UPDATE_GOLDEN=1 the golden file is written instead. Returns an
    empty text when it matches, else what differs. */
juce::String compareWithGolden (const juce::Image& actual, const juce::String& name, int tolerance = 12,
                                double allowedFraction = 0.002);

/** The colour of one pixel, opaque images assumed. */
juce::Colour pixelAt (const juce::Image& image, int x, int y);

/** True when two colours differ by at most `tolerance` in each channel. */
bool isNear (juce::Colour a, juce::Colour b, int tolerance = 2);

/** Whether the component itself takes mouse clicks. */
bool interceptsClicks (const juce::Component& component);

/** A mouse event at the component's top-left corner, for calling its mouse handlers directly. */
juce::MouseEvent mouseEventOn (juce::Component& component);

} // namespace kavo::test
