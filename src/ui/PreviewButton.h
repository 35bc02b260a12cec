#pragma once

#include "ui/ActionComponent.h"
#include "ui/DialogButtons.h"

#include <memory>

namespace kavo
{

/** "Preview" with a play triangle: starts the preview of the selected sample. */
class PlayButton : public ButtonWithLabel
{
public:
    PlayButton();

    std::unique_ptr<juce::Drawable> icon;
};

/** "Preview" with a blue square, shown while the preview sounds: stops it. */
class StopButton : public ButtonWithLabel
{
public:
    StopButton();

    std::unique_ptr<juce::Drawable> icon;
};

/** The sample panel's preview button: Play while no preview sounds, Stop while one does. The
    panel's timer decides which one shows; a Play click that started the preview only shows
    Stop at once instead of at the next tick.

    Message thread only. */
class PreviewButton : public ActionComponent
{
public:
    PreviewButton();
    ~PreviewButton() override;

    /** Shows Stop while a preview sounds, else Play. */
    void showPreviewSounding (bool sounding);

    PlayButton playButton;
    StopButton stopButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewButton)
};

} // namespace kavo
