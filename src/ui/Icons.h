#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kavo
{

/** The embedded SVG images. The 32 x 32 icons are drawn in solid black so that a view can recolour
    them (juce::Drawable::replaceColour). */
enum class Icon
{
    bell,
    warning,
    cog,
    folder,
    heart,
    heartOutline,
    monitor,
    drag,
    tag,
    favouriteTag,
    previewInactive,
    previewActive,
    previewPlay,
    previewStop,
    logo
};

/** A new drawable of the embedded image. */
std::unique_ptr<juce::Drawable> createIcon (Icon icon);

/** A new drawable of the embedded image with its black replaced by the colour. */
std::unique_ptr<juce::Drawable> createIcon (Icon icon, juce::Colour replacingBlack);

} // namespace kavo
