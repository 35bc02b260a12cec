/*
 * Stacks the filter bar, the sample table and the sample panel from top to bottom: the filter and
 * the sample panel get fixed heights and the table gets whatever is left. componentCreate hands
 * appActions to each child before calling that child's componentCreate.
 */
#include "ui/RightPanelView.h"

#include "ui/KavoLookAndFeel.h"

namespace kavo
{

RightPanelView::RightPanelView() = default;

void RightPanelView::componentCreate()
{
    attributeFilter.setName ("Attribute Filter");
    tableView.setName ("Table View");
    sampleView.setName ("Sample View");

    for (auto* child : std::initializer_list<ActionComponent*> { &attributeFilter, &tableView, &sampleView })
    {
        child->appActions = appActions;
        child->componentCreate();
        addAndMakeVisible (child);
    }
}

void RightPanelView::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    const auto fh = juce::jmin (h, filterHeight);
    attributeFilter.setBounds (0, 0, w, fh);

    // Each height is clamped to what remains; for example h = 200 gives a 38 px filter, a 7 px
    // gap, a 155 px sample panel and a 0 px table.
    const auto gap = juce::jmin (h - fh, filterGap);
    const auto rest = h - fh - gap;
    const auto sh = juce::jmin (rest, sampleViewHeight);
    sampleView.setBounds (0, h - sh, w, sh);
    sampleView.resized();
    tableView.setBounds (0, fh + gap, w, rest - sh);
}

void RightPanelView::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeelColour (*this, rightPanelBackgroundColourId));
}

} // namespace kavo
