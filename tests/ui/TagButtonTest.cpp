/*
 * Tests the tag chip row on its own, without a library; only the help-text case uses a controller.
 * It covers which tags become chips and in what order, chip widths and placement, how clicks on a
 * chip or its cross reach the onTagClicked and onTagRemoved callbacks, when hovering writes quick
 * help, how a bound collection follows its sample's change messages, and how a chip is painted.
 * Tags are built in memory by makeTags. Clicks reach a chip by calling its mouse handlers directly
 * with events from table::mouseEvent, so no real mouse or window is involved.
 */
#include "ui/TableTestSupport.h"

#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/TagButtonCollection.h"

namespace kavo::test
{

namespace
{

using table::mouseEvent;

// Builds parentless tag nodes in the given order and passes an id of 0 through as given, so the
// tests see what the collection itself drops.
std::vector<std::shared_ptr<TagNode>> makeTags (const std::vector<std::pair<juce::String, int>>& namesAndIds)
{
    std::vector<std::shared_ptr<TagNode>> tags;

    for (const auto& [name, id] : namesAndIds)
        tags.push_back (std::make_shared<TagNode> (name, id, nullptr));

    return tags;
}

// Reads the chips' tag names in layout order, in capitals as a chip shows them, so comparisons do
// not depend on the case the tags were made in.
juce::StringArray shownNames (const TagButtonCollection& chips)
{
    juce::StringArray names;

    for (const auto& chip : chips.buttons)
        names.add (chip->tag->name.toUpperCase());

    return names;
}

// The width a chip's label needs: the label font at 13 points over the upper-cased name, rounded
// up; the tests add a fixed padding to it.
int textWidth (const juce::String& name)
{
    return (int) std::ceil (fonts::labelFont().withPointHeight (13.0f).getStringWidthFloat (name.toUpperCase()));
}

using TagButtonTest = KavoTest;

} // namespace

TEST_F (TagButtonTest, ChipsShowTheTagsSortedOrInTheirOrderWithoutTheUntaggedMarker)
{
    // No Tag with id 0 is the untagged marker and must give no chip; lower-case bass still sorts
    // between Arp and Chord, so the sort does not go by raw character codes.
    const auto tags = makeTags ({ { "bass", 3 }, { "No Tag", 0 }, { "Arp", 1 }, { "Chord", 2 } });

    struct Case { bool sort; juce::StringArray expected; };
    const Case cases[] = { { true, { "ARP", "BASS", "CHORD" } }, { false, { "BASS", "ARP", "CHORD" } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sort ? "sorted" : "unsorted");
        TagButtonCollection chips;
        chips.setSize (400, 24);
        chips.setTags (tags, c.sort);
        EXPECT_EQ (shownNames (chips), c.expected);
        // One child component per chip, so the marker leaves no hidden chip behind.
        EXPECT_EQ (chips.getNumChildComponents(), 3);
    }

    TagButtonCollection chips;
    chips.setTags (makeTags ({ { "No Tag", 0 } }), true);
    EXPECT_TRUE (chips.buttons.empty());
    // An empty list and a list of only the marker both leave no chips.
    chips.setTags ({}, true);
    EXPECT_TRUE (chips.buttons.empty());
}

TEST_F (TagButtonTest, ChipWidthsFollowTheNameAndTheCrossAndTheRowIsCutAtTheEdge)
{
    const auto tags = makeTags ({ { "Kick", 1 }, { "Snare", 2 }, { "Atmosphere", 3 } });

    struct Case { bool removable; int extra; };
    // Padding beyond the text is 25 with the cross and 12 without; the 13-pixel difference is
    // checked again below.
    const Case cases[] = { { true, 25 }, { false, 12 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.removable ? "removable" : "plain");
        TagButtonCollection chips;
        chips.setRemovable (c.removable);
        chips.margins = juce::BorderSize<int> (2, 2, 2, 0);
        chips.setSize (100, 24);
        chips.setTags (tags, true);

        // Sorted: ATMOSPHERE, KICK, SNARE, one row from the left margin, 3 apart.
        int x = 2;
        // With the 100 by 24 collection and margins of 2, 2, 2 and 0, each chip is 20 high at y 2;
        // three chips of widths a, b and c leave x at 2 + a + b + c + 9.
        for (const auto& chip : chips.buttons)
        {
            const auto width = textWidth (chip->tag->name) + c.extra;
            EXPECT_EQ (chip->getPreferredWidth(), width);
            EXPECT_EQ (chip->getBounds(), juce::Rectangle<int> (x, 2, width, 20)) << chip->tag->name;
            EXPECT_EQ (chip->removeButton.isVisible(), c.removable);
            x += width + 3;
        }

        // So the total is every chip's width plus a 3-pixel gap after each one, the last gap
        // included, measured from the left margin.
        EXPECT_EQ (chips.getTotalChipWidth(), x - 2);
        EXPECT_GT (chips.buttons.back()->getRight(), chips.getWidth()); // cut off, not wrapped

        // Clicks between chips go behind the collection; the chips take theirs.
        bool self = true, children = false;
        chips.getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_TRUE (children);
    }

    // Switching a chip to plain makes it 13 pixels narrower, from its next paint.
    TagButtonCollection chips;
    chips.setSize (300, 24);
    chips.setTags (tags, true);
    auto& chip = *chips.buttons.front();
    const auto removableWidth = chip.getWidth();
    chips.setRemovable (false);
    EXPECT_FALSE (chip.removeButton.isVisible());
    // Taking a snapshot paints the chip, and that is when its width follows the new mode; reading
    // it before this would still give the removable width.
    chip.createComponentSnapshot (chip.getLocalBounds());
    EXPECT_EQ (chip.getWidth(), removableWidth - 13);
}

TEST_F (TagButtonTest, TheCrossOfARemovableChipRemovesAndAnyOtherClickSelects)
{
    const auto tags = makeTags ({ { "Kick", 1 }, { "Snare", 2 } });
    juce::StringArray calls;

    TagButtonCollection chips;
    chips.setSize (300, 24);
    chips.setTags (tags, false);
    auto& kick = *chips.buttons[0];

    // Without callbacks a click does nothing.
    kick.mouseUp (mouseEvent (kick, { 5, 5 }));
    // With both callbacks unset these calls must simply return; there is nothing to check but that
    // the test goes on.
    kick.mouseUp (mouseEvent (kick.removeButton, { 2, 2 }));

    chips.onTagClicked = [&calls] (const auto& tag) { calls.add ("clicked " + tag->name); };
    chips.onTagRemoved = [&calls] (const auto& tag) { calls.add ("removed " + tag->name); };

    struct Case { bool removable; bool onCross; juce::String expected; };
    // The cross removes only on a removable chip; on a plain chip a click there counts as a click
    // on the chip itself.
    const Case cases[] = { { true, false, "clicked Kick" }, { true, true, "removed Kick" },
                           { false, false, "clicked Kick" }, { false, true, "clicked Kick" } };

    for (const auto& c : cases)
    {
        chips.setRemovable (c.removable);
        calls.clear();

        // The chip hears the cross's events as a mouse listener: the event's component is the cross.
        auto& target = c.onCross ? static_cast<juce::Component&> (kick.removeButton) : kick;
        kick.mouseUp (mouseEvent (target, { 2, 2 }));
        EXPECT_EQ (calls, juce::StringArray (c.expected)) << (c.removable ? "removable" : "plain") << (c.onCross ? ", cross" : ", chip");
    }
}

TEST_F (TagButtonTest, OnlyARemovableChipWithAControllerWritesQuickHelp)
{
    AppActions controller;
    controller.getModel().createOrUpdateState();
    auto& tooltip = controller.getModel().layoutState->tooltip;

    TagButtonCollection chips;
    chips.helpText = "Click to search";
    chips.removeHelpText = "Remove the tag";
    chips.setSize (300, 24);

    struct Case { bool removable; bool withController; juce::String expected; };
    // Hover help on the chip needs both a controller and a removable collection, while the cross's
    // own help below needs only the controller.
    const Case cases[] = { { true, true, "Click to search" }, { false, true, "" }, { true, false, "" } };

    for (const auto& c : cases)
    {
        tooltip = "";
        chips.actions = c.withController ? &controller : nullptr;
        chips.removable = c.removable;
        chips.setTags (makeTags ({ { "Kick", 1 } }), true);
        auto& chip = *chips.buttons.front();

        chip.mouseEnter (mouseEvent (chip, { 5, 5 }));
        EXPECT_EQ (tooltip.get(), c.expected);

        // Over the cross: its own help; back to normal clears it.
        chip.removeButton.setState (juce::Button::buttonOver);
        EXPECT_EQ (tooltip.get(), c.withController ? "Remove the tag" : "");
        chip.removeButton.setState (juce::Button::buttonNormal);
        EXPECT_EQ (tooltip.get(), "");
    }
}

TEST_F (TagButtonTest, ABoundCollectionFollowsItsSamplesTags)
{
    auto item = std::make_shared<AudioLibraryItem> (1, "Kick.wav", juce::File(), 1);
    item->tags = makeTags ({ { "Snare", 2 }, { "Kick", 1 } });

    TagButtonCollection chips;
    chips.setSize (300, 24);
    // Binding makes the collection listen to the item's change messages; the next change rebuilds
    // the chips from item->tags, sorted, so the added Bass shows first.
    chips.bind (item);
    chips.setTags (item->tags, true);
    EXPECT_EQ (shownNames (chips), juce::StringArray ({ "KICK", "SNARE" }));

    item->tags.push_back (std::make_shared<TagNode> ("Bass", 3, nullptr));
    item->sendChangeMessage();
    drainMessages();
    EXPECT_EQ (shownNames (chips), juce::StringArray ({ "BASS", "KICK", "SNARE" }));

    // Bound to another sample, the first one's changes no longer reach it.
    auto other = std::make_shared<AudioLibraryItem> (2, "Other.wav", juce::File(), 1);
    // Rebinding stops listening to the first item, so clearing its tags leaves the chips as they
    // were.
    chips.bind (other);
    item->tags.clear();
    item->sendChangeMessage();
    drainMessages();
    EXPECT_EQ (shownNames (chips), juce::StringArray ({ "BASS", "KICK", "SNARE" }));
}

TEST_F (TagButtonTest, AChipIsADarkBoxWithItsNameInCapitals)
{
    TagButtonCollection chips;
    chips.setRemovable (false);
    chips.setSize (200, 24);
    chips.setTags (makeTags ({ { "Kick", 1 } }), true);
    auto& chip = *chips.buttons.front();

    const auto image = table::snapshot (chip, "tag-chip-plain");
    // Near the top right, clear of the text and the rounded corners, the pixel has the box colour.
    EXPECT_EQ (image.getPixelAt (chip.getWidth() - 3, 3), ColourScheme::Grey5);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0); // rounded corner, outside the box

    // Some text pixels are lighter than the box.
    bool lighter = false;
    // Scans the inside, 6 pixels in from each side, for any pixel at least 0.2 brighter than the
    // box, which only the lettering can give.
    for (int x = 6; x < chip.getWidth() - 6 && ! lighter; ++x)
        for (int y = 5; y < 19 && ! lighter; ++y)
            lighter = image.getPixelAt (x, y).getBrightness() > ColourScheme::Grey5.getBrightness() + 0.2f;

    EXPECT_TRUE (lighter);

    // A removable chip keeps room for its cross at the right end.
    chips.setRemovable (true);
    chips.setTags (makeTags ({ { "Kick", 1 }, { "Snare", 2 } }), true);
    auto& removable = *chips.buttons.front();
    const auto withCross = table::snapshot (chips, "tag-chips-removable");
    // The cross is 7 by 7 pixels, starting 14 pixels left of the chip's right edge and 9 below its
    // top.
    EXPECT_EQ (removable.removeButton.getBounds(), juce::Rectangle<int> (removable.getWidth() - 14, 9, 7, 7));
    // Right minus 11 and y 12 is three pixels into the cross each way, its middle, which must be
    // drawn light.
    EXPECT_EQ (withCross.getPixelAt (removable.getRight() - 11, 12).getBrightness() > 0.8f, true);
}

} // namespace kavo::test
