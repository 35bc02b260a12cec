#pragma once

#include "ui/ActionComponent.h"
#include "ui/SampleStartMarker.h"

namespace kavo
{

class SelectedSampleState;

/** A transparent layer over the waveform holding the start flag. Dragging the flag writes the
    start point live and stores it once, on release. The layer takes no clicks itself, so a click
    beside the flag reaches the waveform below.

    The flag's range is R = width - 18: with the layer 8 px left of the waveform and 10 px wider,
    the flag's stem stands at the waveform's x = waveform width x start point.

    Message thread only. */
class SamplePropertiesOverlay : public ActionComponent,
                                public juce::ChangeListener
{
public:
    SamplePropertiesOverlay();
    ~SamplePropertiesOverlay() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics&) override {}
    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The width over which the flag moves; 0 or less leaves the flag where it is. */
    int getMarkerRange() const noexcept { return getWidth() - rangeInset; }

    static constexpr int rangeInset = 18;

    SampleStartMarker startMarker;
    juce::Component* draggedMarker = nullptr;
    juce::Point<int> dragOffset;
    SelectedSampleState* selectedSample = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePropertiesOverlay)
};

} // namespace kavo
