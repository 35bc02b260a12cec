#include "support/DisplayErrors.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kavo::test
{

namespace
{
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}

void carryOn (int) {}

int reportLostDisplay (Display*)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto* display = std::getenv ("DISPLAY");
    std::fprintf (stderr, "\n%s%s%s: lost the connection to the display %s (the display server closed it or ended)\n",
                  test != nullptr ? test->test_suite_name() : "test program", test != nullptr ? "." : "",
                  test != nullptr ? test->name() : "", display != nullptr ? display : "(none)");
    std::fflush (stdout);
    std::fflush (stderr);

    // Nothing of the process may talk to the display again: no destructors, no exit handlers.
    ::_exit (ReportedDisplayLoss::exitCode);
}
} // namespace

IgnoredDisplayErrors::IgnoredDisplayErrors()
    : previousHandler (reinterpret_cast<void*> (XSetErrorHandler (ignoreError)))
{
}

IgnoredDisplayErrors::~IgnoredDisplayErrors()
{
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
}

ReportedDisplayLoss::ReportedDisplayLoss()
{
    // A write to a closed connection then fails with EPIPE, which Xlib hands to the handler below,
    // instead of the signal ending the process before anything is said. Caught rather than
    // ignored: programs the tests start get the default back.
    struct sigaction action {};
    action.sa_handler = carryOn;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGPIPE, &action, nullptr);
    previousHandler = reinterpret_cast<void*> (XSetIOErrorHandler (reportLostDisplay));
}

ReportedDisplayLoss::~ReportedDisplayLoss()
{
    XSetIOErrorHandler (reinterpret_cast<XIOErrorHandler> (previousHandler));
}

} // namespace kavo::test
