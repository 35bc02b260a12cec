/*
 * Shows the logo drawable fitted into a fixed area, and opens the home page through openUrl when
 * the mouse is released over it.
 */
#include "ui/Logo.h"

#include "ui/Icons.h"

namespace kavo
{

Logo::Logo()
    : image (createIcon (Icon::logo))
{
    addAndMakeVisible (*image);
}

Logo::~Logo() = default;

void Logo::mouseUp (const juce::MouseEvent&)
{
    openUrl (juce::URL (homePage));
}

void Logo::resized()
{
    image->setTransformToFit ({ 16.0f, 8.0f, 84.0f, 27.0f }, juce::RectanglePlacement::centred);
}

} // namespace kavo
