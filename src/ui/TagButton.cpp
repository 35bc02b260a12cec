/*
 * Implements a tag chip. Its width comes from the upper-cased name plus a fixed margin, and a
 * child cross button offers removal. The chip listens to the cross's mouse events, so one set of
 * handlers serves both. A mouse-up becomes onRemove or onClick, and hovering writes quick help
 * into the layout state reached through actions.
 */
#include "ui/TagButton.h"

#include "app/AppActions.h"
#include "library/TagNode.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"

#include <cmath>

namespace kavo
{

TagButton::TagButton()
    : font (fonts::labelFont().withPointHeight (13.0f))
{
    addAndMakeVisible (removeButton);
    // Passing true also covers the cross's children; eventComponent later separates the cross's
    // events from the chip's own.
    removeButton.addMouseListener (this, true);
    removeButton.highlightWithParent = true;
}

TagButton::~TagButton()
{
    removeButton.removeMouseListener (this);
}

juce::String TagButton::displayedName() const
{
    return tag != nullptr ? tag->name.toUpperCase() : juce::String();
}

int TagButton::getPreferredWidth() const
{
    // For example, a name 40.3 px wide on a removable chip gives 41 + 25 = 66.
    return (int) std::ceil (font.getStringWidthFloat (displayedName()))
         + (removable ? removableExtraWidth : plainExtraWidth);
}

void TagButton::setRemovable (bool shouldBeRemovable)
{
    removable = shouldBeRemovable;
    removeButton.setVisible (removable);
    repaint();
}

void TagButton::setQuickHelp (const juce::String& text)
{
    if (actions != nullptr)
        actions->getModel().layoutState->tooltip = text;
}

void TagButton::setRemoveHelpText (const juce::String& text)
{
    removeHelpText = text;
    // This replaces any earlier handler and reads removeHelpText at each state change. The pressed
    // state changes nothing, so the help stays while the cross is held.
    removeButton.onStateChange = [this]
    {
        const auto state = removeButton.getState();

        if (state == juce::Button::buttonOver)
            setQuickHelp (removeHelpText);
        else if (state == juce::Button::buttonNormal)
            setQuickHelp ({});
    };
}

void TagButton::mouseEnter (const juce::MouseEvent& e)
{
    // Plain chips show no help. Entering the cross is left to the cross's own state handler.
    if (! removable || isOnRemoveButton (e))
        return;

    setQuickHelp (helpText);
    // The cross highlights together with its parent, so it is repainted to show the hover.
    removeButton.repaint();
}

void TagButton::mouseExit (const juce::MouseEvent& e)
{
    if (removable && ! isOnRemoveButton (e))
        removeButton.repaint();
}

void TagButton::mouseUp (const juce::MouseEvent& e)
{
    // A release over the cross of a removable chip removes the tag; any other release counts as a
    // click, including every release on a plain chip.
    if (removable && isOnRemoveButton (e) && onRemove != nullptr)
        onRemove (this);
    else if (onClick != nullptr)
        onClick (this);
}

void TagButton::paint (juce::Graphics& g)
{
    // A chip whose removable flag changed takes its new width here.
    setSize (getPreferredWidth(), getHeight());

    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (ColourScheme::Grey5);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (w - 2, 0), (float) juce::jmax (h - 2, 0), 2.0f);

    g.setColour (ColourScheme::GreyText);
    g.setFont (font);
    // On a removable chip the text stops 20 px short of the right edge, so it does not run under
    // the cross placed at width - 14.
    g.drawText (displayedName(), 6, 5, removable ? w - 20 : w - 6, h - 6, juce::Justification::centredLeft, false);
}

void TagButton::resized()
{
    removeButton.setBounds (getWidth() - 14, 9, 7, 7);
}

} // namespace kavo
