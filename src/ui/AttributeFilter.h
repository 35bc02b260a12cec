#pragma once

#include "library/LibraryState.h"
#include "ui/ActionComponent.h"

namespace kavo
{

class SearchFilterState;

/** The filter strip above the sample table: the Loop and One-Shot toggles, of which at least
    one stays on, and the RANDOM button. The toggles follow SEARCH_FILTER showLoops; the buttons
    are usable only while at least one library exists. */
class AttributeFilter : public ActionComponent,
                        public juce::Button::Listener,
                        public juce::ChangeListener
{
public:
    AttributeFilter();
    ~AttributeFilter() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::ToggleButton oneShotButton { "One-Shot" };
    juce::ToggleButton loopButton { "Loop" };
    juce::TextButton randomButton;
    SearchFilterState* searchFilterState = nullptr;
    juce::SharedResourcePointer<LibraryState> libraryState;

private:
    void showLoopFilter (int showLoops);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttributeFilter)
};

} // namespace kavo
