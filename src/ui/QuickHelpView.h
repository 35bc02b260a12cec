#pragma once

#include "state/ValueTreeWrapper.h"
#include "ui/ActionComponent.h"

namespace kavo
{

/** The bar at the bottom of the window that shows LAYOUT tooltip, the one-line help that views
    write while the mouse is over one of their controls. Hidden while the text is empty, which
    uncovers the feedback link below it. */
class QuickHelpView : public ActionComponent,
                      public juce::ChangeListener
{
public:
    QuickHelpView();
    ~QuickHelpView() override;

    void paint (juce::Graphics& g) override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::Font font;
    LayoutState* layoutState = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuickHelpView)
};

} // namespace kavo
