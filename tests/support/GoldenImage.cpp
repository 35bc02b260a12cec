/*
 * Every check goes through compareWithGolden. When KAVO_UPDATE_GOLDEN is 1 it writes the golden
 * PNG; otherwise it loads that PNG and counts the pixels whose largest channel gap exceeds the
 * tolerance. The actual picture goes into golden-failures before any check. It is deleted again
 * only when the count stays within the allowed fraction, so a missing golden, a wrong size or too
 * many differing pixels all leave it there. Too many differing pixels also leave a diff image. The
 * helpers beside it let tests read pixels, compare colours and call mouse handlers directly.
 */
#include "support/GoldenImage.h"

#include <cstdlib>

namespace kavo::test
{

namespace
{
juce::File goldenFile (const juce::String& name)
{
    return juce::File (KAVO_TEST_GOLDEN_DIR).getChildFile (name + ".png");
}

juce::File failureFile (const juce::String& name)
{
    return juce::File (KAVO_TEST_OUTPUT_DIR).getChildFile ("golden-failures").getChildFile (name + ".png");
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

// This is the largest absolute gap over the four channels. For example, (10,20,30,255) against
// (14,20,25,255) gives 5, which passes a tolerance of 5 but not one of 4.
int channelDifference (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}
} // namespace

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

bool isNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return channelDifference (a, b) <= tolerance;
}

bool interceptsClicks (const juce::Component& component)
{
    bool self = false, children = false;
    component.getInterceptsMouseClicks (self, children);
    // Only the component's own flag is returned; the children's flag is read and dropped.
    return self;
}

juce::MouseEvent mouseEventOn (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, {}, now, 1, false);
}

juce::String compareWithGolden (const juce::Image& actual, const juce::String& name, int tolerance, double allowedFraction)
{
    const auto golden = goldenFile (name);

    if (const char* update = std::getenv ("KAVO_UPDATE_GOLDEN"); update != nullptr && juce::String (update) == "1")
        return writePng (actual, golden) ? juce::String() : "could not write " + golden.getFullPathName();

    const auto expected = juce::ImageFileFormat::loadFrom (golden);
    // This is written before the golden is even checked, so a missing or wrongly sized golden
    // still leaves the actual picture to look at or copy in.
    writePng (actual, failureFile (name + "-actual"));

    if (! expected.isValid())
        return "no golden image " + golden.getFullPathName() + " (run with KAVO_UPDATE_GOLDEN=1 to make it)";

    if (expected.getBounds() != actual.getBounds())
        return "size " + actual.getBounds().toString() + " instead of " + expected.getBounds().toString();

    juce::Image diff (juce::Image::RGB, actual.getWidth(), actual.getHeight(), true);
    int differing = 0;

    for (int y = 0; y < actual.getHeight(); ++y)
    {
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const auto a = actual.getPixelAt (x, y);
            const bool differs = channelDifference (a, expected.getPixelAt (x, y)) > tolerance;
            differing += differs ? 1 : 0;
            // Matching pixels are dimmed to 30% brightness so the red ones stand out.
            diff.setPixelAt (x, y, differs ? juce::Colours::red : a.withMultipliedBrightness (0.3f));
        }
    }

    // The product is truncated, so a 10×10 picture at the default 0.002 allows (int) 0.2 = 0
    // pixels, and any difference fails it.
    const auto allowed = (int) (allowedFraction * actual.getWidth() * actual.getHeight());

    if (differing <= allowed)
    {
        // A passing comparison removes the picture written above, so golden-failures keeps only
        // failures.
        failureFile (name + "-actual").deleteFile();
        return {};
    }

    writePng (diff, failureFile (name + "-diff"));
    return juce::String (differing) + " pixels differ (allowed " + juce::String (allowed) + "); see "
           + failureFile (name).getParentDirectory().getFullPathName();
}

} // namespace kavo::test
