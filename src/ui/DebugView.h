#pragma once

#include "audio/StretcherOptions.h"
#include "ui/ActionComponent.h"

namespace kavo
{

/** The developer panel of the left column: boxes and toggles that change the preview
    time-stretcher's options while the plug-in runs. It stores nothing. Every change goes to the
    sampler as a queued StretcherOptions value: the live options reach the running stretcher on the
    audio thread, the window and smoothing a new stretcher made at the next preparation. */
class DebugView : public ActionComponent
{
public:
    DebugView();
    ~DebugView() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void componentCreate() override;

    /** On, building the panel selects the first item of every box and applies them, as each
        window opening then does: the running stretcher's transients become crisp, its detector
        compound and its pitch option high speed (it was made with high quality), and a new
        stretcher with the standard window is asked for. Off, the boxes and toggles show the options
        the stretcher runs with, and building the panel changes nothing. Set before componentCreate.
        Off by default: the high-speed pitch option aliases audibly on upward shifts (spurs 33-51 dB
        below the note where high quality stays near -60 dB or lower), so opening the window must
        not change how the preview sounds. */
    bool applyFirstItemsWhenBuilt = false;

    /** The item id that stands for the option value 0. */
    static constexpr int zeroOptionItemId = 1234;

    juce::ComboBox transientsBox { "Transient" };
    juce::ComboBox detectorBox { "Detector" };
    juce::ComboBox windowBox { "Window" };
    juce::ComboBox pitchBox { "Pitch" };
    juce::ToggleButton phaseToggle { "Phase" };
    juce::ToggleButton formantToggle { "Formant" };
    juce::ToggleButton smoothingToggle { "Smoothing" };

private:
    /** Hands one option group's new value to the sampler. */
    void send (int group, int option);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DebugView)
};

} // namespace kavo
