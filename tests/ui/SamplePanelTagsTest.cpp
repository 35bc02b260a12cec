// The sample panel's heart, tag chips and tag-removal popup in the real window of an instance with
// a library of real files: what they show of the selected sample, and what clicks on them do. The
// clicks move the display's pointer, so these tests hold the display and run alone.
#include "app/InstanceTestSupport.h"
#include "ui/MouseTestSupport.h"

#include "library/TagNode.h"
#include "ui/PluginEditor.h"
#include "ui/Colours.h"

namespace kavo::test
{

namespace
{

class SamplePanelTagsTest : public InstanceTest
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        makeInstance();
        openWindow();
        addLibrary ("Samples", { { "Kick Snare Bass.wav", 0.5 }, { "Vocal.wav", 0.5 } });
        mouse = std::make_unique<DesktopMouse> (*editor);
        drainMessages();
    }

    void TearDown() override
    {
        mouse.reset();
        InstanceTest::TearDown();
    }

    SampleView& panel() { return dynamic_cast<KavoWaveEditor&> (*editor).rightPanel->sampleView; }
    MiniConfirmation& popup() { return *dynamic_cast<KavoWaveEditor&> (*editor).miniConfirmation; }

    void selectSample (const juce::String& name)
    {
        const auto row = rowNamed (name);
        ASSERT_GE (row, 0) << name;
        actions().selectItemAtRow (row);
        drainMessages();
        ASSERT_TRUE (panel().sampleShown);
    }

    /** The middle of a component in the window's coordinates. */
    juce::Point<int> centreOf (juce::Component& component)
    {
        return editor->getLocalArea (&component, component.getLocalBounds()).getCentre();
    }

    /** A click at the point in the window, with the display's pointer there too: the popup is
        placed by where the pointer is. */
    void click (juce::Point<int> at)
    {
        juce::Desktop::setMousePosition (editor->localPointToGlobal (at));
        mouse->click (at);
        drainMessages();
    }

    /** Moves the display's pointer to the point in the window and tells the window where the
        display now has it. The display's own report of a move comes whenever it gets to it, under
        load after later events: it then moves the window's pointer to where it already is. */
    void pointAt (juce::Point<int> at)
    {
        juce::Desktop::setMousePosition (editor->localPointToGlobal (at));
        mouse->move (editor->getLocalPoint (nullptr, juce::Desktop::getMousePosition()));
        drainMessages();
    }

    /** Names of the chips, left to right. */
    juce::StringArray chipNames()
    {
        juce::StringArray names;

        for (const auto& chip : panel().tagButtons.buttons)
            names.add (chip->tag->name);

        return names;
    }

    /** Names of the selected sample's tags in the state, the untagged marker left out, sorted. */
    juce::StringArray selectedTagNames()
    {
        juce::StringArray names;

        for (const auto& tag : model().selectedSampleState->getTags())
            if (tag->id > 0)
                names.add (tag->name);

        names.sortNatural();
        return names;
    }

    /** Names of the tags linked to the file in the database, sorted. */
    juce::StringArray storedTagNames (const juce::String& fileName)
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, "SELECT tags.name FROM file_tags JOIN tags ON tags.id = file_tags.tag_id "
                                           "WHERE file_tags.file_name = ? AND tags.id > 0 ORDER BY tags.name");
        query.bind (1, fileName.toStdString());
        juce::StringArray names;

        while (query.executeStep())
            names.add (query.getColumn (0).getText());

        return names;
    }

    /** Whether the heart's area of the window shows a pixel of the colour. */
    bool heartShows (juce::Colour colour)
    {
        auto& heart = panel().favouriteButton;
        const auto picture = editor->createComponentSnapshot (editor->getLocalArea (&heart, heart.getLocalBounds()), true, 1.0f);

        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (picture.getPixelAt (x, y) == colour)
                    return true;

        return false;
    }

    DisplayLock displayLock;
    std::unique_ptr<DesktopMouse> mouse;
};

} // namespace

TEST_F (SamplePanelTagsTest, TheHeartShowsAndTogglesTheSelectedSamplesFavourite)
{
    selectSample ("Kick Snare Bass.wav");
    auto& heart = panel().favouriteButton;
    ASSERT_TRUE (heart.isVisible());
    EXPECT_EQ (heart.getBounds(), juce::Rectangle<int> (10, 14, 25, 21));

    struct Step { bool favourite; const char* tooltip; int stored; };
    const Step steps[] = {
        { false, "Mark sample as favorite", 0 },       // as selected
        { true, "Remove sample from favorites", 1 },   // after a click
        { false, "Mark sample as favorite", 0 },       // after another
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE (i);

        if (i > 0)
        {
            click (centreOf (heart));
            pointAt (centreOf (heart) + juce::Point<int> (0, 60)); // the heart's own colours, not its hover ones
        }

        const auto& step = steps[i];
        EXPECT_EQ (model().selectedSampleState->favourite.get(), step.favourite);
        EXPECT_EQ (heart.getToggleState(), step.favourite);
        EXPECT_EQ (heart.getTooltip(), step.tooltip);
        EXPECT_TRUE (pumpUntil ([&] { return heartShows (ColourScheme::Active) == step.favourite; })); // the filled heart
        EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), step.stored);
    }

    // A favourite set elsewhere (the table's heart) shows here too.
    actions().toggleFavouriteForItem (model().selectedItem);
    EXPECT_TRUE (pumpUntil ([&] { return heart.getToggleState() && heartShows (ColourScheme::Active); }));
}

TEST_F (SamplePanelTagsTest, TheChipsShowTheSelectedSamplesTagsSortedWithRemoveCrosses)
{
    selectSample ("Kick Snare Bass.wav");
    auto& chips = panel().tagButtons;
    ASSERT_TRUE (chips.isVisible());
    ASSERT_GE (selectedTagNames().size(), 3);
    EXPECT_EQ (chipNames(), selectedTagNames());
    EXPECT_EQ (chips.getBounds(), juce::Rectangle<int> (45, 45, panel().getWidth() - 45, 24));

    // Left to right at their preferred widths, each with its cross and its help texts.
    int x = 0;

    for (const auto& chip : chips.buttons)
    {
        SCOPED_TRACE (chip->tag->name);
        EXPECT_EQ (chip->getX(), x);
        EXPECT_EQ (chip->getWidth(), chip->getPreferredWidth());
        EXPECT_TRUE (chip->removable);
        EXPECT_TRUE (chip->removeButton.isVisible());
        EXPECT_EQ (chip->getTooltip(), "This tag is associated with this sample");
        EXPECT_EQ (chip->removeButton.getTooltip(), "Remove tag from this sample, does not delete tag from database");
        x += chip->getWidth() + chips.spacing;
    }

    // Another sample: its own tags.
    selectSample ("Vocal.wav");
    EXPECT_EQ (chipNames(), selectedTagNames());
    EXPECT_TRUE (chipNames().contains ("Vocals")) << chipNames().joinIntoString (",").toStdString();
}

TEST_F (SamplePanelTagsTest, AClickOnAChipOrItsCrossAsksBeforeTheTagIsRemoved)
{
    selectSample ("Kick Snare Bass.wav");
    const auto tagsBefore = selectedTagNames();
    ASSERT_EQ (storedTagNames ("Kick Snare Bass.wav"), tagsBefore);

    enum class Answer { no, outside, yes };
    struct Case { bool onCross; Answer answer; };
    const Case cases[] = { { false, Answer::no }, { true, Answer::outside }, { true, Answer::no }, { false, Answer::yes } };

    auto expected = tagsBefore;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.onCross ? "cross " : "chip ") + juce::String ((int) c.answer));
        // The last chip: the add-tag field lies over the first ones until it is placed after them.
        auto& chip = *panel().tagButtons.buttons.back();
        const auto tagName = chip.tag->name;
        const auto at = c.onCross ? centreOf (chip.removeButton) : centreOf (chip) - juce::Point<int> (chip.getWidth() / 4, 0);

        click (at);
        ASSERT_TRUE (popup().isVisible());
        EXPECT_EQ (popup().container.message.getText(), "Remove tag from sample?");
        EXPECT_EQ (popup().container.getBounds(), juce::Rectangle<int> (at.x - 130, at.y - 90, 150, 50));
        EXPECT_EQ (selectedTagNames(), expected); // nothing removed while the question is open

        switch (c.answer)
        {
            case Answer::no:      click (centreOf (popup().container.noButton)); break;
            case Answer::outside: click (at + juce::Point<int> (0, 30)); break;
            case Answer::yes:     click (centreOf (popup().container.yesButton)); break;
        }

        if (c.answer == Answer::yes)
            expected.removeString (tagName);

        EXPECT_FALSE (popup().isVisible());
        EXPECT_EQ (selectedTagNames(), expected);
        EXPECT_EQ (chipNames(), expected);
        EXPECT_EQ (storedTagNames ("Kick Snare Bass.wav"), expected);
    }

    EXPECT_EQ (expected.size(), tagsBefore.size() - 1);
}

} // namespace kavo::test
