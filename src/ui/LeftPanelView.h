/*
 * Declares the left column component, which owns the content selector and the toolbar and listens
 * for layout changes through layoutState.
 */
#pragma once

#include "state/ValueTreeWrapper.h"
#include "ui/ActionComponent.h"
#include "ui/LeftPanelContentSelector.h"
#include "ui/ToolbarView.h"

namespace kavo
{

/** The window's left column: the toolbar and, while LAYOUT leftPanelOpen, the panel content. */
class LeftPanelView : public ActionComponent,
                      public juce::ChangeListener
{
public:
    LeftPanelView();
    ~LeftPanelView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The toolbar's width in pixels; resized clamps it to the component's width.
    static constexpr int toolbarWidth = 51;

    LayoutState* layoutState = nullptr;
    LeftPanelContentSelector contentSelector;
    ToolbarView toolbar;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LeftPanelView)
};

} // namespace kavo
