/*
 * Draws a cross from two diagonal strokes. The cross is built once on a 10 by 10 grid and scaled
 * to the button's bounds on each paint, in white or, when lit, in the hover colour.
 */
#include "ui/XButton.h"

#include "state/Constants.h"

namespace kavo
{

XButton::XButton()
    : juce::Button ({})
{
    cross.addLineSegment ({ 0.0f, 0.0f, 10.0f, 10.0f }, 1.0f);
    cross.addLineSegment ({ 10.0f, 0.0f, 0.0f, 10.0f }, 1.0f);
}

XButton::~XButton() = default;

void XButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto* parent = getParentComponent();
    // With false, the parent counts only while the pointer is over the parent itself and not over
    // one of its children.
    const bool lit = highlighted || (highlightWithParent && parent != nullptr && parent->isMouseOver (false));

    g.setColour (lit ? ColourScheme::HoverOnWhite : juce::Colours::white);
    g.strokePath (cross, juce::PathStrokeType (1.0f),
                  juce::AffineTransform::scale ((float) getWidth() / 10.0f, (float) getHeight() / 10.0f));
}

} // namespace kavo
