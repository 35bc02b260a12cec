/*
 * Shows the layout state's tooltip text in a bar. On each change message the bar hides itself when
 * the text is empty and repaints otherwise, and paint lays the text out word-wrapped.
 * componentCreate must run after appActions is set, and it sends one change message at once so the
 * bar's visibility matches the current text.
 */
#include "ui/QuickHelpView.h"

#include "app/AppActions.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/KavoLookAndFeel.h"

namespace kavo
{

QuickHelpView::QuickHelpView()
    : font (fonts::labelFont().withPointHeight (13.0f))
{
}

QuickHelpView::~QuickHelpView()
{
    // layoutState stays null when componentCreate never ran, so only a registered listener is
    // removed.
    if (layoutState != nullptr)
        layoutState->removeChangeListener (this);
}

void QuickHelpView::componentCreate()
{
    layoutState = appActions->getModel().layoutState.get();
    layoutState->addChangeListener (this);
    layoutState->sendChangeMessage();
}

void QuickHelpView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const bool hasText = layoutState->tooltip.get().isNotEmpty();
    setVisible (hasText);

    if (hasText)
        repaint();
}

void QuickHelpView::paint (juce::Graphics& g)
{
    g.fillAll (ColourScheme::Grey2);

    if (layoutState == nullptr)
        return;

    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    // On this one OS type a plain 13.5 pt font replaces the label font.
    const auto helpFont = juce::SystemStats::getOperatingSystemType() == juce::SystemStats::MacOSX_10_10
                              ? juce::Font (13.5f)
                              : font;
    text.append (layoutState->tooltip.get(), helpFont, lookAndFeelColour (*this, quickHelpTextColourId));

    juce::TextLayout layout;
    layout.createLayout (text, (float) getWidth());
    // The layout is built for the full width but drawn into a box inset 5 px on each side; jmax
    // keeps that box from going negative on a bar under 10 px.
    layout.draw (g, juce::Rectangle<int> (5, 5, juce::jmax (0, getWidth() - 10), juce::jmax (0, getHeight() - 10)).toFloat());
}

} // namespace kavo
