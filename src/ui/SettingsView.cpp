/*
 * Builds the settings panel and keeps its toggles in step with the shared settings state.
 * componentCreate needs appActions already set: it reads the host format for the version label,
 * wires the links, buttons and four toggles to the action controller or the settings state, and
 * then subscribes to that state. A toggle's click asks the state to change, and the state's change
 * message comes back through changeListenerCallback, which copies each stored flag into its toggle
 * without firing onClick. paint and resized use fixed coordinates that have to agree, so that the
 * dark panels, headings and stacked rows line up.
 */
#include "ui/SettingsView.h"

#include "app/AppActions.h"
#include "app/AppAnalytics.h"
#include "app/UpdateServer.h"
#include "state/Config.h"
#include "state/Identifiers.h"
#include "ui/Fonts.h"
#include "ui/HoverHelp.h"
#include "ui/PluginEditor.h"
#include "ui/Colours.h"

namespace kavo
{

namespace
{
// Maps the host format to the label's suffix. Each suffix has a leading space so it can be
// appended as is, and any format not listed reads " Unknown".
juce::String formatSuffix (juce::AudioProcessor::WrapperType wrapperType)
{
    switch (wrapperType)
    {
        case juce::AudioProcessor::wrapperType_VST:        return " VST";
        case juce::AudioProcessor::wrapperType_VST3:       return " VST3";
        case juce::AudioProcessor::wrapperType_AudioUnit:  return " AU";
        case juce::AudioProcessor::wrapperType_LV2:        return " LV2";
        case juce::AudioProcessor::wrapperType_Standalone: return " Standalone";
        default:                                           return " Unknown";
    }
}
} // namespace

// Only fonts, captions and link targets are set here; nothing is added to the view or wired until
// componentCreate.
SettingsView::SettingsView()
    : headingFont (fonts::Signika13()),
      titleFont (fonts::textFontBold().withPointHeight (15.0f).withExtraKerningFactor (0.03f)),
      autoPlayToggle (TRANS ("Auto play samples")),
      sendAnalyticsToggle (TRANS ("Send anonymous usage data")),
      autoCheckToggle (TRANS ("Automatically check for updates")),
      showTooltipsToggle (TRANS ("Show Tooltips")),
      checkNowButton (TRANS ("Check Now")),
      resetEverythingButton (TRANS ("Reset Everything")),
      tutorialsLink (TRANS ("Watch Tutorial Videos Online"), UpdateServer::getUrl ("/trovel/tutorials.php")),
      aboutLink (TRANS ("About this plugin"), {}),
      supportLink (TRANS ("Contact KAVO Support"), juce::URL ("mailto:" + juce::String (KavoWaveEditor::supportMailAddress)))
{
}

// Undoes the two registrations made in componentCreate.
SettingsView::~SettingsView()
{
    settings->removeChangeListener (this);
    versionLabel.removeMouseListener (this);
}

juce::String SettingsView::versionText (juce::AudioProcessor::WrapperType wrapperType)
{
    // For example, productVersion 1.2.0 in a VST3 host gives "version 1.2.0 VST3".
    return TRANS ("version ") + AppAnalytics::productVersion + formatSuffix (wrapperType);
}

void SettingsView::componentCreate()
{
    // The label's events go to this view's own mouseEnter, mouseExit and mouseUp, which tell them
    // apart by eventComponent.
    versionLabel.addMouseListener (this, false);
    addAndMakeVisible (versionLabel);

    versionLabel.setFont (fonts::Signika13());
    versionLabel.setColour (juce::Label::textColourId, ColourScheme::DarkGreyText);
    // The host format is read once, here; the label is not updated later.
    versionLabel.setText (versionText (appActions->getWrapperType()), juce::dontSendNotification);
    versionLabel.setTooltip (TRANS ("Plugin version number and format"));

    for (auto* control : std::initializer_list<juce::Component*> { &autoPlayToggle, &sendAnalyticsToggle, &showTooltipsToggle,
                                                                   &autoCheckToggle, &checkNowButton, &tutorialsLink, &aboutLink,
                                                                   &supportLink, &resetEverythingButton })
        addAndMakeVisible (control);

    // Each link is paired with the quick help that HoverHelp shows while the link is hovered.
    const std::pair<LinkButton*, const char*> links[] = {
        { &tutorialsLink, "View KAVO Trovel tutorial videos online. Opens in a web browser." },
        { &aboutLink, "Show more information about the plugin." },
        { &supportLink, "Contact KAVO online customer support. Opens in a web browser." },
    };

    auto linkFont = fonts::Signika13();
    // A single underlined font is shared by all three links.
    linkFont.setUnderline (true);

    for (const auto& [link, help] : links)
    {
        link->setFont (linkFont, false, juce::Justification::centredLeft);
        link->setColour (juce::HyperlinkButton::textColourId, ColourScheme::GreyText);
        HoverHelp::attach (*link, appActions, help);

        // Browser and mail go through the controller, which hands them to the desktop.
        link->openUrl = [this] (const juce::URL& url) { appActions->openLink (url); };
    }

    // Binds a toggle to its settings change and its two help texts, so the loops below can set up
    // all four toggles the same way.
    struct Toggle
    {
        juce::ToggleButton& button;
        std::function<void()> flip;
        const char* tooltip;
        const char* help;
    };

    // The order here only affects the wiring; the on-screen order comes from resized. Analytics
    // goes through its own toggleSendAnalytics call rather than the generic toggle.
    const Toggle toggles[] = {
        { autoPlayToggle, [this] { settings->toggle (settings->autoPlay); },
          "Sample will automatically preview if selected in the sample list",
          "When enabled, samples will automatically preview if selected in the sample list." },
        { showTooltipsToggle, [this] { settings->toggle (settings->showTooltips); },
          "Tooltips are enabled",
          "Tooltips are messages that show when hovering over a control for a moment. Turn them on or off with this setting." },
        { sendAnalyticsToggle, [this] { settings->toggleSendAnalytics(); },
          "Help KAVO improve its products by sending anonymous usage data.",
          "Help KAVO improve its products by sending anonymous usage data." },
        { autoCheckToggle, [this] { settings->toggle (settings->autoCheckForUpdates); },
          "Show notification whenever there is an update available",
          "A notification icon will appear if an update is available. Click the notification icon to see more information." },
    };

    // The state's change message later sets each tick to the stored value, so every toggle shows
    // the setting whoever changed it.
    for (const auto& toggle : toggles)
        toggle.button.onClick = toggle.flip;

    for (const auto& toggle : toggles)
    {
        // The tooltip is translated here, while the help text is passed on unchanged.
        toggle.button.setTooltip (TRANS (toggle.tooltip));
        HoverHelp::attach (toggle.button, appActions, toggle.help);
    }

    checkNowButton.onClick = [this] { appActions->checkForUpdates (true); };
    aboutLink.onClick = [this] { appActions->showAbout(); };
    resetEverythingButton.onClick = [this] { appActions->resetEverything(); };

    resetEverythingButton.setTooltip (TRANS ("Reset everything to factory settings."));
    HoverHelp::attach (resetEverythingButton, appActions,
                       "Remove all libraries from the database and user tags. Reset tags to factory settings. ");
    checkNowButton.setTooltip (TRANS ("Check for plugin update now"));
    HoverHelp::attach (checkNowButton, appActions, "Check for plugin update now");

    for (auto* link : { &tutorialsLink, &aboutLink, &supportLink })
        link->setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // The direct call right after subscribing is needed because values that already exist send no
    // message; without it, the toggles would stay unticked until the first change.
    settings->addChangeListener (this);
    changeListenerCallback (settings);
}

void SettingsView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // dontSendNotification keeps onClick from running, so displaying a value never feeds a second
    // flip back into the state.
    autoPlayToggle.setToggleState (settings->autoPlay.get(), juce::dontSendNotification);
    sendAnalyticsToggle.setToggleState (settings->sendAnalytics.get(), juce::dontSendNotification);
    autoCheckToggle.setToggleState (settings->autoCheckForUpdates.get(), juce::dontSendNotification);
    showTooltipsToggle.setToggleState (settings->showTooltips.get(), juce::dontSendNotification);
}

void SettingsView::mouseEnter (const juce::MouseEvent& event)
{
    if (event.eventComponent == &versionLabel)
        HoverHelp::show (appActions, versionHelp);
}

void SettingsView::mouseExit (const juce::MouseEvent& event)
{
    // The help stays up while the left button is held, for example during a drag off the label.
    if (event.eventComponent == &versionLabel && ! event.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});
}

void SettingsView::mouseUp (const juce::MouseEvent& event)
{
    // Only a right-button release copies. The label's full text, including the format suffix, goes
    // to the clipboard.
    if (event.eventComponent == &versionLabel && event.mods.isRightButtonDown() && appActions != nullptr)
        appActions->copyToClipboard (versionLabel.getText());
}

void SettingsView::paint (juce::Graphics& g)
{
    const auto h = getHeight();

    g.setColour (ColourScheme::Grey3);
    // Two dark panels leave a gap from y 276 to 311, where the HELP & SUPPORT title is drawn at y
    // 288; the lower panel runs to the bottom.
    g.fillRect (0, 0, 303, 276);
    g.fillRect (0, 311, 303, h - 311);

    g.setColour (ColourScheme::DarkGreyText);
    g.setFont (headingFont);

    // These y positions sit just above rows from resized: UPDATES at 163 above autoCheck at 184,
    // HELP at 333 above the tutorials link at 349, SUPPORT at 388 above the About link at 407.
    const std::pair<const char*, int> headings[] = { { "GENERAL", 19 }, { "UPDATES", 163 }, { "HELP", 333 }, { "SUPPORT", 388 } };

    for (const auto& [heading, y] : headings)
        g.drawText (TRANS (heading), 30, y, 160, 9, juce::Justification::centredLeft);

    g.setFont (titleFont);
    g.drawText (TRANS ("HELP & SUPPORT"), 10, 288, 200, 15, juce::Justification::centredLeft);
}

void SettingsView::resized()
{
    struct Slot
    {
        juce::Component& control;
        int gapAbove, x, width, height;
    };

    const auto w = getWidth();
    // Controls run from x 38 to the right edge. jmax keeps a view narrower than 38 from producing
    // negative widths.
    const auto column = juce::jmax (0, w - 38);

    // The links sit 6 pixels further right but keep the column's width.
    const Slot slots[] = {
        { autoPlayToggle, 40, 38, column, 16 },
        { showTooltipsToggle, 10, 38, column, 16 },
        { sendAnalyticsToggle, 10, 38, column, 16 },
        { resetEverythingButton, 10, 38, 160, 24 },
        { autoCheckToggle, 42, 38, column, 16 },
        { checkNowButton, 10, 38, 160, 24 },
        { tutorialsLink, 115, 44, column, 20 },
        { aboutLink, 38, 44, column, 20 },
        { supportLink, 4, 44, column, 20 },
        { versionLabel, 7, 38, column, 14 },
    };

    auto area = getLocalBounds();

    // Rows stack from the top: each slot skips its gap and then takes its height, so autoPlay gets
    // 40 to 56, showTooltips 66, sendAnalytics 92, Reset 118 to 142, autoCheck 184, and Check Now
    // 210. In a view that is too short, removeFromTop clamps and the last rows get zero height.
    for (const auto& slot : slots)
    {
        area.removeFromTop (slot.gapAbove);
        const auto row = area.removeFromTop (slot.height);
        slot.control.setBounds (slot.x, row.getY(), slot.width, row.getHeight());
    }
}

} // namespace kavo
