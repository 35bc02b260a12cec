/*
 * Tests the tag A-to-Z view in the left panel. A fixture builds a library of three samples and
 * three user tags, then shows the tags view. Helpers read sections and rows straight from the
 * view's holder and drive them with mouse events sent to the section. The tests cover how a tag's
 * letter is chosen, the pixel layout, row colours, clicking to filter, opening and closing
 * headers, hover help, removal and a golden image. They also cover rebuilds after the root tag's
 * tree-structure messages, which must keep open state and scroll. Use counts are written to the
 * database, and each test waits until the model's atomic counts match before it sends a structure
 * message.
 */
#include "ui/LeftPanelTestSupport.h"
#include "state/Identifiers.h"
#include "ui/Colours.h"

namespace kavo::test
{

namespace
{

using Section = TagsAtoZView::TagSectionComponent;

/** Counts the tree-structure deliveries of the root tag. */
struct StructureCount : public TreeStructureListener
{
    // Counting each delivery lets a test show that two messages sent back to back reach listeners
    // only once.
    void structureChanged() override { ++count; }
    int count = 0;
};

// The fixture stays on the tags view, so atoz() and the layout helpers always refer to that view.
class TagsAtoZViewTest : public LeftPanelTest
{
protected:
    /** Sections "8", "A", "B" and "M": tags that samples carry, one named in lower case, and a user
        tag without samples. */
    void makeFixture()
    {
        // The expected sections "8,A,B,M" come from these samples' tags plus the user tags below.
        // No "Z" section is expected.
        addLibrary ({ "Bass 01.wav", "Acid Line.wav", "Zq 8va.wav" });
        actions().createUserTag ("8va", false);
        actions().createUserTag ("mine", false);
        // This name is in lower case on purpose: the expected row order "Acid,acid line" checks
        // how it sorts next to "Acid".
        actions().createUserTag ("acid line", false);
        show (ID::TagsView);
    }

    /** Stores the tags' use counts and waits until the shared model has followed them, as it
        follows every count the database holds. */
    void storeUseCounts (const std::vector<std::pair<std::shared_ptr<TagNode>, int>>& counts)
    {
        {
            // This opens its own read-write connection. The 5000 ms busy timeout makes it wait,
            // not fail, while the app's connection holds a lock. The enclosing block closes the
            // connection before the wait below.
            SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            database.setBusyTimeout (5000);
            // All updates land in one commit, so the model sees them together. Without commit()
            // the transaction is rolled back when it goes out of scope.
            SQLite::Transaction transaction (database);
            SQLite::Statement update (database, "UPDATE tags SET use_count = ? WHERE id = ?");

            for (const auto& [tag, count] : counts)
            {
                // The one prepared statement is reset on each pass so it can be bound again and
                // run for the next tag.
                update.reset();
                update.bind (1, count);
                update.bind (2, tag->id);
                update.exec();
            }

            transaction.commit();
        }

        // The test waits until every listed tag's atomic useCount equals the stored value. The
        // ASSERT stops the test if pumpUntil gives up first.
        ASSERT_TRUE (pumpUntil ([&counts]
        {
            return std::all_of (counts.begin(), counts.end(), [] (const auto& entry) { return entry.first->useCount.load() == entry.second; });
        }));
    }

    juce::StringArray sectionNames()
    {
        juce::StringArray names;

        for (auto* section : atoz().holder->sections)
            names.add (section->getName());

        return names;
    }

    // This returns an empty array when no section has that letter.
    juce::StringArray rowNames (const juce::String& letter)
    {
        juce::StringArray names;

        if (auto* section = findSection (letter))
            for (const auto& item : section->items)
                names.add (item->tag->name);

        return names;
    }

    Section* findSection (const juce::String& letter)
    {
        for (auto* section : atoz().holder->sections)
            if (section->getName() == letter)
                return section;

        return nullptr;
    }

    // The match on name is exact and case-sensitive, so "acid line" and "Acid" are separate rows.
    // It returns the first match in holder order.
    TagsAtoZView::TagItem* findRow (const juce::String& name)
    {
        for (auto* section : atoz().holder->sections)
            for (const auto& item : section->items)
                if (item->tag->name == name)
                    return item.get();

        return nullptr;
    }

    // The mouse-up goes to the row's section, not the row, because the section handles row clicks.
    // The point (40, 12) is in row coordinates. A failed ASSERT here returns from this helper
    // only.
    void click (TagsAtoZView::TagItem& row, juce::ModifierKeys mods = {})
    {
        auto* section = dynamic_cast<Section*> (row.getParentComponent());
        ASSERT_NE (section, nullptr);
        section->mouseUp (mouseEvent (row, { 40, 12 }, mods));
    }

    // The point (60, 10) lies inside a section's header. clicks sets the click count, so double
    // clicks can be sent too.
    void clickHeader (Section& section, int clicks = 1) { section.mouseUp (mouseEvent (section, { 60, 10 }, {}, clicks)); }

    bool allOpen()
    {
        for (auto* section : atoz().holder->sections)
            if (! section->isOpen)
                return false;

        return true;
    }

    /** The colour the row's text is drawn in: the brightest pixel of its text. */
    static juce::Colour textColour (TagsAtoZView::TagItem& row)
    {
        // The row is drawn on black at scale 1, so the text is the brightest thing in the box x
        // 30–79, y 4–21. The search starts from a default colour of brightness 0.
        const auto image = pictureOf (row, juce::Colours::black, 1);
        juce::Colour brightest;

        for (int y = 4; y < 22; ++y)
            for (int x = 30; x < 80; ++x)
                if (const auto c = pixelAt (image, x, y); c.getBrightness() > brightest.getBrightness())
                    brightest = c;

        return brightest;
    }
};

} // namespace

// Every case gives the first character upper-cased, and other characters are kept as they are. An
// empty name gives an empty letter.
TEST (TagsAtoZLetters, TheLetterIsTheFirstCharacterUpperCased)
{
    const std::pair<juce::String, juce::String> cases[] = {
        { "kick", "K" }, { "Kick", "K" }, { "808s", "8" }, { "", "" }, { "#hash", "#" },
    };

    for (const auto& [name, letter] : cases)
        EXPECT_EQ (TagsAtoZView::letterOf (name), letter) << name;
}

TEST_F (TagsAtoZViewTest, ListsTagsWithSamplesAndUserTagsBySection)
{
    makeFixture();
    EXPECT_EQ (sectionNames().joinIntoString (","), "8,A,B,M");
    EXPECT_EQ (rowNames ("A").joinIntoString (","), "Acid,acid line");
    EXPECT_EQ (rowNames ("M").joinIntoString (","), "mine");
    EXPECT_EQ (findRow ("Kick"), nullptr); // a built-in tag without samples

    // Every open section: a 26 px header, 24 px a row, 12 px below; the holder adds 10 px.
    auto& holder = *atoz().holder;
    int y = 0;

    for (auto* section : holder.sections)
    {
        // Section A has two rows, so its height is 38 + 24 * 2 = 86. The 38 is the 26 px header
        // plus 12 px below. Sections stack with no gap, each as wide as the viewport's visible
        // area.
        EXPECT_EQ (section->getBounds(), juce::Rectangle<int> (0, y, atoz().viewport.getMaximumVisibleWidth(), 38 + 24 * (int) section->items.size()));
        EXPECT_EQ (section->items.front()->getBounds(), juce::Rectangle<int> (1, 33, section->getWidth() - 2, 24));
        y += section->getHeight();
    }

    EXPECT_EQ (holder.getHeight(), y + 10);

    // The user tag without samples: grey, its count and the user mark.
    auto* mine = findRow ("mine");
    ASSERT_NE (mine, nullptr);
    EXPECT_FALSE (mine->tag->inUse.load());
    EXPECT_TRUE (isNear (textColour (*mine), ColourScheme::DarkGreyText, 12));
    EXPECT_TRUE (isNear (textColour (*findRow ("Bass")), ColourScheme::InactiveTag, 12));

    // A tag that gets its first sample is listed after the next structure message.
    storeUseCounts ({ { tag ("Kick"), 1 } });
    tags().root->sendTreeStructureMessage();
    drainMessages();
    EXPECT_EQ (sectionNames().joinIntoString (","), "8,A,B,K,M");
}

TEST_F (TagsAtoZViewTest, ALeftClickTogglesATagWithSamplesInTheSearch)
{
    makeFixture();
    auto* bass = findRow ("Bass");
    ASSERT_NE (bass, nullptr);
    EXPECT_EQ (bass->getTooltip(), "Select tag to filter sample list");
    auto* section = findSection ("B");

    // A click on a tag that has samples adds it to the search and switches its tooltip.
    click (*bass);
    EXPECT_EQ (searchTagNames(), "Bass");
    EXPECT_EQ (bass->getTooltip(), "Click to remove from sample list filter");
    drainMessages();
    // The same pointer after draining shows the section was not rebuilt.
    EXPECT_EQ (findSection ("B"), section); // a search change only repaints

    // The dot and the bold white name.
    const auto image = snapshot (*bass);
    // The pink selection dot is sampled 49 px in from the row's right edge, at mid-height.
    EXPECT_TRUE (isNear (pixelAt (image, bass->getWidth() - 49, 12), ColourScheme::BrightPink, 8));
    EXPECT_TRUE (isNear (textColour (*bass), juce::Colours::white, 12));

    click (*bass);
    EXPECT_EQ (searchTagNames(), "");
    EXPECT_EQ (bass->getTooltip(), "Select tag to filter sample list");

    // The user tag without samples is drawn but takes no click.
    auto* mine = findRow ("mine");
    // "mine" is not in use, so the click leaves the search empty and the tooltip unchanged.
    click (*mine);
    EXPECT_EQ (searchTagNames(), "");
    EXPECT_EQ (mine->getTooltip(), "Select tag to filter sample list");
}

TEST_F (TagsAtoZViewTest, HeaderClicksOpenAndCloseSectionsAndCtrlClicksAllOfThem)
{
    makeFixture();
    auto* a = findSection ("A");
    auto* b = findSection ("B");
    ASSERT_TRUE (a != nullptr && b != nullptr);

    clickHeader (*a);
    EXPECT_FALSE (a->isOpen);
    // A closed section shrinks to 43 px, and B moves up to start at A's bottom.
    EXPECT_EQ (a->getHeight(), 43);
    EXPECT_FALSE (a->items.front()->isVisible());
    EXPECT_EQ (b->getY(), a->getBottom());

    clickHeader (*a);
    EXPECT_TRUE (a->isOpen);
    EXPECT_TRUE (a->items.front()->isVisible());

    // A double click toggles on its first release and back by the double click.
    clickHeader (*a, 1);
    clickHeader (*a, 2);
    a->mouseDoubleClick (mouseEvent (*a, { 60, 10 }, {}, 2));
    EXPECT_TRUE (a->isOpen);

    // Below the header, or on a row, the header does nothing.
    a->mouseUp (mouseEvent (*a, { 60, 30 }));
    EXPECT_TRUE (a->isOpen);

    // clickHeader passes no modifiers itself, so the command key reaches the view here through the
    // global modifier state. It is reset below so later tests start clean.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::commandModifier;
    clickHeader (*a);
    drainMessages();

    for (auto* section : atoz().holder->sections)
        EXPECT_FALSE (section->isOpen) << section->getName();

    // With the command key still set, clicking a closed header opens every section.
    clickHeader (*b);
    drainMessages();
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_TRUE (allOpen());
}

TEST_F (TagsAtoZViewTest, RemoveTagKeepsItsTagWhenTheListIsRebuiltDuringTheMenu)
{
    makeFixture();
    auto* mine = findRow ("mine");
    ASSERT_NE (mine, nullptr);

    // Dismissed: nothing happens.
    click (*mine, rightButton);
    // The default menu answer dismisses the menu. The item list shows a single entry, id 100,
    // "Remove tag".
    EXPECT_EQ (answers->menuItems, juce::StringArray ("100 Remove tag"));
    EXPECT_FALSE (modals().isVisible());

    // The tag tree changes while the menu is open: the row and its section are rebuilt.
    answers->menu = [this] (juce::PopupMenu&)
    {
        tags().root->sendTreeStructureMessage();
        drainMessages();
        return 100;
    };
    click (*mine, rightButton);
    ASSERT_TRUE (modals().isVisible());
    EXPECT_EQ (modals().titleLabel.getText(), "Remove tag?");
    EXPECT_TRUE (modals().bodyLabel.getText().contains ("\"mine\""));

    // Confirming removes the tag from the model. Its "M" section goes with it, since that was the
    // section's only row.
    answer (true);
    EXPECT_EQ (findRow ("mine"), nullptr);
    EXPECT_EQ (tag ("mine"), nullptr);
    EXPECT_EQ (sectionNames().joinIntoString (","), "8,A,B");
}

TEST_F (TagsAtoZViewTest, TwoStructureMessagesRebuildOnceOpenAndAtTheSameScrollPosition)
{
    makeFixture();

    // Enough tags to scroll.
    std::vector<std::pair<std::shared_ptr<TagNode>, int>> used;

    // This picks up to 60 unused tags with positive ids and gives each one use, which makes the
    // list taller than the viewport.
    for (const auto& t : tags().getSortedTags())
        if (t->id > 0 && ! t->inUse.load() && used.size() < 60)
            used.emplace_back (t, 1);

    storeUseCounts (used);

    tags().root->sendTreeStructureMessage();
    drainMessages();

    auto& view = atoz();
    ASSERT_GT (view.holder->getHeight(), view.viewport.getHeight() + 300);
    view.viewport.setViewPosition (0, 300);
    // Closing B checks that the rebuild opens every section again.
    findSection ("B")->setOpen (false);

    StructureCount deliveries;
    tags().root->addTreeStructureListener (&deliveries);
    tags().root->sendTreeStructureMessage();
    tags().root->sendTreeStructureMessage();
    drainMessages();
    tags().root->removeTreeStructureListener (&deliveries);

    // Two messages sent before a drain give one delivery, so the view rebuilds once.
    EXPECT_EQ (deliveries.count, 1);
    EXPECT_TRUE (allOpen());
    EXPECT_EQ (view.viewport.getViewPositionY(), 300);

    // The rebuilt rows show the unselected tooltip because no tag is in the search.
    for (auto* section : view.holder->sections)
        for (const auto& item : section->items)
            EXPECT_EQ (item->getTooltip(), "Select tag to filter sample list");

    // A shorter list keeps what it can.
    std::vector<std::pair<std::shared_ptr<TagNode>, int>> unused;

    // Every built-in tag in use except "Bass" drops to zero. The list becomes shorter than the
    // scroll position of 300.
    for (const auto& t : tags().getSortedTags())
        if (t->id > 0 && t->inUse.load() && ! t->isUserTag && t->name != "Bass")
            unused.emplace_back (t, 0);

    storeUseCounts (unused);

    tags().root->sendTreeStructureMessage();
    drainMessages();
    // The scroll position is clamped to the largest valid offset, or to 0 if the list fits.
    EXPECT_EQ (view.viewport.getViewPositionY(), juce::jmax (0, view.holder->getHeight() - view.viewport.getHeight()));
}

TEST_F (TagsAtoZViewTest, HoverHelpFollowsTheMouse)
{
    makeFixture();
    auto* a = findSection ("A");
    auto& row = *a->items.front();

    a->mouseEnter (mouseEvent (*a, { 60, 10 }));
    // The header and a row each write their own help text to the layout's tooltip.
    EXPECT_EQ (layout().tooltip.get(), "Expand or collapse the list of all tags starting with this letter.");
    a->mouseEnter (mouseEvent (row, { 10, 10 }));
    EXPECT_EQ (layout().tooltip.get(), "Select one or more tags to filter your sample list.");

    // Not cleared while the button is held.
    a->mouseExit (mouseEvent (row, { 10, 10 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (layout().tooltip.get(), "Select one or more tags to filter your sample list.");
    a->mouseExit (mouseEvent (row, { 10, 10 }));
    EXPECT_EQ (layout().tooltip.get(), "");
}

TEST_F (TagsAtoZViewTest, LooksAsDesigned)
{
    makeFixture();
    actions().tagSelected (tag ("Bass"));
    findSection ("A")->setOpen (false);
    drainMessages();
    // compareWithGolden returns an empty string when the picture matches "tag-browser", with Bass
    // selected and A closed.
    EXPECT_EQ (compareWithGolden (pictureOfPanel(), "tag-browser"), juce::String());
}

} // namespace kavo::test
