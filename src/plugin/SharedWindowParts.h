#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

/** One plug-in instance's hold on the window parts all instances of the process share: the
    look-and-feel, the framework's default while it lives, and the tooltip window, which runs a
    timer. They are made for the first hold and deleted with the last one, always on the message
    thread, whichever thread the host makes and deletes its instances on.

    On the message thread, or on a thread that holds its lock, a hold acts at once. A hold made
    elsewhere leaves the making to the message thread, when a window first needs the parts. The
    last hold deleted elsewhere posts the deletion to the message thread and never waits for it,
    as that thread may be waiting for this one; parts whose posted deletion the message loop
    stopped before reaching go when the framework shuts down, ahead of the desktop and the timer
    thread they use. */
class SharedWindowParts
{
public:
    /** On the message thread: makes the parts if they are missing and makes the look-and-feel
        the default again. */
    SharedWindowParts();
    ~SharedWindowParts();

    /** Message thread only. Makes the parts if no hold has made them here yet. */
    juce::TooltipWindow& getTooltipWindow();

private:
    JUCE_DECLARE_NON_COPYABLE (SharedWindowParts)
};

} // namespace kavo
