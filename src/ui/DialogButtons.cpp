/*
 * Draws the dialogs' small buttons and the warning icon. ButtonWithLabel builds two drawable
 * composites, one in the normal colour and one in the hover colour, each holding the icon and a
 * text, and hands both to the drawable button. OK and Cancel each supply a stroked path icon and
 * their colours. XButton strokes a cross scaled to its size, and WarningIcon draws an icon,
 * optionally over a black triangle.
 */
#include "ui/DialogButtons.h"

#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"

#include <cmath>

namespace kavo
{

namespace
{
// The hover colour of OK and Cancel: the normal colour darkened by 0.3.
juce::Colour darkened (juce::Colour colour)
{
    return colour.darker (0.3f);
}

// Each line becomes a closed outline of the given thickness, so the path can be filled or, as OK
// and Cancel do, stroked.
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
    // Stored first, because measureText and setTextBounds read them and setText later reuses them.
    fontHeight = newFontHeight;
    textY = newTextY;

    normalImage.addAndMakeVisible (icon);
    // The hover icon is a copy with the normal colour replaced, so the caller's icon keeps its
    // colours.
    overIcon = icon.createCopy();
    overIcon->replaceColour (normalColour, overColour);
    overImage.addAndMakeVisible (*overIcon);

    const auto font = fonts::Signika13().withPointHeight (fontHeight);
    // The text starts after the icon's drawable width plus the gap; OK and Cancel pass a gap of
    // 10.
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
    // The width is the text's left edge plus its measured width.
    setBounds (0, 0, (int) textX + textWidth, 12);
}

void ButtonWithLabel::setText (const juce::String& text)
{
    normalText.setText (text);
    overText.setText (text);

    const auto textWidth = measureText (text);
    setTextBounds (textWidth);
    // Handed to the button again after each change, so it draws the new text.
    setImages (&normalImage, &overImage);
    setBounds (0, 0, (int) textX + textWidth, 14);
}

int ButtonWithLabel::measureText (const juce::String& text) const
{
    // Rounded up so the text box is never narrower than the glyphs.
    return (int) std::ceil (fonts::Signika13().withPointHeight (fontHeight).getStringWidthFloat (text));
}

void ButtonWithLabel::setTextBounds (int textWidth)
{
    const juce::Rectangle<float> textBox (textX, textY, (float) textWidth, 21.0f);
    normalText.setBoundingBox (textBox);
    overText.setBoundingBox (textBox);

    // The content area equals the box, so the images are drawn unscaled in their own coordinates.
    const juce::Rectangle<float> imageBox (0.0f, textY, (float) textWidth, 21.0f);

    for (auto* image : { &normalImage, &overImage })
    {
        image->setContentArea (imageBox);
        image->setBoundingBox (imageBox);
    }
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
XButton::XButton()
    : juce::Button ({}),
      cross (lineSegments ({ { 0.0f, 0.0f, 10.0f, 10.0f }, { 10.0f, 0.0f, 0.0f, 10.0f } }, 1.0f))
{
}

void XButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    // Highlighted by its own hover, or, with highlightWithParent, while the mouse is over the
    // parent itself; isMouseOver(false) leaves out the parent's children.
    bool highlighted = shouldDrawButtonAsHighlighted;

    if (! highlighted && highlightWithParent)
        if (auto* parent = getParentComponent())
            highlighted = parent->isMouseOver (false);

    g.setColour (highlighted ? ColourScheme::HoverOnWhite : juce::Colours::white);
    // The cross lives in a 10 by 10 box and is scaled to the button: a 20 by 14 button scales it
    // by 2 and 1.4.
    g.strokePath (cross, juce::PathStrokeType (1.0f),
                  juce::AffineTransform::scale ((float) getWidth() / 10.0f, (float) getHeight() / 10.0f));
}

//==================================================================================================
WarningIcon::WarningIcon()
    : icon (createIcon (Icon::warning, ColourScheme::Warning))
{
    setSize (19, 19);
}

WarningIcon::~WarningIcon() = default;

void WarningIcon::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();

    if (drawBacking)
    {
        juce::Path triangle;
        // Scaled, keeping proportions, to fit the bounds less one pixel per side; at the default
        // 19 by 19 it spans 1 to 18.
        triangle.addTriangle (9.5f, 2.0f, 17.0f, 17.0f, 2.0f, 17.0f);
        const auto target = area.reduced (1.0f);
        triangle.applyTransform (triangle.getTransformToScaleToFit (target, true));
        g.setColour (juce::Colours::black);
        g.fillPath (triangle);
    }

    icon->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
}

} // namespace kavo
