// The settings panel on a real controller with its window's dialog overlay, an LV2 instance, and
// the desktop actions recorded: toggles that rewrite "settings.xml", the controller operations of
// its buttons, the links and the version label's copy.
#include "app/ControllerTestSupport.h"
#include "app/InstanceTestSupport.h"
#include "support/GoldenImage.h"
#include "ui/MouseTestSupport.h"

#include "app/AppAnalytics.h"
#include "app/UpdateServer.h"
#include "ui/SettingsView.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"

namespace kavo::test
{

namespace
{

// Fixture for the settings panel on a live controller: SetUp makes the instance an LV2 plug-in and
// installs recording platform actions, openView builds a panel bound to that controller, and the
// helpers read the layout state, the settings state and the settings file the panel writes.
class SettingsViewTest : public ControllerTest
{
protected:
    // The wrapper type must be set before ControllerTest::SetUp creates the processor. It is reset
    // to Undefined straight afterwards so that processors created later are not also made LV2.
    void SetUp() override
    {
        // The instance the host loads as an LV2 plug-in.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
        ControllerTest::SetUp();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        // The Record is shared between the fixture and the RecordedPlatformActions. Tests can
        // therefore read the copied and opened strings after actions() has taken ownership of the
        // platform actions.
        record = std::make_shared<RecordedPlatformActions::Record>();
        actions().setPlatformActions (std::make_unique<RecordedPlatformActions> (record));
    }

    void TearDown() override
    {
        // The view holds a raw pointer to actions(), so it is destroyed before the controller is
        // torn down.
        view.reset();
        ControllerTest::TearDown();
    }

    // Replaces any earlier view. appActions is set before componentCreate so the panel is bound to
    // the controller when it builds its controls. The expected bounds in the layout test assume
    // the 303 by 490 size.
    SettingsView& openView()
    {
        view = std::make_unique<SettingsView>();
        view->appActions = &actions();
        view->componentCreate();
        view->setSize (303, 490);
        return *view;
    }

    LayoutState& layout() { return *model().layoutState; }
    SettingsState& settings() { return *model().settings; }
    // The settings file in the home data folder. The toggle test deletes it before each click, so
    // its contents can only come from that click.
    juce::File settingsFile() const { return home->getDataFolder().getChildFile ("settings.xml"); }

    // Builds a synthetic single-click event from the main mouse source at position zero, with the
    // given component as both the event and the original component. The mods decide which button
    // the view sees as held.
    static juce::MouseEvent mouseEvent (juce::Component& component, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, now, {}, now, 1, false);
    }

    std::shared_ptr<RecordedPlatformActions::Record> record;
    std::unique_ptr<SettingsView> view;
};

} // namespace

// versionText maps each wrapper type to a format suffix; AAX and Undefined both fall back to
// Unknown. The opened panel shows LV2 because SetUp made this instance LV2.
TEST_F (SettingsViewTest, TheVersionTextNamesThePluginFormat)
{
    using P = juce::AudioProcessor;
    const std::pair<P::WrapperType, const char*> cases[] = {
        { P::wrapperType_VST3, "version 1.0.0 VST3" },
        { P::wrapperType_LV2, "version 1.0.0 LV2" },
        { P::wrapperType_Standalone, "version 1.0.0 Standalone" },
        { P::wrapperType_VST, "version 1.0.0 VST" },
        { P::wrapperType_AudioUnit, "version 1.0.0 AU" },
        { P::wrapperType_AAX, "version 1.0.0 Unknown" },
        { P::wrapperType_Undefined, "version 1.0.0 Unknown" },
    };

    // The expected text is streamed into each failure message so a failing case names itself.
    for (const auto& [wrapper, text] : cases)
        EXPECT_EQ (SettingsView::versionText (wrapper), text) << text;

    auto& panel = openView();
    EXPECT_EQ (panel.versionLabel.getText(), "version 1.0.0 LV2");
    EXPECT_EQ (panel.versionLabel.getTooltip(), "Plugin version number and format");
}

TEST_F (SettingsViewTest, EachToggleFlipsItsSettingAndRewritesTheSettingsFile)
{
    // Opening shows SETTINGS as it is.
    settings().autoPlay = false;
    // With autoPlay cleared before opening, its toggle starts off while the other three show the
    // fixture's starting values.
    auto& panel = openView();
    EXPECT_FALSE (panel.autoPlayToggle.getToggleState());
    EXPECT_TRUE (panel.autoCheckToggle.getToggleState());
    EXPECT_TRUE (panel.showTooltipsToggle.getToggleState());
    EXPECT_FALSE (panel.sendAnalyticsToggle.getToggleState());

    struct Case
    {
        juce::ToggleButton& toggle;
        juce::CachedValue<bool>& setting;
        const char* attribute;
    };

    // Each toggle is paired with the CachedValue it drives and the attribute name that setting
    // takes in the XML file.
    const Case cases[] = {
        { panel.autoPlayToggle, settings().autoPlay, "autoPlay" },
        { panel.showTooltipsToggle, settings().showTooltips, "showTooltips" },
        { panel.sendAnalyticsToggle, settings().sendAnalytics, "sendAnalytics" },
        { panel.autoCheckToggle, settings().autoCheckForUpdates, "autoCheckForUpdates" },
    };

    // Twice round: every setting ends as it began, analytics off again.
    for (int round = 0; round < 2; ++round)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.attribute);
            const auto before = c.setting.get();
            // Deleting the file first means the check below passes only if this very click wrote
            // the file again.
            settingsFile().deleteFile();

            // triggerClick is delivered asynchronously, so the message queue must be drained
            // before the setting changes.
            c.toggle.triggerClick();
            drainMessages();

            EXPECT_EQ (c.setting.get(), ! before);
            EXPECT_EQ (c.toggle.getToggleState(), ! before);
            // Example: autoPlay was false, the click makes it true, so the file must now contain
            // autoPlay="1".
            EXPECT_TRUE (settingsFile().loadFileAsString().contains (juce::String (c.attribute) + "=\"" + (before ? "0" : "1") + "\""));
            // The analytics singleton is checked after every click, not only the analytics one, so
            // no other toggle may change it.
            EXPECT_EQ (AppAnalytics::getInstance()->isEnabled(), settings().sendAnalytics.get());
        }
    }

    // sendAnalytics started off and was flipped twice, so analytics must end disabled.
    EXPECT_FALSE (AppAnalytics::getInstance()->isEnabled());
}

TEST_F (SettingsViewTest, TheAKeyFlipsTheAutoPlayToggle)
{
    auto& panel = openView();
    const auto before = panel.autoPlayToggle.getToggleState();

    // The controller reports the key as not consumed, yet the toggle and the setting both flip
    // once the queue is drained.
    EXPECT_FALSE (actions().keyPressed (juce::KeyPress ('a', juce::ModifierKeys(), 'a'), nullptr));
    drainMessages();
    EXPECT_EQ (panel.autoPlayToggle.getToggleState(), ! before);
    EXPECT_EQ (settings().autoPlay.get(), ! before);
}

// Hovering a control writes its quick help to the layout state. Pressing it keeps that help, and
// only returning to normal clears it.
TEST_F (SettingsViewTest, HoverWritesTheQuickHelpAndHoldingTheButtonKeepsIt)
{
    auto& panel = openView();

    const std::pair<juce::Button*, const char*> cases[] = {
        { &panel.autoPlayToggle, "When enabled, samples will automatically preview if selected in the sample list." },
        { &panel.showTooltipsToggle, "Tooltips are messages that show when hovering over a control for a moment. Turn them on or off with this setting." },
        { &panel.sendAnalyticsToggle, "Help KAVO improve its products by sending anonymous usage data." },
        { &panel.resetEverythingButton, "Remove all libraries from the database and user tags. Reset tags to factory settings. " },
        { &panel.autoCheckToggle, "A notification icon will appear if an update is available. Click the notification icon to see more information." },
        { &panel.checkNowButton, "Check for plugin update now" },
        { &panel.tutorialsLink, "View KAVO Trovel tutorial videos online. Opens in a web browser." },
        { &panel.aboutLink, "Show more information about the plugin." },
        { &panel.supportLink, "Contact KAVO online customer support. Opens in a web browser." },
    };

    for (const auto& [button, help] : cases)
    {
        SCOPED_TRACE (button->getButtonText());
        // setState goes through the button's state-change path, which is the same path a real
        // hover takes.
        button->setState (juce::Button::buttonOver);
        EXPECT_EQ (layout().tooltip.get(), help);
        button->setState (juce::Button::buttonDown);
        EXPECT_EQ (layout().tooltip.get(), help);
        button->setState (juce::Button::buttonNormal);
        EXPECT_EQ (layout().tooltip.get(), "");
    }

    // The component tooltips are separate strings from the quick help; for most controls they
    // differ.
    const std::pair<juce::Button*, const char*> tooltips[] = {
        { &panel.autoPlayToggle, "Sample will automatically preview if selected in the sample list" },
        { &panel.showTooltipsToggle, "Tooltips are enabled" },
        { &panel.sendAnalyticsToggle, "Help KAVO improve its products by sending anonymous usage data." },
        { &panel.resetEverythingButton, "Reset everything to factory settings." },
        { &panel.autoCheckToggle, "Show notification whenever there is an update available" },
        { &panel.checkNowButton, "Check for plugin update now" },
    };

    for (const auto& [button, tooltip] : tooltips)
        EXPECT_EQ (button->getTooltip(), tooltip);

    // Without a controller nothing is written.
    SettingsView bare;
    bare.mouseEnter (mouseEvent (bare.versionLabel, {}));
    EXPECT_EQ (layout().tooltip.get(), "");
}

TEST_F (SettingsViewTest, TheVersionLabelHelpsAndARightClickCopiesIt)
{
    auto& panel = openView();
    auto& label = panel.versionLabel;
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    // A mouseExit while the left button is held leaves the help in place; only an exit with no
    // button held clears it.
    panel.mouseEnter (mouseEvent (label, {}));
    EXPECT_EQ (layout().tooltip.get(), SettingsView::versionHelp);
    panel.mouseExit (mouseEvent (label, left));
    EXPECT_EQ (layout().tooltip.get(), SettingsView::versionHelp);
    panel.mouseExit (mouseEvent (label, {}));
    EXPECT_EQ (layout().tooltip.get(), "");

    // The view's own events and left clicks copy nothing.
    panel.mouseEnter (mouseEvent (panel, {}));
    EXPECT_EQ (layout().tooltip.get(), "");
    panel.mouseUp (mouseEvent (label, left));
    panel.mouseUp (mouseEvent (panel, right));
    EXPECT_TRUE (record->copied.isEmpty());

    // Real clicks on the label, which passes its events to the view.
    {
        // DesktopMouse sends real desktop events through the label, which forwards them to the
        // view. The left click copies nothing; the right click copies the label text.
        DesktopMouse mouse (panel);
        const auto centre = label.getBounds().getCentre();
        mouse.click (centre);
        EXPECT_TRUE (record->copied.isEmpty());
        mouse.rightClick (centre);
        // Gives the posted right-click handling time to run before the Record is read.
        pumpFor (20);
    }

    // Exactly one copy, the full label text, and no URL opened along the way.
    EXPECT_EQ (record->copied, juce::StringArray ("version 1.0.0 LV2"));
    EXPECT_TRUE (record->opened.isEmpty());
}

TEST_F (SettingsViewTest, LinksGoThroughTheControllerAndAboutOpensTheDialog)
{
    auto& panel = openView();

    // Both links go through the controller's platform actions, so their targets appear in the
    // Record in click order.
    panel.tutorialsLink.triggerClick();
    panel.supportLink.triggerClick();
    drainMessages();
    EXPECT_EQ (record->opened, juce::StringArray (UpdateServer::getUrl ("/trovel/tutorials.php").toString (true),
                                                  "mailto:support@kavoaudio.com"));

    for (auto* link : { &panel.tutorialsLink, &panel.aboutLink, &panel.supportLink })
        EXPECT_EQ (link->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // About opens nothing externally: the opened count stays at two. Instead it fills the about
    // window's content and shows the modal overlay.
    panel.aboutLink.triggerClick();
    drainMessages();
    EXPECT_EQ (record->opened.size(), 2);
    EXPECT_NE (actions().aboutWindow.content, nullptr);
    EXPECT_TRUE (modals().isVisible());
}

TEST_F (SettingsViewTest, CheckNowAsksTheUpdateServerAndSaysWhenItCannotBeReached)
{
    auto& panel = openView();
    LogCapture log;

    // The check is logged at once, but its failure arrives asynchronously, so the test pumps
    // messages until the dialog appears.
    panel.checkNowButton.triggerClick();
    drainMessages();
    EXPECT_TRUE (log.contains ("AppActions:: Checking for updates"));

    // The test server address is closed: the interactive check says so.
    ASSERT_TRUE (pumpUntil ([this] { return modals().isVisible(); }));
    EXPECT_EQ (modals().titleLabel.getText(), "Update Check Failed");
}

// The first click only raises a confirmation dialog. Declining keeps the single library; accepting
// empties both the library sources and the files table.
TEST_F (SettingsViewTest, ResetEverythingAsksFirst)
{
    addLibrary ({ "Kick 01.wav" });
    auto& panel = openView();
    ASSERT_EQ (actions().getLibraryState().getSources().size(), 1u);

    panel.resetEverythingButton.triggerClick();
    drainMessages();
    EXPECT_EQ (modals().titleLabel.getText(), "Reset Everything.");
    answer (false);
    EXPECT_EQ (actions().getLibraryState().getSources().size(), 1u);

    panel.resetEverythingButton.triggerClick();
    drainMessages();
    answer (true);
    EXPECT_TRUE (actions().getLibraryState().getSources().empty());
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 0);
}

// At 303 by 490, the toggles step down 26 pixels (40, 66, 92) and are 265 wide, which is 303 minus
// the 38 indent. The buttons are 160 by 24, and the links sit 6 pixels further in, at x 44.
TEST_F (SettingsViewTest, LaysOutOneColumnThatShrinksWhenShort)
{
    auto& panel = openView();

    const std::pair<juce::Component*, juce::Rectangle<int>> cases[] = {
        { &panel.autoPlayToggle, { 38, 40, 265, 16 } },
        { &panel.showTooltipsToggle, { 38, 66, 265, 16 } },
        { &panel.sendAnalyticsToggle, { 38, 92, 265, 16 } },
        { &panel.resetEverythingButton, { 38, 118, 160, 24 } },
        { &panel.autoCheckToggle, { 38, 184, 265, 16 } },
        { &panel.checkNowButton, { 38, 210, 160, 24 } },
        { &panel.tutorialsLink, { 44, 349, 265, 20 } },
        { &panel.aboutLink, { 44, 407, 265, 20 } },
        { &panel.supportLink, { 44, 431, 265, 20 } },
        { &panel.versionLabel, { 38, 458, 265, 14 } },
    };

    for (const auto& [control, bounds] : cases)
        EXPECT_EQ (control->getBounds(), bounds) << control->getName();

    // At 30 wide the content width of 30 minus 38 comes out as zero rather than negative. At 200
    // tall the check button starts at y 200 and has no height left, and the version label also
    // gets no height.
    panel.setSize (30, 200);
    EXPECT_EQ (panel.checkNowButton.getBounds(), juce::Rectangle<int> (38, 200, 160, 0));
    EXPECT_EQ (panel.autoCheckToggle.getBounds(), juce::Rectangle<int> (38, 184, 0, 16));
    EXPECT_EQ (panel.versionLabel.getBounds().getHeight(), 0);
}

TEST_F (SettingsViewTest, DrawsItsTextAtTheSamePointSizesAsEveryOtherView)
{
    auto& panel = openView();
    // Reference fonts: a 13-point label font for the heading, the version label and the links, and
    // a 15-point bold font with 0.03 extra kerning for the title.
    const auto label13 = fonts::labelFont().withPointHeight (13.0f);
    const auto title15 = fonts::textFontBold().withPointHeight (15.0f).withExtraKerningFactor (0.03f);

    // A link sized to its text is 6 pixels wider than the text in its font.
    const auto linkTextWidth = [] (LinkButton& link)
    {
        link.changeWidthToFitText();
        return link.getWidth() - 6;
    };

    // font is a reference to the two locals above, which outlive cases.
    struct Case { juce::String text; int drawnWidth; const juce::Font& font; };
    const Case cases[] = {
        { "GENERAL", panel.headingFont.getStringWidth ("GENERAL"), label13 },
        { "HELP & SUPPORT", panel.titleFont.getStringWidth ("HELP & SUPPORT"), title15 },
        { panel.versionLabel.getText(), panel.versionLabel.getFont().getStringWidth (panel.versionLabel.getText()), label13 },
        { panel.tutorialsLink.getButtonText(), linkTextWidth (panel.tutorialsLink), label13 },
        { panel.aboutLink.getButtonText(), linkTextWidth (panel.aboutLink), label13 },
        { panel.supportLink.getButtonText(), linkTextWidth (panel.supportLink), label13 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.drawnWidth, c.font.getStringWidth (c.text)) << c.text;
}

TEST_F (SettingsViewTest, LooksAsDesigned)
{
    auto& panel = openView();
    // An opaque snapshot at scale 1, so each pixel maps to one layout pixel.
    const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);

    // The strip between the two panels is left unpainted.
    EXPECT_TRUE (isNear (pixelAt (image, 150, 100), ColourScheme::Grey3));
    EXPECT_TRUE (isNear (pixelAt (image, 150, 480), ColourScheme::Grey3));
    // x 250, y 280 lies inside a painted panel, so it must differ from the Grey3 background.
    EXPECT_FALSE (isNear (pixelAt (image, 250, 280), ColourScheme::Grey3));

    // compareWithGolden returns an empty string when the image matches the stored golden image.
    EXPECT_EQ (compareWithGolden (image, "settings-panel"), juce::String());
}

} // namespace kavo::test
