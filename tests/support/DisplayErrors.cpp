#include "support/DisplayErrors.h"

#include <X11/Xlib.h>

namespace kavo::test
{

namespace
{
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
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

} // namespace kavo::test
