/*
 * Tests KavoLookAndFeel by drawing into offscreen ARGB images and reading back pixels. The areas
 * covered are tooltip visibility and placement, the colour id table, scrollbar thumb geometry,
 * system-font substitution, table header title alignment and the disabled tick colour. drawInto
 * turns a drawing call into an image, and paintedSpan measures how wide a drawn shape is in one
 * row. Each test detaches any component that used the look and feel before the look and feel is
 * destroyed.
 */
#include "support/TestSupport.h"

#include "support/GoldenImage.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/KavoLookAndFeel.h"

#include <functional>

namespace kavo::test
{

using KavoLookAndFeelTest = KavoTest;

TEST_F (KavoLookAndFeelTest, TooltipsAppearOnlyWhileTheSettingIsOn)
{
    KavoLookAndFeel lookAndFeel;
    const juce::Rectangle<int> screen (0, 0, 1280, 1024);

    // Both values run on one look and feel, so the setting alone decides whether the bounds are
    // empty and whether anything is drawn.
    for (const bool show : { true, false })
    {
        SCOPED_TRACE (show ? "showTooltips on" : "showTooltips off");
        lookAndFeel.settings->showTooltips = show;

        const auto area = lookAndFeel.getTooltipBounds ("Drag sample to DAW", { 200, 200 }, screen);
        EXPECT_EQ (area.isEmpty(), ! show);

        // The image is cleared to transparent, so any pixel with non-zero alpha was put there by
        // drawTooltip.
        juce::Image image (juce::Image::ARGB, 120, 30, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawTooltip (g, "Drag sample to DAW", image.getWidth(), image.getHeight());
        }

        bool drawn = false;

        // The scan stops at the first painted pixel; one pixel is enough to show the tooltip drew.
        for (int y = 0; y < image.getHeight() && ! drawn; ++y)
            for (int x = 0; x < image.getWidth() && ! drawn; ++x)
                drawn = image.getPixelAt (x, y).getAlpha() != 0;

        EXPECT_EQ (drawn, show);
    }
}

} // namespace kavo::test

namespace kavo::test
{

namespace
{
// The image starts fully transparent, and the Graphics context stays in scope until the image is
// returned.
juce::Image drawInto (int w, int h, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

/** Leftmost and rightmost x in a row whose pixel is not transparent, or (-1, -1). */
std::pair<int, int> paintedSpan (const juce::Image& image, int y)
{
    // Both values stay -1 when no pixel in the row is above half opacity; the threshold of 128
    // ignores faint antialiased edge pixels.
    int first = -1, last = -1;

    for (int x = 0; x < image.getWidth(); ++x)
    {
        if (image.getPixelAt (x, y).getAlpha() > 128)
        {
            if (first < 0)
                first = x;
            last = x;
        }
    }

    return { first, last };
}
} // namespace

TEST_F (KavoLookAndFeelTest, DefinesTheSystemsColourIdsAndBlackForOthers)
{
    KavoLookAndFeel lookAndFeel;
    // Raw ids are checked against ColourScheme entries. 8011, 8020 and 8028 are expected to come
    // back black, which is what an id with nothing set resolves to.
    const std::pair<int, juce::Colour> ids[] = {
        { 8001, ColourScheme::Grey4 }, { 8002, ColourScheme::GreyText }, { 8003, ColourScheme::Grey3 },
        { 8004, ColourScheme::Background }, { 8005, ColourScheme::Grey2 }, { 8006, ColourScheme::Grey3 },
        { 8007, juce::Colours::white }, { 8008, ColourScheme::HoverOnWhite }, { 8009, ColourScheme::Active },
        { 8010, ColourScheme::ActiveHover }, { 8014, ColourScheme::Grey2 }, { 8015, ColourScheme::Grey4 },
        { 8016, ColourScheme::Grey3 }, { 8017, ColourScheme::Grey4 }, { 8021, ColourScheme::DarkGreyText },
        { 8023, ColourScheme::DarkGreyText }, { 8024, ColourScheme::Grey4 }, { 8025, juce::Colours::white },
        { 8026, ColourScheme::Grey4 }, { 8027, ColourScheme::DarkGreyText },
        { 8011, juce::Colours::black }, { 8020, juce::Colours::black }, { 8028, juce::Colours::black },
        { juce::ProgressBar::foregroundColourId, ColourScheme::CreateTagBackground },
        { juce::HyperlinkButton::textColourId, ColourScheme::Active },
        { juce::TooltipWindow::backgroundColourId, ColourScheme::TooltipBackground },
        { juce::PopupMenu::backgroundColourId, ColourScheme::Grey2.withAlpha ((juce::uint8) 0x7f) },
    };

    for (const auto& [id, colour] : ids)
        EXPECT_EQ (lookAndFeelColour (lookAndFeel, id), colour) << id;

    // A plain LookAndFeel_V4 gives black for 8007, where Kavo gives white, so these ids are set by
    // KavoLookAndFeel itself.
    juce::LookAndFeel_V4 other;
    EXPECT_EQ (lookAndFeelColour (other, 8007), juce::Colours::black);
}

TEST_F (KavoLookAndFeelTest, ScrollbarsDrawOnlyAThumbInsideTheirInsets)
{
    KavoLookAndFeel lookAndFeel;
    // The width is 20 with both insets on, and turning off either inset alone gives 15. Both flags
    // are back on before anything is drawn.
    EXPECT_EQ (lookAndFeel.getDefaultScrollbarWidth(), 20);
    lookAndFeel.scrollbarInsetLeft = false;
    EXPECT_EQ (lookAndFeel.getDefaultScrollbarWidth(), 15);
    lookAndFeel.scrollbarInsetLeft = true;
    lookAndFeel.scrollbarInsetTop = false;
    EXPECT_EQ (lookAndFeel.getDefaultScrollbarWidth(), 15);
    lookAndFeel.scrollbarInsetTop = true;

    juce::ScrollBar bar (true);
    bar.setLookAndFeel (&lookAndFeel);

    // This is a vertical bar with its thumb from 10 to 60, not hovered or pressed. Row 30 falls
    // inside the thumb, which covers x 6 to 13 of the 20 pixels, while row 5 lies above the thumb
    // and stays empty.
    const auto normal = drawInto (20, 100, [&] (juce::Graphics& g) { lookAndFeel.drawScrollbar (g, bar, 0, 0, 20, 100, true, 10, 50, false, false); });
    EXPECT_EQ (paintedSpan (normal, 30), std::make_pair (6, 13));
    EXPECT_TRUE (isNear (normal.getPixelAt (9, 30), ColourScheme::Grey4));
    EXPECT_EQ (normal.getPixelAt (9, 5).getAlpha(), 0); // no track

    // Hovered and pressed, the thumb takes the colour that hoveredThumbColour derives from
    // 0xff1f1f1f, as the next check shows.
    const auto dragged = drawInto (20, 100, [&] (juce::Graphics& g) { lookAndFeel.drawScrollbar (g, bar, 0, 0, 20, 100, true, 10, 50, true, true); });
    EXPECT_EQ (dragged.getPixelAt (9, 30), juce::Colour (0xff4b4b4b));
    EXPECT_EQ (KavoLookAndFeel::hoveredThumbColour (juce::Colour (0xff1f1f1f)), juce::Colour (0xff4b4b4b));

    // The bar is detached before the look and feel goes out of scope.
    bar.setLookAndFeel (nullptr);

    ListBoxLookAndFeel listLook;
    juce::ScrollBar listBar (true);
    listBar.setLookAndFeel (&listLook);
    EXPECT_EQ (listLook.getDefaultScrollbarWidth(), 20);
    // The list look puts its thumb at x 3 to 10, three pixels left of the base look, and colours
    // it ScrollBar.
    const auto list = drawInto (20, 100, [&] (juce::Graphics& g) { listLook.drawScrollbar (g, listBar, 0, 0, 20, 100, true, 10, 50, true, false); });
    EXPECT_EQ (paintedSpan (list, 30), std::make_pair (3, 10));
    EXPECT_TRUE (isNear (list.getPixelAt (6, 30), ColourScheme::ScrollBar));
    listBar.setLookAndFeel (nullptr);
}

TEST_F (KavoLookAndFeelTest, TooltipsSitBesideTheMouseAwayFromTheNearestEdges)
{
    KavoLookAndFeel lookAndFeel;
    lookAndFeel.settings->showTooltips = true;
    const juce::String text = "Drag sample to DAW";
    const juce::Rectangle<int> screen (0, 0, 1000, 800);

    const auto layout = lookAndFeel.layoutTooltipText (text, juce::Colours::black);
    // The expected box is the text layout plus 14 pixels across and 6 down; the layout itself is
    // capped at 300 pixels wide.
    const auto w = (int) (layout.getWidth() + 14.0f);
    const auto h = (int) (layout.getHeight() + 6.0f);
    EXPECT_LE (layout.getWidth(), 300.0f);

    struct Case { juce::Point<int> mouse; juce::Point<int> topLeft; };
    // At (100, 100) the box sits 24 right and 6 below the mouse. Near the right side it flips
    // left, with its right edge 12 pixels short of the mouse: x = 900 - (w + 12). Near the bottom
    // it goes above: y = 700 - (h + 6). At (999, 5) only x flips, and y stays 5 + 6.
    const Case cases[] = {
        { { 100, 100 }, { 124, 106 } },
        { { 900, 100 }, { 900 - (w + 12), 106 } },
        { { 100, 700 }, { 124, 700 - (h + 6) } },
        { { 900, 700 }, { 900 - (w + 12), 700 - (h + 6) } },
        { { 999, 5 }, { 999 - (w + 12), 11 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lookAndFeel.getTooltipBounds (text, c.mouse, screen), juce::Rectangle<int> (c.topLeft.x, c.topLeft.y, w, h))
            << c.mouse.toString();

    // A long text wraps at 300 pixels.
    const auto longLayout = lookAndFeel.layoutTooltipText (juce::String::repeatedString ("wrap me ", 30), juce::Colours::black);
    // Thirty repeats make about 240 characters, which must wrap onto more than one line without
    // passing 300 pixels.
    EXPECT_LE (longLayout.getWidth(), 300.0f);
    EXPECT_GT (longLayout.getNumLines(), 1);
}

TEST_F (KavoLookAndFeelTest, SystemFontsReplaceRalewayLabelsButNotSignika)
{
    KavoLookAndFeel lookAndFeel;
    // render sets useSystemFonts on the look and feel's settings before drawing, and detaches the
    // label before it returns.
    const auto render = [&lookAndFeel] (const juce::Font& font, bool systemFonts)
    {
        lookAndFeel.settings->useSystemFonts = systemFonts;
        juce::Label label ({}, "Sample Name");
        label.setLookAndFeel (&lookAndFeel);
        label.setFont (font);
        label.setSize (150, 24);
        auto image = drawInto (150, 24, [&] (juce::Graphics& g) { lookAndFeel.drawLabel (g, label); });
        label.setLookAndFeel (nullptr);
        return image;
    };

    const auto differs = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    };

    // Raleway at 15 points renders differently once system fonts are on, while Signika13 renders
    // the same, so only Raleway text is replaced.
    const auto raleway = fonts::textFont().withPointHeight (15.0f);
    EXPECT_TRUE (differs (render (raleway, false), render (raleway, true)));
    EXPECT_FALSE (differs (render (fonts::Signika13(), false), render (fonts::Signika13(), true)));
    // The last render call left the flag on, so it is switched back off here.
    lookAndFeel.settings->useSystemFonts = false;
}

TEST_F (KavoLookAndFeelTest, TableHeaderTitlesAreCentredByTheSystemsFlag)
{
    KavoLookAndFeel lookAndFeel;
    juce::TableHeaderComponent header;
    header.setLookAndFeel (&lookAndFeel);

    // leftEdge finds the leftmost pixel above alpha 200 in any row of the 120 by 24 column, or 999
    // if nothing is drawn.
    const auto leftEdge = [&] (int flags, bool mouseOver)
    {
        const auto image = drawInto (120, 24, [&] (juce::Graphics& g)
                                     { lookAndFeel.drawTableHeaderColumn (g, header, "BPM", 1, 120, 24, mouseOver, false, flags); });
        int first = 999;
        juce::Colour colour;

        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 120; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 200 && x < first)
                {
                    first = x;
                    colour = image.getPixelAt (x, y);
                }

        return std::make_pair (first, colour);
    };

    // Without the flag the title starts within 10 pixels of the left; with centredTitleColumnFlag
    // it starts past 40.
    EXPECT_LT (leftEdge (0, false).first, 10);
    EXPECT_GT (leftEdge (centredTitleColumnFlag, false).first, 40);
    header.setLookAndFeel (nullptr);
}

TEST_F (KavoLookAndFeelTest, ADisabledTickIsGrey)
{
    KavoLookAndFeel lookAndFeel;
    juce::ToggleButton toggle;
    toggle.setLookAndFeel (&lookAndFeel);

    // Counts ticked-box pixels that are within 4 of the colour and above alpha 200, inside x 3 to
    // 16 and y 4 to 16.
    const auto tickPixels = [&] (bool enabled, juce::Colour colour)
    {
        const auto image = drawInto (20, 20, [&] (juce::Graphics& g) { lookAndFeel.drawTickBox (g, toggle, 1, 1, 18, 18, true, enabled, false, false); });
        int count = 0;
        for (int y = 4; y < 17; ++y)
            for (int x = 3; x < 17; ++x)
                count += isNear (image.getPixelAt (x, y), colour, 4) && image.getPixelAt (x, y).getAlpha() > 200 ? 1 : 0;
        return count;
    };

    // The enabled tick is drawn in Active; the disabled one is drawn in DarkGreyText, with no
    // Active pixels left.
    EXPECT_GT (tickPixels (true, ColourScheme::Active), 5);
    EXPECT_GT (tickPixels (false, ColourScheme::DarkGreyText), 5);
    EXPECT_EQ (tickPixels (false, ColourScheme::Active), 0);
    toggle.setLookAndFeel (nullptr);
}

} // namespace kavo::test
