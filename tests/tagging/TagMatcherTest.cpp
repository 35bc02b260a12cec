/*
 * Checks the keyword matcher and the camel-case word split it uses. The fixture loads the tag tree
 * into the shared TagsModel and inserts every non-empty name of every tag into the shared
 * TagMatcher as a keyword. The split is compared with referenceWords, a regular expression plus
 * the same joining of one-letter words. It is checked on chosen cases and on 100000 names from a
 * fixed-seed generator. Further tests show that matching leaves the model's name index unchanged,
 * that keywords added later are found, and that a keyword with no live tag behind it yields
 * nothing.
 */
#include "library/TagTestSupport.h"

#include "tagging/CamelCaseWords.h"
#include "tagging/TagMatcher.h"

#include <random>
#include <regex>

namespace kavo::test
{

namespace
{
// Tag names are joined with "|" so a whole result can be compared as one string, in the order the
// matcher returned them.
juce::String namesOf (const std::vector<std::shared_ptr<TagNode>>& tags)
{
    return tags::namesOf (tags).joinIntoString ("|");
}

// Joined the same way, so an empty split reads as "".
juce::String wordsOf (const std::string& text)
{
    juce::StringArray words;
    for (const auto& word : splitCamelCaseWords (text))
        words.add (word);
    return words.joinIntoString ("|");
}

/** The words as a regular expression finds them, with the same joining of one-letter words: the
    reference that the hand-written split must equal. */
std::vector<std::string> referenceWords (const std::string& text)
{
    // The alternatives are tried in order at each position. The first is a lowercase run, only at
    // the very start. Next comes a capital run not followed by a lowercase letter. Then a capital
    // with lowercase letters, then any lowercase run. Digits, separators and non-ASCII bytes match
    // none, so they end words. For "ABc" the capital run is cut back to "A", because "AB" is
    // followed by "c". Then "Bc" matches as a capitalised word.
    static const std::regex pattern ("(^[a-z]+|[A-Z]+(?![a-z])|[A-Z][a-z]+|[a-z]+)", std::regex::ECMAScript);
    std::vector<std::string> words;
    std::string letters;

    for (std::sregex_iterator it (text.begin(), text.end(), pattern), end; it != end; ++it)
    {
        // One-character matches are held back so that runs of them join. For example, "x y Z"
        // gives "xyZ".
        if (it->length() == 1)
        {
            letters += it->str();
            continue;
        }

        // A longer word first flushes any held letters, so word order is kept: "QQq" gives "Q",
        // then "Qq".
        if (! letters.empty())
            words.push_back (std::exchange (letters, {}));

        words.push_back (it->str());
    }

    // Letters still held at the end form the last word.
    if (! letters.empty())
        words.push_back (letters);

    return words;
}

/** Names of every shape the split meets: words of the tag tree and other words in any casing,
    runs of capitals and of single letters, digits, separators and non-ASCII letters. */
std::vector<std::string> variedNames (int count)
{
    // The empty piece and the single separators let some names have no words at all.
    const std::vector<std::string> pieces { "kick", "Kick", "KICK", "kIcK", "BassDrum", "HiHat", "hihat", "HH", "H", "h",
                                            "a", "B", "Cd", "ABc", "XYZabc", "aBC", "808", "v2", "_", "-", " ", ".", "~",
                                            "(", "Loop", "SNR", "snr", "Caf\xc3\xa9", "\xc3\x89" "cho", "\xe2\x80\x94",
                                            "\xf0\x9f\x8e\xb5", "\xff", "Z", "zz", "QQq", "mP3", "wav", "" };
    const std::string singles = "aAbBzZyYqQ09 _-.";

    // A fixed seed gives the same list on every run, so a reported failing name can be reproduced.
    std::mt19937 random (12345);
    std::vector<std::string> names;
    names.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        std::string name;
        // Zero to six parts per name, so some names are empty. About one part in three is a single
        // character from singles.
        for (auto parts = random() % 7; parts > 0; --parts)
        {
            if (random() % 3 == 0)
                name += singles[random() % singles.size()];
            else
                name += pieces[random() % pieces.size()];
        }
        names.push_back (std::move (name));
    }

    return names;
}
} // namespace

class TagMatcherTest : public tags::TagTreeTest
{
protected:
    // The base set-up comes first, then the tree, then the keywords, because the keywords are read
    // from the loaded model.
    void SetUp() override
    {
        tags::TagTreeTest::SetUp();
        model->loadTagTree (treeFile());
        insertAllKeywords();
    }

    void insertAllKeywords()
    {
        // Empty names are skipped. Every other name of every tag becomes a keyword.
        for (const auto& tag : model->getTags())
            for (const auto& name : tag->names)
                if (! name.empty())
                    matcher->insertKeyword (name);
    }

    // SharedResourcePointer hands out one shared instance for as long as any pointer to it exists,
    // so the model and matcher persist between uses within a test.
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

    // The pass number goes into each failure message, so a failure that only appears after the
    // keywords are inserted again can be told apart.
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
        { "", "" },
        { "Q", "Q" },
        { "ABc", "A|Bc" },
        { "DEFghi", "DE|Fghi" },
        { "aBC", "a|BC" },
        { "abcDEF", "abc|DEF" },
        { "x y Z", "xyZ" },
        { "x y Zed", "xy|Zed" },
        { "QQq", "Q|Qq" },
    };

    for (const auto& [text, expected] : cases)
    {
        // Each case is checked against the expected words and against the regular expression. For
        // "kick_01.mp3" the digits and separators drop out, leaving "kick" and "mp".
        EXPECT_EQ (wordsOf (text), expected) << text;
        EXPECT_EQ (splitCamelCaseWords (text), referenceWords (text)) << text;
    }
}

TEST (CamelCaseWords, SplitEqualsTheRegularExpressionOverManyNames)
{
    int compared = 0, withWords = 0;

    for (const auto& name : variedNames (100000))
    {
        const auto words = splitCamelCaseWords (name);
        // ASSERT stops at the first mismatch and prints the name that caused it.
        ASSERT_EQ (words, referenceWords (name)) << name;
        ++compared;
        withWords += words.empty() ? 0 : 1;
    }

    // The list is not degenerate: most names have words, some have none.
    EXPECT_EQ (compared, 100000);
    // These bounds show that the generator yields both names with words and names without.
    EXPECT_GT (withWords, 70000);
    EXPECT_LT (withWords, 100000);
}

TEST_F (TagMatcherTest, KeywordsAddedLaterAreFoundAndTheFallbackNeverGrowsTheIndex)
{
    // The size of the index is taken before any matching, to show later that matching names not in
    // the tree adds nothing to it.
    const auto indexSize = model->getTagsByName().size();

    for (auto name : { "Zorp Loop", "Hardkick", "HardKick", "Foo Bar", "ZorpKick" })
        matcher->match (name);
    EXPECT_EQ (model->getTagsByName().size(), indexSize);
    // Matching "Hardkick" did not store it as a name.
    EXPECT_EQ (model->getTagByName ("hardkick"), nullptr);

    EXPECT_EQ (namesOf (matcher->match ("Zorp Loop")), "");

    // The new tag needs all three steps before it is found: it is added to the model, given a name
    // in the model, and inserted as a keyword.
    auto zorp = std::make_shared<TagNode> ("Zorp", 10001, model->root);
    zorp->isUserTag = true;
    model->addTag (zorp);
    model->addNameToTag (zorp, "zorp");
    matcher->insertKeyword ("zorp");

    EXPECT_EQ (namesOf (matcher->match ("Zorp Loop")), "Zorp");
    // The new tag is reported after the tree's own tag, in the order the words appear.
    EXPECT_EQ (namesOf (matcher->match ("Kick Zorp")), "Kick|Zorp");
}

TEST_F (TagMatcherTest, KeywordOfADeletedTagIsSkipped)
{
    // The tag leaves the model while "kick" stays a keyword in the matcher; the match then skips
    // that keyword.
    auto kick = model->getTagByName ("kick");
    model->removeTag (kick);
    TagNode::eraseTag (kick);

    EXPECT_EQ (namesOf (matcher->match ("808 Kick")), "Machine");
    // With "kick" gone, "HardKick" yields no tag at all.
    EXPECT_EQ (namesOf (matcher->match ("HardKick")), "");

    // A keyword that never had an index entry behaves the same.
    matcher->insertKeyword ("blorp");
    // "blorp" is a keyword with no tag in the index; it is passed over and the other word still
    // matches.
    EXPECT_EQ (namesOf (matcher->match ("blorp snare")), "Snare");
}

} // namespace kavo::test
