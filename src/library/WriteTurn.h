#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kavo
{

/** The message thread's writes to the library database take turns, process-wide.

    A write that waits for another host's write lock, or works behind a dialog, runs the message
    loop meanwhile. A second write started from that loop (another instance's window) must not wait
    inside it: the first cannot finish before the second returns, and the second would wait on the
    lock the first holds. So the second runs once the first has ended, in the order asked.

    Message thread only. */
class WriteTurn
{
public:
    /** True while a write holds the turn lower down the stack. */
    static bool isTaken();

    /** Runs the write now when the turn is free, else once it comes free. */
    static void run (std::function<void()> write);

    /** Holds the turn while it lives; the writes queued meanwhile are posted once it is free. */
    class Scope
    {
    public:
        Scope();
        ~Scope();

        JUCE_DECLARE_NON_COPYABLE (Scope)
    };
};

} // namespace kavo
