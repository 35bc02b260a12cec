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

/** While it lives, a test whose connection to the display breaks says so, naming the test and the
    display, and ends with exit code 3, where it would otherwise die of SIGPIPE without a word (the
    write to a closed socket) or end through the framework's silent handler. A refused or broken
    connection is the display server's doing, not the test's: the message says which. */
class ReportedDisplayLoss
{
public:
    ReportedDisplayLoss();
    ~ReportedDisplayLoss();

    static constexpr int exitCode = 3;

private:
    void* previousHandler = nullptr;
};

} // namespace kavo::test
