/*
 * Maps each Icon value to its embedded SVG bytes and parses them into a new drawable on every
 * call, optionally swapping solid black for a given colour. Nothing is cached, so each caller owns
 * an independent drawable it may recolour.
 */
#include "ui/Icons.h"

#include <KavoBinaryData.h>

namespace kavo
{

namespace
{
struct EmbeddedImage
{
    const char* data;
    int size;
};

EmbeddedImage embeddedImage (Icon icon)
{
    using namespace KavoBinaryData;

    switch (icon)
    {
        case Icon::bell:            return { bell_svg, bell_svgSize };
        case Icon::warning:         return { warning_svg, warning_svgSize };
        case Icon::cog:             return { cog_svg, cog_svgSize };
        case Icon::folder:          return { folder_svg, folder_svgSize };
        case Icon::heart:           return { heart_svg, heart_svgSize };
        case Icon::heartOutline:    return { heart_outline_svg, heart_outline_svgSize };
        case Icon::monitor:         return { monitor_svg, monitor_svgSize };
        case Icon::drag:            return { drag_svg, drag_svgSize };
        case Icon::tag:             return { tag_svg, tag_svgSize };
        case Icon::favouriteTag:    return { favourite_tag_svg, favourite_tag_svgSize };
        case Icon::previewInactive: return { preview_inactive_svg, preview_inactive_svgSize };
        case Icon::previewActive:   return { preview_active_svg, preview_active_svgSize };
        case Icon::previewPlay:     return { previewPlay_svg, previewPlay_svgSize };
        case Icon::previewStop:     return { previewStop_svg, previewStop_svgSize };
        case Icon::logo:            return { logo_svg, logo_svgSize };
    }

    // Only reached for a value outside the enum: debug builds assert, and release builds fall back
    // to the bell so callers still get a drawable.
    jassertfalse;
    return { bell_svg, bell_svgSize };
}
} // namespace

std::unique_ptr<juce::Drawable> createIcon (Icon icon)
{
    const auto image = embeddedImage (icon);
    // The int size from the binary data table is cast to the size_t the parser takes.
    return juce::Drawable::createFromImageData (image.data, (size_t) image.size);
}

std::unique_ptr<juce::Drawable> createIcon (Icon icon, juce::Colour replacingBlack)
{
    auto drawable = createIcon (icon);
    // Only exact black is replaced; any other colour in the SVG keeps its value.
    drawable->replaceColour (juce::Colours::black, replacingBlack);
    return drawable;
}

} // namespace kavo
