#include "tagging/TagMatcher.h"

#include "tagging/CamelCaseWords.h"

#include <algorithm>
#include <set>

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

/** The text lower-cased as UTF-8. Plain ASCII, the usual file name, is lowered byte by byte, which
    gives the same bytes as the full Unicode lower-casing. */
std::string TagMatcher::lowerCased (const juce::String& text)
{
    std::string lowered (text.toRawUTF8());

    if (std::any_of (lowered.begin(), lowered.end(), [] (char c) { return (unsigned char) c >= 0x80; }))
        return text.toLowerCase().toStdString();

    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    return lowered;
}

TagMatcher::TagMatcher()
    : root (std::make_unique<aho_corasick::state<char>>())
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

        root->scan_text (lowered, [&] (const std::string& keyword, unsigned, uint64_t start, uint64_t) {
            // A keyword is judged on its first occurrence in the name; a later one changes nothing.
            if (lowered.find (keyword) != start)
                return;

            if (start > 0 && isAsciiLetter (lowered[(size_t) start - 1]))
                return;

            // The keyword of a deleted tag stays in the trie; its name is no longer indexed.
            auto tag = tagsModel->getTagByName (keyword);
            if (tag == nullptr)
                return;

            appendOnce (result, std::move (tag));
        });
    }

    // Words are made of ASCII letters only, so a name without any has none to look up.
    if (result.empty() && std::any_of (lowered.begin(), lowered.end(), [] (char c) { return c >= 'a' && c <= 'z'; }))
        matchCamelCaseWords (text.toRawUTF8(), result);

    return result;
}

void TagMatcher::matchCamelCaseWords (std::string_view text, std::vector<std::shared_ptr<TagNode>>& result) const
{
    for (auto word : splitCamelCaseWords (text))
    {
        // Words hold ASCII letters only, so plain ASCII lower-casing is the full lower case.
        std::transform (word.begin(), word.end(), word.begin(), [] (char c) { return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c; });

        if (auto tag = tagsModel->getTagByName (word))
            appendOnce (result, std::move (tag));
    }
}

std::vector<MatchResult> TagMatcher::complete (const juce::String& text, const std::vector<std::shared_ptr<TagNode>>& excludedTags,
                                                MatchOptions options) const
{
    std::set<int> excludedIds;
    for (const auto& tag : excludedTags)
        if (tag != nullptr)
            excludedIds.insert (tag->id);

    std::vector<std::shared_ptr<TagNode>> candidates;

    for (auto& tag : tagsModel->getTags())
    {
        if (excludedIds.count (tag->id) != 0)
            continue;

        if (options.onlyUsedTags && ! tag->inUse)
            continue;

        // The id, not the user-tag flag, marks a user tag here.
        if (options.onlyLeafTags && ! tag->children.empty() && tag->id <= 9999)
            continue;

        candidates.push_back (std::move (tag));
    }

    std::vector<MatchResult> results;

    const auto compareWith = [&] (const juce::String& compared, int position)
    {
        const int length = compared.length();

        for (const auto& tag : candidates)
        {
            if (tag->name.length() >= length
                && juce::CharacterFunctions::compareIgnoreCaseUpTo (tag->name.getCharPointer(), compared.getCharPointer(), length) == 0)
            {
                results.push_back ({ tag, position, {} });
                continue;
            }

            if (! options.matchSynonyms)
                continue;

            for (const auto& name : tag->names)
                if (juce::CharPointer_UTF8 (name.c_str()).compareIgnoreCase (compared.getCharPointer()) == 0)
                    results.push_back ({ tag, position, juce::String::fromUTF8 (name.c_str()) });
        }
    };

    if (text.isEmpty())
    {
        for (const auto& tag : candidates)
            results.push_back ({ tag, 0, {} });
    }
    else if (! options.matchEachWord)
    {
        compareWith (text, 0);
    }
    else
    {
        // Each remainder runs to the end of the text; its position is the space before it.
        auto compared = text;
        int start = 0;
        int position = 0;

        for (;;)
        {
            compareWith (compared, position);

            const int space = compared.indexOfChar (' ');
            if (space < 0)
                break;

            position = start + space;
            start = position + 1;
            compared = compared.substring (space + 1);

            if (compared.isEmpty())
                break;
        }
    }

    std::stable_sort (results.begin(), results.end(), [] (const MatchResult& a, const MatchResult& b)
    {
        if (a.position != b.position)
            return a.position < b.position;

        return a.tag->name.compare (b.tag->name) < 0;
    });

    return results;
}

} // namespace kavo
