#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

class AppActions;

/** Writes a control's one-line help into LAYOUT tooltip, which the quick-help bar shows. */
namespace HoverHelp
{
/** Writes the text; nothing while the controller is null. */
void show (AppActions* appActions, const juce::String& text);

/** For a button's own state-change callback: "over" writes the text, "normal" clears it, "down"
    writes nothing. */
void follow (AppActions* appActions, const juce::Button& button, const juce::String& text);

/** Follows a button's state: "over" writes the text, "normal" clears it, "down" writes nothing.
    The view's controller is read at each change, so it may be set after this call. */
void attach (juce::Button& button, AppActions* const& appActions, const juce::String& text);
} // namespace HoverHelp

} // namespace kavo
