// The filter strip above the sample table on a controller and a small real library.
#include "ui/SearchBarTestSupport.h"

#include "support/GoldenImage.h"
#include "ui/AttributeFilter.h"
#include "ui/Colours.h"

namespace kavo::test
{

namespace
{

using namespace searchbar;

// Fixture that builds the strip over a controller with a library of the given number of files.
// TearDown drops the strip before the base teardown, since the strip holds the controller as
// appActions.
class AttributeFilterTest : public SearchBarTest
{
protected:
    void TearDown() override
    {
        strip.reset();
        SearchBarTest::TearDown();
    }

    // The strip gets its actions before componentCreate and is sized 531 x 40, which the bounds
    // checks rely on. drainMessages lets queued updates reach it before any check.
    void openStrip (int files = 300)
    {
        ASSERT_NO_FATAL_FAILURE (makeLibrary (files));
        startController();
        strip = std::make_unique<AttributeFilter>();
        strip->appActions = controller.get();
        strip->componentCreate();
        strip->setSize (531, 40);
        drainMessages();
    }

    std::unique_ptr<AttributeFilter> strip;
};

} // namespace

// showLoops 0 has both toggles on, 1 hides loops and 2 hides one-shots. Turning off the only
// toggle still on is refused and starts no search, so one kind stays listed.
TEST_F (AttributeFilterTest, TheTogglesSetTheLoopFilterAndOneOfThemStaysOn)
{
    openStrip();
    ASSERT_TRUE (strip->loopButton.getToggleState());
    ASSERT_TRUE (strip->oneShotButton.getToggleState());
    ASSERT_EQ (filter().showLoops.get(), 0);

    struct Step { const char* clicked; bool loopOn; bool oneShotOn; int showLoops; int searches; };
    const Step steps[] = {
        { "Loop", false, true, 1, 1 },
        { "One-Shot", false, true, 1, 0 }, // the only one on stays on, and nothing is searched
        { "Loop", true, true, 0, 1 },
        { "One-Shot", true, false, 2, 1 },
        { "Loop", true, false, 2, 0 },
        { "One-Shot", true, true, 0, 1 },
    };

    // Each step starts from the state the step before left.
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.clicked);
        // A fresh log per step, so searchesSince counts only this click's searches.
        LogCapture log;
        (juce::String (step.clicked) == "Loop" ? strip->loopButton : strip->oneShotButton).triggerClick();
        drainMessages();

        EXPECT_EQ (strip->loopButton.getToggleState(), step.loopOn);
        EXPECT_EQ (strip->oneShotButton.getToggleState(), step.oneShotOn);
        EXPECT_EQ (filter().showLoops.get(), step.showLoops);
        EXPECT_EQ (searchesSince (log), step.searches);
    }
}

// Setting showLoops from outside updates the toggles and tooltips. A value other than 0, 1 or 2
// (here 7) changes nothing, so that row repeats the states from 1. The partner of an off toggle
// tells the user to show the other kind first.
TEST_F (AttributeFilterTest, TheTogglesAndTheirTooltipsFollowTheFilterState)
{
    openStrip();

    struct Case { int showLoops; bool loopOn; bool oneShotOn; const char* loopTip; const char* oneShotTip; };
    const Case cases[] = {
        { 1, false, true, "Show loops in list", "Show loops before hiding one-shots" },
        { 7, false, true, "Show loops in list", "Show loops before hiding one-shots" }, // unknown: left as they are
        { 2, true, false, "Show one-shots before hiding loops", "Show one-shots in list" },
        { 0, true, true, "Hide loops from list", "Hide one-shots from list" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.showLoops);
        filter().showLoops = c.showLoops;
        drainMessages();

        EXPECT_EQ (strip->loopButton.getToggleState(), c.loopOn);
        EXPECT_EQ (strip->oneShotButton.getToggleState(), c.oneShotOn);
        EXPECT_EQ (strip->loopButton.getTooltip(), c.loopTip);
        EXPECT_EQ (strip->oneShotButton.getTooltip(), c.oneShotTip);
    }
}

TEST_F (AttributeFilterTest, RandomPicksARowAndTheStripIsLaidOutAndPainted)
{
    openStrip();
    // Random sits 20 from the right edge: it starts at 531 - 86 = 445 and, 66 wide, ends at 511.
    EXPECT_EQ (strip->oneShotButton.getBounds(), juce::Rectangle<int> (17, 11, 80, 18));
    EXPECT_EQ (strip->loopButton.getBounds(), juce::Rectangle<int> (100, 11, 80, 18));
    EXPECT_EQ (strip->randomButton.getBounds(), juce::Rectangle<int> (531 - 86, 9, 66, 21));
    EXPECT_EQ (strip->randomButton.getButtonText(), "RANDOM");
    EXPECT_EQ (strip->randomButton.getName(), "RANDOM");
    EXPECT_EQ (strip->randomButton.getTooltip(), "Choose a random sample");
    EXPECT_EQ (strip->oneShotButton.getButtonText(), "One-Shot");
    EXPECT_EQ (strip->loopButton.getButtonText(), "Loop");
    // A point between Loop and Random shows the strip background.
    EXPECT_TRUE (isNear (pixelAt (*strip, 300, 20), ColourScheme::Grey4));

    LogCapture log;
    strip->randomButton.triggerClick();
    drainMessages();
    // One click logs exactly one row selection.
    EXPECT_EQ (selections (log), 1);

    // Hover help of the three buttons: "over" writes it, "normal" clears it, "down" keeps it.
    struct Case { juce::Button* button; const char* help; };
    const Case cases[] = {
        { &strip->randomButton, "Select a sample at random from the current list" },
        { &strip->oneShotButton, "Filters whether your sample list will include one-shots." },
        { &strip->loopButton, "Filters whether your sample list will include loops." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.help);
        c.button->setState (juce::Button::buttonOver);
        EXPECT_EQ (layout().tooltip.get(), c.help);
        c.button->setState (juce::Button::buttonDown);
        EXPECT_EQ (layout().tooltip.get(), c.help);
        c.button->setState (juce::Button::buttonNormal);
        EXPECT_EQ (layout().tooltip.get(), "");
    }
}

TEST_F (AttributeFilterTest, WithoutALibraryTheButtonsAreDisabled)
{
    // With no files, all three buttons are disabled; adding a file source enables them once
    // messages drain.
    openStrip (0);

    for (auto* button : std::initializer_list<juce::Button*> { &strip->oneShotButton, &strip->loopButton, &strip->randomButton })
        EXPECT_FALSE (button->isEnabled()) << button->getName();

    const auto folder = home->getHome().getChildFile ("First");
    folder.createDirectory();
    controller->getLibraryState().createFileSource (1, folder, "First", 0, 0, 0, 0);
    drainMessages();

    for (auto* button : std::initializer_list<juce::Button*> { &strip->oneShotButton, &strip->loopButton, &strip->randomButton })
        EXPECT_TRUE (button->isEnabled()) << button->getName();
}

} // namespace kavo::test
