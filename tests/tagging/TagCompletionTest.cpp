/*
 * Tests TagMatcher::complete, which turns typed text into ranked tag suggestions. The fixture
 * loads the built-in tag tree into the shared TagsModel before each test and clears it afterwards.
 * Some tests add user tags with extra match names and mark tags as in use. Results are flattened
 * by describe into strings of the form "Name@position" or "Name@position:matchedName". Those
 * strings are compared against expected lists for the different MatchOptions and exclusions.
 */
#include "library/TagTestSupport.h"

#include "tagging/TagMatcher.h"

namespace kavo::test
{

namespace
{
/** "Name@position" or "Name@position:matchedName", joined with "|". */
juce::String describe (const std::vector<MatchResult>& results)
{
    juce::StringArray parts;

    for (const auto& result : results)
    {
        // The position is the index of the space before the matched word, or 0 for the whole text.
        // In "deep dark ki" the last space is at 9; in "zz a" it is at 2.
        auto part = result.tag->name + "@" + juce::String (result.position);
        if (result.matchedName.isNotEmpty())
            part << ":" << result.matchedName;
        parts.add (part);
    }

    return parts.joinIntoString ("|");
}

// These are four-flag option sets; the cases below show their effects. For example, leavesOnly
// drops Drums, which has children, and inUseOnly keeps only tags marked in use.
constexpr MatchOptions none { false, false, false, false };
constexpr MatchOptions searchField { true, false, true, true };
constexpr MatchOptions namesToo { false, false, false, true };
constexpr MatchOptions eachWord { false, false, true, true };
constexpr MatchOptions leavesOnly { false, true, false, true };
constexpr MatchOptions inUseOnly { true, false, false, false };

// Every built-in tag that starts with "c", each at position 5, the space before "c" in "hihat c".
const char* const cTags = "Cabasa@5|Cameras@5|Carnivals & Fairs@5|Cartoon & Comedy@5|Casinos@5|Castanet@5|Cat@5|"
                          "Caves & Tunnels@5|Cello@5|Chairs@5|Chanting@5|Children@5|Chimes@5|Choir@5|Chord@5|"
                          "Cinematic@5|Clap@5|Clarinet@5|Clave@5|Clavinet@5|Clean@5|Click@5|Conga@5|"
                          "Construction & Factory@5|Cor anglais@5|Coughs & Cries@5|Cowbell@5|Crash@5|Crowd@5|"
                          "Crunk@5|Cuica@5|Cymbals@5";
} // namespace

class TagCompletionTest : public tags::TagTreeTest
{
protected:
    void SetUp() override
    {
        tags::TagTreeTest::SetUp();
        model->loadTagTree (treeFile());
    }

    void TearDown() override
    {
        model->clearTags();
        tags::TagTreeTest::TearDown();
    }

    // The comparison is case-sensitive, so "Bass" and "bass" are different tags; a missing name
    // fails the test and returns null.
    std::shared_ptr<TagNode> named (const juce::String& name) const
    {
        for (const auto& tag : model->getTags())
            if (tag->name == name)
                return tag;

        ADD_FAILURE() << "no tag " << name;
        return {};
    }

    std::shared_ptr<TagNode> addUserTag (const juce::String& name, int id, std::vector<std::string> matchNames)
    {
        // User tags hang off the model root. Each name given to addNameToTag becomes a match name,
        // even a repeated one, which is why Blorp appears twice for "zzwub".
        auto tag = std::make_shared<TagNode> (name, id, model->root);
        tag->isUserTag = true;
        model->addTag (tag);

        for (const auto& matchName : matchNames)
            model->addNameToTag (tag, matchName);

        return tag;
    }

    juce::SharedResourcePointer<TagsModel> model;
    juce::SharedResourcePointer<TagMatcher> matcher;
};

TEST_F (TagCompletionTest, RanksTagsForTheTypedText)
{
    // Tags outside the built-in tree: a lower-case name, a match name stored twice.
    addUserTag ("acid", 10001, { "acid" });
    addUserTag ("bass", 10002, { "bass" });
    addUserTag ("Blorp", 10003, { "zzwub", "zzwub" });

    for (const auto* name : { "Zap", "acid", "Bass", "bass" })
        named (name)->inUse = true;

    struct Case
    {
        juce::String text;
        std::vector<juce::String> excluded;
        MatchOptions options;
        juce::String expected;
    };

    const std::vector<Case> cases {
        { "ki", {}, namesToo, "Kick@0|Kitchens & Eating@0" },                  // not Kick again through "kik"
        { "KI", {}, none, "Kick@0|Kitchens & Eating@0" },
        { "kik", {}, none, "" },
        { "kik", {}, namesToo, "Kick@0:kik" },
        { "bass", {}, none, "Bass@0|Bass Guitar@0|Bassoon@0|bass@0" },         // prefix first, space before a letter
        { "bass", {}, namesToo, "Bass@0|Bass Guitar@0|Bassoon@0|bass@0" },     // a name match hides the match names
        { "hihat c", {}, eachWord, juce::String ("HiHat Closed@0|") + cTags },
        { "deep dark ki", {}, eachWord, "Kick@9|Kitchens & Eating@9" },
        { "deep dark ki", {}, namesToo, "" },                                   // the whole text only
        { "kick ", {}, eachWord, "" },                                          // no empty remainder
        { "ki", { "Kick" }, namesToo, "Kitchens & Eating@0" },
        { "kik", { "Kick" }, namesToo, "" },
        { "dr", {}, none, "Drone@0|Drum & Bass@0|Drums@0|Dry@0" },
        { "dr", {}, leavesOnly, "Drone@0|Drum & Bass@0|Dry@0" },               // Drums has children
        { "kick", {}, leavesOnly, "Kick@0" },
        { "No", {}, none, "No Tag@0|Noise@0" },
        { "zzwub", {}, namesToo, "Blorp@0:zzwub|Blorp@0:zzwub" },
        { "zzwub", {}, none, "" },
        { "", {}, inUseOnly, "Bass@0|Zap@0|acid@0|bass@0" },                    // code points: upper case first
        { "", { "Zap" }, inUseOnly, "Bass@0|acid@0|bass@0" },
        { "ki", {}, searchField, "" },                                          // nothing in use starts so
        { "zz a", {}, searchField, "acid@2" },
    };

    for (const auto& c : cases)
    {
        std::vector<std::shared_ptr<TagNode>> excluded;
        for (const auto& name : c.excluded)
            excluded.push_back (named (name));

        // The typed text is printed with any failure, so it shows which case failed.
        EXPECT_EQ (describe (matcher->complete (c.text, excluded, c.options)), c.expected) << "\"" << c.text << "\"";
    }
}

TEST_F (TagCompletionTest, EmptyTextGivesEveryCandidateSortedByName)
{
    // Empty text without options returns every tag once, all at position 0 with no match name.
    const auto results = matcher->complete ({}, {}, none);
    const auto tags = model->getTags();

    ASSERT_EQ (results.size(), tags.size());
    EXPECT_EQ (results.front().tag->name, "Accident");

    for (size_t i = 1; i < results.size(); ++i)
    {
        // A comparison result of zero or less allows equal names to sit next to each other.
        EXPECT_LE (results[i - 1].tag->name.compare (results[i].tag->name), 0) << i;
        EXPECT_EQ (results[i].position, 0);
        EXPECT_TRUE (results[i].matchedName.isEmpty());
    }

    // A user tag with children is still offered by the leaf filter.
    auto parent = addUserTag ("Qqparent", 10010, {});
    // The child is pushed straight into the children list, so it is never added to the model.
    parent->children.push_back (std::make_shared<TagNode> ("Qqchild", 10011, parent));
    // "qq" matches Qqparent regardless of case; Qqchild is not offered because the model does not
    // hold it.
    EXPECT_EQ (describe (matcher->complete ("qq", {}, leavesOnly)), "Qqparent@0");
    parent->children.clear();
}

} // namespace kavo::test
