// A tag keeps its identity through the window: a deleted tag's id is never given to a new tag, so
// no instance's search of the new tag shows the old one's samples; a reset keeps the tag tree
// while another instance makes a tag; and a deleted tag never comes back, not for one round of
// the counts watcher.
#include "app/InstanceTestSupport.h"

#include "library/LibraryCountsWatcher.h"
#include "ui/LeftPanelView.h"
#include "ui/Modals.h"

namespace kavo::test
{

class TagIdentityTest : public InstanceTest
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        addLibrary ("Samples", { { "Zorp One.wav", 0.2 }, { "Zorp Two.wav", 0.2 }, { "Quib One.wav", 0.2 }, { "Kick 01.wav", 0.2 } });
        ASSERT_TRUE (waitForSearch (actions()));
    }

    void TearDown() override
    {
        secondEditor.reset();
        second.reset();
        InstanceTest::TearDown();
    }

    /** A second instance of the same host, with its window. */
    void openSecondInstance()
    {
        second = std::make_unique<QuenzelAudioProcessor>();
        secondEditor.reset (second->createEditor());
        ASSERT_TRUE (waitForSearch (second->getAppActions()));
    }

    TagsModel& tags() { return actions().getTagsModel(); }

    std::shared_ptr<TagNode> tagNamed (const juce::String& name) const
    {
        for (const auto& tag : processor->getAppActions().getTagsModel().getTags())
            if (tag->name == name)
                return tag;

        return {};
    }

    /** The file names an instance's search of the tag and text lists, in order. */
    static juce::StringArray searchOf (AppActions& instance, const std::shared_ptr<TagNode>& tag, const juce::String& text)
    {
        auto& filter = *instance.getModel().searchFilterState;
        filter.searchText = text;
        filter.setTags ({ tag });
        Internals::searchService (instance).searchChangedInBackground (0);
        EXPECT_TRUE (waitForSearch (instance));

        juce::StringArray names;
        auto& rows = instance.getSampleListModel();

        for (int row = 0; row < rows.sampleListSize; ++row)
            if (const auto item = rows.getItemAtRow (row))
                names.add (item->file.getFileName());

        return names;
    }

    /** Asks to delete the tag and answers OK; the links are removed behind the dialog meanwhile. */
    void deleteAndConfirm (const std::shared_ptr<TagNode>& tag)
    {
        actions().deleteTag (tag);
        ASSERT_EQ (processor->getModals()->titleLabel.getText(), "Remove tag?");
        processor->getModals()->okButton.triggerClick();
        drainMessages();
    }

    /** A commit of another host that changes the file, so that every other connection's data
        version moves: a row of its own, with a new value each time. */
    static void anotherHostCommits()
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement write (database, "REPLACE INTO appmeta (name, value) VALUES ('otherHostCommit', ?)");
        write.bind (1, juce::Uuid().toString().toStdString());
        ASSERT_EQ (write.exec(), 1);
    }

    std::unique_ptr<QuenzelAudioProcessor> second;
    std::unique_ptr<juce::AudioProcessorEditor> secondEditor;
};

TEST_F (TagIdentityTest, ATagMadeAfterADeletedOneTakesANewIdAndEveryInstancesSearchOfItListsOnlyItsOwnSamples)
{
    ASSERT_NO_FATAL_FAILURE (openSecondInstance());

    actions().createUserTag ("Zorp", false);
    const auto zorp = tagNamed ("Zorp");
    ASSERT_NE (zorp, nullptr);

    // Both instances search it, so the files of its id are kept for the searches that follow.
    for (auto* instance : { &actions(), &second->getAppActions() })
        ASSERT_EQ (searchOf (*instance, zorp, {}), juce::StringArray ({ "Zorp One.wav", "Zorp Two.wav" }));

    ASSERT_NO_FATAL_FAILURE (deleteAndConfirm (zorp));
    ASSERT_EQ (tagNamed ("Zorp"), nullptr);
    ASSERT_FALSE (Internals::dataService (actions()).hasDeletedTags());

    actions().createUserTag ("Quib", false);
    const auto quib = tagNamed ("Quib");
    ASSERT_NE (quib, nullptr);
    EXPECT_GT (quib->id, zorp->id);

    for (auto* instance : { &actions(), &second->getAppActions() })
    {
        SCOPED_TRACE (instance == &actions() ? "this instance" : "the second instance");
        EXPECT_EQ (searchOf (*instance, quib, {}), juce::StringArray ({ "Quib One.wav" }));
        EXPECT_EQ (searchOf (*instance, quib, "Quib"), juce::StringArray ({ "Quib One.wav" }));
        EXPECT_EQ (searchOf (*instance, quib, "Zorp"), juce::StringArray());
    }
}

TEST_F (TagIdentityTest, AResetWhileAnotherInstanceMakesATagKeepsTheTagTreeNowAndAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE (openSecondInstance());
    const auto builtInTags = scalar ("SELECT count(*) FROM tags WHERE id < 10000");
    ASSERT_GT (builtInTags, 200);

    // Another host writing holds the reset at its start, until the other instance has asked.
    SQLite::Database otherHost (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    otherHost.exec ("BEGIN IMMEDIATE");

    LogCapture log;
    actions().resetEverything();
    ASSERT_EQ (processor->getModals()->titleLabel.getText(), "Reset Everything.");
    processor->getModals()->okButton.triggerClick();

    // The other instance's tag is asked for from inside the reset's dialog.
    bool asked = false;
    const Every makeTag (1, [&]
    {
        if (! asked && processor->getModals()->isVisible() && processor->getModals()->titleLabel.getText() == "Resetting Everything.")
        {
            asked = true;
            second->getAppActions().createUserTag ("Quux", false);
            otherHost.exec ("ROLLBACK");
        }
    });

    ASSERT_TRUE (pumpUntil ([&] { return asked && tagNamed ("Quux") != nullptr; }));
    drainMessages();

    // It waited for the reset and its reload, instead of writing in between.
    EXPECT_TRUE (log.contains ("AppActions:: Another write of this host is under way, this one follows it"));

    const auto expectTree = [&] (const char* when)
    {
        SCOPED_TRACE (when);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id < 10000"), builtInTags);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE name = 'Quux'"), 1);

        auto& tags = processor->getAppActions().getTagsModel();
        ASSERT_NE (tags.getTagById (0), nullptr);
        EXPECT_EQ (tags.getTagById (0)->name, "No Tag");

        for (const auto* name : { "Snare", "Quux" })
            EXPECT_NE (tagNamed (name), nullptr) << name;
    };

    expectTree ("after the reset");

    // Both instances gone, then a new one: the tags come from the database alone.
    secondEditor.reset();
    second.reset();
    editor.reset();
    processor.reset();
    makeInstance();
    ASSERT_NO_FATAL_FAILURE (openWindow());
    expectTree ("after a restart");
}

TEST_F (TagIdentityTest, ATagDeletedWhileTheCountsWatcherReadsNeverComesBack)
{
    actions().createUserTag ("Zorp", false);
    const auto zorp = tagNamed ("Zorp");
    ASSERT_NE (zorp, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return browserTagNames().contains ("Zorp"); }));

    actions().deleteTag (zorp);
    ASSERT_EQ (processor->getModals()->titleLabel.getText(), "Remove tag?");

    // Another host's commit: the watcher reads the tags, the tag among them, while the message
    // loop stands still, so what it read is given to the model only after the deletion below.
    auto& watcher = Internals::countsWatcher (actions());
    const auto read = watcher.getSnapshotsRead();
    ASSERT_NO_FATAL_FAILURE (anotherHostCommits());
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) hangMs;

    while (watcher.getSnapshotsRead() == read && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (1);

    ASSERT_GT (watcher.getSnapshotsRead(), read) << "hang: the watcher never read the other host's commit";

    bool cameBack = false;
    const Every watch (1, [&] { cameBack = cameBack || tagNamed ("Zorp") != nullptr || tags().getTagById (zorp->id) != nullptr; });

    // OK, answered at once: the deletion, then its job's message loop, which gives what was read.
    processor->getModals()->okButton.onClick();
    EXPECT_EQ (tags().getTagById (zorp->id), nullptr);

    // Until the watcher has read after the deletion, and given that too.
    const auto afterDeletion = watcher.getSnapshotsRead();
    ASSERT_NO_FATAL_FAILURE (anotherHostCommits());
    ASSERT_TRUE (pumpUntil ([&] { return watcher.getSnapshotsRead() > afterDeletion; }));
    drainMessages();

    EXPECT_FALSE (cameBack);
    EXPECT_EQ (tags().getTagById (zorp->id), nullptr);
    EXPECT_FALSE (browserTagNames().contains ("Zorp"));
}

} // namespace kavo::test
