#include "library/TagTestSupport.h"

#include "tagging/CamelCaseWords.h"
#include "tagging/TagMatcher.h"

namespace kavo::test
{

namespace
{
juce::String namesOf (const std::vector<std::shared_ptr<TagNode>>& tags)
{
    return tags::namesOf (tags).joinIntoString ("|");
}

juce::String wordsOf (const std::string& text)
{
    static const std::regex pattern (camelCaseWordPattern, std::regex::ECMAScript);
    juce::StringArray words;
    for (const auto& word : splitCamelCaseWords (text, pattern))
        words.add (word);
    return words.joinIntoString ("|");
}
} // namespace

class TagMatcherTest : public tags::TagTreeTest
{
protected:
    void SetUp() override
    {
        tags::TagTreeTest::SetUp();
        model->loadTagTree (treeFile());
        insertAllKeywords();
    }

    void insertAllKeywords()
    {
        for (const auto& tag : model->getTags())
            for (const auto& name : tag->names)
                if (! name.empty())
                    matcher->insertKeyword (name);
    }

    juce::SharedResourcePointer<TagsModel> model;
    juce::SharedResourcePointer<TagMatcher> matcher;
};

TEST_F (TagMatcherTest, NamesGiveTheTagsTheyMention)
{
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "808 Kick", "Machine|Kick" },
        { "Kick808", "Kick" },                   // "808" follows a letter
        { "BassDrum", "Bass|Kick" },             // "drum" first follows "s"; same end: keyword order
        { "xkick kick", "Kick" },                // the first "kick" follows "x": only the word split finds it
        { "Hardkick", "" },
        { "HardKick", "Kick" },
        { "BIGKick", "Kick" },
        { "KickDrum808", "Kick" },
        { "H H", "HiHat" },                      // one-letter words join to "HH"
        { "kick kik", "Kick" },
        { juce::String (juce::CharPointer_UTF8 ("\xc3\xa9kick")), "Kick" },
        { "", "" },
        { "1234", "" },
        { "Closed Hat 01", "HiHat Closed|HiHat" },
        { "hihat closed", "HiHat|HiHat Closed" },
        { "Jungle Loop", "Drum & Bass" },
        { "303 Acid Line", "Synth|Acid" },
        { "Snare_Room_Dry", "Snare|Reverb|Dry" },
    };

    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& [name, expected] : cases)
            EXPECT_EQ (namesOf (matcher->match (name, false, false)), expected) << name << " (pass " << pass << ")";

        // Keywords inserted a second time change nothing.
        insertAllKeywords();
    }
}

TEST_F (TagMatcherTest, WordSplitFindsCamelCaseWordsAndJoinsInitials)
{
    const std::vector<std::pair<std::string, juce::String>> cases {
        { "BIGKick", "BIG|Kick" },
        { "KickDrum808", "Kick|Drum" },
        { "HardKick", "Hard|Kick" },
        { "xkick kick", "xkick|kick" },
        { "A B Cd", "AB|Cd" },
        { "hH.wav", "hH|wav" },
        { "kick_01.mp3", "kick|mp" },
        { "Caf\xc3\xa9Snare", "Caf|Snare" },
        { "123 -_", "" },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (wordsOf (text), expected) << text;
}

TEST_F (TagMatcherTest, KeywordsAddedLaterAreFoundAndTheFallbackNeverGrowsTheIndex)
{
    const auto indexSize = model->getTagsByName().size();

    for (auto name : { "Zorp Loop", "Hardkick", "HardKick", "Foo Bar", "ZorpKick" })
        matcher->match (name);
    EXPECT_EQ (model->getTagsByName().size(), indexSize);
    EXPECT_EQ (model->getTagByName ("hardkick"), nullptr);

    EXPECT_EQ (namesOf (matcher->match ("Zorp Loop")), "");

    auto zorp = std::make_shared<TagNode> ("Zorp", 10001, model->root);
    zorp->isUserTag = true;
    model->addTag (zorp);
    model->addNameToTag (zorp, "zorp");
    matcher->insertKeyword ("zorp");

    EXPECT_EQ (namesOf (matcher->match ("Zorp Loop")), "Zorp");
    EXPECT_EQ (namesOf (matcher->match ("Kick Zorp")), "Kick|Zorp");
}

TEST_F (TagMatcherTest, KeywordOfADeletedTagIsSkipped)
{
    auto kick = model->getTagByName ("kick");
    model->removeTag (kick);
    TagNode::eraseTag (kick);

    EXPECT_EQ (namesOf (matcher->match ("808 Kick")), "Machine");
    EXPECT_EQ (namesOf (matcher->match ("HardKick")), "");

    // A keyword that never had an index entry behaves the same.
    matcher->insertKeyword ("blorp");
    EXPECT_EQ (namesOf (matcher->match ("blorp snare")), "Snare");
}

} // namespace kavo::test
