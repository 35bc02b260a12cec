#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

/** What the controller hands to the desktop: files dragged out to the host, a file shown in the
    system file browser, a pop-up menu at the mouse, and the folder chooser. The controller owns one with these real
    defaults; tests give it their own to see what would be dragged, revealed or offered without a
    display. Message thread only. */
class PlatformActions
{
public:
    virtual ~PlatformActions() = default;

    /** Starts an external drag of the files, copy only and with no source component (the drag
        follows the mouse gesture under way). True when a drag started. */
    virtual bool dragFiles (const juce::StringArray& paths);

    /** Shows the file in the system file browser. */
    virtual void revealToUser (const juce::File& file);

    /** Shows the menu at the mouse and waits for the choice: the chosen item's id, 0 when the menu
        was dismissed. */
    virtual int showMenu (juce::PopupMenu& menu);

    /** Opens a web address in the default browser, or hands a "mailto:" link to the mail program. */
    virtual void openLink (const juce::URL& url);

    /** Puts the text on the system clipboard. */
    virtual void copyTextToClipboard (const juce::String& text);

    /** Shows the system's folder chooser at the start folder and waits: the chosen folder, or an
        empty File when cancelled. */
    virtual juce::File chooseFolder (const juce::File& startFolder);
};

} // namespace kavo
