#include "ui/PreviewButton.h"

#include "app/AppActions.h"
#include "ui/Colours.h"
#include "ui/HoverHelp.h"

#include <KavoBinaryData.h>

namespace kavo
{

namespace
{
std::unique_ptr<juce::Drawable> iconFrom (const char* svg, int size, juce::Colour colour)
{
    auto icon = juce::Drawable::createFromImageData (svg, (size_t) size);
    icon->replaceColour (juce::Colours::black, colour);
    return icon;
}

const juce::String previewText { "Preview" };
constexpr float previewFontHeight = 16.5f;
constexpr float previewTextY = -5.0f;
} // namespace

PlayButton::PlayButton()
    : icon (iconFrom (KavoBinaryData::previewPlay_svg, KavoBinaryData::previewPlay_svgSize, juce::Colours::white))
{
    createComponent (*icon, previewText, juce::Colours::white, ColourScheme::HoverOnWhite, 6.0f, previewFontHeight, previewTextY);
    setTooltip ("Preview selected sample");
}

StopButton::StopButton()
    : icon (iconFrom (KavoBinaryData::previewStop_svg, KavoBinaryData::previewStop_svgSize, ColourScheme::Active))
{
    createComponent (*icon, previewText, ColourScheme::Active, ColourScheme::ActiveHover, 4.0f, previewFontHeight, previewTextY);
    setTooltip ("Stop preview");
}

//==============================================================================
PreviewButton::PreviewButton()
{
    addAndMakeVisible (playButton);
    addChildComponent (stopButton);

    playButton.onClick = [this]
    {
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
