/*
 * Tests TagsModel::loadTagTree on its own, with no database: the built-in tree used when no tree
 * file exists, the ids it gives in load order, the rules for turning a tree file into tags and
 * match names, and the fallback to No Tag alone when the file cannot be parsed. Each test builds
 * its own TagsModel, reads treeFile() from the fixture's data folder, and checks what the load
 * reported through captured log lines.
 */
#include "library/TagTestSupport.h"
#include "support/DamagedFiles.h"

#include <set>

namespace kavo::test
{

using tags::namesOf;

namespace
{
// Finds a tag by its display name, exactly; getTagByName looks up match names instead, which is
// why "hihat closed" finds nothing there.
std::shared_ptr<TagNode> findByName (TagsModel& model, const juce::String& name)
{
    for (const auto& tag : model.getTags())
        if (tag->name == name)
            return tag;
    return nullptr;
}

// Counts every tag's match names, repeats included, so the total can exceed the by-name lookups
// (532 against 526).
size_t countMatchNames (TagsModel& model)
{
    size_t count = 0;
    for (const auto& tag : model.getTags())
        count += tag->names.size();
    return count;
}
} // namespace

using TagTreeLoadTest = tags::TagTreeTest;

TEST_F (TagTreeLoadTest, BuiltInTreeWithoutATreeFile)
{
    TagsModel model;
    LogCapture log;

    EXPECT_TRUE (model.loadTagTree (treeFile()));

    EXPECT_EQ (log.lines(), juce::StringArray ({ "TagsModel:: Load Tag Tree",
                                                 "TagsModel:: Can't find tagTree.json, using builtin.",
                                                 "TagsModel:: Created 272 tags" }));

    EXPECT_EQ (model.getTags().size(), 272u);
    EXPECT_EQ (model.getSortedTags().size(), 272u);
    EXPECT_EQ (model.getNumTagsById(), 273);  // and the root
    EXPECT_EQ (countMatchNames (model), 532u);
    EXPECT_EQ (model.getTagsByName().size(), 526u);

    EXPECT_EQ (model.getTagById (0)->name, "No Tag");
    EXPECT_EQ (model.getTagById (0)->parent, model.root);
    // On a first load no tag has id 1; Drums is 2 and Monkey 272.
    EXPECT_EQ (model.getTagById (1), nullptr);
    EXPECT_EQ (model.getTagById (2)->name, "Drums");
    EXPECT_EQ (model.getTagById (3)->name, "Machine");
    EXPECT_EQ (model.getTagById (4)->name, "Kick");
    EXPECT_EQ (model.getTagById (272)->name, "Monkey");
    EXPECT_EQ (model.getTagById (3)->parent, model.getTagById (2));

    // No Tag's parent is the root, yet it is not among the root's children.
    EXPECT_EQ (namesOf (model.root->children),
               juce::StringArray ({ "Drums", "Instruments", "FX", "Vocals", "Styles", "Genres", "Foley" }));

    const std::vector<std::pair<const char*, int>> categorySizes {
        { "Drums", 39 }, { "Instruments", 48 }, { "FX", 33 }, { "Vocals", 9 }, { "Styles", 40 }, { "Genres", 30 }, { "Foley", 65 }
    };
    for (const auto& [name, size] : categorySizes)
    {
        // Counts every tag below the given one, at any depth, but not the tag itself.
        std::function<int (const std::shared_ptr<TagNode>&)> countBelow = [&] (const std::shared_ptr<TagNode>& tag) {
            int n = 0;
            for (const auto& child : tag->children)
                n += 1 + countBelow (child);
            return n;
        };
        EXPECT_EQ (countBelow (findByName (model, name)), size) << name;
    }

    EXPECT_EQ (findByName (model, "Kick")->names, (std::vector<std::string> { "kick", "kik", "bassdrum" }));
    EXPECT_EQ (findByName (model, "HiHat Closed")->names, (std::vector<std::string> { "closed", "clsd", "pedal" }));
    EXPECT_EQ (model.getTagByName ("hihat closed"), nullptr);
    EXPECT_TRUE (findByName (model, "Wooden")->names.empty());
    // Match names resolve to their tag: "303" to Synth. "jungle" resolves to Drum & Bass even
    // though the tag Jungle lists "jungle" as well.
    EXPECT_EQ (model.getTagByName ("303"), findByName (model, "Synth"));
    EXPECT_EQ (model.getTagByName ("jungle"), findByName (model, "Drum & Bass"));
    EXPECT_EQ (findByName (model, "Jungle")->names, std::vector<std::string> { "jungle" });

    const auto sorted = namesOf (model.getSortedTags());
    EXPECT_LT (sorted.indexOf ("Drum & Bass"), sorted.indexOf ("Drums"));
    EXPECT_LT (sorted.indexOf ("Bass"), sorted.indexOf ("Bass Guitar"));
    EXPECT_LT (sorted.indexOf ("EBM"), sorted.indexOf ("EDM"));
    EXPECT_LT (sorted.indexOf ("FM"), sorted.indexOf ("Foley"));
}

// Clearing before loading shifts the numbering: Drums gets 1 and Monkey 271, and the seven
// categories remain.
TEST_F (TagTreeLoadTest, ReloadAfterClearingNumbersFromOne)
{
    TagsModel model;
    model.clearTags();
    model.loadTagTree (treeFile());

    EXPECT_EQ (model.getTagById (0)->name, "No Tag");
    EXPECT_EQ (model.getTagById (1)->name, "Drums");
    EXPECT_EQ (model.getTagById (271)->name, "Monkey");
    EXPECT_EQ (model.root->children.size(), 7u);
}

TEST_F (TagTreeLoadTest, TreeFileRules)
{
    // Every key but "names" becomes a tag, even with a text value; "names" holding an array gives
    // match names; "Names" and "names2" are ordinary child tags.
    writeTree (R"({
        "First": { "names": ["Alpha", "BETA", 808], "Names": {}, "names2": "x" },
        "Second": "just text",
        "Third": { "names": "not an array" },
        "names": ["never", "a", "tag"]
    })");

    TagsModel model;
    LogCapture log;
    EXPECT_TRUE (model.loadTagTree (treeFile()));

    EXPECT_FALSE (log.contains ("TagsModel:: Can't find tagTree.json, using builtin."));
    // Ids follow this load order: First 2, Names 3, names2 4, Second 5, Third 6.
    EXPECT_EQ (namesOf (model.getTags()), juce::StringArray ({ "No Tag", "First", "Names", "names2", "Second", "Third" }));

    auto first = model.getTagById (2);
    EXPECT_EQ (first->name, "First");
    // Match names are lowercased, and the number 808 becomes "808".
    EXPECT_EQ (first->names, (std::vector<std::string> { "alpha", "beta", "808" }));
    EXPECT_EQ (namesOf (first->children), juce::StringArray ({ "Names", "names2" }));
    EXPECT_TRUE (model.getTagById (5)->names.empty());
    // Third's "names" holds text, not an array, so it gives no match names.
    EXPECT_TRUE (model.getTagById (6)->names.empty());
    // A top-level "names" key is neither a tag nor a source of match names.
    EXPECT_EQ (model.getTagByName ("never"), nullptr);
    EXPECT_EQ (namesOf (model.root->children), juce::StringArray ({ "First", "Second", "Third" }));
}

TEST_F (TagTreeLoadTest, UnusableTreeFileGivesNoTagAloneAndSaysWhy)
{
    // A truncated object, a top-level array and empty text: each fails to parse.
    const std::vector<juce::String> documents { "{ \"Drums\": { \"names\": [\"drum\" ", "[ { \"Drums\": {} } ]", "" };

    for (const auto& document : documents)
    {
        SCOPED_TRACE (document);
        writeTree (document);

        TagsModel model;
        LogCapture log;

        EXPECT_FALSE (model.loadTagTree (treeFile()));
        EXPECT_EQ (namesOf (model.getTags()), juce::StringArray { "No Tag" });
        EXPECT_EQ (log.linesStartingWith ("TagsModel:: Couldn't parse " + treeFile().getFullPathName() + " : ").size(), 1);
        // The fallback still reports how many tags it created: one.
        EXPECT_TRUE (log.contains ("TagsModel:: Created 1 tags"));
    }

    // Damaged files are never handed to the parser; they do not parse.
    auto damaged = damagedContents();
    // A tree file over 4 MiB in size.
    damaged.push_back ({ "a file too large to be a tree", "{ \"Drums\": \"" + std::string (4 * 1024 * 1024, 'x') + "\" }" });
    damaged.push_back ({ "arrays nested 20000 deep", std::string (20000, '[') });
    damaged.push_back ({ "a number too long for the parser", "{ \"Kick\": { \"names\": [\"kick\", 80833333333333333333333] } }" });

    for (const auto& content : damaged)
    {
        SCOPED_TRACE (content.what);
        ASSERT_TRUE (writeBytes (treeFile(), content.bytes));

        TagsModel model;
        LogCapture log;

        EXPECT_FALSE (model.loadTagTree (treeFile()));
        EXPECT_EQ (namesOf (model.getTags()), juce::StringArray { "No Tag" });
        // Each damaged content gives one parse error line with the "damaged: " prefix.
        EXPECT_EQ (log.linesStartingWith ("TagsModel:: Couldn't parse " + treeFile().getFullPathName() + " : damaged: ").size(), 1);
    }

    // A folder in the file's place reads as empty text.
    treeFile().deleteFile();
    // A folder in the tree file's place: the load fails and only No Tag remains.
    treeFile().createDirectory();
    TagsModel model;
    EXPECT_FALSE (model.loadTagTree (treeFile()));
    EXPECT_EQ (model.getTags().size(), 1u);
}

} // namespace kavo::test
