/*
 * Lays out the left column with a fixed-width toolbar and the content selector beside it. It
 * passes appActions to both before their componentCreate, and it hides the selector while the
 * layout says the panel is closed.
 */
#include "ui/LeftPanelView.h"

#include "ui/KavoLookAndFeel.h"

namespace kavo
{

LeftPanelView::LeftPanelView() = default;

LeftPanelView::~LeftPanelView()
{
    if (layoutState != nullptr)
        layoutState->removeChangeListener (this);
}

void LeftPanelView::componentCreate()
{
    for (auto* child : std::initializer_list<ActionComponent*> { &contentSelector, &toolbar })
    {
        child->appActions = appActions;
        child->componentCreate();
        addAndMakeVisible (child);
    }
}

void LeftPanelView::resized()
{
    // A window narrower than the toolbar gives the toolbar all the width and the selector none.
    const auto toolbarW = juce::jmin (getWidth(), toolbarWidth);
    toolbar.setBounds (0, 0, toolbarW, getHeight());
    contentSelector.setBounds (toolbarW, 0, getWidth() - toolbarW, getHeight());
}

void LeftPanelView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    contentSelector.setVisible (layoutState->leftPanelOpen.get());
    resized();
}

void LeftPanelView::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeelColour (*this, leftPanelBackgroundColourId));
}

} // namespace kavo
