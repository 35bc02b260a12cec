// The two tag entry fields on a controller and a small real library: the sample panel's add-tag
// field and the tags panel's create-tag button.
#include "ui/SearchBarTestSupport.h"

#include "support/GoldenImage.h"
#include "ui/AddTagSelector.h"
#include "ui/CreateTagButton.h"
#include "ui/Colours.h"

namespace kavo::test
{

namespace
{

using namespace searchbar;

const juce::String createHelp { "Add a new tag to the KAVO Trovel internal database. Any tags you add will only be on this computer." };
const juce::String invalidHelp { "Entered tag is not valid or already exists." };

class TagEntryFieldsTest : public SearchBarTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (SearchBarTest::SetUp());
        ASSERT_NO_FATAL_FAILURE (makeLibrary (300));
        startController();
    }

    void TearDown() override
    {
        selector.reset();
        button.reset();
        SearchBarTest::TearDown();
    }

    /** The selector of the sample panel, for stored sample 2 (tagged Bass, Synth, Vocals),
        selected as the panel's sample; it adds picked tags to the sample as the panel does. */
    AddTagSelector& openSelector()
    {
        sample = Internals::searchService (*controller).getItemById (2);
        controller->getModel().selectItem (sample);

        selector = std::make_unique<AddTagSelector>();
        selector->appActions = controller.get();
        selector->sampleTags = sample->tags;
        selector->onTagSelected = [this] (const std::shared_ptr<TagNode>& picked) { controller->addTagToSelectedItem (picked); };
        selector->addChangeListener (&announcements);
        selector->setTopLeftPosition (45, 400);
        selector->resized();
        return *selector;
    }

    CreateTagButton& openButton()
    {
        button = std::make_unique<CreateTagButton>();
        button->appActions = controller.get();
        button->componentCreate();
        button->setSize (300, 26);
        return *button;
    }

    /** Replaces the editor's text as typing does, and runs what that posted. */
    static void typeInto (juce::TextEditor& editor, const juce::String& text)
    {
        editor.setText (text, true);
        drainMessages();
    }

    /** A key through the field's listener on its editor: true when used. */
    template <typename Field>
    static bool press (Field& field, int keyCode)
    {
        const auto used = field.keyPressed (juce::KeyPress (keyCode), &field.editor);
        drainMessages();
        return used;
    }

    int numTags() { return (int) tags().getTags().size(); }
    long long storedTags() { return (long long) scalar ("SELECT count(*) FROM tags"); }

    std::shared_ptr<AudioLibraryItem> sample;
    std::unique_ptr<AddTagSelector> selector;
    std::unique_ptr<CreateTagButton> button;
    ChangeCount announcements;
};

} // namespace

TEST_F (TagEntryFieldsTest, TheSampleFieldMayCreateOnlyNamesThatAreNoSuggestionNorTagOfTheSample)
{
    auto& field = openSelector();
    field.setActive (true);
    ASSERT_TRUE (field.active);

    struct Case { const char* typed; bool canCreate; const char* suggestions; const char* help; };
    const Case cases[] = {
        { "Zebra", true, "", createHelp.toRawUTF8() },   // a new name
        { "", true, "", createHelp.toRawUTF8() },        // blank: nothing to create, nothing refused
        { "   ", false, "", invalidHelp.toRawUTF8() },
        { "kick", false, "Kick", "" },                  // exact suggestion
        { "KICK", false, "Kick", "" },
        { "synth", false, "", invalidHelp.toRawUTF8() }, // a tag the sample has
        { "VOCAL", false, "", invalidHelp.toRawUTF8() }, // that tag's synonym
        { " synth ", false, "", invalidHelp.toRawUTF8() }, // the sample's tag with spaces around
        { "loop", true, "Loops", "" },                   // a name's beginning: the suggestion wins at Return
        { "drums", true, "", createHelp.toRawUTF8() },   // a tag with child tags is no suggestion here
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        layout().tooltip = juce::String();
        typeInto (field.editor, c.typed);

        EXPECT_EQ (field.canCreate, c.canCreate);

        // An empty text keeps the suggestions of the text before.
        if (juce::String (c.typed).trim().isNotEmpty())
        {
            EXPECT_EQ (namesOf (field.matches), c.suggestions);
        }

        EXPECT_EQ (layout().tooltip.get(), c.help);
    }
}

TEST_F (TagEntryFieldsTest, ReturnPicksTheSuggestionOrCreatesTheTagForTheSample)
{
    auto& field = openSelector();
    const auto before = numTags();

    // Opened and Return at once: nothing.
    field.mouseUp (mouseEvent (field, { 5, 5 }));
    EXPECT_TRUE (field.active);
    EXPECT_FALSE (press (field, juce::KeyPress::returnKey));
    EXPECT_EQ (numTags(), before);

    // A tag of the sample: refused, the key left alone, the field stays open.
    typeInto (field.editor, "synth");
    EXPECT_FALSE (press (field, juce::KeyPress::returnKey));
    EXPECT_TRUE (field.active);

    // A suggestion is selected at once: Return adds it.
    typeInto (field.editor, "kic");
    ASSERT_EQ (field.listBox.getSelectedRow(), 0);
    EXPECT_TRUE (press (field, juce::KeyPress::returnKey));
    EXPECT_EQ (namesOf (sample->tags), "Bass,Synth,Vocals,Kick");
    EXPECT_FALSE (field.active);
    EXPECT_TRUE (field.matches.empty());

    // A new name becomes a user tag on the sample.
    field.setActive (true);
    typeInto (field.editor, "  Zebra ");
    EXPECT_TRUE (press (field, juce::KeyPress::returnKey));
    const auto zebra = tag ("Zebra");
    ASSERT_NE (zebra, nullptr);
    EXPECT_TRUE (zebra->isUserTag);
    EXPECT_EQ (zebra->name, "Zebra");
    EXPECT_EQ (namesOf (sample->tags), "Bass,Synth,Vocals,Kick,Zebra");
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id = 2 AND tag_id = " + std::to_string (zebra->id)), 1.0);
    EXPECT_FALSE (field.active);
    EXPECT_EQ (field.editor.getText(), "");

    // The name of a tag with child tags, in other letters: that tag, no second one.
    const auto withZebra = numTags();
    const auto storedBefore = storedTags();
    field.setActive (true);
    typeInto (field.editor, "DRUMS");
    EXPECT_TRUE (press (field, juce::KeyPress::returnKey));
    EXPECT_EQ (numTags(), withZebra);
    EXPECT_EQ (storedTags(), storedBefore);
    EXPECT_EQ (namesOf (sample->tags), "Bass,Synth,Vocals,Kick,Zebra,Drums");

    // Escape closes, and is left for others; keys from elsewhere are not the field's.
    field.setActive (true);
    EXPECT_FALSE (field.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), &field));
    EXPECT_FALSE (field.active);
    EXPECT_FALSE (field.keyPressed (juce::KeyPress (juce::KeyPress::downKey), &field));
    EXPECT_FALSE (press (field, juce::KeyPress::returnKey)); // closed
}

TEST_F (TagEntryFieldsTest, TheSampleFieldOpensUpwardsAndTellsItsOwner)
{
    auto& field = openSelector();
    EXPECT_EQ (field.getBounds(), juce::Rectangle<int> (45, 400, 55, 24));
    EXPECT_EQ (field.getTooltip(), "Associate a new tag with this sample");
    EXPECT_EQ (field.editor.getTooltip(), "Start typing the name of a tag");

    field.mouseUp (mouseEvent (field, { 5, 5 }));
    drainMessages();
    EXPECT_EQ (announcements.count, 1);
    EXPECT_TRUE (field.editor.isVisible());
    EXPECT_TRUE (field.listBox.isVisible());

    typeInto (field.editor, "s");
    EXPECT_EQ (namesOf (field.matches), "Snare");
    EXPECT_EQ (field.getDesiredHeight(), 24 + 22);

    // The owner gives the open field its height; the list lies above the editor.
    struct Case { int suggestions; int listY; int listHeight; bool overflows; };
    const Case cases[] = { { 1, 0, 22, false }, { 18, 0, 396, false }, { 19, 22, 396, true }, { 25, 154, 396, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suggestions);
        field.matches.clear();

        for (int i = 0; i < c.suggestions; ++i)
            field.matches.push_back ({ std::make_shared<TagNode> ("Tag " + juce::String (i), 100 + i, nullptr), 0, {} });

        field.listBox.updateContent();
        field.setBounds (45, 100, 128, field.getDesiredHeight());

        const auto h = 24 + c.suggestions * 22;
        EXPECT_EQ (field.getBounds(), juce::Rectangle<int> (45, 100, 128, h));
        EXPECT_EQ (field.editor.getBounds(), juce::Rectangle<int> (0, h - 24, 128, 24));
        EXPECT_EQ (field.listBox.getBounds(), juce::Rectangle<int> (6, c.listY, 128, c.listHeight));
        EXPECT_EQ (field.listBackground.getBounds(), field.listBox.getBounds());
        EXPECT_EQ (field.listOverflows, c.overflows);
    }

    // Closed, it is the small button again, whatever height it is given.
    field.setActive (false);
    field.setBounds (45, 100, 128, 200);
    EXPECT_EQ (field.getBounds(), juce::Rectangle<int> (45, 100, 55, 24));
    EXPECT_FALSE (field.editor.isVisible());

    // Its plus sign: grey, white-ish while the mouse is over it.
    EXPECT_TRUE (isNear (pixelAt (field, 27, 12), ColourScheme::GreyText, 3));
    EXPECT_TRUE (isNear (pixelAt (field, 10, 20), ColourScheme::Grey4, 3));

    field.mouseEnter (mouseEvent (field, { 5, 5 }));
    EXPECT_EQ (layout().tooltip.get(), "Adds a tag to be associated with this sample.");
    field.mouseExit (mouseEvent (field, { 5, 5 }));
    EXPECT_EQ (layout().tooltip.get(), "");
}

TEST_F (TagEntryFieldsTest, TheCreateButtonRefusesAnyNameATagHasAlready)
{
    auto& create = openButton();
    EXPECT_EQ (create.duplicateLabel.getText(), "*duplicate tag");
    EXPECT_FALSE (create.duplicateLabel.isVisible());
    EXPECT_FALSE (create.editor.isVisible());
    EXPECT_EQ (create.getTooltip(), "Add a new tag to the tag database");
    EXPECT_EQ (create.editor.getBounds(), juce::Rectangle<int> (16, 1, 296, 22));
    EXPECT_EQ (create.duplicateLabel.getBounds(), juce::Rectangle<int> (16, 3, 285, 22));

    // Right of the 76-pixel button nothing opens.
    create.mouseUp (mouseEvent (create, { 80, 10 }));
    EXPECT_FALSE (create.editing);
    create.mouseUp (mouseEvent (create, { 76, 10 }));
    EXPECT_TRUE (create.editing);
    EXPECT_TRUE (create.editor.isVisible());

    struct Case { const char* typed; bool canCreate; const char* matches; };
    const Case cases[] = {
        { "Zebra", true, "" },
        { "BASS", false, "Bass" },        // a name in other letters
        { "  ", false, "" },
        { "", true, "" },
        { "Kick Drum", true, "Drums" },   // matched on its second word only
        { "loop", false, "Loops" },       // the synonym of Loops: a tag already
        { "vocal", false, "Vocals" },
        { "No Tag", false, "No Tag" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        create.matches.clear();
        typeInto (create.editor, c.typed);

        EXPECT_EQ (create.canCreate, c.canCreate);
        EXPECT_EQ (create.duplicateLabel.isVisible(), ! c.canCreate);
        EXPECT_EQ (layout().tooltip.get(), c.canCreate ? createHelp : invalidHelp);

        if (juce::String (c.typed).trim().isNotEmpty())
        {
            EXPECT_EQ (namesOf (create.matches), c.matches);
        }
    }

    // A duplicate: Return does nothing and is left for others; the plus turns dark blue.
    const auto before = numTags();
    typeInto (create.editor, "bass");
    EXPECT_FALSE (press (create, juce::KeyPress::returnKey));
    EXPECT_TRUE (create.editing);
    EXPECT_EQ (numTags(), before);
    EXPECT_TRUE (isNear (pixelAt (create, 9, 12), ColourScheme::Invalid, 3));

    // A new name: created in the tree, on no sample, and the field closes empty.
    typeInto (create.editor, " Crackle ");
    EXPECT_TRUE (press (create, juce::KeyPress::returnKey));
    EXPECT_FALSE (create.editing);
    EXPECT_FALSE (create.editor.isVisible());
    EXPECT_EQ (create.editor.getText(), "");
    const auto crackle = tag ("Crackle");
    ASSERT_NE (crackle, nullptr);
    EXPECT_EQ (crackle->name, "Crackle");
    EXPECT_EQ (numTags(), before + 1);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (crackle->id)), 0.0);

    // An empty field closes on Return, leaving the key; Escape closes and keeps the text.
    create.mouseUp (mouseEvent (create, { 10, 10 }));
    EXPECT_FALSE (press (create, juce::KeyPress::returnKey));
    EXPECT_FALSE (create.editing);

    create.mouseUp (mouseEvent (create, { 10, 10 }));
    typeInto (create.editor, "Dust");
    EXPECT_FALSE (press (create, juce::KeyPress::escapeKey));
    EXPECT_FALSE (create.editing);
    EXPECT_EQ (create.editor.getText(), "Dust");
    EXPECT_EQ (tag ("Dust"), nullptr);
}

TEST_F (TagEntryFieldsTest, TheCreateButtonIsDrawnAsAButtonAndHelpsOnHover)
{
    auto& create = openButton();
    EXPECT_TRUE (isNear (pixelAt (create, 40, 20), ColourScheme::Grey4, 3));
    EXPECT_TRUE (isNear (pixelAt (create, 9, 12), juce::Colours::white, 3));    // the plus
    EXPECT_TRUE (isNear (pixelAt (create, 200, 12), juce::Colours::transparentBlack, 3));

    create.mouseEnter (mouseEvent (create, { 5, 5 }));
    EXPECT_EQ (layout().tooltip.get(), createHelp);
    create.mouseExit (mouseEvent (create, { 5, 5 }));
    EXPECT_EQ (layout().tooltip.get(), "");

    create.mouseUp (mouseEvent (create, { 10, 10 }));
    EXPECT_TRUE (isNear (pixelAt (create, 200, 12), ColourScheme::CreateTagBackground, 3));

    typeInto (create.editor, "kick");
    create.mouseEnter (mouseEvent (create, { 5, 5 }));
    EXPECT_EQ (layout().tooltip.get(), invalidHelp);
}

} // namespace kavo::test
