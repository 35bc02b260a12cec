// The tag model, the tag tree and the matcher of a host follow the tags that another connection
// (another host) stores: made, renamed, moved, recounted and deleted, read by the watcher's thread
// and applied on the message thread; the same rows applied by several instances change the model
// once; a tags table without rows never empties the model.
#include "library/OperationsTestSupport.h"

#include "library/LibraryCountsWatcher.h"
#include "library/TagTestSupport.h"
#include "library/TagsFollower.h"

namespace kavo::test
{

using namespace ops;

namespace
{
struct StructureMessages : public TreeStructureListener
{
    void structureChanged() override { ++count; }
    int count = 0;
};

bool contains (const std::vector<std::shared_ptr<TagNode>>& tags, const std::shared_ptr<TagNode>& tag)
{
    return std::find (tags.begin(), tags.end(), tag) != tags.end();
}
} // namespace

class TagsFollowerTest : public ServiceTest
{
protected:
    /** Writes as another host does: on a connection of its own, in one transaction. */
    void writeElsewhere (const std::string& sql) const
    {
        SQLite::Database other (db::pathOf (db::dataFile()), SQLite::OPEN_READWRITE);
        other.setBusyTimeout (5000);
        SQLite::Transaction transaction (other);
        other.exec (sql);
        transaction.commit();
    }

    std::vector<StoredTag> readStored() const
    {
        SQLite::Database reader (db::pathOf (db::dataFile()), SQLite::OPEN_READONLY);
        return TagsFollower::read (reader);
    }

    int storeFile (FileSource& library, const juce::String& name, const std::vector<std::shared_ptr<TagNode>>& tags)
    {
        EXPECT_TRUE (service->addNewTaggedFileFromDisk (library.folder.getChildFile (name), library, tags));
        return (int) scalar ("SELECT max(id) FROM files");
    }

    TagsModel& model() const { return *service->tagsModel; }
    TagMatcher& matcher() const { return *service->tagMatcher; }

    juce::File libraryRoot() const { return home->getHome().getChildFile ("Samples/Library"); }
};

//==================================================================================================
TEST_F (TagsFollowerTest, AnotherHostsTagEditsReachTheModelTheTreeAndTheMatcher)
{
    auto& library = makeLibrary (libraryRoot(), 2);
    const auto kick = tag ("Kick"), snare = tag ("Snare"), bass = tag ("Bass"), drums = tag ("Drums"), loops = tag ("Loops");
    const auto kickId = kick->id;
    storeFile (library, "Kick 01.wav", { kick });
    const auto both = storeFile (library, "Kick Snare.wav", { kick, snare });

    StructureMessages messages;
    model().root->addTreeStructureListener (&messages);

    LibraryCountsWatcher watcher;
    watcher.start (db::dataFile().getFullPathName());

    // Another host makes a tag, renames one and gives it a second match name, moves one to the
    // top, deletes one with its links (its only-tagged file getting the marker) and counts.
    const auto id = [] (const std::shared_ptr<TagNode>& t) { return std::to_string (t->id); };
    writeElsewhere ("INSERT INTO tags VALUES (10001, 'Zorblax', -1, 3);"
                    "INSERT INTO tag_names VALUES (10001, 'zorblax');"
                    "UPDATE tags SET name = 'Bass Guitar' WHERE id = " + id (bass) + ";"
                    "INSERT INTO tag_names VALUES (" + id (bass) + ", 'basso');"
                    "UPDATE tags SET parent_id = -1, use_count = 1 WHERE id = " + id (snare) + ";"
                    "DELETE FROM file_tags WHERE tag_id = " + id (kick) + ";"
                    "DELETE FROM tag_names WHERE tag_id = " + id (kick) + ";"
                    "DELETE FROM tags WHERE id = " + id (kick) + ";"
                    "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
                    "SELECT id, 0, path, name, source_id, length, loop FROM files WHERE id <> " + std::to_string (both) + ";"
                    "UPDATE tags SET use_count = 1 WHERE id = 0;"
                    "UPDATE tags SET use_count = 7 WHERE id = " + id (loops));

    ASSERT_TRUE (pumpUntil ([&] { return model().getTagById (kickId) == nullptr && model().getTagById (10001) != nullptr; }));
    ASSERT_TRUE (pumpUntil ([&] { return messages.count > 0; }));

    // The new tag, in the tree and the lists, with its match name.
    const auto zorblax = model().getTagById (10001);
    EXPECT_EQ (zorblax->name, "Zorblax");
    EXPECT_EQ (zorblax->parent, model().root);
    EXPECT_TRUE (contains (model().root->children, zorblax));
    EXPECT_TRUE (zorblax->isUserTag);
    EXPECT_EQ (zorblax->useCount.load(), 3);
    EXPECT_TRUE (zorblax->inUse.load());
    EXPECT_EQ (model().getTagByName ("zorblax"), zorblax);
    EXPECT_TRUE (contains (model().getSortedTags(), zorblax));

    // The tags still stored are the same objects, changed in place; the sorted list follows the rename.
    EXPECT_EQ (model().getTagById (bass->id), bass);
    EXPECT_EQ (bass->name, "Bass Guitar");
    EXPECT_EQ (model().getTagByName ("basso"), bass);
    EXPECT_EQ (model().getTagByName ("bass"), bass);
    EXPECT_EQ (tags::namesOf (model().getSortedTags()), juce::StringArray ({ "Bass Guitar", "Drums", "Loops", "No Tag", "Snare", "Zorblax" }));

    EXPECT_EQ (model().getTagById (snare->id), snare);
    EXPECT_EQ (snare->parent, model().root);
    EXPECT_TRUE (contains (model().root->children, snare));
    EXPECT_TRUE (drums->children.empty());
    EXPECT_EQ (snare->useCount.load(), 1);

    // The deleted tag is gone from every index and from the tree.
    EXPECT_FALSE (contains (model().getTags(), kick));
    EXPECT_FALSE (contains (model().getSortedTags(), kick));
    EXPECT_EQ (model().getTagByName ("kick"), nullptr);

    EXPECT_EQ (loops->useCount.load(), 7);
    EXPECT_EQ (model().getTagById (0)->useCount.load(), 1);

    // The matcher finds the new tag and the new match name, and no longer the deleted tag.
    EXPECT_EQ (matcher().match ("Zorblax Hit 01"), std::vector<std::shared_ptr<TagNode>> { zorblax });
    EXPECT_EQ (matcher().match ("Basso Line"), std::vector<std::shared_ptr<TagNode>> { bass });
    EXPECT_TRUE (matcher().match ("Kick 02").empty());

    const auto completions = matcher().complete ("Zor", {}, {});
    ASSERT_EQ (completions.size(), 1u);
    EXPECT_EQ (completions[0].tag, zorblax);

    watcher.stop();
    model().root->removeTreeStructureListener (&messages);
}

TEST_F (TagsFollowerTest, TheSameRowsAppliedByEveryInstanceChangeTheModelOnce)
{
    // This host's own tag reaches the model right after its commit, before any watcher reads it.
    const auto mine = service->createUserTag ("Mine", true);
    ASSERT_NE (mine, nullptr);
    writeElsewhere ("INSERT INTO tags VALUES (10005, 'Theirs', -1, 0); INSERT INTO tag_names VALUES (10005, 'theirs')");

    // Two instances of one process read the same rows, and each applies them to the shared model.
    const auto stored = readStored();
    TagsFollower first, second;
    EXPECT_TRUE (first.apply (stored));
    EXPECT_FALSE (second.apply (stored));
    EXPECT_FALSE (first.apply (stored));

    EXPECT_EQ (model().getTagById (mine->id), mine);

    for (const auto& name : { "Mine", "Theirs" })
    {
        const auto named = [name] (const std::shared_ptr<TagNode>& t) { return t->name == name; };
        const auto all = model().getTags(), sorted = model().getSortedTags(), top = model().root->children;
        EXPECT_EQ (std::count_if (all.begin(), all.end(), named), 1) << name;
        EXPECT_EQ (std::count_if (sorted.begin(), sorted.end(), named), 1) << name;
        EXPECT_LE (std::count_if (top.begin(), top.end(), named), 1) << name;
    }

    EXPECT_TRUE (contains (model().root->children, model().getTagById (10005)));

    EXPECT_EQ (matcher().match ("Theirs 01"), std::vector<std::shared_ptr<TagNode>> { model().getTagById (10005) });
}

TEST_F (TagsFollowerTest, CountsAloneRepaintTheBrowserAndTagsComingIntoUseRebuildIt)
{
    TagsFollower follower;
    follower.apply (readStored());

    StructureMessages structure;
    model().root->addTreeStructureListener (&structure);
    const auto bass = tag ("Bass");

    // Unused, then in use, then used more, then the same rows again.
    const struct { const char* sql; bool changes; int structureMessages; } steps[] {
        { "UPDATE tags SET use_count = 3 WHERE name = 'Bass'", true, 1 },
        { "UPDATE tags SET use_count = 9 WHERE name = 'Bass'", true, 1 },
        { "UPDATE tags SET use_count = 9 WHERE name = 'Bass'", false, 1 },
        { "UPDATE tags SET use_count = 0 WHERE name = 'Bass'", true, 2 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.sql);
        writeElsewhere (step.sql);
        EXPECT_EQ (follower.apply (readStored()), step.changes);
        drainMessages();
        EXPECT_EQ (structure.count, step.structureMessages);
    }

    EXPECT_EQ (bass->useCount.load(), 0);
    EXPECT_FALSE (bass->inUse.load());
    model().root->removeTreeStructureListener (&structure);
}

TEST_F (TagsFollowerTest, TagsReadBeforeAnEditOfThisHostNeverUndoIt)
{
    LibraryCountsWatcher watcher;
    watcher.start (db::dataFile().getFullPathName());
    ASSERT_TRUE (pumpUntil ([this] { return model().getTagById (tag ("Kick")->id) != nullptr; }));
    pumpFor (2 * LibraryCountsWatcher::pollMs);

    // Another host's commit is read while the message loop stands still, so its tags arrive only
    // after this host has made a tag of its own.
    writeElsewhere ("UPDATE tags SET use_count = 7 WHERE name = 'Bass'");
    juce::Thread::sleep (3 * LibraryCountsWatcher::pollMs);

    const auto made = service->createUserTag ("Quill", true);
    ASSERT_NE (made, nullptr);

    // The older tags are not followed: the new tag stays, the same object; the newer ones are.
    pumpFor (4 * LibraryCountsWatcher::pollMs);
    EXPECT_EQ (model().getTagById (made->id), made);
    EXPECT_TRUE (contains (model().getTags(), made));
    EXPECT_EQ (tag ("Bass")->useCount.load(), 7);
}

TEST_F (TagsFollowerTest, ATagsTableWithoutTheTreeNeverEmptiesTheModel)
{
    auto& library = makeLibrary (libraryRoot(), 0);
    const auto before = model().getTags();

    struct Case
    {
        const char* label;
        std::string sql;
    };

    // A database whose marker row went missing; then "Reset everything" on another host, before
    // that host saved its tree again.
    const std::vector<Case> cases {
        { "marker row gone", "DELETE FROM tags WHERE id = 0;" },
        { "tags emptied", "DELETE FROM tags; DELETE FROM tag_names;" },
    };

    LibraryCountsWatcher watcher;
    watcher.start (db::dataFile().getFullPathName());

    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        // The library's counts arrive in the same round as the tags.
        ++round;
        writeElsewhere (c.sql + "UPDATE filesources SET file_count = " + std::to_string (round) + " WHERE id = "
                        + std::to_string (library.id));
        ASSERT_TRUE (pumpUntil ([&] { return library.fileCount.load() == round; }));

        EXPECT_EQ (model().getTags(), before);
        EXPECT_NE (model().getTagById (0), nullptr);
        EXPECT_EQ (matcher().match ("Kick 01"), std::vector<std::shared_ptr<TagNode>> { tag ("Kick") });
    }

    watcher.stop();
}

} // namespace kavo::test
