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

/** The text lower-cased as UTF-8. Plain ASCII, the usual file name, is lowered byte by byte, which
    gives the same bytes as the full Unicode lower-casing. */
std::string lowerCased (const juce::String& text)
{
    std::string lowered (text.toRawUTF8());

    if (std::any_of (lowered.begin(), lowered.end(), [] (char c) { return (unsigned char) c >= 0x80; }))
        return text.toLowerCase().toStdString();

    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    return lowered;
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

std::vector<std::shared_ptr<TagNode>> TagMatcher::match (const juce::String& text, bool, bool)
{
    std::vector<std::shared_ptr<TagNode>> result;
    const auto lowered = lowerCased (text);

    {
        const juce::ScopedLock sl (trieLock);

        if (! linksBuilt)
        {
            root->build_failure_links();
            linksBuilt = true;
        }

        const std::string* previous = nullptr;

        root->scan_text (lowered, [&] (const std::string& keyword, unsigned, uint64_t, uint64_t) {
            // A keyword inserted more than once is reported once per number; the first report decides.
            if (previous != nullptr && *previous == keyword)
                return;

            previous = &keyword;

            // The keyword of a deleted tag stays in the trie; its name is no longer indexed.
            auto tag = tagsModel->getTagByName (keyword);
            if (tag == nullptr)
                return;

            // Judged on the keyword's first occurrence anywhere in the name.
            const auto first = lowered.find (keyword);
            if (first > 0 && isAsciiLetter (lowered[first - 1]))
                return;

            appendOnce (result, std::move (tag));
        });
    }

    // Words are made of ASCII letters only, so a name without any has none to look up.
    if (result.empty() && std::any_of (lowered.begin(), lowered.end(), [] (char c) { return c >= 'a' && c <= 'z'; }))
        matchCamelCaseWords (text.toStdString(), result);

    return result;
}

void TagMatcher::matchCamelCaseWords (const std::string& text, std::vector<std::shared_ptr<TagNode>>& result) const
{
    for (auto word : splitCamelCaseWords (text, camelCaseWords))
    {
        // Words hold ASCII letters only, so plain ASCII lower-casing is the full lower case.
        std::transform (word.begin(), word.end(), word.begin(), [] (char c) { return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c; });

        if (auto tag = tagsModel->getTagByName (word))
            appendOnce (result, std::move (tag));
    }
}

} // namespace kavo
