// A short client of the test display, as a windowed test program is to the display server: it
// connects, maps a window, waits until the server has done so, and leaves.
// Exit code: 0 done; 2 the connection was refused. A connection cut off on the way ends it through
// Xlib's own handler (exit 1) or SIGPIPE, as it would end a test program.
#include <X11/Xlib.h>

#include <cstdio>

int main()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "display client: connection refused\n");
        return 2;
    }

    const auto screen = DefaultScreen (display);
    const auto window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 64, 48, 0,
                                             BlackPixel (display, screen), WhitePixel (display, screen));
    XMapWindow (display, window);
    XSync (display, False);
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return 0;
}
