/*
 * Named colours of the interface, each a 32-bit ARGB literal. As inline const variables, every
 * translation unit that includes the header uses the same single object. Several names hold equal
 * values, so changing one of them leaves the others as they were.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kavo
{

/** The named colours of the interface. */
namespace ColourScheme
{
inline const juce::Colour Background { 0xff0a0a0a };
inline const juce::Colour Grey2 { 0xff0f0f0f };
inline const juce::Colour Grey3 { 0xff171717 };
inline const juce::Colour Grey4 { 0xff1f1f1f };
inline const juce::Colour Grey5 { 0xff333333 };
// GreyText, TooltipBackground and InactiveTag hold the same value but are separate names, so each
// can change on its own.
inline const juce::Colour GreyText { 0xff999999 };
inline const juce::Colour DarkGreyText { 0xff525252 };
inline const juce::Colour Active { 0xff014bff };
inline const juce::Colour ActiveHover { 0xff1d68ff };
inline const juce::Colour HoverOnWhite { 0xffcccccc };
inline const juce::Colour TextSelect { 0xff243359 };
inline const juce::Colour TooltipBackground { 0xff999999 };
inline const juce::Colour TooltipText { 0xff000000 };
inline const juce::Colour Confirm { 0xff20bf00 };
inline const juce::Colour MidiIndicatorGreen { 0xff23bf00 };
// CreateTagBackground, DropdownBackground and ModalSpinner share one value.
inline const juce::Colour CreateTagBackground { 0xff0666ff };
inline const juce::Colour DropdownBackground { 0xff0666ff };
inline const juce::Colour ModalSpinner { 0xff0666ff };
inline const juce::Colour Invalid { 0xff12366d };
inline const juce::Colour MiniCancel { 0xff7f7f7f };
inline const juce::Colour ScrollBar { 0xff004ad8 };
inline const juce::Colour InactiveTag { 0xff999999 };
inline const juce::Colour BrightPink { 0xffff00ff };
inline const juce::Colour TickBoxStroke { 0xff888888 };
inline const juce::Colour TickBoxHover { 0xffaaaaaa };
inline const juce::Colour Warning { 0xffff4203 };
} // namespace ColourScheme

} // namespace kavo
