#include "support/TestSupport.h"

#include "ui/KavoLookAndFeel.h"

namespace kavo::test
{

using KavoLookAndFeelTest = KavoTest;

TEST_F (KavoLookAndFeelTest, TooltipsAppearOnlyWhileTheSettingIsOn)
{
    KavoLookAndFeel lookAndFeel;
    const juce::Rectangle<int> screen (0, 0, 1280, 1024);

    for (const bool show : { true, false })
    {
        SCOPED_TRACE (show ? "showTooltips on" : "showTooltips off");
        lookAndFeel.settings->showTooltips = show;

        const auto area = lookAndFeel.getTooltipBounds ("Drag sample to DAW", { 200, 200 }, screen);
        EXPECT_EQ (area.isEmpty(), ! show);

        juce::Image image (juce::Image::ARGB, 120, 30, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawTooltip (g, "Drag sample to DAW", image.getWidth(), image.getHeight());
        }

        bool drawn = false;

        for (int y = 0; y < image.getHeight() && ! drawn; ++y)
            for (int x = 0; x < image.getWidth() && ! drawn; ++x)
                drawn = image.getPixelAt (x, y).getAlpha() != 0;

        EXPECT_EQ (drawn, show);
    }
}

} // namespace kavo::test
