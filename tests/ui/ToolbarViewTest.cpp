/*
 * Tests the left panel's toolbar column inside an opened window. openToolbar stops the toolbar's
 * timer, so each test calls timerCallback itself and the MIDI countdown stays deterministic.
 * addLibrary creates file-source libraries with a chosen status. The tests set layout and filter
 * state, drain messages, and then check bounds, toggle and visible states, tooltips and pixel
 * colours. Button clicks must write the left panel's content.
 */
#include "ui/WindowTestSupport.h"

#include "library/FileSource.h"
#include "state/Identifiers.h"
#include "ui/Colours.h"

namespace kavo::test
{

namespace
{
class ToolbarViewTest : public WindowTest
{
protected:
    ToolbarView& openToolbar()
    {
        auto& toolbar = openWindow().leftPanel->toolbar;
        // Because the timer is stopped, getTimerInterval() reads 0 in the MIDI test.
        toolbar.stopTimer(); // the tests tick it themselves
        return toolbar;
    }

    // Each library gets its own folder named by its id under the test home. Draining messages lets
    // listeners see the new source before the test checks anything.
    void addLibrary (int id, int status)
    {
        const auto folder = home->getHome().getChildFile ("Library " + juce::String (id));
        folder.createDirectory();
        actions().getLibraryState().createFileSource (id, folder, "Library", 1, status, 1, 1);
        drainMessages();
    }

    // Every pixel is scanned until the first one within the tolerance, 6 by default.
    static bool containsColour (const juce::Image& image, juce::Colour colour, int tolerance = 6)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (isNear (image.getPixelAt (x, y), colour, tolerance))
                    return true;

        return false;
    }
};
} // namespace

TEST_F (ToolbarViewTest, LaysOutItsButtonsDownTheColumn)
{
    auto& toolbar = openToolbar();
    // The absolute bounds below hold only for this 528 px height.
    ASSERT_EQ (toolbar.getHeight(), 528);

    const std::pair<juce::Component*, juce::Rectangle<int>> cases[] = {
        { &toolbar.tagsButton, { 11, 16, 28, 30 } },
        { &toolbar.favouritesButton, { 11, 54, 35, 35 } },
        { &toolbar.debugButton, { 10, 166, 30, 30 } },
        { &toolbar.updateButton, { 10, 354, 31, 31 } },
        { &toolbar.midiButton, { 11, 397, 28, 28 } },
        { &toolbar.librariesButton, { 11, 438, 28, 29 } },
        { &toolbar.warningIcon, { 29, 438, 13, 13 } },
        { &toolbar.settingsButton, { 10, 480, 31, 31 } },
        { &toolbar.favouritesButton.button, { 0, 0, 28, 35 } },
    };

    for (const auto& [child, bounds] : cases)
        EXPECT_EQ (child->getBounds(), bounds) << child->getName();
}

TEST_F (ToolbarViewTest, TheMidiLightStaysLitForFourTicksAndTheCounterStopsBelowZero)
{
    auto& toolbar = openToolbar();
    auto& midi = *actions().getModel().midiState;
    EXPECT_EQ (toolbar.getTimerInterval(), 0);

    // Inverting the value guarantees a change for the toolbar to hear. It lights the MIDI light
    // and loads 4 ticks.
    midi.midiReceived = ! midi.midiReceived.get();
    drainMessages();
    EXPECT_TRUE (toolbar.isMidiLit());
    EXPECT_EQ (toolbar.midiTicks, 4);

    for (int tick = 1; tick <= 4; ++tick)
    {
        toolbar.timerCallback();
        EXPECT_TRUE (toolbar.isMidiLit()) << tick;
    }

    // The fifth tick turns the light off. Extra ticks then stop the counter at -1 rather than
    // letting it keep falling.
    toolbar.timerCallback();
    EXPECT_FALSE (toolbar.isMidiLit());

    for (int tick = 0; tick < 100; ++tick)
        toolbar.timerCallback();

    EXPECT_EQ (toolbar.midiTicks, -1);

    // Lit: the green light above the connector.
    midi.midiReceived = ! midi.midiReceived.get();
    drainMessages();
    const auto image = snapshot (toolbar);
    // The light is sampled one pixel above the MIDI button, 29 px past the inset.
    EXPECT_TRUE (isNear (pixelAt (image, toolbar.inset + 29, toolbar.midiButton.getY() - 1), ColourScheme::MidiIndicatorGreen, 10));
}

TEST_F (ToolbarViewTest, ThePanelTogglesFollowTheLeftPanelContent)
{
    auto& toolbar = openToolbar();
    addLibrary (1, UpToDate); // the tags panel has nothing to show without a library

    struct Case { juce::Identifier content; bool tags, libraries, settings; };
    // BrowserView leaves the libraries toggle from the row before, and DebugView leaves the
    // settings toggle.
    const Case cases[] = {
        { ID::TagsView, true, false, false },
        { ID::LibrariesView, false, true, false },
        { ID::BrowserView, false, true, false },   // unchanged
        { ID::SettingsView, false, false, true },
        { ID::DebugView, false, false, true },     // unchanged
        { ID::TagsView, true, false, false },
    };

    for (const auto& c : cases)
    {
        layout().leftPanelContent = c.content.toString();
        drainMessages();
        EXPECT_EQ (toolbar.tagsButton.getToggleState(), c.tags) << c.content.toString();
        EXPECT_EQ (toolbar.librariesButton.getToggleState(), c.libraries) << c.content.toString();
        EXPECT_EQ (toolbar.settingsButton.getToggleState(), c.settings) << c.content.toString();
    }

    // Each click writes its view's name to leftPanelContent. The cases end on TagsView.
    const std::pair<juce::Button*, juce::String> clicks[] = {
        { &toolbar.librariesButton, "LibrariesView" }, { &toolbar.settingsButton, "SettingsView" },
        { &toolbar.debugButton, "DebugView" }, { &toolbar.tagsButton, "TagsView" },
    };

    for (const auto& [button, content] : clicks)
    {
        button->triggerClick();
        drainMessages();
        EXPECT_EQ (layout().leftPanelContent.get(), content);
    }
}

TEST_F (ToolbarViewTest, ShowsTheBellTheDebugButtonAndTheMissingLibrarySign)
{
    auto& toolbar = openToolbar();
    EXPECT_FALSE (toolbar.updateButton.isVisible());
    EXPECT_FALSE (toolbar.debugButton.isVisible());
    EXPECT_FALSE (toolbar.warningIcon.isVisible());

    layout().updateAvailable = true;
    layout().showDiagnostic = true;
    drainMessages();
    EXPECT_TRUE (toolbar.updateButton.isVisible());
    EXPECT_TRUE (toolbar.debugButton.isVisible());

    // No library: the tags button goes at the library state's next message.
    actions().getLibraryState().sendChangeMessage();
    drainMessages();
    EXPECT_FALSE (toolbar.tagsButton.isEnabled());

    // This library has status 0 and still enables tags without showing the warning. The
    // KeepMissing library below shows it.
    addLibrary (1, 0);
    actions().getLibraryState().sendChangeMessage();
    drainMessages();
    EXPECT_TRUE (toolbar.tagsButton.isEnabled());
    EXPECT_FALSE (toolbar.warningIcon.isVisible());

    addLibrary (2, KeepMissing);
    actions().getLibraryState().sendChangeMessage();
    drainMessages();
    EXPECT_TRUE (toolbar.warningIcon.isVisible());
    // The warning icon takes no clicks, so a click at its centre lands on the libraries button
    // beneath it.
    EXPECT_FALSE (interceptsClicks (toolbar.warningIcon));
    EXPECT_EQ (toolbar.getComponentAt (toolbar.warningIcon.getBounds().getCentre()), &toolbar.librariesButton);
}

TEST_F (ToolbarViewTest, HoverHelpIsWrittenOnOverAndClearedOnNormal)
{
    auto& toolbar = openToolbar();
    const juce::String midiHelp = "Indicator light momentarily turns green when MIDI On message is received.";

    // The MIDI help is written in the over and down states and cleared in the normal state.
    toolbar.midiButton.setState (juce::Button::buttonOver);
    EXPECT_EQ (layout().tooltip.get(), midiHelp);
    toolbar.midiButton.setState (juce::Button::buttonDown);
    EXPECT_EQ (layout().tooltip.get(), midiHelp);
    toolbar.midiButton.setState (juce::Button::buttonNormal);
    EXPECT_EQ (layout().tooltip.get(), "");

    toolbar.settingsButton.setState (juce::Button::buttonOver);
    EXPECT_EQ (layout().tooltip.get(), "The settings panel shows global KAVO Trovel options as well as help and support resources.");

    // The favourites component outside its heart writes its text; nothing clears it on leaving.
    toolbar.favouritesButton.mouseEnter (mouseEventOn (toolbar.favouritesButton));
    EXPECT_TRUE (layout().tooltip.get().startsWith ("Show a list of samples that you've favorited."));
}

TEST_F (ToolbarViewTest, TheFavouritesHeartShowsItsCountAndIsOffWithoutFavourites)
{
    // Counts up to 999 are shown as digits, zero gives an empty string, and 1000 or more gives
    // "1k+".
    const std::pair<int, juce::String> counts[] = { { 0, "" }, { 1, "1" }, { 999, "999" }, { 1000, "1k+" }, { 25000, "1k+" } };

    for (const auto& [count, text] : counts)
        EXPECT_EQ (FavouritesToolbarButton::formatCount (count), text) << count;

    auto& favourites = openToolbar().favouritesButton;
    // With no favourites the heart is disabled and takes no clicks. The outer component's tooltip
    // explains why.
    EXPECT_FALSE (favourites.button.isEnabled());
    EXPECT_FALSE (interceptsClicks (favourites.button));
    EXPECT_EQ (favourites.getTooltip(), "No favorite samples chosen yet");

    auto& filter = *actions().getModel().searchFilterState;
    // The filter state sets the heart's toggle, enables it and stores the count. The tooltip moves
    // from the outer component to the heart.
    filter.anyFavouritesInLibrary = true;
    filter.favouriteCount = 999;
    filter.onlyShowFavouriteSounds = true;
    drainMessages();
    EXPECT_TRUE (favourites.button.isEnabled());
    EXPECT_TRUE (favourites.button.getToggleState());
    EXPECT_EQ (favourites.favouriteCount, 999);
    EXPECT_EQ (favourites.getTooltip(), "");
    EXPECT_EQ (favourites.button.getTooltip(), "Hide favorite samples");

    // The count is drawn in DarkGreyText below the heart.
    const auto image = snapshot (favourites);
    bool drawn = false;

    // This looks for an opaque pixel (alpha above 200) near DarkGreyText in the box x 20–34, y
    // 20–31. The tolerance is a wide 30.
    for (int y = 20; y < 32 && ! drawn; ++y)
        for (int x = 20; x < 35 && ! drawn; ++x)
            drawn = isNear (image.getPixelAt (x, y), ColourScheme::DarkGreyText, 30) && image.getPixelAt (x, y).getAlpha() > 200;

    EXPECT_TRUE (drawn);
}

TEST_F (ToolbarViewTest, IconsTakeTheLookAndFeelColoursOfTheirState)
{
    auto& toolbar = openToolbar();
    addLibrary (1, UpToDate); // the tags panel has nothing to show without a library
    // With the libraries view shown, the tags button is untoggled, so it draws white when normal
    // and HoverOnWhite, with no white, when hovered.
    layout().leftPanelContent = ID::LibrariesView.toString();
    drainMessages();

    auto& tags = toolbar.tagsButton;
    EXPECT_TRUE (containsColour (snapshot (tags), juce::Colours::white));

    tags.setState (juce::Button::buttonOver);
    const auto over = snapshot (tags);
    EXPECT_TRUE (containsColour (over, ColourScheme::HoverOnWhite, 3));
    EXPECT_FALSE (containsColour (over, juce::Colours::white, 3));
    tags.setState (juce::Button::buttonNormal);

    EXPECT_TRUE (containsColour (snapshot (toolbar.librariesButton), ColourScheme::Active, 3));

    layout().updateAvailable = true;
    drainMessages();
    EXPECT_TRUE (containsColour (snapshot (toolbar.updateButton), ColourScheme::Confirm, 3));
    // The warning icon is drawn in Warning even though no library is missing.
    EXPECT_TRUE (containsColour (snapshot (toolbar.warningIcon), ColourScheme::Warning, 3));
}

TEST_F (ToolbarViewTest, LooksAsDesigned)
{
    auto& toolbar = openToolbar();
    addLibrary (1, UpToDate); // the tags panel has nothing to show without a library
    layout().updateAvailable = true;
    drainMessages();
    // An empty string from compareWithGolden means the snapshot matches "toolbar".
    EXPECT_EQ (compareWithGolden (snapshot (toolbar), "toolbar"), juce::String());
}

} // namespace kavo::test
