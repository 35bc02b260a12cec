/*
 * Checks the guards that stand between the system's own text files and the framework's parsers.
 * isValidUtf8 works on raw bytes, and isSafeToParse limits element count or nesting depth and vets
 * XML references. readTextFile applies both along with a byte limit and returns no value when
 * anything fails.
 */
#include "support/DamagedFiles.h"
#include "support/TestSupport.h"

#include "state/TextFile.h"

namespace kavo::test
{

namespace
{
bool valid (const std::string& bytes)
{
    return isValidUtf8 (bytes.data(), bytes.size());
}
} // namespace

TEST (TextFile, Utf8IsCheckedByTheStandardsRules)
{
    using namespace std::string_literals;

    // Literals with the s suffix keep their embedded NUL, so "a\0b" is three bytes and is rejected
    // as a whole.
    const std::vector<std::pair<std::string, bool>> cases {
        { "", true },
        { "plain ASCII <a b=\"c\"/>", true },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", true },            // two, three and four bytes
        { "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", true },              // the ends of the ranges
        { "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf", true },          // up to U+10FFFF; below the surrogates
        { "\xef\xbb\xbf{}", true },                                        // a byte-order mark
        { "a\0b"s, false },
        { "\x80", false },
        { "\xc3", false },
        { "\xc3(", false },
        { "\xe2\x82", false },
        { "\xf0\x9f\x8e", false },
        { "\xc0\xaf", false },                                            // overlong
        { "\xc1\xbf", false },
        { "\xe0\x9f\xbf", false },
        { "\xf0\x8f\xbf\xbf", false },
        { "\xed\xa0\x80", false },                                        // surrogate half
        { "\xf4\x90\x80\x80", false },                                    // above U+10FFFF
        { "\xf5\x80\x80\x80", false },
        { "\xfa\x80\x80\x80\x80", false },
        { "\xff", false },
    };

    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ (valid (bytes), expected) << juce::String::toHexString (bytes.data(), (int) bytes.size());

    // Each damaged content already fails at the encoding check, before any parser would see it.
    for (const auto& damaged : damagedContents())
        EXPECT_FALSE (valid (damaged.bytes)) << damaged.what;
}

TEST (TextFile, XmlIsSafeWithFewElementsAndOnlyKnownReferences)
{
    // References are accepted only for the five named entities, in any letter case, and for
    // numeric ones in range; a bare ampersand, a missing semicolon, an unknown name, an empty
    // number, zero, surrogates, stray letters and nine digits even with leading zeros are
    // rejected. An unclosed document passes, so this checks safety rather than well-formedness,
    // and processing instructions are allowed only before the first element.
    const std::vector<std::pair<std::string, bool>> cases {
        { "<?xml version=\"1.0\"?>\n<a b=\"1\"><c/><d></d></a>", true },       // four places an element may begin
        { "<a><b><c><d><e/></d></c></b></a>", false },                          // five
        { "<a b=\"&amp;&LT;&gt;&quot;&apos;&#65;&#x1F3B5;&#X10FFFF;\">&#1;</a>", true },
        { "<a>&</a>", false },
        { "<a>&amp</a>", false },
        { "<a>&nbsp;</a>", false },
        { "<a>&#;</a>", false },
        { "<a>&#x;</a>", false },
        { "<a>&#0;</a>", false },
        { "<a>&#x110000;</a>", false },
        { "<a>&#xD800;</a>", false },
        { "<a>&#1114112;</a>", false },
        { "<a>&#x000000041;</a>", false },                                        // nine digits
        { "<a>&#12a;</a>", false },
        { "<a>text &amp; more", true },
        { "<?xml version=\"1.0\"?><!-- c --><?other?><a/>", true },            // before the first element
        { "<a><?p?>x</a>", false },                                             // made the parser loop for ever
        { "<a/><?p?>", false },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (isSafeToParse (text, TextFormat::xml, 4), expected) << text;
}

TEST (TextFile, JsonIsSafeWhenNestedNoDeeperThanAllowedStringsAside)
{
    // Depth counts only brackets outside strings, in either quote style with escapes honoured, and
    // closing brackets before any opening give no credit. Integers of nine digits pass and ten
    // fail, while the same digits inside a string, or a large double such as 1.5e308, pass; an
    // exponent too long to read fails.
    const std::vector<std::pair<std::string, bool>> cases {
        { "{ \"a\": [1, { \"b\": [] }] }", true },                            // four deep
        { "{ \"a\": [1, { \"b\": [[]] }] }", false },                         // five
        { "[[[[]]]] [[[[]]]] {}", true },                                       // closed again
        { "{ \"[[[[[\": \"{{{{{\" }", true },                                    // in strings
        { "[ '[[[[[', \"\\\"[[[[[\" ]", true },                               // escaped quote
        { "[ \"\\\\\" [[[[[ ]", false },                                     // escaped backslash
        { "]]]]][[[[[", false },                                                // closing first counts nothing
        { "[123456789, -987654321, 1.5e308, \"1234567890123\"]", true },
        { "[1234567890]", false },                                              // overflowed the parser's integer
        { "[1e1234567890]", false },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (isSafeToParse (text, TextFormat::json, 4), expected) << text;
}

class TextFileTest : public KavoTest
{
protected:
    // Every test here reads and rewrites the same file in the test home.
    juce::File file() const { return home->getHome().getChildFile ("text.xml"); }
};

TEST_F (TextFileTest, ReadsUtf8TextUpToTheLimitAndNothingElse)
{
    ASSERT_TRUE (writeBytes (file(), "\xef\xbb\xbf<a name=\"caf\xc3\xa9\"/>"));
    // The third argument caps the file in bytes and the fourth the nesting depth; the result is
    // the text without its byte-order mark.
    EXPECT_EQ (readTextFile (file(), TextFormat::xml, 1000, 10), juce::String (juce::CharPointer_UTF8 ("<a name=\"caf\xc3\xa9\"/>")))
        << "the byte-order mark is dropped";

    ASSERT_TRUE (writeBytes (file(), std::string (100, 'x')));
    EXPECT_EQ (readTextFile (file(), TextFormat::xml, 100, 10), juce::String::repeatedString ("x", 100));
    // The byte limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
    EXPECT_EQ (readTextFile (file(), TextFormat::xml, 99, 10), std::nullopt);

    for (const auto& damaged : damagedXmlContents())
    {
        ASSERT_TRUE (writeBytes (file(), damaged.bytes));
        EXPECT_EQ (readTextFile (file(), TextFormat::xml, 1000, 10), std::nullopt) << damaged.what;
    }

    ASSERT_TRUE (writeBytes (file(), "[[[[[[[[[[[]]]]]]]]]]]"));
    // Eleven levels of arrays fail a depth limit of 10 and pass one of 11.
    EXPECT_EQ (readTextFile (file(), TextFormat::json, 1000, 10), std::nullopt);
    EXPECT_EQ (readTextFile (file(), TextFormat::json, 1000, 11), juce::String ("[[[[[[[[[[[]]]]]]]]]]]"));

    // Nothing to read is empty text, as when loading it as a string.
    ASSERT_TRUE (file().deleteFile());
    // A missing file and a folder in its place both give empty text rather than no value.
    EXPECT_EQ (readTextFile (file(), TextFormat::xml, 1000, 10), juce::String());
    ASSERT_TRUE (file().createDirectory().wasOk());
    EXPECT_EQ (readTextFile (file(), TextFormat::xml, 1000, 10), juce::String());
}

} // namespace kavo::test
