#pragma once

namespace kavo
{

/** Gives the engine what it cannot have by itself: the analytics client for its usage events and
    the window system's warning box for a data folder that cannot be created. Connects only what
    is not connected yet, so the stand-ins of a test program stay. Call before the first plug-in
    instance is made: everything after that may look up the data folder. */
void connectEngine();

} // namespace kavo
