// The search bar on a controller and a small real library: typing, suggestions, keys, chips,
// layout and painting. The window tests drive the same field through a real window.
#include "ui/SearchBarTestSupport.h"

#include "library/FileSource.h"
#include "support/GoldenImage.h"
#include "ui/SearchView.h"
#include "ui/SuggestionList.h"
#include "ui/Colours.h"

namespace kavo::test
{

namespace
{

using namespace searchbar;

constexpr int numFiles = 300;

class SearchViewTest : public SearchBarTest
{
protected:
    void TearDown() override
    {
        view.reset();
        SearchBarTest::TearDown();
    }

    void openSearch (int files = numFiles)
    {
        ASSERT_NO_FATAL_FAILURE (makeLibrary (files));
        startController();
        view = std::make_unique<SearchView>();
        view->appActions = controller.get();
        view->componentCreate();
        view->setSize (889, 636);
        view->setVisible (true);
        drainMessages();
    }

    TypeAheadDropdown& field() { return view->dropdown; }

    /** Types at the caret, as a key does, and runs what that posted until the search it started
        has its result. */
    void type (const juce::String& text)
    {
        field().editor.insertTextAtCaret (text);
        drainMessages();
        waitForSearch();
    }

    /** A key as the window passes it on: the field's listener on the editor first, then, when
        the listener left it, the editor itself. True when the listener used it. */
    bool press (int keyCode)
    {
        const juce::KeyPress key (keyCode);
        const auto used = field().keyPressed (key, &field().editor);

        if (! used)
            field().editor.keyPressed (key);

        drainMessages();
        return used;
    }

    /** Empties the field and the search, the list closed. */
    void resetField()
    {
        field().closeList();
        field().editor.setText ({}, false);
        clearSearch();
    }

    std::unique_ptr<SearchView> view;
};

} // namespace

TEST_F (SearchViewTest, TheFirstKeySearchesAtOnceAndLaterKeysOnceAfterAPause)
{
    openSearch();
    LogCapture log;

    type ("k");
    EXPECT_EQ (searchesSince (log), 1);
    EXPECT_TRUE (field().active);
    EXPECT_TRUE (field().listBox.isVisible());
    EXPECT_TRUE (field().listBackground.isVisible());
    EXPECT_EQ (filter().searchText.get(), "k");
    EXPECT_EQ (namesOf (field().matches), "Kick");
    EXPECT_FALSE (field().isTimerRunning());

    // Three more keys in quick succession: each restarts the 200 ms wait, none searches.
    for (const auto* key : { "i", "c", "k" })
    {
        type (key);
        EXPECT_EQ (searchesSince (log), 1) << key;
        EXPECT_TRUE (field().isTimerRunning()) << key;
        EXPECT_EQ (field().getTimerInterval(), 200) << key;
    }

    EXPECT_EQ (filter().searchText.get(), "k");

    ASSERT_TRUE (pumpUntil ([&] { return searchesSince (log) == 2; }));
    waitForSearch();
    EXPECT_FALSE (field().isTimerRunning());
    EXPECT_EQ (filter().searchText.get(), "kick");
    EXPECT_EQ (namesOf (field().matches), "Kick");

    pumpFor (300);
    EXPECT_EQ (searchesSince (log), 2);

    // The search holds only samples named like that: none of the stored names contains it.
    EXPECT_EQ (listModel().sampleListSize, 0);
}

TEST_F (SearchViewTest, SpacesOnlySearchWithoutTextAndSuggestNothing)
{
    openSearch();
    const auto everything = listModel().sampleListSize;
    ASSERT_GT (everything, numFiles);

    type ("00012");
    ASSERT_EQ (listModel().sampleListSize, 1);
    field().closeList();

    field().editor.setText ({}, false);
    type ("   ");
    EXPECT_EQ (filter().searchText.get(), "");
    EXPECT_EQ (listModel().sampleListSize, everything);
    EXPECT_TRUE (field().matches.empty());
    EXPECT_EQ (field().listBox.getModel()->getNumRows(), 0);
    EXPECT_TRUE (field().active);
}

TEST_F (SearchViewTest, KeysMoveThroughTheSuggestionsPickThemAndEmptyTheSearch)
{
    openSearch();

    constexpr int keep = -2; // the selected row is not checked at that step

    struct Step
    {
        int key;
        bool used;
        int selectedRow;
        const char* searchTags;
        const char* text;
        bool open;
        bool favouritesOnly;
    };

    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        const char* typed;
        std::vector<Step> steps;
        std::function<void()> afterTyping = {};
    };

    const auto down = juce::KeyPress::downKey, up = juce::KeyPress::upKey, ret = juce::KeyPress::returnKey,
               tab = juce::KeyPress::tabKey, back = juce::KeyPress::backspaceKey, esc = juce::KeyPress::escapeKey;

    const std::vector<Case> cases {
        { "Down and Up wrap round the two suggestions", {}, "s",
          { { down, true, 1, "", "s", true, false },
            { down, true, 0, "", "s", true, false },
            { up, true, 1, "", "s", true, false },
            { up, true, 0, "", "s", true, false } } },
        { "Return takes the selected suggestion", {}, "s",
          { { down, true, 1, "", "s", true, false },
            { ret, true, keep, "Synth", "", false, false } } },
        { "Return with no row selected only closes, and then is not used", {}, "s",
          { { ret, true, -1, "", "s", false, false },
            { ret, false, -1, "", "s", false, false } },
          [this] { field().listBox.deselectAllRows(); } },
        { "A single suggestion is selected at once", {}, "kic",
          { { ret, true, keep, "Kick", "", false, false } } },
        { "Tab takes the selected suggestion as Return does", {}, "syn",
          { { tab, true, keep, "Synth", "", false, false } } },
        { "Up and Down move while the list is closed", {}, "s",
          { { esc, false, 0, "", "s", false, false },
            { down, true, 1, "", "s", false, false } } },
        { "Backspace in an empty field takes the tags out one by one, then favourites-only",
          [this]
          {
              controller->tagSelected (tag ("Kick"));
              controller->tagSelected (tag ("Bass"));
              controller->toggleShowFavourites();
          },
          "",
          // The editor then deletes nothing, but tells of a change: the list opens, empty.
          { { back, false, keep, "Kick", "", true, true },
            { back, false, keep, "", "", true, true },
            { back, false, keep, "", "", true, false },
            { back, false, keep, "", "", true, false } } },
        { "Backspace in a field with text only deletes", [this] { controller->tagSelected (tag ("Kick")); }, "ba",
          { { back, false, keep, "Kick", "b", true, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetField();

        if (c.prepare != nullptr)
            c.prepare();

        drainMessages();

        if (juce::String (c.typed).isNotEmpty())
            type (c.typed);

        if (c.afterTyping != nullptr)
            c.afterTyping();

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            SCOPED_TRACE ("step " + std::to_string (i));

            EXPECT_EQ (press (step.key), step.used);

            if (step.selectedRow != keep)
            {
                EXPECT_EQ (field().listBox.getSelectedRow(), step.selectedRow);
            }

            EXPECT_EQ (searchTags(), step.searchTags);
            EXPECT_EQ (field().editor.getText(), step.text);
            EXPECT_EQ (field().active, step.open);
            EXPECT_EQ (field().listBox.isVisible(), step.open);
            EXPECT_EQ (filter().onlyShowFavouriteSounds.get(), step.favouritesOnly);
        }
    }
}

TEST_F (SearchViewTest, APickedLaterWordKeepsTheWordsBeforeItAndAClickEmptiesTheField)
{
    openSearch();

    // "dru" begins at the space at index 4: the words before it and that space stay.
    type ("kick dru");
    ASSERT_EQ (namesOf (field().matches), "Drums");
    EXPECT_EQ (field().matches[0].position, 4);
    EXPECT_EQ (field().listBox.getSelectedRow(), 0);

    EXPECT_TRUE (press (juce::KeyPress::returnKey));
    EXPECT_EQ (field().editor.getText(), "kick ");
    EXPECT_EQ (filter().searchText.get(), "kick ");
    EXPECT_EQ (searchTags(), "Drums");
    EXPECT_FALSE (field().active);

    // The same suggestion clicked: the field is emptied.
    resetField();
    type ("kick dru");
    ASSERT_EQ (namesOf (field().matches), "Drums");
    field().model.listBoxItemClicked (0, mouseEvent (field().listBox, { 10, 10 }));
    drainMessages();
    EXPECT_EQ (field().editor.getText(), "");
    EXPECT_EQ (filter().searchText.get(), "");
    EXPECT_EQ (searchTags(), "Drums");

    // A row past the suggestions picks nothing.
    field().model.listBoxItemClicked (5, mouseEvent (field().listBox, { 10, 10 }));
    EXPECT_EQ (searchTags(), "Drums");

    // Return during the pause after a key: the picked tag's text replaces the pending search.
    resetField();
    type ("kic");
    type ("k");
    ASSERT_TRUE (field().isTimerRunning());
    EXPECT_TRUE (press (juce::KeyPress::returnKey));
    EXPECT_FALSE (field().isTimerRunning());
    pumpFor (300);
    EXPECT_FALSE (field().active);
    EXPECT_EQ (filter().searchText.get(), "");
    EXPECT_EQ (searchTags(), "Kick");

    // A synonym that matched is named in brackets after the tag.
    EXPECT_EQ (SuggestionList::rowText ({ tag ("Kick"), 0, "kik" }), "Kick (kik)");
    EXPECT_EQ (SuggestionList::rowText ({ tag ("Kick"), 0, {} }), "Kick");
    EXPECT_EQ (field().model.getTooltipForRow (0), "Add tags related to your search to refine results");
}

TEST_F (SearchViewTest, TheTextStaysAsTypedAndTextFromElsewhereIsShown)
{
    openSearch();

    // The search takes the trimmed text; the space being typed stays in the field.
    type ("k");
    type ("ick ");
    ASSERT_TRUE (pumpUntil ([&] { return ! field().isTimerRunning(); }));
    drainMessages();
    EXPECT_EQ (filter().searchText.get(), "kick");
    EXPECT_EQ (field().editor.getText(), "kick ");

    // A text written by someone else, as a restored state is, appears in the field.
    filter().searchText = "snare";
    drainMessages();
    EXPECT_EQ (field().editor.getText(), "snare");

    // A click into the field with text reopens the suggestions.
    field().closeList();
    field().mouseUp (mouseEvent (field().editor, { 5, 5 }));
    EXPECT_TRUE (field().active);
    EXPECT_EQ (namesOf (field().matches), "Snare");

    // An empty one written elsewhere empties the field and closes its suggestions.
    filter().searchText = juce::String();
    drainMessages();
    EXPECT_EQ (field().editor.getText(), "");
    EXPECT_FALSE (field().active);

    // An empty field stays closed.
    field().mouseUp (mouseEvent (field().editor, { 5, 5 }));
    EXPECT_FALSE (field().active);

    // Keys still waiting for their pause give way to a text written elsewhere meanwhile; its
    // change message may come after the pause ends.
    type ("h");
    field().editor.insertTextAtCaret ("at");
    field().textEditorTextChanged (field().editor); // as the key's posted notice does
    ASSERT_TRUE (field().isTimerRunning());
    filter().searchText = "kick";
    field().timerCallback(); // the pause ends before the text's change message arrives
    EXPECT_EQ (filter().searchText.get(), "kick");
    drainMessages();
    EXPECT_EQ (field().editor.getText(), "kick");
    EXPECT_FALSE (field().isTimerRunning());
    EXPECT_EQ (filter().searchText.get(), "kick");
}

TEST_F (SearchViewTest, ChipsAndTheFavouritesChipStandBeforeTheTextAndRemoveWhatTheyShow)
{
    openSearch();
    auto& editor = field().editor;
    EXPECT_EQ (editor.getTextToShowWhenEmpty(), "What sounds are you looking for?");
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 3, 889 - 157, 24));
    EXPECT_FALSE (field().favouriteTag.isVisible());

    controller->tagSelected (tag ("Kick"));
    controller->tagSelected (tag ("Bass"));
    drainMessages();
    ASSERT_EQ (field().tagButtons.buttons.size(), 2u);
    EXPECT_EQ (namesOf (field().tagButtons.tags), "Kick,Bass");
    EXPECT_EQ (editor.getTextToShowWhenEmpty(), "");

    const auto chips = field().tagButtons.getTotalChipWidth();
    EXPECT_EQ (chips, field().tagButtons.buttons[0]->getPreferredWidth() + field().tagButtons.buttons[1]->getPreferredWidth() + 6);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (chips, 3, 889 - 157 - chips, 24));
    EXPECT_EQ (field().tagButtons.getBounds(), juce::Rectangle<int> (0, 1, 889 - 157, 24));
    EXPECT_EQ (field().tagButtons.buttons[0]->removeTooltip, "Remove tag from search");

    // Favourites-only: its chip comes first, 97 px wide.
    controller->toggleShowFavourites();
    drainMessages();
    EXPECT_TRUE (field().favouriteTag.isVisible());
    EXPECT_EQ (field().favouriteTag.getBounds(), juce::Rectangle<int> (0, 0, 97, 24));
    EXPECT_EQ (field().tagButtons.getX(), 97);
    EXPECT_EQ (editor.getX(), 97 + chips);
    EXPECT_FALSE (interceptsClicks (field().favouriteTag));

    // A chip's cross and a click on a chip both take its tag out of the search.
    auto& firstChip = *field().tagButtons.buttons[0];
    firstChip.onRemove (&firstChip);
    drainMessages();
    EXPECT_EQ (searchTags(), "Bass");

    auto& lastChip = *field().tagButtons.buttons[0];
    lastChip.onClick (&lastChip);
    drainMessages();
    EXPECT_EQ (searchTags(), "");

    // Without tags, favourites-only shows no placeholder; its cross turns it off.
    EXPECT_EQ (editor.getTextToShowWhenEmpty(), "");
    field().favouriteTag.removeButton.triggerClick();
    drainMessages();
    EXPECT_FALSE (filter().onlyShowFavouriteSounds.get());
    EXPECT_FALSE (field().favouriteTag.isVisible());
    EXPECT_EQ (editor.getTextToShowWhenEmpty(), "What sounds are you looking for?");
}

TEST_F (SearchViewTest, TheListHoldsEighteenRowsAtMostAndTheFieldGrowsWithIt)
{
    TypeAheadDropdown dropdown;
    dropdown.componentCreate();
    dropdown.setBounds (45, 12, 700, 24);

    struct Case { int suggestions; int fieldHeight; int listHeight; bool overflows; float heightAdjust; bool scrolls; };
    const Case cases[] = {
        { 0, 24, 24, false, -25.0f, false },
        { 5, 134, 134, false, -25.0f, false },
        { 17, 398, 396, true, 0.0f, false },
        { 18, 420, 396, true, 0.0f, false },
        { 19, 442, 396, true, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suggestions);
        dropdown.matches.clear();

        for (int i = 0; i < c.suggestions; ++i)
            dropdown.matches.push_back ({ std::make_shared<TagNode> ("Tag " + juce::String (i), i + 1, nullptr), 0, {} });

        dropdown.listBox.updateContent();
        dropdown.resized();

        EXPECT_EQ (dropdown.getBounds(), juce::Rectangle<int> (45, 12, 700, c.fieldHeight));
        EXPECT_EQ (dropdown.listBox.getBounds(), juce::Rectangle<int> (6, 24, 128, c.listHeight));
        EXPECT_EQ (dropdown.listBackground.getBounds(), dropdown.listBox.getBounds());
        EXPECT_EQ (dropdown.model.listOverflows, c.overflows);
        EXPECT_EQ (dropdown.listBackground.heightAdjust, c.heightAdjust);
        EXPECT_EQ (dropdown.listBox.getVerticalScrollBar().isVisible(), c.scrolls);

        // The rows the field shows: the list box is clipped by the field's own height.
        const auto shown = juce::jmin (c.listHeight, c.fieldHeight - 24) / 22;
        EXPECT_EQ (shown, juce::jmin (c.suggestions, 18));
    }
}

TEST_F (SearchViewTest, TheBarIsPaintedAndLaidOutAroundTheField)
{
    openSearch();
    EXPECT_FALSE (interceptsClicks (*view));
    EXPECT_FALSE (interceptsClicks (field()));
    EXPECT_EQ (field().getBounds(), juce::Rectangle<int> (45, 12, 889 - 157, 24));
    EXPECT_EQ (view->logo.getBounds(), juce::Rectangle<int> (889 - 120, 4, 120, 42));
    EXPECT_TRUE (field().isEnabled());
    EXPECT_EQ (field().getAlpha(), 1.0f);

    const auto image = snapshot (*view, "search-bar");
    EXPECT_TRUE (isNear (pixelAt (image, 5, 5), ColourScheme::Grey2));
    EXPECT_TRUE (isNear (pixelAt (image, 600, 20), ColourScheme::Grey2));
    EXPECT_TRUE (isNear (pixelAt (image, 300, 51), ColourScheme::Active));
    EXPECT_TRUE (isNear (pixelAt (image, 15, 25), juce::Colours::white, 40));   // the magnifier's ring
    EXPECT_TRUE (isNear (pixelAt (image, 33, 34), juce::Colours::white, 40));   // its handle

    // Open with suggestions, the field is as tall as its rows and the list lies under the text.
    type ("s");
    EXPECT_EQ (field().getBounds(), juce::Rectangle<int> (45, 12, 889 - 157, 2 * 22 + 24));
    const auto open = snapshot (*view, "search-bar-open");
    const auto listTopLeft = field().getPosition() + field().listBox.getPosition();
    EXPECT_TRUE (isNear (pixelAt (open, listTopLeft.x + 3, listTopLeft.y + 11), ColourScheme::Grey4, 3));     // row 0 lit
    EXPECT_TRUE (isNear (pixelAt (open, listTopLeft.x + 3, listTopLeft.y + 22 + 11), ColourScheme::DropdownBackground, 3));
    EXPECT_TRUE (isNear (pixelAt (open, listTopLeft.x + 128 - 22 + 8 + 4, listTopLeft.y + 11), ColourScheme::Active, 3)); // its dot

    // Hover help follows the mouse over the editor.
    field().mouseEnter (mouseEvent (field().editor, { 5, 5 }));
    EXPECT_EQ (layout().tooltip.get(), "Start typing to search. The KAVO Trovel will automatically search for tags and files names.");
    field().mouseExit (mouseEvent (field().editor, { 5, 5 }, leftButton));
    EXPECT_NE (layout().tooltip.get(), "");
    field().mouseExit (mouseEvent (field().editor, { 5, 5 }));
    EXPECT_EQ (layout().tooltip.get(), "");
}

TEST_F (SearchViewTest, WithoutALibraryTheFieldIsDimmedAndDisabled)
{
    openSearch (0);
    EXPECT_FALSE (field().isEnabled());
    EXPECT_NEAR (field().getAlpha(), SearchView::disabledAlpha, 0.01f);

    const auto image = snapshot (*view);
    EXPECT_TRUE (isNear (pixelAt (image, 15, 25), ColourScheme::DarkGreyText, 20));
    EXPECT_TRUE (isNear (pixelAt (image, 33, 34), ColourScheme::DarkGreyText, 20));

    // A first library makes it usable.
    const auto folder = home->getHome().getChildFile ("First");
    folder.createDirectory();
    controller->getLibraryState().createFileSource (1, folder, "First", 0, 0, 0, 0);
    drainMessages();
    EXPECT_TRUE (field().isEnabled());
    EXPECT_EQ (field().getAlpha(), 1.0f);
    EXPECT_TRUE (isNear (pixelAt (snapshot (*view), 15, 25), juce::Colours::white, 40));
}

} // namespace kavo::test
