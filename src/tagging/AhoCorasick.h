#pragma once

// A small Aho-Corasick keyword trie: all keywords are found in one pass over the text, nested and
// overlapping occurrences included. It compares characters exactly and knows no word boundaries.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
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
    static_assert (sizeof (CharType) == 1, "keywords are byte strings");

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
        // Nodes have few children, so a scan is as quick as a search.
        for (const auto& [key, child] : success)
        {
            if (key == c)
                return child.get();

            if (c < key)
                break;
        }

        return root;
    }

    /** The child for c, made when missing. */
    state* add_state (CharType c)
    {
        auto place = std::lower_bound (success.begin(), success.end(), c,
                                       [] (const auto& entry, CharType key) { return entry.first < key; });

        if (place == success.end() || place->first != c)
            place = success.emplace (place, c, std::make_unique<state> (depth + 1));

        return place->second.get();
    }

    void add_emit (const string_type& keyword, unsigned number) { outputs.emplace (keyword, number); }

    void add_emits (const std::set<key_index>& others) { outputs.insert (others.begin(), others.end()); }

    const std::set<key_index>& get_emits() const { return outputs; }

    state* failure() const { return failureLink; }
    void set_failure (state* node) { failureLink = node; }

    /** Sets every failure link and merges the outputs of each node's failure node into its own,
        then prepares the scan table. Called on the root after keywords were added, before the
        next scan. */
    void build_failure_links()
    {
        std::vector<state*> order { this };

        for (auto& [c, child] : success)
        {
            child->set_failure (this);
            order.push_back (child.get());
        }

        // Breadth first, so a failure node's outputs are complete before they are merged.
        for (size_t i = 1; i < order.size(); ++i)
        {
            auto* current = order[i];

            for (auto& [c, target] : current->success)
            {
                order.push_back (target.get());

                auto* fallback = current->failure();
                while (fallback->next_state (c) == nullptr)
                    fallback = fallback->failure();

                auto* link = fallback->next_state (c);
                target->set_failure (link);
                target->add_emits (link->get_emits());
            }
        }

        table = std::make_unique<scan_table> (order);
    }

    /** Calls found (keyword, number, start, end) for every keyword occurrence in the text, ordered
        by end offset, then by keyword and number. Needs the failure links built after the last
        keyword was added. */
    template <typename Callback>
    void scan_text (const string_type& text, Callback&& found) const
    {
        if (table == nullptr)
            return;

        uint32_t current = 0;

        for (uint64_t pos = 0; pos < text.size(); ++pos)
        {
            current = table->next (current, text[(size_t) pos]);

            for (auto o = table->firstOutput[current]; o < table->firstOutput[current + 1]; ++o)
            {
                const auto& [keyword, number] = table->outputs[o];
                found (*keyword, number, pos + 1 - keyword->size(), pos);
            }
        }
    }

    /** Every keyword occurrence in the text, in the order of scan_text. */
    std::vector<emit<CharType>> parse_text (const string_type& text) const
    {
        std::vector<emit<CharType>> found;

        scan_text (text, [&found] (const string_type& keyword, unsigned number, uint64_t start, uint64_t end) {
            found.emplace_back (start, end, keyword, number);
        });

        return found;
    }

private:
    /** The trie flattened into one transition per node and character class: the node that
        following failure links would reach, so a scan takes exactly one step per character. */
    struct scan_table
    {
        explicit scan_table (const std::vector<state*>& order)
        {
            classOf.fill (0);
            uint16_t classes = 1; // class 0: characters no keyword contains

            for (const auto* node : order)
                for (const auto& [c, child] : node->success)
                    if (classOf[(unsigned char) c] == 0)
                        classOf[(unsigned char) c] = classes++;

            std::vector<CharType> sample (classes, CharType());
            for (int b = 0; b < 256; ++b)
                if (classOf[(size_t) b] != 0)
                    sample[classOf[(size_t) b]] = (CharType) b;

            for (uint32_t i = 0; i < order.size(); ++i)
                order[i]->position = i;

            numClasses = classes;
            transitions.assign (order.size() * classes, 0);
            firstOutput.reserve (order.size() + 1);

            for (uint32_t i = 0; i < order.size(); ++i)
            {
                const auto* node = order[i];

                firstOutput.push_back ((uint32_t) outputs.size());
                for (const auto& [keyword, number] : node->outputs)
                    outputs.emplace_back (&keyword, number);

                for (uint16_t k = 1; k < classes; ++k)
                {
                    if (const auto* child = node->find_child (sample[k]))
                        transitions[i * classes + k] = child->position;
                    else if (i != 0) // the failure node comes earlier in breadth-first order
                        transitions[i * classes + k] = transitions[node->failure()->position * classes + k];
                }
            }

            firstOutput.push_back ((uint32_t) outputs.size());
        }

        uint32_t next (uint32_t node, CharType c) const { return transitions[node * numClasses + classOf[(unsigned char) c]]; }

        std::array<uint16_t, 256> classOf;
        size_t numClasses = 1;
        std::vector<uint32_t> transitions;
        std::vector<uint32_t> firstOutput;                      // node i's outputs: [firstOutput[i], firstOutput[i + 1])
        std::vector<std::pair<const string_type*, unsigned>> outputs; // in each node's set order
    };

    const state* find_child (CharType c) const
    {
        const auto* next = next_state (c);
        return next == root ? nullptr : next;
    }

    uint64_t depth;
    state* root;
    std::vector<std::pair<CharType, std::unique_ptr<state>>> success; // ascending by character
    state* failureLink = nullptr;
    std::set<key_index> outputs;
    std::unique_ptr<scan_table> table; // the root's, rebuilt with the failure links
    uint32_t position = 0;             // breadth-first number, given while the table is built
};

} // namespace aho_corasick
