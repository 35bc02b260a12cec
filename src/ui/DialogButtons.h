#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

/** A button drawn as an icon followed by a text, with a second colour while the mouse is over it.
    The image-raw style draws both images unscaled from the button's top-left corner. */
class ButtonWithLabel : public juce::DrawableButton
{
public:
    ButtonWithLabel();
    ~ButtonWithLabel() override;

    /** Builds the normal and the hover image from the icon (which must outlive the button) and
        the text, and sizes the button to fit them. */
    void createComponent (juce::Drawable& icon, const juce::String& text, juce::Colour normalColour,
                          juce::Colour overColour, float gap, float fontHeight, float textY);

    /** Replaces the text and resizes the button to fit it. */
    void setText (const juce::String& text);

    juce::String getText() const { return normalText.getText(); }

private:
    int measureText (const juce::String& text) const;
    void setTextBounds (int textWidth);

    juce::DrawableComposite normalImage, overImage;
    juce::DrawableText normalText, overText;
    std::unique_ptr<juce::Drawable> overIcon;
    float textX = 0.0f;
    float fontHeight = 0.0f;
    float textY = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonWithLabel)
};

/** The dialogs' confirming button: a tick and the translated "OK". */
class OKButton : public ButtonWithLabel
{
public:
    OKButton();

private:
    juce::Path iconPath;
    juce::DrawablePath icon;
};

/** The dialogs' refusing button: a cross and the translated "Cancel". */
class CancelButton : public ButtonWithLabel
{
public:
    CancelButton();

private:
    juce::Path iconPath;
    juce::DrawablePath icon;
};

/** A small white cross that turns light grey under the mouse; with highlightWithParent the whole
    parent acts as its hover area. */
class XButton : public juce::Button
{
public:
    XButton();

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool highlightWithParent = false;

private:
    juce::Path cross;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XButton)
};

/** The warning triangle shown before a dialog's title. */
class WarningIcon : public juce::Component
{
public:
    WarningIcon();
    ~WarningIcon() override;

    void paint (juce::Graphics& g) override;

    /** Draws a black triangle under the icon, for light backgrounds. */
    bool drawBacking = false;

private:
    std::unique_ptr<juce::Drawable> icon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WarningIcon)
};

} // namespace kavo
