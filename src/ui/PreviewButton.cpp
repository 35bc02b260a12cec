/*
 * Builds the two halves of the sample panel's preview control and wires them to AppActions. Play
 * asks for the selected sample's preview and, only when that call returns true, swaps to Stop at
 * once. Stop forwards the same call and leaves the swap back to showPreviewSounding, called from
 * the panel's timer. Both buttons update hover help through HoverHelp::follow on every state
 * change.
 */
#include "ui/PreviewButton.h"

#include "app/AppActions.h"
#include "ui/Colours.h"
#include "ui/HoverHelp.h"
#include "ui/Icons.h"

namespace kavo
{

namespace
{
const juce::String previewText { "Preview" };
constexpr float previewFontHeight = 16.5f;
constexpr float previewTextY = -5.0f;
} // namespace

PlayButton::PlayButton()
    : icon (createIcon (Icon::previewPlay, juce::Colours::white))
{
    // Play and Stop share the caption, font height and text offset, so swapping one for the other
    // keeps the label in place; only the icon, the colours and one spacing argument differ.
    createComponent (*icon, previewText, juce::Colours::white, ColourScheme::HoverOnWhite, 6.0f, previewFontHeight, previewTextY);
    setTooltip ("Preview selected sample");
}

StopButton::StopButton()
    : icon (createIcon (Icon::previewStop, ColourScheme::Active))
{
    createComponent (*icon, previewText, ColourScheme::Active, ColourScheme::ActiveHover, 4.0f, previewFontHeight, previewTextY);
    setTooltip ("Stop preview");
}

//==============================================================================
PreviewButton::PreviewButton()
{
    addAndMakeVisible (playButton);
    // Stop starts hidden; showPreviewSounding keeps exactly one of the pair visible.
    addChildComponent (stopButton);

    playButton.onClick = [this]
    {
        // A start that returns false leaves Play showing.
        if (appActions != nullptr && appActions->playSelectedSample (true))
            showPreviewSounding (true);
    };

    stopButton.onClick = [this]
    {
        // The buttons swap back when the panel's timer sees the preview end.
        if (appActions != nullptr)
            appActions->playSelectedSample (true);
    };

    playButton.onStateChange = [this] { HoverHelp::follow (appActions, playButton, "Preview this sample in the plugin. This will not start DAW playback."); };
    stopButton.onStateChange = [this] { HoverHelp::follow (appActions, stopButton, "Stop preview. This will not stop DAW playback."); };
}

PreviewButton::~PreviewButton() = default;

void PreviewButton::showPreviewSounding (bool sounding)
{
    playButton.setVisible (! sounding);
    stopButton.setVisible (sounding);
}

} // namespace kavo
