#pragma once

// A small Aho-Corasick keyword trie: all keywords are found in one pass over the text, nested and
// overlapping occurrences included. It compares characters exactly and knows no word boundaries.

#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace aho_corasick
{

/** One keyword occurrence: offsets of its first and last character (inclusive) in the text. */
template <typename CharType>
class emit
{
public:
    using string_type = std::basic_string<CharType>;

    emit (uint64_t startOffset, uint64_t endOffset, string_type word, unsigned number)
        : start (startOffset), end (endOffset), keyword (std::move (word)), index (number)
    {
    }

    uint64_t get_start() const { return start; }
    uint64_t get_end() const { return end; }
    const string_type& get_keyword() const { return keyword; }
    unsigned get_index() const { return index; }

private:
    uint64_t start;
    uint64_t end;
    string_type keyword;
    unsigned index;
};

/** One trie node. The root (depth 0) falls back to itself for a character it has no transition
    for; any other node has no transition then. */
template <typename CharType>
class state
{
public:
    using string_type = std::basic_string<CharType>;
    using key_index = std::pair<string_type, unsigned>;

    explicit state (uint64_t nodeDepth = 0)
        : depth (nodeDepth), root (nodeDepth == 0 ? this : nullptr)
    {
    }

    state (const state&) = delete;
    state& operator= (const state&) = delete;

    uint64_t get_depth() const { return depth; }

    /** The transition for c, the root itself for a root without one, else null. */
    state* next_state (CharType c) const
    {
        const auto found = success.find (c);

        if (found != success.end())
            return found->second.get();

        return root;
    }

    /** The child for c, made when missing. */
    state* add_state (CharType c)
    {
        auto& child = success[c];

        if (child == nullptr)
            child = std::make_unique<state> (depth + 1);

        return child.get();
    }

    void add_emit (const string_type& keyword, unsigned number) { outputs.emplace (keyword, number); }

    void add_emits (const std::set<key_index>& others) { outputs.insert (others.begin(), others.end()); }

    const std::set<key_index>& get_emits() const { return outputs; }

    state* failure() const { return failureLink; }
    void set_failure (state* node) { failureLink = node; }

    /** Sets every failure link and merges the outputs of each node's failure node into its own.
        Only meaningful on the root. */
    void build_failure_links()
    {
        std::queue<state*> pending;

        for (auto& [c, child] : success)
        {
            child->set_failure (this);
            pending.push (child.get());
        }

        // Breadth first, so a failure node's outputs are complete before they are merged.
        while (! pending.empty())
        {
            auto* current = pending.front();
            pending.pop();

            for (auto& [c, target] : current->success)
            {
                pending.push (target.get());

                auto* fallback = current->failure();
                while (fallback->next_state (c) == nullptr)
                    fallback = fallback->failure();

                auto* link = fallback->next_state (c);
                target->set_failure (link);
                target->add_emits (link->get_emits());
            }
        }
    }

    /** Every keyword occurrence in the text, ordered by end offset, then by keyword and number. */
    std::vector<emit<CharType>> parse_text (const string_type& text) const
    {
        std::vector<emit<CharType>> found;
        const state* current = this;

        for (uint64_t pos = 0; pos < text.size(); ++pos)
        {
            const auto c = text[(size_t) pos];
            const state* next = current->next_state (c);

            while (next == nullptr)
            {
                current = current->failure();
                next = current->next_state (c);
            }

            current = next;

            for (const auto& [keyword, number] : current->outputs)
                found.emplace_back (pos + 1 - keyword.size(), pos, keyword, number);
        }

        return found;
    }

private:
    uint64_t depth;
    state* root;
    std::map<CharType, std::unique_ptr<state>> success;
    state* failureLink = nullptr;
    std::set<key_index> outputs;
};

} // namespace aho_corasick
