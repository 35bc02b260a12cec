/*
 * Draws the start flag as an 8 px triangle with a 2 px stem along its right edge, white normally
 * and in the hover colour while the mouse is over it. Entering the flag writes its hover help.
 */
#include "ui/SampleStartMarker.h"

#include "app/AppActions.h"
#include "ui/Colours.h"
#include "ui/HoverHelp.h"

namespace kavo
{

SampleStartMarker::SampleStartMarker()
{
    flagPath.addTriangle (0.0f, 0.0f, 8.0f, 0.0f, 8.0f, 8.0f);
    flagPath.addLineSegment (stemLine, 2.0f);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Drag to set sample start");
    setSize (width, height);
}

SampleStartMarker::~SampleStartMarker() = default;

void SampleStartMarker::paint (juce::Graphics& g)
{
    g.setColour (isMouseOver() ? ColourScheme::HoverOnWhite : juce::Colours::white);
    g.fillPath (flagPath);
}

void SampleStartMarker::mouseEnter (const juce::MouseEvent&)
{
    HoverHelp::show (appActions, "Sample playback will begin from the location of the sample start flag.");
    repaint();
}

void SampleStartMarker::mouseExit (const juce::MouseEvent& e)
{
    // While the left button is held, as during a drag that leaves the flag, the help text stays.
    if (! e.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});

    repaint();
}

} // namespace kavo
