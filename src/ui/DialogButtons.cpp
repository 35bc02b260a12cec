#include "ui/DialogButtons.h"

#include "ui/Colours.h"
#include "ui/Fonts.h"

#include <cmath>

namespace kavo
{

namespace
{
juce::Colour darkened (juce::Colour colour)
{
    return colour.darker (0.3f);
}

juce::Path lineSegments (std::initializer_list<juce::Line<float>> lines, float thickness)
{
    juce::Path path;

    for (const auto& line : lines)
        path.addLineSegment (line, thickness);

    return path;
}
} // namespace

//==================================================================================================
ButtonWithLabel::ButtonWithLabel()
    : juce::DrawableButton ({}, juce::DrawableButton::ImageRaw)
{
}

ButtonWithLabel::~ButtonWithLabel() = default;

void ButtonWithLabel::createComponent (juce::Drawable& icon, const juce::String& text, juce::Colour normalColour,
                                       juce::Colour overColour, float gap, float newFontHeight, float newTextY)
{
    fontHeight = newFontHeight;
    textY = newTextY;

    normalImage.addAndMakeVisible (icon);
    overIcon = icon.createCopy();
    overIcon->replaceColour (normalColour, overColour);
    overImage.addAndMakeVisible (*overIcon);

    const auto font = fonts::Signika13().withPointHeight (fontHeight);
    textX = icon.getDrawableBounds().getWidth() + gap;

    for (auto* drawable : { &normalText, &overText })
    {
        drawable->setText (text);
        drawable->setFont (font, true);
        drawable->setFontHeight (fontHeight);
    }

    normalText.setColour (normalColour);
    overText.setColour (overColour);
    normalImage.addAndMakeVisible (normalText);
    overImage.addAndMakeVisible (overText);

    const auto textWidth = measureText (text);
    setTextBounds (textWidth);
    setImages (&normalImage, &overImage);
    setBounds (0, 0, (int) textX + textWidth, 12);
}

void ButtonWithLabel::setText (const juce::String& text)
{
    normalText.setText (text);
    overText.setText (text);

    const auto textWidth = measureText (text);
    setTextBounds (textWidth);
    setImages (&normalImage, &overImage);
    setBounds (0, 0, (int) textX + textWidth, 14);
}

int ButtonWithLabel::measureText (const juce::String& text) const
{
    return (int) std::ceil (fonts::Signika13().withPointHeight (fontHeight).getStringWidthFloat (text));
}

void ButtonWithLabel::setTextBounds (int textWidth)
{
    const juce::Rectangle<float> textBox (textX, textY, (float) textWidth, 21.0f);
    normalText.setBoundingBox (textBox);
    overText.setBoundingBox (textBox);

    const juce::Rectangle<float> imageBox (0.0f, textY, (float) textWidth, 21.0f);
    normalImage.setBoundingBox (imageBox);
    overImage.setBoundingBox (imageBox);
}

//==================================================================================================
OKButton::OKButton()
    : iconPath (lineSegments ({ { 1.0f, 6.0f, 6.0f, 11.0f }, { 6.0f, 11.0f, 16.0f, 1.0f } }, 0.25f))
{
    icon.setPath (iconPath);
    icon.setFill (juce::FillType());
    icon.setStrokeFill (ColourScheme::Confirm);
    icon.setStrokeThickness (1.0f);
    createComponent (icon, TRANS ("OK"), ColourScheme::Confirm, darkened (ColourScheme::Confirm), 10.0f, 17.0f, -4.0f);
}

CancelButton::CancelButton()
    : iconPath (lineSegments ({ { 1.0f, 1.0f, 11.0f, 11.0f }, { 11.0f, 1.0f, 1.0f, 11.0f } }, 0.25f))
{
    icon.setPath (iconPath);
    icon.setFill (juce::FillType());
    icon.setStrokeFill (ColourScheme::Warning);
    icon.setStrokeThickness (1.0f);
    createComponent (icon, TRANS ("Cancel"), ColourScheme::Warning, darkened (ColourScheme::Warning), 10.0f, 17.0f, -4.0f);
}

//==================================================================================================
WarningIcon::WarningIcon()
{
    // A 32 x 32 triangle with an exclamation mark cut out of it.
    juce::Path shape;
    shape.startNewSubPath (16.0f, 2.0f);
    shape.lineTo (31.0f, 29.0f);
    shape.lineTo (1.0f, 29.0f);
    shape.closeSubPath();
    shape.addRectangle (14.5f, 11.0f, 3.0f, 10.0f);
    shape.addEllipse (14.5f, 23.0f, 3.0f, 3.0f);
    shape.setUsingNonZeroWinding (false);

    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath (shape);
    drawable->setFill (ColourScheme::Warning);
    icon = std::move (drawable);

    setSize (19, 19);
}

WarningIcon::~WarningIcon() = default;

void WarningIcon::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();

    if (drawBacking)
    {
        juce::Path triangle;
        triangle.addTriangle (9.5f, 2.0f, 17.0f, 17.0f, 2.0f, 17.0f);
        const auto target = area.reduced (1.0f);
        triangle.applyTransform (triangle.getTransformToScaleToFit (target, true));
        g.setColour (juce::Colours::black);
        g.fillPath (triangle);
    }

    icon->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
}

} // namespace kavo
