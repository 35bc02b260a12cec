// Loading the tag tree through the read-write service: a new database takes the tree file or the
// built-in tree and stores it, later starts read it back, and a tree that cannot be stored or is
// not worth storing never costs the user a row or the built-in tree.
#include "library/LocalDataServiceTestSupport.h"
#include "library/TagTestSupport.h"

namespace kavo::test
{

using namespace db;

using tags::namesOf;

namespace
{
// Joins the matched tag names with "|" in match order, so an expectation such as "Machine|Kick"
// checks both the tags and their order.
juce::String matchNames (TagMatcher& matcher, const juce::String& text)
{
    return namesOf (matcher.match (text)).joinIntoString ("|");
}
} // namespace

// Each start() is one plug-in start on the same data file, so a later start sees what earlier ones
// stored.
class TagTreeDatabaseTest : public tags::TagTreeTest
{
protected:
    using Check = std::function<void (LocalDataService&, const LogCapture&, int rowsWritten)>;

    /** One plug-in start: a service on the data folder's database loading the tags into shared
        models that live only as long as the service. */
    void start (const Check& check, const std::function<void (LocalDataService&)>& before = {})
    {
        LocalDataService service;
        service.startup (dataFile().getFullPathName());
        ASSERT_TRUE (service.isUsable());
        // Before getAllTags the model holds exactly one tag by id, so anything more comes from the
        // load.
        ASSERT_EQ (service.tagsModel->getNumTagsById(), 1);

        if (before)
            before (service);

        LogCapture log;
        // rowsWritten counts only the changes made by getAllTags, not those of startup or of the
        // before step.
        const auto changesBefore = service.database->getTotalChanges();
        service.getAllTags();
        check (service, log, service.database->getTotalChanges() - changesBefore);
    }
};

TEST_F (TagTreeDatabaseTest, NewDatabaseStoresTheBuiltInTree)
{
    // With no rows and no tree file, the service falls back to the file, the model to its built-in
    // tree, and the tree is then saved.
    start ([&] (LocalDataService& service, const LogCapture& log, int rowsWritten) {
        EXPECT_EQ (log.lines(), juce::StringArray ({ "LocalDataService:: created 0 tags from DB.",
                                                     "LocalDataService:: No tags in database, loading from file",
                                                     "TagsModel:: Load Tag Tree",
                                                     "TagsModel:: Can't find tagTree.json, using builtin.",
                                                     "TagsModel:: Created 272 tags",
                                                     "LocalDataService:: Saving tags to database" }));

        // One row per tag and one per match name: 272 tags plus 532 names, and nothing else
        // written.
        EXPECT_EQ (rowsWritten, 272 + 532);
        EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tags"), 272);
        EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tags WHERE use_count = 0"), 272);
        // Parent -1 marks the top-level rows: the seven categories and No Tag.
        EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tags WHERE parent_id = -1"), 8);
        EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tag_names"), 532);
        // A name listed twice for one tag is stored twice, so the 532 stored names exceed the 526
        // lookups by name.
        EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tag_names WHERE tag_id = 3 AND name = 'rz1'"), 2);

        for (const auto& [name, id] : std::vector<std::pair<std::string, int>> { { "No Tag", 0 }, { "Drums", 2 }, { "Machine", 3 }, { "Kick", 4 }, { "Monkey", 272 } })
            EXPECT_EQ (scalar (dataFile(), "SELECT id FROM tags WHERE name = '" + name + "'"), id) << name;

        EXPECT_EQ (scalar (dataFile(), "SELECT parent_id FROM tags WHERE name = 'Kick'"), 2);
        EXPECT_EQ (service.tagsModel->getTagsByName().size(), 526u);
        EXPECT_EQ (matchNames (*service.tagMatcher, "808 Kick"), "Machine|Kick");
    });
}

// The first start stores the built-in tree; the second must read it without writing.
TEST_F (TagTreeDatabaseTest, LaterStartReadsTheDatabaseAndWritesNothing)
{
    start ([] (LocalDataService&, const LogCapture&, int) {});

    // A row whose parent is gone, and match names of a tag that is gone.
    exec (dataFile(), "INSERT INTO tags VALUES (500, 'Orphan', 999, 3); INSERT INTO tag_names VALUES (500, 'orphan');"
                      "UPDATE tags SET use_count = 5 WHERE id = 4; INSERT INTO tags VALUES (10001, 'Mine', -1, 0)");

    start ([&] (LocalDataService& service, const LogCapture& log, int rowsWritten) {
        // 274 tags are created from the rows: 272 built-in, the orphan and Mine. The orphan's
        // parent and the names of tag 500 are each reported once.
        EXPECT_EQ (log.lines(), juce::StringArray ({ "TagsModel:: Parent not found in tag map for ID 999",
                                                     "LocalDataService:: created 274 tags from DB.",
                                                     "LocalDataService:: Get tag names from DB",
                                                     "TagsModel:: Couldnt find tag in tag map. DB Tags need fixing / restoring" }));
        EXPECT_EQ (rowsWritten, 0);

        auto& model = *service.tagsModel;
        // 273 in the tag list: 272 built-in and Mine; the orphan whose parent is missing is
        // created but not listed.
        EXPECT_EQ (model.getTags().size(), 273u);
        EXPECT_EQ (model.getTagsByName().size(), 526u);

        auto topLevel = namesOf (model.root->children);
        topLevel.sort (true);
        // No Tag and the user row Mine sit at the top level beside the seven categories.
        EXPECT_EQ (topLevel.joinIntoString (","), "Drums,Foley,FX,Genres,Instruments,Mine,No Tag,Styles,Vocals");

        auto kick = model.getTagById (4);
        EXPECT_EQ (kick->name, "Kick");
        EXPECT_EQ (kick->parent, model.getTagById (2));
        EXPECT_EQ (kick->names, (std::vector<std::string> { "kick", "kik", "bassdrum" }));
        // The use count written straight into the row is read back, and a count above 0 sets
        // inUse.
        EXPECT_EQ (kick->useCount.load(), 5);
        EXPECT_TRUE (kick->inUse);
        EXPECT_FALSE (kick->isUserTag);
        EXPECT_TRUE (model.getTagById (10001)->isUserTag);
        EXPECT_EQ (model.getTagById (3)->names.size(), 24u);

        const auto sorted = namesOf (model.getSortedTags());
        EXPECT_LT (sorted.indexOf ("Drum & Bass"), sorted.indexOf ("Drums"));

        EXPECT_EQ (matchNames (*service.tagMatcher, "808 Kick"), "Machine|Kick");
        // The orphan's match name never reaches the matcher, so only Kick matches.
        EXPECT_EQ (matchNames (*service.tagMatcher, "orphan kick"), "Kick");
    });
}

TEST_F (TagTreeDatabaseTest, TreeFileThatCannotBeReadIsNotStoredSoTheFixedFileLoadsNextTime)
{
    // A truncated object: the parse fails.
    writeTree ("{ \"Drums\": { \"names\": [\"drum\"] ");

    start ([&] (LocalDataService& service, const LogCapture& log, int rowsWritten) {
        // Nothing is kept but No Tag and nothing is stored, so the next start finds an empty table
        // and reads the file again.
        EXPECT_EQ (namesOf (service.tagsModel->getTags()), juce::StringArray { "No Tag" });
        EXPECT_EQ (log.linesStartingWith ("TagsModel:: Couldn't parse " + treeFile().getFullPathName() + " : ").size(), 1);
        EXPECT_FALSE (log.contains ("LocalDataService:: Saving tags to database"));
        EXPECT_EQ (rowsWritten, 0);
    });

    // A fixed file: the tags are stored from it and not from the built-in tree.
    writeTree (R"({ "Drums": { "names": ["Drum"], "Kick": { "names": ["kick", 808] } } })");

    start ([&] (LocalDataService& service, const LogCapture& log, int) {
        EXPECT_FALSE (log.contains ("TagsModel:: Can't find tagTree.json, using builtin."));
        // Ids go in load order: No Tag 0, Drums 2, Kick 3.
        EXPECT_EQ (service.tagsModel->getTagById (3)->name, "Kick");
        EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tags"), 3);
        // Match names are lowercased ("Drum" becomes "drum") and the number 808 is stored as text.
        EXPECT_EQ (text (dataFile(), "SELECT group_concat(name, ',') FROM tag_names"), "drum,kick,808");
    });
}

TEST_F (TagTreeDatabaseTest, TagsSharingANameNeverDeleteEachOthersRows)
{
    // "Kick" and "KICK" clash although their case differs.
    writeTree (R"({ "Drums": { "Kick": { "names": ["kick"] } }, "Machines": { "KICK": { "names": ["kik"] }, "Snare": {} } })");

    start ([&] (LocalDataService& service, const LogCapture& log, int) {
        // Both stay in memory; the database keeps the first and says why the second is missing.
        EXPECT_EQ (namesOf (service.tagsModel->getTags()), juce::StringArray ({ "No Tag", "Drums", "Kick", "Machines", "KICK", "Snare" }));
        EXPECT_TRUE (log.contains ("LocalDataService:: Tag name already stored, not saving tag 5 KICK"));
        // Id 5 is missing: KICK is not stored, and neither are its names, while Snare keeps id 6.
        EXPECT_EQ (text (dataFile(), "SELECT group_concat(id || ':' || name, ',') FROM (SELECT * FROM tags ORDER BY id)"), "0:No Tag,2:Drums,3:Kick,4:Machines,6:Snare");
        EXPECT_EQ (text (dataFile(), "SELECT group_concat(tag_id || ':' || name, ',') FROM tag_names"), "3:kick");

        // A user tag is checked the same way, inside its own transaction.
        auto clash = std::make_shared<TagNode> ("drums", 10001, service.tagsModel->root);
        auto fresh = std::make_shared<TagNode> ("Cowbells", 10002, service.tagsModel->root);
        fresh->names = { "cowbells" };
        {
            SQLite::Transaction transaction (*service.database);
            // "drums" clashes with the stored "Drums", so nothing is written for 10001 and row 2
            // keeps its name.
            service.saveTagToDB (clash);
            service.saveTagToDB (fresh);
            transaction.commit();
        }
        EXPECT_EQ (text (dataFile(), "SELECT name FROM tags WHERE id = 2"), "Drums");
        EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tags WHERE id = 10001"), 0);
        // The fresh user tag is stored at the top level, with parent -1 and use count 0.
        EXPECT_EQ (text (dataFile(), "SELECT name || ':' || parent_id || ':' || use_count FROM tags WHERE id = 10002"), "Cowbells:-1:0");
        EXPECT_EQ (text (dataFile(), "SELECT name FROM tag_names WHERE tag_id = 10002"), "cowbells");
    });

    start ([&] (LocalDataService& service, const LogCapture& log, int) {
        // The third start reads everything from the rows, so the model loads no tree and logs
        // nothing.
        EXPECT_EQ (log.linesStartingWith ("TagsModel::").size(), 0);
        // Six tags: No Tag, Drums, Kick, Machines, Snare and Cowbells, as stored; KICK is gone.
        EXPECT_EQ (service.tagsModel->getTags().size(), 6u);
    });
}

TEST_F (TagTreeDatabaseTest, FailedSaveKeepsTheTreeInMemoryAndTheNextStartSavesIt)
{
    // The before step opens a transaction on the service's connection, so saving the tags fails on
    // the nested BEGIN.
    start (
        [&] (LocalDataService& service, const LogCapture& log, int) {
            EXPECT_TRUE (log.contains ("LocalDataService:: Couldn't save tags cannot start a transaction within a transaction"));
            // The tree stays loaded in memory and in the matcher even though the save failed.
            EXPECT_EQ (service.tagsModel->getTags().size(), 272u);
            EXPECT_EQ (matchNames (*service.tagMatcher, "808 Kick"), "Machine|Kick");
            // Ends the test's open transaction, so nothing is left uncommitted on this connection.
            service.database->exec ("ROLLBACK");
        },
        [] (LocalDataService& service) { service.database->exec ("BEGIN"); });

    // No tag rows were stored, so the next start sees an empty table and saves the tree.
    EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tags"), 0);

    start ([] (LocalDataService&, const LogCapture& log, int) {
        EXPECT_TRUE (log.contains ("LocalDataService:: Saving tags to database"));
        EXPECT_EQ (scalar (dataFile(), "SELECT count(*) FROM tags"), 272);
    });
}

// A service never started has no usable database: both calls log and return, and the model keeps
// its single initial entry.
TEST_F (TagTreeDatabaseTest, ServiceWithoutADatabaseLoadsNothing)
{
    LocalDataService service;
    LogCapture log;

    service.getAllTags();
    service.saveTagToDB (std::make_shared<TagNode> ("Kick", 4, nullptr));

    EXPECT_EQ (log.lines(), juce::StringArray ({ "LocalDataService:: Database not usable, skipping getAllTags",
                                                 "LocalDataService:: Database not usable, skipping saveTagToDB" }));
    EXPECT_EQ (service.tagsModel->getNumTagsById(), 1);
}

} // namespace kavo::test
