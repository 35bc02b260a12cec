#pragma once

#include "app/AppActions.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

/** Shows a menu of one item at the mouse, through the controller when there is one, and tells
    whether the item was chosen. The menu runs a message loop: callers must not trust their own
    object or their row's item to be unchanged when it returns. */
inline bool chooseFromMenu (AppActions* actions, const juce::String& text, int itemId)
{
    juce::PopupMenu menu;
    menu.addItem (itemId, text);

    if (actions != nullptr)
        return actions->showPopupMenu (menu) == itemId;

    return menu.show() == itemId;
}

} // namespace kavo
