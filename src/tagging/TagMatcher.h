#pragma once

#include "library/TagsModel.h"
#include "tagging/AhoCorasick.h"

#include <regex>

namespace kavo
{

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

private:
    void matchCamelCaseWords (const std::string& text, std::vector<std::shared_ptr<TagNode>>& result) const;

    juce::SharedResourcePointer<TagsModel> tagsModel;
    std::unique_ptr<aho_corasick::state<char>> root;
    bool linksBuilt = false;
    uint32_t keywordCount = 0;
    const std::regex camelCaseWords;
    juce::CriticalSection trieLock;

    JUCE_DECLARE_NON_COPYABLE (TagMatcher)
};

} // namespace kavo
