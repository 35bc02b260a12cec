/*
 * Checks the keyword scanner from start to finish. A trie is built from a list of keywords, a text
 * is scanned, and each match is written as keyword, number and inclusive byte span. One string
 * comparison therefore checks both the matches and the order they are reported in.
 */
#include <gtest/gtest.h>

#include "tagging/AhoCorasick.h"

namespace
{
struct Trie
{
    explicit Trie (std::initializer_list<std::string> keywords)
    {
        for (const auto& keyword : keywords)
        {
            // Each keyword walks or extends a path of states from the root, one char at a time. It
            // is numbered by its place in the list, so a repeated keyword gets a second number.
            auto* node = &root;
            for (auto c : keyword)
                node = node->add_state (c);
            node->add_emit (keyword, count++);
        }
        root.build_failure_links();
    }

    std::string scan (const std::string& text) const
    {
        std::string found;
        for (const auto& e : root.parse_text (text))
            found += e.get_keyword() + "#" + std::to_string (e.get_index()) + "@" + std::to_string (e.get_start()) + "-" + std::to_string (e.get_end()) + " ";
        return found;
    }

    aho_corasick::state<char> root;
    unsigned count = 0;
};
} // namespace

TEST (AhoCorasickTest, ReportsEveryOccurrenceByEndThenKeywordThenNumber)
{
    const Trie classic { "he", "she", "his", "hers" };
    // In "ushers", "he" and "she" both end at byte 3, so they are ordered by keyword. "hers" ends
    // at byte 5 and comes last.
    EXPECT_EQ (classic.scan ("ushers"), "he#0@2-3 she#1@1-3 hers#3@2-5 ");
    EXPECT_EQ (classic.scan ("hishe"), "his#2@0-2 he#0@3-4 she#1@2-4 ");
    EXPECT_EQ (classic.scan (""), "");
    EXPECT_EQ (classic.scan ("xyz"), "");

    const Trie nested { "drum", "bassdrum", "bass", "ss", "drum" };
    EXPECT_EQ (nested.scan ("bassdrum bass"), "bass#2@0-3 ss#3@2-3 bassdrum#1@0-7 drum#0@4-7 drum#4@4-7 bass#2@9-12 ss#3@11-12 ");

    // Bytes are compared exactly, multi-byte characters included.
    const Trie bytes { "\xc3\xa9t\xc3\xa9", "t" };
    // "é" is two bytes, so "t" sits at byte 2 and the word spans bytes 0-4. The upper-case "T" is
    // no match.
    EXPECT_EQ (bytes.scan ("\xc3\xa9t\xc3\xa9 T"), "t#1@2-2 \xc3\xa9t\xc3\xa9#0@0-4 ");
}
