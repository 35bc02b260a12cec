// A user tag never takes a name that a tag has already, as its name or a synonym, in any letter
// case: the sample panel's field gets the existing tag, the tags panel's button gets nothing.
#include "app/ControllerTestSupport.h"

namespace kavo::test
{

using UserTagNamesTest = ControllerTest;

TEST_F (UserTagNamesTest, ANameATagHasAlreadyAddsThatTagOrIsRefused)
{
    addLibrary ({ "Zqx.wav" });
    const auto sample = item ("Zqx.wav");
    ASSERT_NE (sample, nullptr);
    model().selectItem (sample);

    const auto kick = tag ("Kick"), drums = tag ("Drums");
    ASSERT_TRUE (kick != nullptr && drums != nullptr);
    ASSERT_FALSE (drums->children.empty());

    struct Case { const char* name; bool forSample; std::shared_ptr<TagNode> existing; const char* sampleTags; };
    const Case cases[] = {
        { "kick", true, kick, "Kick" },
        { "KIK", true, kick, "Kick" },            // a synonym, and the sample has the tag already
        { " Drums ", true, drums, "Kick,Drums" }, // a tag with child tags
        { "FLAM", false, drums, "Kick,Drums" },
        { "drums", false, drums, "Kick,Drums" },
        { "No Tag", true, tags().getTagById (0), "Kick,Drums" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tagsBefore = tags().getTags().size();
        const auto storedBefore = scalar ("SELECT count(*) FROM tags");
        LogCapture log;

        actions().createUserTag (c.name, c.forSample);

        EXPECT_EQ (tags().getTags().size(), tagsBefore);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), storedBefore);
        EXPECT_EQ (actions().findTagByNameOrSynonym (c.name), c.existing);

        juce::StringArray names;
        for (const auto& sampleTag : sample->tags)
            names.add (sampleTag->name);

        EXPECT_EQ (names.joinIntoString (","), c.sampleTags);
        EXPECT_EQ (log.linesStartingWith ("AppActions:: Tag " + c.existing->name + " exists").size(), 1);
    }

    const auto [low, high] = std::minmax (kick->id, drums->id);
    EXPECT_EQ (linksOf ("Zqx.wav"), std::to_string (low) + "," + std::to_string (high));

    // A name no tag has is made as before.
    actions().createUserTag ("Brand New", false);
    const auto created = tag ("Brand New");
    ASSERT_NE (created, nullptr);
    EXPECT_EQ (actions().findTagByNameOrSynonym ("BRAND new"), created);
    EXPECT_EQ (actions().findTagByNameOrSynonym ("   "), nullptr);
}

} // namespace kavo::test
