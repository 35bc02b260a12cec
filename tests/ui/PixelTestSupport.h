#pragma once
// Pixel probes of the view tests: colours compared with a tolerance, and pictures of what was
// drawn written into the build folder's "pictures" for a look.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo::test
{

/** Writes the image as build/tests/pictures/<name>.png. */
inline void savePicture (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (KAVO_TEST_PICTURES_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();

    if (auto stream = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (image, *stream);
}

/** The component drawn over a background colour at a scale, for a look at small views. */
inline juce::Image pictureOf (juce::Component& component, juce::Colour background, int scale = 4)
{
    juce::Image image (juce::Image::RGB, component.getWidth() * scale, component.getHeight() * scale, true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    component.paintEntireComponent (g, false);
    return image;
}

/** True when red, green and blue each differ by at most the tolerance. */
inline ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 1)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
        && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (false) << " is not within "
                                         << tolerance << " of " << expected.toDisplayString (false);
}

} // namespace kavo::test
