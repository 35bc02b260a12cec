/*
 * Hosts the A-to-Z tag list and the create-tag field, giving each the action controller before
 * calling its componentCreate. It listens to the layout state and re-lays out and repaints on each
 * change. componentCreate sends one change itself, so the first layout already follows the current
 * state.
 */
#include "ui/TagViewSelector.h"

#include "app/AppActions.h"
#include "ui/Colours.h"

namespace kavo
{

TagViewSelector::~TagViewSelector()
{
    if (layoutState != nullptr)
        layoutState->removeChangeListener (this);
}

void TagViewSelector::componentCreate()
{
    for (auto* child : std::initializer_list<ActionComponent*> { &tagsAtoZView, &createTagButton })
    {
        child->appActions = appActions;
        child->componentCreate();
        addAndMakeVisible (child);
    }

    layoutState = appActions->getModel().layoutState.get();
    layoutState->addChangeListener (this);
    layoutState->sendChangeMessage();
}

void TagViewSelector::changeListenerCallback (juce::ChangeBroadcaster*)
{
    resized();
    repaint();
}

void TagViewSelector::paint (juce::Graphics& g)
{
    // The strip behind the create-tag field.
    g.setColour (ColourScheme::Grey3);
    g.fillRect (2, getHeight() - 41, getWidth() - 4, 41);
}

void TagViewSelector::resized()
{
    const auto h = getHeight();
    // The list starts 10 px down, or at the bottom in a shorter view, and leaves 46 px below
    // itself for the create-tag strip; jmin keeps its height from going negative.
    const auto top = juce::jmin (h, 10);
    const auto below = juce::jmax (0, h - top);

    tagsAtoZView.setBounds (2, top, listWidth, below - juce::jmin (below, 46));
    createTagButton.setBounds (10, h - 33, juce::jmax (0, getWidth() - 20), 24);
}

} // namespace kavo
