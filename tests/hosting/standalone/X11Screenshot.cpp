// Writes what the X display shows as a PNG, cropped to the part that is not the bare (black)
// root window, so that the picture is of the application's window:
//   x11_screenshot OUTPUT.png
// Prints the size of the picture. Exit status: 0 written, 1 nothing but the root window is
// showing, 2 no display or the file could not be written.
#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <iostream>

namespace
{

// Counts the zero bits below the mask's lowest set bit, e.g. 0xFF00 gives 8; a zero mask gives 0
// instead of looping forever.
int shiftOf (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

// Scales the field under the mask to 0..255: a 5-bit field 0xF800 has maximum 31, so a value of 16
// gives 16 * 255 / 31 = 131 and 31 gives 255. An empty mask gives 0.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    const auto value = (pixel & mask) >> shiftOf (mask);
    const auto maximum = mask >> shiftOf (mask);
    return (juce::uint8) (maximum == 0 ? 0 : value * 255 / maximum);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: x11_screenshot OUTPUT.png" << std::endl;
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::cerr << "x11_screenshot: no display" << std::endl;
        return 2;
    }

    const auto root = DefaultRootWindow (display);
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, root, &attributes);
    // Reads the whole root window, so every window mapped on top of it is in the image.
    auto* image = XGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);

    if (image == nullptr)
    {
        XCloseDisplay (display);
        std::cerr << "x11_screenshot: could not read the screen" << std::endl;
        return 2;
    }

    // Grows to the bounding box of every pixel whose value is not 0, which is taken as the black
    // root showing through.
    juce::Rectangle<int> shown;

    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (XGetPixel (image, x, y) != 0)
                shown = shown.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : shown.getUnion ({ x, y, 1, 1 });

    // Stays 1 only when no pixel was non-zero.
    int status = 1;

    if (! shown.isEmpty())
    {
        juce::Image picture (juce::Image::RGB, shown.getWidth(), shown.getHeight(), false);

        for (int y = 0; y < shown.getHeight(); ++y)
        {
            for (int x = 0; x < shown.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (image, shown.getX() + x, shown.getY() + y);
                // Each channel is pulled out through the image's own masks, so the bit layout of
                // the visual does not matter.
                picture.setPixelAt (x, y, juce::Colour (channel (pixel, image->red_mask), channel (pixel, image->green_mask),
                                                        channel (pixel, image->blue_mask)));
            }
        }

        // A relative OUTPUT name is resolved against the current directory.
        const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (argv[1]))));
        // Removed first because FileOutputStream writes on at the end of a file that already
        // exists.
        output.deleteFile();
        juce::FileOutputStream stream (output);
        juce::PNGImageFormat png;

        if (stream.openedOk() && png.writeImageToStream (picture, stream))
        {
            std::cout << "x11_screenshot: " << shown.getWidth() << "x" << shown.getHeight() << " written to "
                      << output.getFullPathName() << std::endl;
            status = 0;
        }
        else
        {
            std::cerr << "x11_screenshot: could not write " << output.getFullPathName() << std::endl;
            status = 2;
        }
    }
    else
    {
        std::cerr << "x11_screenshot: only the root window is showing" << std::endl;
    }

    // Reached on every path once the image was read, so both are freed whatever the status.
    XDestroyImage (image);
    XCloseDisplay (display);
    return status;
}
