#pragma once
// The display as a user meets it, for tests of windows whose insides the test cannot reach (a
// loaded plug-in runs on its own copy of the framework): the pointer and the keys go through the
// X server's XTest extension, and what shows is read back from the screen.

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace kavo::test
{

class X11Desktop
{
public:
    X11Desktop() : display (XOpenDisplay (nullptr)) {}

    ~X11Desktop()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }

    void movePointer (juce::Point<int> onScreen)
    {
        XTestFakeMotionEvent (display, -1, onScreen.x, onScreen.y, CurrentTime);
        XFlush (display);
    }

    /** A click of the left button there. */
    void click (juce::Point<int> onScreen)
    {
        movePointer (onScreen);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XFlush (display);
    }

    /** Presses and releases the key of each character: lower-case letters and digits. */
    void type (const juce::String& text)
    {
        for (auto character : text)
        {
            const char name[] = { (char) character, 0 };
            const auto code = XKeysymToKeycode (display, XStringToKeysym (name));
            XTestFakeKeyEvent (display, code, True, CurrentTime);
            XTestFakeKeyEvent (display, code, False, CurrentTime);
        }

        XFlush (display);
    }

    /** Presses and releases the key of the named keysym, such as "End". */
    void press (const char* keysymName)
    {
        const auto code = XKeysymToKeycode (display, XStringToKeysym (keysymName));
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XFlush (display);
    }

    /** What the screen shows in the area, opaque. */
    juce::Image capture (juce::Rectangle<int> area) const
    {
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        auto* shot = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                (unsigned) area.getHeight(), AllPlanes, ZPixmap);

        if (shot == nullptr)
            return {};

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (shot, x, y);
                image.setPixelAt (x, y, juce::Colour (channel (pixel, shot->red_mask), channel (pixel, shot->green_mask),
                                                      channel (pixel, shot->blue_mask)));
            }

        XDestroyImage (shot);
        return image;
    }

    juce::Colour pixelAt (juce::Point<int> onScreen) const
    {
        const auto image = capture ({ onScreen.x, onScreen.y, 1, 1 });
        return image.isValid() ? image.getPixelAt (0, 0) : juce::Colour();
    }

    /** Columns of the two pictures (of one size) in which some pixel differs clearly. */
    static int differingColumns (const juce::Image& a, const juce::Image& b)
    {
        int columns = 0;

        for (int x = 0; x < a.getWidth(); ++x)
            for (int y = 0; y < a.getHeight(); ++y)
                if (differ (a.getPixelAt (x, y), b.getPixelAt (x, y)))
                {
                    ++columns;
                    break;
                }

        return columns;
    }

    static bool same (const juce::Image& a, const juce::Image& b)
    {
        return a.isValid() && b.isValid() && a.getBounds() == b.getBounds() && differingColumns (a, b) == 0;
    }

    /** True when every pixel of the picture has the colour. */
    static bool allOf (const juce::Image& image, juce::Colour colour)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (differ (image.getPixelAt (x, y), colour))
                    return false;

        return image.isValid();
    }

private:
    static juce::uint8 channel (unsigned long pixel, unsigned long mask)
    {
        int shift = 0;

        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        return (juce::uint8) (mask == 0 ? 0 : ((pixel >> shift) & mask) * 255 / mask);
    }

    static bool differ (juce::Colour a, juce::Colour b)
    {
        return std::abs ((int) a.getRed() - (int) b.getRed()) + std::abs ((int) a.getGreen() - (int) b.getGreen())
                   + std::abs ((int) a.getBlue() - (int) b.getBlue())
               > 24;
    }

    Display* display = nullptr;

    JUCE_DECLARE_NON_COPYABLE (X11Desktop)
};

} // namespace kavo::test
