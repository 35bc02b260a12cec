// The search field in a real window on the test display, above the sample table on the same
// controller: keys and clicks enter through the window's peer as the platform's events do.
#include "ui/SearchBarTestSupport.h"

#include "support/DisplayErrors.h"
#include "ui/AddTagSelector.h"
#include "ui/MouseTestSupport.h"
#include "ui/SearchView.h"

namespace kavo::test
{

namespace
{

using namespace searchbar;

/** Key presses given to a window's peer, as the platform delivers them. */
void typeInto (juce::Component& window, const juce::String& text)
{
    for (const auto character : text)
    {
        window.getPeer()->handleKeyPress ((int) character, character);
        drainMessages();
    }
}

void pressKey (juce::Component& window, int keyCode)
{
    window.getPeer()->handleKeyPress (keyCode, 0);
    drainMessages();
}

class SearchWindowTest : public SearchBarTest
{
protected:
    DisplayLock displayLock;
    IgnoredDisplayErrors ignoredErrors;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (SearchBarTest::SetUp());
        ASSERT_NO_FATAL_FAILURE (makeLibrary (300));
        startController();
    }

    void TearDown() override
    {
        mouse.reset();
        window.removeAllChildren();
        search.reset();
        SearchBarTest::TearDown();
    }

    /** The table under the search bar in one window on the display. */
    void openWindow()
    {
        openTable (900, 28 * 15 + 28);
        search = std::make_unique<SearchView>();
        search->appActions = controller.get();
        search->componentCreate();

        window.setSize (900, 54 + view->getHeight());
        window.addAndMakeVisible (*view);
        view->setTopLeftPosition (0, 54);
        window.addAndMakeVisible (*search);
        search->setBounds (window.getLocalBounds());

        mouse = std::make_unique<DesktopMouse> (window);
        ASSERT_TRUE (pumpUntil ([this] { return window.getPeer() != nullptr && window.isShowing(); }));
        pumpFor (50);
    }

    TypeAheadDropdown& field() { return search->dropdown; }

    juce::Component window;
    std::unique_ptr<SearchView> search;
    std::unique_ptr<DesktopMouse> mouse;
};

} // namespace

TEST_F (SearchWindowTest, TypingInTheWindowFillsTheTable)
{
    openWindow();
    const auto everything = listModel().sampleListSize;

    mouse->click ({ 45 + 200, 12 + 12 });
    ASSERT_TRUE (pumpUntil ([this] { return field().editor.hasKeyboardFocus (false); }));

    typeInto (window, "00012");
    ASSERT_TRUE (pumpUntil ([this] { return listModel().sampleListSize == 1 && view->table.getNumRows() == 1; }));
    EXPECT_EQ (field().editor.getText(), "00012");
    EXPECT_EQ (filter().searchText.get(), "00012");
    EXPECT_EQ (listModel().getItemAtRow (0)->name, StoredSample::name (12));

    // Deleting the text brings every sample back.
    for (int i = 0; i < 5; ++i)
        pressKey (window, juce::KeyPress::backspaceKey);

    ASSERT_TRUE (pumpUntil ([&] { return view->table.getNumRows() == everything; }));
    EXPECT_EQ (filter().searchText.get(), "");

    // A tag's name and Return: the table holds that tag's samples, the text is gone.
    typeInto (window, "kic");
    ASSERT_TRUE (pumpUntil ([this] { return filter().searchText.get() == "kic"; }));
    ASSERT_EQ (namesOf (field().matches), "Kick");
    pressKey (window, juce::KeyPress::returnKey);
    EXPECT_EQ (searchTags(), "Kick");
    EXPECT_EQ (field().editor.getText(), "");

    const auto kicks = (int) scalar ("SELECT count(DISTINCT file_id) FROM file_tags WHERE tag_id = " + std::to_string (tag ("Kick")->id));
    ASSERT_TRUE (pumpUntil ([&] { return view->table.getNumRows() == kicks; }));
    EXPECT_TRUE (field().tagButtons.isVisible());
    ASSERT_EQ (field().tagButtons.buttons.size(), 1u);

    // A click on a suggestion picks it, and the text goes; the editor keeps the keys.
    typeInto (window, "s");
    ASSERT_EQ (namesOf (field().matches), "Snare,Synth");
    const auto row = field().getPosition() + field().listBox.getPosition() + juce::Point<int> (20, 22 + 11);
    mouse->click (row);
    drainMessages();
    EXPECT_EQ (searchTags(), "Kick,Synth");
    EXPECT_EQ (field().editor.getText(), "");
    EXPECT_FALSE (field().active);
    EXPECT_TRUE (field().editor.hasKeyboardFocus (false));

    // Escape closes the list, also while the pause after the last key runs: the search then
    // still follows the text, and the list stays closed.
    typeInto (window, "sn");
    ASSERT_TRUE (field().active);
    ASSERT_TRUE (field().isTimerRunning());
    pressKey (window, juce::KeyPress::escapeKey);
    EXPECT_FALSE (field().active);
    ASSERT_TRUE (pumpUntil ([this] { return filter().searchText.get() == "sn"; }));
    pumpFor (50);
    EXPECT_FALSE (field().active);
    EXPECT_TRUE (field().editor.hasKeyboardFocus (false));

    // The keyboard focus going elsewhere in the window closes it too.
    typeInto (window, "a");
    ASSERT_TRUE (field().active);
    view->table.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([this] { return ! field().active; }));
}

TEST_F (SearchWindowTest, AFieldsKeyListenerLeavesEveryWindowItWasAddedTo)
{
    juce::Component first, second;
    first.setSize (300, 200);
    second.setSize (300, 200);
    DesktopMouse firstOnDisplay (first), secondOnDisplay (second);
    ASSERT_TRUE (pumpUntil ([&] { return first.getPeer() != nullptr && second.getPeer() != nullptr; }));

    struct Kind
    {
        const char* name;
        std::function<std::unique_ptr<juce::Component>()> make;
        std::function<void (juce::Component&)> open;
        std::function<bool (juce::Component&)> isOpen;
    };

    const Kind kinds[] = {
        { "search field",
          [this]
          {
              auto field = std::make_unique<TypeAheadDropdown>();
              field->appActions = controller.get();
              field->componentCreate();
              return std::unique_ptr<juce::Component> (std::move (field));
          },
          [] (juce::Component& c) { auto& field = dynamic_cast<TypeAheadDropdown&> (c); field.editor.setText ("s", false); field.setActive(); },
          [] (juce::Component& c) { return dynamic_cast<TypeAheadDropdown&> (c).active; } },
        { "add-tag field",
          [this]
          {
              auto field = std::make_unique<AddTagSelector>();
              field->appActions = controller.get();
              return std::unique_ptr<juce::Component> (std::move (field));
          },
          [] (juce::Component& c) { dynamic_cast<AddTagSelector&> (c).setActive (true); },
          [] (juce::Component& c) { return dynamic_cast<AddTagSelector&> (c).active; } },
    };

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        auto field = kind.make();
        field->setBounds (0, 0, 200, 24);

        // With no component focused, keys go to the window itself and its listeners.
        if (auto* search = dynamic_cast<TypeAheadDropdown*> (field.get()))
            search->editor.setWantsKeyboardFocus (false);
        else
            dynamic_cast<AddTagSelector&> (*field).editor.setWantsKeyboardFocus (false);

        juce::Component::unfocusAllComponents();

        first.addAndMakeVisible (*field);
        kind.open (*field);
        ASSERT_TRUE (kind.isOpen (*field));
        pressKey (first, juce::KeyPress::escapeKey);
        EXPECT_FALSE (kind.isOpen (*field));

        // Moved to the other window, it hears that one only.
        second.addAndMakeVisible (*field);
        kind.open (*field);
        pressKey (first, juce::KeyPress::escapeKey);
        EXPECT_TRUE (kind.isOpen (*field));
        pressKey (second, juce::KeyPress::escapeKey);
        EXPECT_FALSE (kind.isOpen (*field));

        // Gone while both windows stay: keys reach neither window's listeners of it.
        kind.open (*field);
        field.reset();
        pressKey (first, juce::KeyPress::escapeKey);
        pressKey (second, juce::KeyPress::escapeKey);
        pressKey (second, juce::KeyPress::downKey);
    }
}

} // namespace kavo::test
