#pragma once

namespace kavo::test
{

/** While it lives, errors that the test display reports do not end the process.

    The test display has no window manager, so some window-type atoms do not exist, and the
    framework still names them in the hints of its borderless windows (a pop-up menu's among them);
    Xlib's default handler would end the process for that. A host's display has a window manager,
    and a host its own handler that goes on, as this one does. */
class IgnoredDisplayErrors
{
public:
    IgnoredDisplayErrors();
    ~IgnoredDisplayErrors();

private:
    void* previousHandler = nullptr;
};

} // namespace kavo::test
