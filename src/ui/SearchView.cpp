/*
 * Draws the search bar's top strip and magnifier, places the type-ahead field and the logo, and
 * enables the field only while the library state reports at least one source. componentCreate must
 * run before anything else, because it hands the action controller to the dropdown before the
 * dropdown builds itself, and it registers for the state's change messages. Each change message
 * reaches changeListenerCallback, which enables or dims the field and repaints so that the
 * magnifier's colour follows.
 */
#include "ui/SearchView.h"
#include "ui/Colours.h"


namespace kavo
{

SearchView::SearchView() = default;

SearchView::~SearchView()
{
    libraryState->removeChangeListener (this);
}

void SearchView::componentCreate()
{
    setInterceptsMouseClicks (false, true);
    addAndMakeVisible (logo);

    dropdown.appActions = appActions;
    dropdown.componentCreate();
    addAndMakeVisible (dropdown);

    libraryState->addChangeListener (this);

    // Libraries announce themselves only when they change: start from what exists now.
    changeListenerCallback (&libraryState.get());
}

bool SearchView::hasLibraries() const
{
    return ! libraryState->getSources().empty();
}

void SearchView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto enabled = hasLibraries();
    dropdown.setEnabled (enabled);
    // A disabled field stays visible and is only dimmed, drawn at 0.32 opacity.
    dropdown.setAlpha (enabled ? 1.0f : disabledAlpha);
    repaint();
}

void SearchView::paint (juce::Graphics& g)
{
    const auto w = getWidth();

    g.setColour (ColourScheme::Grey2);
    g.fillRect (0, 0, w, barHeight);
    g.setColour (ColourScheme::Active);
    // The 4-pixel accent line forms the bar's bottom edge: with barHeight 54 it covers rows 50 to
    // 53.
    g.fillRect (0, barHeight - 4, w, 4);

    // The magnifier, left of the field.
    g.setColour (hasLibraries() ? juce::Colours::white : ColourScheme::DarkGreyText);
    const auto left = (float) leftMargin, top = (float) topMargin;
    // The ring spans x from leftMargin - 30 to leftMargin - 14, and the handle runs from its lower
    // right, so with leftMargin 45 the icon sits between x 15 and 37, left of the field.
    g.drawEllipse (left - 30.0f, top + 5.0f, 16.0f, 16.0f, 2.0f);
    g.drawLine (left - 16.0f, top + 18.0f, left - 8.0f, top + 26.0f, 2.0f);
}

void SearchView::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The field grows by one row height for each match, on top of the editor's own height.
    const auto fieldHeight = (int) dropdown.matches.size() * dropdown.listBox.getRowHeight() + TypeAheadDropdown::editorHeight;

    // The height is capped by the room below topMargin, so the suggestion list never runs past the
    // view's bottom.
    dropdown.setBounds (leftMargin, topMargin, w - 157, juce::jmin (h - topMargin, fieldHeight));
    logo.setBounds (w - 120, 4, 120, 42);
}

} // namespace kavo
