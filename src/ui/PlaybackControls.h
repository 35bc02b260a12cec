#pragma once

#include "ui/ActionComponent.h"

namespace kavo
{

class SamplerState;

/** A small triangle button that steps through the MIDI playback modes; it lights up under the
    mouse and moves a pixel in its direction while pressed. */
class ArrowHoverButton : public juce::Button
{
public:
    /** direction -1 points left, +1 right. */
    explicit ArrowHoverButton (float direction);

    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

    juce::Colour normalColour;
    juce::Colour hoverColour;
    juce::Path arrowPath;
    float direction;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArrowHoverButton)
};

/** The sampler's MIDI playback mode ("Loop", "Full" or "Stop") between two arrows that step
    through the modes, and the "Sync to DAW" switch for stretching to the host's tempo. Both
    live in SAMPLER; the view shows them after every change of it and calls the controller for
    every change.

    Message thread only. */
class PlaybackControls : public ActionComponent,
                         public juce::ChangeListener
{
public:
    PlaybackControls();
    ~PlaybackControls() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The label's text for SAMPLER midiPlaybackMode. */
    void updatePlaybackModeText();

    /** "Loop", "Full" or, for any other stored value, "Stop". */
    static juce::String modeName (const juce::String& storedMode);

    SamplerState* samplerState = nullptr;
    ArrowHoverButton previousButton { -1.0f };
    ArrowHoverButton nextButton { 1.0f };
    juce::Label modeLabel;
    juce::ToggleButton syncButton { "Sync to DAW" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackControls)
};

} // namespace kavo
