#pragma once

#include "library/TagsModel.h"
#include "tagging/AhoCorasick.h"

#include <string_view>

namespace kavo
{

/** Which tags TagMatcher::complete considers and how it compares them. */
struct MatchOptions
{
    /** Only tags that some stored file carries. */
    bool onlyUsedTags = false;
    /** Leave out tags that have children, unless they are user tags (id above 9999). */
    bool onlyLeafTags = false;
    /** Also try each remainder of the text that follows a space. */
    bool matchEachWord = false;
    /** When a tag's name does not match, compare its match names with the whole compared text. */
    bool matchSynonyms = false;
};

/** One completion suggestion. */
struct MatchResult
{
    std::shared_ptr<TagNode> tag;
    /** 0 for the whole text; for a later remainder, the index of the space just before it. */
    int position = 0;
    /** Empty when the tag's name matched; otherwise the match name that did. */
    juce::String matchedName;
};

/** Turns a name (a file name without extension, or a folder name) into the tags it mentions.
    Shared by the process through juce::SharedResourcePointer.

    Every match name of every tag is a keyword of one trie, found in a single pass over the
    lower-cased name; a keyword counts only when its first occurrence does not follow a letter.
    When the trie finds nothing, the name's camel-case words are looked up whole.
    Keywords are only ever added. The trie is locked: keywords are inserted on the message thread
    while jobs match on theirs. */
class TagMatcher
{
public:
    TagMatcher();
    ~TagMatcher();

    /** Adds one non-empty lower-case match name (UTF-8) under the next keyword number. */
    void insertKeyword (const std::string& keyword);

    /** The tags the text mentions, in order of discovery, each once; parents are not added. */
    std::vector<std::shared_ptr<TagNode>> match (const juce::String& text, bool = false, bool = false);

    /** Suggestions for what the user is typing: tags whose name starts with the text (or, with
        matchEachWord, with a remainder after a space), ignoring case, or, with matchSynonyms, one of
        whose match names equals it. Sorted by position, then by name (code points, case first).
        Uses only the tag model, not the trie. */
    std::vector<MatchResult> complete (const juce::String& text, const std::vector<std::shared_ptr<TagNode>>& excludedTags,
                                       MatchOptions options) const;

    /** The text lower-cased as UTF-8, as match() lowers it before scanning. */
    static std::string lowerCased (const juce::String& text);

private:
    void matchCamelCaseWords (std::string_view text, std::vector<std::shared_ptr<TagNode>>& result) const;

    juce::SharedResourcePointer<TagsModel> tagsModel;
    std::unique_ptr<aho_corasick::state<char>> root;
    bool linksBuilt = false;
    uint32_t keywordCount = 0;
    juce::CriticalSection trieLock;

    JUCE_DECLARE_NON_COPYABLE (TagMatcher)
};

} // namespace kavo
