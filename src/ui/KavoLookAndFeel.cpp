/*
 * Supplies the app's look-and-feel: the constructor fills the JUCE colour ids and the app's own
 * ids, and the overrides draw scrollbars, buttons, tick boxes, alert windows, progress bars, tree
 * and section triangles, popup menus, labels, tooltips, the corner resizer and table headers in
 * that scheme. Fonts come from the embedded-font functions. Label and tooltip drawing expect
 * settings to be set before they run. ListBoxLookAndFeel is a separate variant for list boxes with
 * its own scrollbar colours and thumb geometry.
 */
#include "ui/KavoLookAndFeel.h"

#include "ui/Colours.h"
#include "ui/Fonts.h"

#include <cmath>

namespace kavo
{

// Returns black for an id the look-and-feel has no colour for; since the icons are drawn in black,
// replacing black with black then leaves an icon unchanged.
juce::Colour lookAndFeelColour (juce::LookAndFeel& lookAndFeel, int colourId)
{
    return lookAndFeel.isColourSpecified (colourId) ? lookAndFeel.findColour (colourId) : juce::Colours::black;
}

juce::Colour lookAndFeelColour (const juce::Component& component, int colourId)
{
    return lookAndFeelColour (component.getLookAndFeel(), colourId);
}

namespace
{
// Pixels cut from a scrollbar side when its inset flag is set; also added to the default width
// when both the left and top insets are on.
constexpr int scrollbarInset = 5;
constexpr int scrollbarBaseWidth = 15;
// getTooltipBounds and drawTooltip both lay out with these, so the measured box and the drawn text
// agree.
constexpr float tooltipTextHeight = 13.0f;
constexpr float tooltipMaxWidth = 300.0f;

juce::Font labelFont13()
{
    return fonts::labelFont().withPointHeight (13.0f);
}

bool isInsideFocusedComponent (juce::Component& component)
{
    return component.hasKeyboardFocus (true);
}

// Walks from the component up through every parent and reports true at the first one that is not
// enabled; false only when the whole chain is enabled.
bool isOrHasDisabledParent (juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isEnabled())
            return true;

    return false;
}
} // namespace

//==================================================================================================
KavoLookAndFeel::KavoLookAndFeel()
{
    const auto transparent = juce::Colours::transparentBlack;
    const auto white = juce::Colours::white;

    // Pairs of colour id and colour, applied in one pass below; an id listed twice would keep the
    // later value.
    const std::pair<int, juce::Colour> colours[] = {
        { juce::TextEditor::backgroundColourId, transparent },
        { juce::TextEditor::outlineColourId, transparent },
        { juce::TextEditor::focusedOutlineColourId, transparent },
        { juce::TextEditor::textColourId, white },
        { juce::TextEditor::highlightColourId, kavo::ColourScheme::TextSelect },
        { juce::CaretComponent::caretColourId, white },
        { juce::TextButton::buttonColourId, kavo::ColourScheme::Grey4 },
        { juce::TextButton::buttonOnColourId, kavo::ColourScheme::Grey4 },
        { juce::TextButton::textColourOffId, white },
        { juce::TextButton::textColourOnId, white },
        { juce::ToggleButton::textColourId, kavo::ColourScheme::GreyText },
        { juce::ToggleButton::tickColourId, kavo::ColourScheme::Active },
        { juce::HyperlinkButton::textColourId, kavo::ColourScheme::Active },
        { juce::Label::textColourId, white },
        { juce::ScrollBar::backgroundColourId, kavo::ColourScheme::Grey2 },
        { juce::ScrollBar::thumbColourId, kavo::ColourScheme::Grey4 },
        { juce::ListBox::backgroundColourId, kavo::ColourScheme::Grey2 },
        { juce::ListBox::outlineColourId, white },
        { juce::ListBox::textColourId, kavo::ColourScheme::GreyText },
        { juce::DrawableButton::backgroundColourId, transparent },
        { juce::DrawableButton::backgroundOnColourId, transparent },
        { juce::TableHeaderComponent::backgroundColourId, kavo::ColourScheme::Grey2 },
        { juce::TableHeaderComponent::highlightColourId, kavo::ColourScheme::Grey3 },
        { juce::TableHeaderComponent::textColourId, white },
        { juce::AlertWindow::backgroundColourId, kavo::ColourScheme::Grey3 },
        { juce::AlertWindow::outlineColourId, kavo::ColourScheme::Grey3 },
        { juce::AlertWindow::textColourId, kavo::ColourScheme::GreyText },
        { juce::ProgressBar::backgroundColourId, kavo::ColourScheme::Grey4 },
        { juce::ProgressBar::foregroundColourId, kavo::ColourScheme::CreateTagBackground },
        { juce::TooltipWindow::backgroundColourId, kavo::ColourScheme::TooltipBackground },
        { juce::TooltipWindow::textColourId, kavo::ColourScheme::TooltipText },
        { juce::PopupMenu::backgroundColourId, kavo::ColourScheme::Grey2.withAlpha ((juce::uint8) 0x7f) },
        { juce::PopupMenu::textColourId, juce::Colours::black },
        { juce::PopupMenu::highlightedBackgroundColourId, kavo::ColourScheme::Grey5 },

        { sampleViewBackgroundColourId, kavo::ColourScheme::Grey4 },
        { sampleViewLabelColourId, kavo::ColourScheme::GreyText },
        { playbackControlsBackgroundColourId, kavo::ColourScheme::Grey3 },
        { leftPanelBackgroundColourId, kavo::ColourScheme::Background },
        { rightPanelBackgroundColourId, kavo::ColourScheme::Grey2 },
        { toolbarBackgroundColourId, kavo::ColourScheme::Grey3 },
        { iconColourId, white },
        { iconOverColourId, kavo::ColourScheme::HoverOnWhite },
        { iconOnColourId, kavo::ColourScheme::Active },
        { iconOnOverColourId, kavo::ColourScheme::ActiveHover },
        { tableRowColourId, kavo::ColourScheme::Grey2 },
        { tableRowOverColourId, kavo::ColourScheme::Grey4 },
        { tableRowSelectedColourId, kavo::ColourScheme::Grey3 },
        { tableRowSelectedOverColourId, kavo::ColourScheme::Grey4 },
        { quickHelpTextColourId, kavo::ColourScheme::DarkGreyText },
        { leftPanelHeaderTextColourId, kavo::ColourScheme::DarkGreyText },
        { attributeFilterBackgroundColourId, kavo::ColourScheme::Grey4 },
        { tableHeaderTextColourId, white },
        { tableHeaderEmptyTextColourId, kavo::ColourScheme::Grey4 },
        { disabledTickColourId, kavo::ColourScheme::DarkGreyText },
    };

    // Colours set on the look-and-feel are the fallback for every component using it that has no
    // colour of its own.
    for (const auto& [id, colour] : colours)
        setColour (id, colour);
}

KavoLookAndFeel::~KavoLookAndFeel() = default;

//==================================================================================================
juce::Colour KavoLookAndFeel::hoveredThumbColour (juce::Colour thumb)
{
    // Moves each channel 20 percent of the way towards white and keeps alpha: 55 gives 255 - 0.8 *
    // 200 = 95, 0 gives 51, and 255 stays 255.
    const auto towardsWhite = [] (juce::uint8 c) { return (juce::uint8) (int) (255.0 - 0.8 * (255.0 - c)); };
    return juce::Colour (towardsWhite (thumb.getRed()), towardsWhite (thumb.getGreen()), towardsWhite (thumb.getBlue()),
                         thumb.getAlpha());
}

// Draws only the thumb, not the track, as a rounded bar inset one pixel on each side; the inset
// flags trim the bar's cross-axis extent by up to 5 pixels per side.
void KavoLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                     bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                     bool isMouseOver, bool isMouseDown)
{
    juce::Rectangle<int> thumb;

    if (isScrollbarVertical)
    {
        if (scrollbarInsetLeft)
        {
            // jmin keeps the inset within the width, so a bar narrower than 5 pixels shrinks to
            // zero instead of going negative.
            const auto inset = juce::jmin (width, scrollbarInset);
            x += inset;
            width -= inset;
        }

        if (scrollbarInsetRight)
            width -= juce::jmin (width, scrollbarInset);

        // A vertical bar 15 wide with the left inset gives x + 5, width 10, and a thumb 8 wide
        // starting at x + 6; jmax keeps both sizes at zero or more.
        thumb = { x + 1, thumbStartPosition + 1, juce::jmax (0, width - 2), juce::jmax (0, thumbSize - 2) };
    }
    else
    {
        if (scrollbarInsetTop)
        {
            const auto inset = juce::jmin (height, scrollbarInset);
            y += inset;
            height -= inset;
        }

        if (scrollbarInsetBottom)
            height -= juce::jmin (height, scrollbarInset);

        thumb = { thumbStartPosition + 1, y + 1, juce::jmax (0, thumbSize - 2), juce::jmax (0, height - 2) };
    }

    auto colour = bar.findColour (juce::ScrollBar::thumbColourId);

    if (isMouseOver || isMouseDown)
        colour = hoveredThumbColour (colour);

    g.setColour (colour);
    g.fillRoundedRectangle (thumb.toFloat(), 4.0f);
}

// The bar widens only when both the left and top insets are set: 15 + 5 = 20, otherwise 15,
// although other flag combinations still trim the drawn thumb.
int KavoLookAndFeel::getDefaultScrollbarWidth()
{
    return scrollbarInsetLeft && scrollbarInsetTop ? scrollbarBaseWidth + scrollbarInset : scrollbarBaseWidth;
}

//==================================================================================================
void KavoLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Saturation rises 30 percent while the button or a child has keyboard focus and drops 10
    // percent otherwise; a disabled button or ancestor halves the alpha.
    auto colour = backgroundColour.withMultipliedSaturation (isInsideFocusedComponent (button) ? 1.3f : 0.9f)
                      .withMultipliedAlpha (isOrHasDisabledParent (button) ? 0.5f : 1.0f);

    // Pressing contrasts more strongly (0.2) than hovering (0.05); contrasting moves the colour
    // towards black or white depending on its brightness.
    if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (shouldDrawButtonAsDown ? 0.2f : 0.05f);

    // The 1.5-pixel inset keeps the 2-pixel outline stroke, centred on the edge, inside the
    // bounds; jmax keeps tiny buttons from getting negative sizes.
    const juce::Rectangle<float> area (1.5f, 1.5f, juce::jmax (0.0f, (float) button.getWidth() - 3.0f),
                                       juce::jmax (0.0f, (float) button.getHeight() - 3.0f));
    constexpr float cornerSize = 2.0f;

    // Each corner is rounded only on a side not joined to another button, so a button joined on
    // both sides becomes a plain rectangle.
    if (button.isConnectedOnLeft() || button.isConnectedOnRight())
    {
        juce::Path path;
        path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize, cornerSize,
                                  ! button.isConnectedOnLeft(), ! button.isConnectedOnRight(),
                                  ! button.isConnectedOnLeft(), ! button.isConnectedOnRight());
        g.setColour (colour);
        g.fillPath (path);
        g.setColour (kavo::ColourScheme::DarkGreyText);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }
    else
    {
        g.setColour (colour);
        g.fillRoundedRectangle (area, cornerSize);
        g.setColour (kavo::ColourScheme::DarkGreyText);
        g.drawRoundedRectangle (area, cornerSize, 2.0f);
    }
}

void KavoLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // This font only sizes the indents; the text itself is drawn in the 13-point label font.
    const auto measuringFont = getTextButtonFont (button, button.getHeight());
    g.setFont (labelFont13());
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // For an unconnected 100 x 24 button, yIndent is min(4, 7) = 4 and cornerSize 12; with a
    // 15-pixel measuring font, fontHeight is 9, each side indent min(9, 2 + 6) = 8, leaving 84
    // pixels for text.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (measuringFont.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // Skipped when the indents use up the whole width; the text is upper-cased and may wrap to two
    // lines.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText().toUpperCase(), leftIndent, yIndent, textWidth,
                          button.getHeight() - yIndent * 2, juce::Justification::centred, 2);
}

void KavoLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The focus outline uses the text editor's focused-outline colour, which the constructor sets
    // transparent unless a component overrides it.
    if (isInsideFocusedComponent (button))
    {
        g.setColour (button.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRect (0, 0, button.getWidth(), button.getHeight());
    }

    // The tick box is 1.1 times the font size, which is capped at 17: a 20-pixel-high button gives
    // fontSize 15 and a 16.5-pixel box, vertically centred, 4 pixels from the left.
    const auto fontSize = juce::jmin (17.0f, (float) button.getHeight() * 0.75f);
    const auto tickWidth = fontSize * 1.1f;

    drawTickBox (g, button, 4.0f, ((float) button.getHeight() - tickWidth) * 0.5f, tickWidth, tickWidth,
                 button.getToggleState(), button.isEnabled(), shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (labelFont13());

    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // Text starts 10 pixels past the rounded tick width and may wrap to as many as ten lines.
    const int textX = juce::roundToInt (tickWidth) + 10;
    g.drawFittedText (button.getButtonText(), textX, 0, juce::jmax (0, button.getWidth() - textX) - 2, button.getHeight(),
                      juce::Justification::centredLeft, 10);
}

void KavoLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                   bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted, bool)
{
    // The box outline changes colour on hover only; the down state is ignored.
    g.setColour (shouldDrawButtonAsHighlighted ? kavo::ColourScheme::TickBoxHover : kavo::ColourScheme::TickBoxStroke);
    g.drawRoundedRectangle (x, y, w, h, 2.0f, 1.0f);

    if (ticked)
    {
        // A disabled tick uses the app's disabled tick colour, falling back to black when that id
        // is unset.
        g.setColour (isEnabled ? component.findColour (juce::ToggleButton::tickColourId)
                               : lookAndFeelColour (*this, disabledTickColourId));
        const auto tick = getTickShape (0.75f);
        // The tick is stretched to a box 2 pixels in from the sides and 3 from top and bottom,
        // without keeping its proportions.
        g.fillPath (tick, tick.getTransformToScaleToFit (x + 2.0f, y + 3.0f, juce::jmax (0.0f, w - 4.0f),
                                                         juce::jmax (0.0f, h - 6.0f), false));
    }
}

//==================================================================================================
juce::AlertWindow* KavoLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                       const juce::String& button1, const juce::String& button2,
                                                       const juce::String& button3, juce::MessageBoxIconType iconType,
                                                       int numButtons, juce::Component* associatedComponent)
{
    // Builds the standard V2 alert, then grows the window by 25 pixels on every side and moves
    // each direct child that is a text button 25 right and 40 down.
    auto* alert = juce::LookAndFeel_V2::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                           numButtons, associatedComponent);
    constexpr int margin = 25;
    alert->setBounds (alert->getBounds().expanded (margin));

    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setTopLeftPosition (button->getPosition() + juce::Point<int> (margin, 40));

    return alert;
}

void KavoLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                    juce::TextLayout& textLayout)
{
    // The outline is stroked over the full bounds first; the background is then filled inside a
    // 1-pixel inset clip, and because the saved state is only restored on return, the icon and
    // text are clipped to that inner area too.
    const auto bounds = alert.getLocalBounds();
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.toFloat(), 4.0f, 2.0f);

    const juce::Rectangle<int> inner (1, 1, juce::jmax (0, bounds.getWidth() - 2), juce::jmax (0, bounds.getHeight() - 2));
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (inner);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (inner.toFloat(), 4.0f);

    float iconSize = 20.0f;

    if (alert.containsAnyExtraComponents() || alert.getNumButtons() > 2)
        iconSize = juce::jmin (20.0f, (float) textArea.getHeight() + 50.0f);

    int textX = 1;

    // Warning alerts get a rounded triangle with '!', info alerts a circle with 'i', and every
    // other icon type a circle with '?', all in an iconSize square at (20, 20).
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const juce::Rectangle<float> square (20.0f, 20.0f, iconSize, iconSize);
        juce::Path icon;
        juce::Colour colour;
        char character;

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            colour = juce::Colour (0x66ff2a00);
            character = '!';
            icon.addTriangle (square.getCentreX(), square.getY(), square.getRight(), square.getBottom(),
                              square.getX(), square.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
        }
        else
        {
            colour = juce::Colour (0x6600b0b9);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (square);
        }

        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (juce::Font (iconSize * 0.9f, juce::Font::bold), juce::String::charToString (character),
                              square.getX(), square.getY(), square.getWidth(), square.getHeight(),
                              juce::Justification::centred, 1);
        // The glyph outline is added to the shape's path and the even-odd fill rule cuts the
        // character out, leaving it see-through.
        glyphs.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        textX = 51;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text box starts 20 pixels down, at x 51 when an icon is drawn and 1 otherwise, and its
    // height stops above the button row.
    textLayout.draw (g, juce::Rectangle<int> (textX, 20, bounds.getWidth() - 2,
                                              bounds.getHeight() - 2 - 20 - getAlertWindowButtonHeight())
                            .toFloat());
}

// Titles use the regular text font at 20 points; message and other alert text use the 13-point
// label font.
juce::Font KavoLookAndFeel::getAlertWindowTitleFont()
{
    return fonts::textFont().withPointHeight (20.0f);
}

juce::Font KavoLookAndFeel::getAlertWindowMessageFont()
{
    return labelFont13();
}

juce::Font KavoLookAndFeel::getAlertWindowFont()
{
    return labelFont13();
}

//==================================================================================================
void KavoLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                       double progress, const juce::String& textToShow)
{
    g.setColour (bar.findColour (juce::ProgressBar::backgroundColourId));
    g.fillRect (0, 0, width, height);

    // Progress is a fraction of the width: 0.25 of 200 pixels fills 50, and zero or negative
    // progress, as JUCE uses for an indeterminate bar, fills nothing.
    const int filled = progress > 0.0 ? (int) (width * progress) : 0;
    g.setColour (bar.findColour (juce::ProgressBar::foregroundColourId));
    g.fillRect (0, 0, filled, height);

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.drawFittedText (textToShow, 0, 0, width, height, juce::Justification::centred, 1);
    }
}

// Ignores the given colour and draws a white triangle instead of a plus or minus: pointing down
// when open, right when closed, offset 4 right and 10 down from the area's corner.
void KavoLookAndFeel::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour,
                                                bool isOpen, bool)
{
    juce::Path triangle;

    if (isOpen)
        triangle.addTriangle (0.0f, 0.0f, 6.0f, 0.0f, 3.0f, 6.0f);
    else
        triangle.addTriangle (0.0f, 0.0f, 6.0f, 4.0f, 0.0f, 8.0f);

    g.setColour (juce::Colours::white);
    g.fillPath (triangle, juce::AffineTransform::translation (area.getX() + 4.0f, area.getY() + 10.0f));
}

//==================================================================================================
void KavoLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Leaves a 1-pixel margin at left and right; the fill is GreyText, not the popup menu
    // background colour id.
    const juce::Rectangle<float> area (1.0f, 0.0f, (float) width - 2.0f, (float) height);
    g.setColour (kavo::ColourScheme::GreyText);
    g.fillRoundedRectangle (area, 2.5f);
    g.setColour (kavo::ColourScheme::Grey5);
    g.drawRoundedRectangle (area, 2.5f, 1.0f);
}

juce::Font KavoLookAndFeel::getPopupMenuFont()
{
    return fonts::Signika13();
}

int KavoLookAndFeel::getPopupMenuBorderSize()
{
    return 2;
}

//==================================================================================================
void KavoLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The background is filled both while editing and while displaying; only the display state
    // draws text.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        const auto border = getLabelBorderSize (label);
        const auto textColour = label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha);

        // With system fonts on, any label whose font is not Signika is drawn in the default
        // typeface at the same height, on one line with no wrapping; Signika labels, and all
        // labels with system fonts off, keep the label's own font.
        if (settings->useSystemFonts.get() && ! font.getTypefaceName().equalsIgnoreCase ("Signika"))
        {
            juce::AttributedString text;
            // Clamping keeps the default font's height between 0.1 and 10000, so a zero or huge
            // label font still gives a usable size.
            text.append (label.getText(), juce::Font (juce::jlimit (0.1f, 10000.0f, font.getHeight())), textColour);
            text.setJustification (label.getJustificationType());
            text.setWordWrap (juce::AttributedString::none);

            const auto width = (float) (label.getWidth() - border.getLeftAndRight());
            juce::TextLayout layout;
            layout.createLayout (text, width);
            layout.draw (g, { (float) border.getLeft(), (float) border.getTop(), width,
                              (float) (label.getHeight() - border.getTopAndBottom()) });
        }
        else
        {
            g.setColour (textColour);
            g.setFont (font);
            const auto area = border.subtractedFrom (label.getLocalBounds());
            // The line count is how many font heights fit in the text area, at least one: a
            // 40-pixel area with a 13-pixel font allows 3 lines.
            g.drawFittedText (label.getText(), area, label.getJustificationType(),
                              juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                              label.getMinimumHorizontalScale());
        }

        // Only the outline colour is chosen here; the rectangle itself is drawn after the
        // branches, in every case.
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

//==================================================================================================
juce::TextLayout KavoLookAndFeel::layoutTooltipText (const juce::String& text, juce::Colour colour) const
{
    // Centred, word-wrapped 13-pixel text; balanced line lengths spread a wrapped tip evenly
    // within the 300-pixel width.
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centred);
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.append (text, juce::Font (tooltipTextHeight, juce::Font::plain), colour);

    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (attributed, tooltipMaxWidth);
    return layout;
}

juce::Rectangle<int> KavoLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                        juce::Rectangle<int> parentArea)
{
    // Returns an empty rectangle when the settings turn tooltips off; drawTooltip draws nothing
    // then as well.
    if (! settings->showTooltips.get())
        return {};

    const auto layout = layoutTooltipText (tipText, juce::Colours::black);
    // The box adds 14 pixels of width and 6 of height around the measured text; the colour passed
    // above affects nothing here.
    const auto w = (int) (layout.getWidth() + 14.0f);
    const auto h = (int) (layout.getHeight() + 6.0f);

    // The tip goes right of the pointer by 24 in the left half of parentArea and left of it with a
    // 12-pixel gap in the right half, likewise 6 below or above, then is pushed inside the area; a
    // 150 x 30 tip with the pointer at (900, 100) in a 1200 x 800 area lands at (738, 106).
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;

    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void KavoLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    if (! settings->showTooltips.get())
        return;

    const juce::Rectangle<float> area (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (area, 3.0f);

    // Laid out again with the same settings as getTooltipBounds, so the text fits the box that was
    // sized for it.
    layoutTooltipText (text, findColour (juce::TooltipWindow::textColourId)).draw (g, area);
}

//==================================================================================================
void KavoLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    // Three parallel diagonal grip lines from the bottom edge to the right edge, 2 pixels in: the
    // longest runs corner to corner, the others start 42 and 75 percent along.
    const auto a = (float) w - 2.0f;
    const auto b = (float) h - 2.0f;

    g.setColour (kavo::ColourScheme::DarkGreyText);
    g.drawLine (1.0f, b, a, 1.0f, 2.0f);
    g.drawLine (0.42f * a, b, a, 0.42f * b, 2.0f);
    g.drawLine (0.75f * a, b, a, 0.75f * b, 2.0f);
}

//==================================================================================================
void KavoLookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    g.setColour (header.findColour (juce::TableHeaderComponent::backgroundColourId));
    g.fillRect (header.getLocalBounds());
}

void KavoLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                             const juce::String& columnName, int, int width, int height,
                                             bool isMouseOver, bool isMouseDown, int columnFlags)
{
    // Only a pressed column gets the highlight fill; hovering changes the text colour instead.
    if (isMouseDown)
        g.fillAll (header.findColour (juce::TableHeaderComponent::highlightColourId));

    // Text starts 4 pixels in and stops 4 before the column edge; a sort arrow takes its width out
    // of that.
    int textWidth = juce::jmax (0, width - 8);
    const auto sortFlags = juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards;

    if ((columnFlags & sortFlags) != 0)
    {
        // The arrow is at most half the height, sits at the right end of the text area, and points
        // up for a forward sort (negative y is above the base) and down for a backward one; a 100
        // x 24 column gives a 12-pixel arrow at x 86 and leaves 80 pixels of text.
        const int arrowSize = juce::jmin (height / 2, textWidth);
        juce::Path arrow;
        arrow.addTriangle (0.0f, 0.0f, 0.5f, (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0 ? -0.8f : 0.8f,
                           1.0f, 0.0f);
        const juce::Rectangle<float> arrowArea ((float) (textWidth + 6 - arrowSize), 2.0f,
                                                (float) juce::jmax (0, arrowSize - 4), (float) juce::jmax (0, height - 4));
        g.setColour (kavo::ColourScheme::GreyText);
        g.fillPath (arrow, arrow.getTransformToScaleToFit (arrowArea, true));
        textWidth -= arrowSize;
    }

    g.setColour (isMouseOver ? kavo::ColourScheme::HoverOnWhite : header.findColour (juce::TableHeaderComponent::textColourId));
    g.setFont (labelFont13());
    // Columns with the app's centred-title flag are centred; the others are left-aligned and
    // vertically centred.
    g.drawFittedText (columnName, 4, 0, textWidth, juce::jmax (0, height),
                      (columnFlags & centredTitleColumnFlag) != 0 ? juce::Justification::centred
                                                                  : juce::Justification::centredLeft,
                      1);
}

void KavoLookAndFeel::drawPropertyPanelSectionHeader (juce::Graphics& g, const juce::String& name, bool isOpen,
                                                      int width, int height)
{
    g.setColour (kavo::ColourScheme::DarkGreyText);
    g.setFont (fonts::textFont().withPointHeight (20.0f));
    // The name goes in a 22 x 22 box at x 20 and is shortened with an ellipsis if too long; the
    // triangle follows at x 43.
    g.drawText (name, 20, 0, 22, 22, juce::Justification::centredLeft, true);

    juce::Path triangle;

    if (isOpen)
        triangle.addTriangle (0.0f, 0.0f, 8.0f, 0.0f, 4.0f, 8.0f);
    else
        triangle.addTriangle (0.0f, 0.0f, 8.0f, 4.0f, 0.0f, 8.0f);

    g.setColour (kavo::ColourScheme::GreyText);
    g.fillPath (triangle, juce::AffineTransform::translation (43.0f, isOpen ? 8.0f : 7.0f));

    g.setColour (kavo::ColourScheme::Grey3);
    // A 1-pixel divider along the bottom, 10 pixels in from each side.
    g.fillRect (10, height - 1, width - 20, 1);
}

//==================================================================================================
ListBoxLookAndFeel::ListBoxLookAndFeel()
{
    // Background and scrollbar track get an alpha of 2 out of 255, so they are almost invisible.
    setColour (juce::ListBox::outlineColourId, juce::Colours::white);
    setColour (juce::ListBox::backgroundColourId, kavo::ColourScheme::DropdownBackground.withAlpha ((juce::uint8) 0x02));
    setColour (juce::ListBox::textColourId, kavo::ColourScheme::GreyText);
    setColour (juce::ScrollBar::thumbColourId, kavo::ColourScheme::ScrollBar);
    setColour (juce::ScrollBar::trackColourId, kavo::ColourScheme::DropdownBackground.withAlpha ((juce::uint8) 0x02));
}

// Draws only the thumb, 3 pixels in from its left and top and 6 shorter than the thumb length;
// thumbWidthReduction sets how much narrower than the bar it is, and orientation and mouse state
// are ignored.
void ListBoxLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int, int width, int,
                                        bool, int thumbStartPosition, int thumbSize, bool, bool)
{
    g.setColour (bar.findColour (juce::ScrollBar::thumbColourId));
    g.fillRoundedRectangle ((float) (x + 3), (float) (thumbStartPosition + 3),
                            (float) juce::jmax (0, width - thumbWidthReduction), (float) juce::jmax (0, thumbSize - 6), 4.0f);
}

int ListBoxLookAndFeel::getDefaultScrollbarWidth()
{
    return scrollbarWidth;
}

} // namespace kavo
