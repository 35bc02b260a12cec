#include "tagging/TagMatcher.h"

#include "tagging/CamelCaseWords.h"

#include <algorithm>

namespace kavo
{

namespace
{
bool isAsciiLetter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void appendOnce (std::vector<std::shared_ptr<TagNode>>& result, std::shared_ptr<TagNode> tag)
{
    if (std::find (result.begin(), result.end(), tag) == result.end())
        result.push_back (std::move (tag));
}
} // namespace

TagMatcher::TagMatcher()
    : root (std::make_unique<aho_corasick::state<char>>()),
      camelCaseWords (camelCaseWordPattern, std::regex::ECMAScript)
{
}

TagMatcher::~TagMatcher() = default;

void TagMatcher::insertKeyword (const std::string& keyword)
{
    if (keyword.empty())
        return;

    const juce::ScopedLock sl (trieLock);
    auto* node = root.get();

    for (const auto c : keyword)
        node = node->add_state (c);

    node->add_emit (keyword, keywordCount++);
    linksBuilt = false;
}

std::vector<aho_corasick::emit<char>> TagMatcher::findKeywords (const std::string& lowered)
{
    const juce::ScopedLock sl (trieLock);

    if (! linksBuilt)
    {
        root->build_failure_links();
        linksBuilt = true;
    }

    return root->parse_text (lowered);
}

std::vector<std::shared_ptr<TagNode>> TagMatcher::match (const juce::String& text, bool, bool)
{
    std::vector<std::shared_ptr<TagNode>> result;
    const auto lowered = text.toLowerCase().toStdString();

    for (const auto& found : findKeywords (lowered))
    {
        const auto& keyword = found.get_keyword();
        auto tag = tagsModel->getTagByName (keyword);

        // The keyword of a deleted tag stays in the trie; its name is no longer indexed.
        if (tag == nullptr)
            continue;

        // Judged on the keyword's first occurrence anywhere in the name.
        const auto first = lowered.find (keyword);
        if (first > 0 && isAsciiLetter (lowered[first - 1]))
            continue;

        appendOnce (result, std::move (tag));
    }

    if (result.empty())
        matchCamelCaseWords (text, result);

    return result;
}

void TagMatcher::matchCamelCaseWords (const juce::String& text, std::vector<std::shared_ptr<TagNode>>& result) const
{
    for (auto word : splitCamelCaseWords (text.toStdString(), camelCaseWords))
    {
        // Words hold ASCII letters only, so plain ASCII lower-casing is the full lower case.
        std::transform (word.begin(), word.end(), word.begin(), [] (char c) { return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c; });

        if (auto tag = tagsModel->getTagByName (word))
            appendOnce (result, std::move (tag));
    }
}

} // namespace kavo
