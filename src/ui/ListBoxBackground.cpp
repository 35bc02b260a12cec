/*
 * Fills the component with the dropdown colour as a rounded rectangle, widened or narrowed by the
 * owner's adjustments.
 */
#include "ui/ListBoxBackground.h"
#include "ui/Colours.h"


namespace kavo
{

void ListBoxBackground::paint (juce::Graphics& g)
{
    g.setColour (ColourScheme::DropdownBackground);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) getWidth() + widthAdjust, (float) getHeight() + heightAdjust, 2.0f);
}

} // namespace kavo
