// A user's write that waits behind the window's "Waiting for the library database" dialog while
// another host holds the write lock, and the user selects another sample meanwhile: the database
// and memory change for the sample the user asked about, the one selected meanwhile is left as it
// was, and a window opened again shows the same.
#include "app/InstanceTestSupport.h"

#include "library/TagNode.h"
#include "ui/PluginEditor.h"

namespace kavo::test
{

namespace
{

const juce::String firstName ("Quill Hit.wav");
const juce::String secondName ("Plinth Loop.wav");

class SelectionMovedDuringWriteTest : public InstanceTest
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        addLibrary ("Samples", { { firstName, 0.2 }, { secondName, 0.2 } });
        ASSERT_TRUE (waitForPage());
        drainMessages(); // the table takes up the new result
        ASSERT_GE (rowNamed (firstName), 0);
        ASSERT_GE (rowNamed (secondName), 0);
    }

    KavoWaveEditor& window() { return dynamic_cast<KavoWaveEditor&> (*editor); }
    SampleView& panel() { return window().rightPanel->sampleView; }
    std::shared_ptr<AudioLibraryItem> itemNamed (const juce::String& name) { return list().getItemAtRow (rowNamed (name)); }

    /** What a click on the sample's row in the table does. */
    void selectRow (const juce::String& name)
    {
        window().rightPanel->tableView.table.selectRow (rowNamed (name));
    }

    /** Whether the database holds the change for the sample: its favourite, or the named tag. */
    static bool stored (const AudioLibraryItem& item, const char* tagName)
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, tagName == nullptr
                                               ? "SELECT count(*) FROM favourites WHERE file_id = ?"
                                               : "SELECT count(*) FROM file_tags JOIN tags ON tags.id = file_tags.tag_id "
                                                 "WHERE file_tags.file_id = ? AND tags.name = ? COLLATE NOCASE");
        query.bind (1, item.id);

        if (tagName != nullptr)
            query.bind (2, tagName);

        return query.executeStep() && query.getColumn (0).getInt() > 0;
    }

    static bool carries (const std::vector<std::shared_ptr<TagNode>>& tags, const char* tagName)
    {
        return std::any_of (tags.begin(), tags.end(), [tagName] (const auto& tag) { return tag != nullptr && tag->name.equalsIgnoreCase (tagName); });
    }

    /** Whether memory holds the change for the sample. */
    bool held (const AudioLibraryItem& item, const char* tagName)
    {
        return tagName == nullptr ? actions().getFavouritesModel().isFavourite (item.id) : carries (item.tags, tagName);
    }

    /** Whether the sample panel shows the change for the selected sample, in the state and on screen. */
    bool shown (const char* tagName)
    {
        if (tagName == nullptr)
        {
            EXPECT_EQ (panel().favouriteButton.getToggleState(), model().selectedSampleState->favourite.get());
            return model().selectedSampleState->favourite.get();
        }

        bool onChip = false;

        for (const auto& chip : panel().tagButtons.buttons)
            onChip = onChip || chip->tag->name.equalsIgnoreCase (tagName);

        EXPECT_EQ (onChip, carries (model().selectedSampleState->getTags(), tagName));
        return onChip;
    }

    /** The first sample's change, and the second's lack of it, in the database, in memory and on
        the panel of the selected sample. */
    void expectOnlyTheFirstChanged (const char* tagName, bool initially)
    {
        const auto first = itemNamed (firstName);
        const auto second = itemNamed (secondName);
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);

        EXPECT_EQ (stored (*first, tagName), ! initially);
        EXPECT_EQ (stored (*second, tagName), initially);
        EXPECT_EQ (held (*first, tagName), ! initially);
        EXPECT_EQ (held (*second, tagName), initially);

        ASSERT_NE (model().selectedItem, nullptr);
        ASSERT_EQ (model().selectedItem->id, second->id);
        EXPECT_EQ (shown (tagName), initially);

        selectRow (firstName);
        drainMessages();
        EXPECT_EQ (shown (tagName), ! initially);

        selectRow (secondName);
        drainMessages();
    }
};

} // namespace

TEST_F (SelectionMovedDuringWriteTest, TheWriteChangesTheSampleAskedAboutNotTheOneSelectedWhileItWaited)
{
    // The window is opened again in each case: its parts are looked up when used.
    const auto kick = actions().getTagsModel().getTagByName ("kick");
    ASSERT_NE (kick, nullptr);

    const auto openSelectorWith = [this] (const juce::String& text)
    {
        return [this, text]
        {
            panel().tagSelector.setActive (true);
            panel().tagSelector.editor.setText (text, true);
            drainMessages();
        };
    };

    const auto pressReturnInSelector = [this]
    {
        auto& selector = panel().tagSelector;
        selector.keyPressed (juce::KeyPress (juce::KeyPress::returnKey), &selector.editor);
    };

    struct Case
    {
        const char* what;
        const char* tagName; // null: the favourite
        bool initially;
        std::function<void()> before; // with the first sample selected
        std::function<void()> act;    // the gesture whose write waits, from inside the message loop
    };

    const Case cases[] = {
        { "the right arrow key stars the sample", nullptr, false, [] {},
          [this] { actions().keyPressed (juce::KeyPress (juce::KeyPress::rightKey), editor.get()); } },
        { "a tag picked in the panel's tag field", "snare", false, openSelectorWith ("snare"), pressReturnInSelector },
        { "a new tag typed in the panel's tag field", "Plume", false, openSelectorWith ("Plume"), pressReturnInSelector },
        { "a tag removed with its chip's cross, asked before the wait", "kick", true,
          [&]
          {
              for (const auto& name : { firstName, secondName })
                  actions().addTagToLibraryItem (itemNamed (name), kick);

              panel().tagButtons.onTagRemoved (kick);
              ASSERT_TRUE (window().miniConfirmation->isVisible());
          },
          [this] { window().miniConfirmation->container.yesButton.onClick(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        selectRow (firstName);
        drainMessages();
        c.before();
        drainMessages();
        ASSERT_EQ (model().selectedItem, itemNamed (firstName));
        ASSERT_EQ (shown (c.tagName), c.initially);

        // Once the write waits, the user selects the second sample, then the other host lets go.
        WriteLockHolder other;
        other.hold();
        bool moved = false;

        Every watch (2, [&]
        {
            if (moved || ! showsDialog (waitingTitle))
                return;

            moved = true;
            selectRow (secondName);
            other.release();
        });

        const auto returned = post ([&c] (AppActions&) { c.act(); });
        ASSERT_TRUE (pumpUntil ([&] { return returned->load(); }));
        drainMessages();
        ASSERT_TRUE (moved);

        expectOnlyTheFirstChanged (c.tagName, c.initially);

        // A window opened again shows what memory and the database hold.
        editor.reset();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        ASSERT_TRUE (waitForPage());
        drainMessages();
        expectOnlyTheFirstChanged (c.tagName, c.initially);
    }
}

} // namespace kavo::test
