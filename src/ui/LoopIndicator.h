#pragma once

#include "library/AudioLibraryItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kavo
{

class AppActions;

/** Whether a row's sample is a loop (a circular arrow) or a one-shot (an arrow to the right):
    blank while its length is unknown, "-" while its tempo is. The right-click menu turns a loop
    into a one-shot or back, and stores that. The cell and its tooltip follow the sample's
    changes. */
class LoopIndicator : public juce::Component,
                      public juce::ChangeListener,
                      public juce::SettableTooltipClient
{
public:
    LoopIndicator();
    ~LoopIndicator() override;

    void setActive (bool isActive);
    void bind (std::shared_ptr<AudioLibraryItem> newItem);

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** What the cell's tooltip says of the sample: "Loop", "One-shot", or that it waits for the
        analysis while its tempo is unknown. */
    static juce::String tooltipFor (const AudioLibraryItem& sample);

    static constexpr const char* waitingText = "Waiting to be analysed. Check the Libraries panel for progress status.";
    static constexpr int changeMenuItemId = 1000;

    std::function<void()> onClick;
    juce::Path loopPath;
    juce::Path oneShotPath;
    std::shared_ptr<AudioLibraryItem> item;
    bool active = false;
    AppActions* actions = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopIndicator)
};

} // namespace kavo
