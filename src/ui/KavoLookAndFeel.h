#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "state/Config.h"
#include "state/SettingsState.h"

namespace kavo
{

/** The system's own colour ids, defined by KavoLookAndFeel and looked up by the views. */
enum KavoColourIds
{
    sampleViewBackgroundColourId = 8001,
    sampleViewLabelColourId = 8002,
    playbackControlsBackgroundColourId = 8003,
    leftPanelBackgroundColourId = 8004,
    rightPanelBackgroundColourId = 8005,
    toolbarBackgroundColourId = 8006,
    iconColourId = 8007,
    iconOverColourId = 8008,
    iconOnColourId = 8009,
    iconOnOverColourId = 8010,
    tableRowColourId = 8014,
    tableRowOverColourId = 8015,
    tableRowSelectedColourId = 8016,
    tableRowSelectedOverColourId = 8017,
    quickHelpTextColourId = 8021,
    leftPanelHeaderTextColourId = 8023,
    attributeFilterBackgroundColourId = 8024,
    tableHeaderTextColourId = 8025,
    tableHeaderEmptyTextColourId = 8026,
    disabledTickColourId = 8027
};

/** A colour of a look-and-feel, or black when it does not define the id. */
juce::Colour lookAndFeelColour (juce::LookAndFeel& lookAndFeel, int colourId);

/** A colour of the component's look-and-feel, or black when it does not define the id. */
juce::Colour lookAndFeelColour (const juce::Component& component, int colourId);

/** Column property flag of the sample table: the column's title is centred. */
constexpr int centredTitleColumnFlag = 0x4000;

/** The look of the whole window. One instance is shared by the host process (every processor
    holds it through a juce::SharedResourcePointer and makes it the framework's default), so every
    component without a look-and-feel of its own draws with it.

    SETTINGS showTooltips and useSystemFonts are read at every drawing call, so a change applies
    at the next repaint: while showTooltips is off no tooltip gets an area or is drawn; with
    useSystemFonts on, labels in an embedded Raleway font are drawn in the system font. */
class KavoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KavoLookAndFeel();
    ~KavoLookAndFeel() override;

    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                      bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                          const juce::String& textToShow) override;
    void drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                                   bool isOpen, bool isMouseOver) override;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    int getPopupMenuBorderSize() override;

    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    void drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header) override;
    void drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    void drawPropertyPanelSectionHeader (juce::Graphics& g, const juce::String& name, bool isOpen,
                                         int width, int height) override;

    /** A tooltip's text: 13 px in the default typeface, centred, wrapped at most 300 px wide with
        balanced lines. */
    juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour) const;

    /** A scrollbar thumb's colour while the mouse is over or drags it: 20 % towards white. */
    static juce::Colour hoveredThumbColour (juce::Colour thumb);

    /** Vertical scrollbars keep 5 px free on their left (with scrollbarInsetTop it makes the
        default scrollbar width 20). */
    bool scrollbarInsetLeft = true;
    /** Horizontal scrollbars keep 5 px free at their top. */
    bool scrollbarInsetTop = true;
    /** Vertical scrollbars keep 5 px free on their right. */
    bool scrollbarInsetRight = true;
    /** Horizontal scrollbars keep 5 px free at their bottom. */
    bool scrollbarInsetBottom = true;

    Config config;
    juce::SharedResourcePointer<SettingsState> settings;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavoLookAndFeel)
};

/** The look of the tag entry fields' suggestion lists: list colours and a narrow thumb-only
    scrollbar. Owned by the view that installs it, which detaches it before deleting it. */
class ListBoxLookAndFeel : public KavoLookAndFeel
{
public:
    ListBoxLookAndFeel();

    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;

    int scrollbarWidth = 20;
    int thumbWidthReduction = 12;
};

} // namespace kavo
