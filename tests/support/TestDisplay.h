#pragma once

// What every test program that puts windows on the shared test display agrees on; free of the
// framework, so that a host of the tests' own without it can use it too.

#include <cstdlib>
#include <string>

namespace kavo::test
{

/** The file that test programs lock while they have windows on the display (DisplayLock). */
inline std::string displayLockPath()
{
    const auto* display = std::getenv ("DISPLAY");
    return "/tmp/kavo-tests-display" + std::string (display != nullptr ? display : "") + ".lock";
}

/** The atoms that the framework assumes when it makes a window, which a bare display (no window
    manager) lacks until a client makes them. */
inline constexpr const char* bareDisplayAtomNames[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                                        "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE",
                                                        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE" };

} // namespace kavo::test
