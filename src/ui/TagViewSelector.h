#pragma once

#include "state/ValueTreeWrapper.h"
#include "ui/ActionComponent.h"
#include "ui/CreateTagButton.h"
#include "ui/TagsAtoZView.h"

namespace kavo
{

/** The "TAGS" page of the left panel: the A-to-Z list above the field that creates a user tag.
    It shows the A-to-Z list whatever LAYOUT tagPanelContent says, and relayouts and repaints at
    every LAYOUT change. */
class TagViewSelector : public ActionComponent,
                        public juce::ChangeListener
{
public:
    TagViewSelector() = default;
    ~TagViewSelector() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    static constexpr int listWidth = 304;

    TagsAtoZView tagsAtoZView;

    /** "ADD TAG": creates a user tag. */
    CreateTagButton createTagButton;

    LayoutState* layoutState = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TagViewSelector)
};

} // namespace kavo
