// Tag matching over a million generated file names, against the bare keyword-trie pass over the
// same lower-cased names. The matcher's extra cost is the boundary test, the tag lookups and the
// camel-case word split for names the trie leaves untagged.
#include <benchmark/benchmark.h>

#include "SharedModels.h"
#include "tagging/TagMatcher.h"

#include <algorithm>
#include <random>

namespace
{
// Built once through fixture() and shared by both benchmarks: every alias in each tag's names goes
// into both the matcher and the bare trie, so both passes look for the same keywords over the same
// million names.
struct MatcherFixture
{
    MatcherFixture()
    {
        useBuiltInTagTree();

        juce::StringArray vocabulary;
        // The vocabulary takes the tag's own name as well as its aliases, but only the aliases
        // become keywords.
        for (const auto& tag : model->getTags())
        {
            vocabulary.addIfNotAlreadyThere (tag->name);
            for (const auto& name : tag->names)
            {
                matcher->insertKeyword (name);
                trie.add_keyword (name);
                vocabulary.addIfNotAlreadyThere (juce::String (name));
            }
        }

        const juce::StringArray noise { "final", "take", "wet", "master", "v2", "mix", "loop", "one", "shot",
                                        "bpm", "fx1", "layer2", "old", "new", "hard", "soft", "big", "x" };
        const juce::StringArray separators { " ", "_", "-", "" };

        // The fixed seed gives the same million names on every run.
        std::mt19937 random (42);
        auto pick = [&random] (const juce::StringArray& from) { return from[(int) (random() % (unsigned) from.size())]; };

        names.reserve (1000000);
        for (int i = 0; i < 1000000; ++i)
        {
            juce::String name;
            // A name has one to four parts; half the parts are vocabulary words, a quarter noise
            // words and a quarter numbers from 0 to 129.
            const auto parts = 1 + (int) (random() % 4);
            for (int p = 0; p < parts; ++p)
            {
                const auto kind = random() % 4;
                auto word = kind < 2 ? pick (vocabulary) : kind == 2 ? pick (noise) : juce::String ((int) (random() % 130));

                // Each word is lower-cased, capitalised or upper-cased, so "kick" may become
                // "Kick" or "KICK".
                switch (random() % 3)
                {
                    case 0:  word = word.toLowerCase(); break;
                    case 1:  word = word.substring (0, 1).toUpperCase() + word.substring (1); break;
                    default: word = word.toUpperCase(); break;
                }

                // The separator goes only between parts, and the empty one joins words, as in
                // "KickFINAL", which gives the camel-case split something to work on.
                name << (p > 0 ? pick (separators) : juce::String()) << word;
            }
            names.push_back (name);
        }
    }

    /** The built-in tree alone in the shared model; the matcher keeps the keywords it has. */
    void useBuiltInTagTree()
    {
        if (! kavo::bench::holdsBuiltInTagTree (*model))
        {
            model->clearTags();
            model->loadTagTree ({});
        }
    }

    juce::SharedResourcePointer<kavo::TagsModel> model;
    juce::SharedResourcePointer<kavo::TagMatcher> matcher;

    struct Trie
    {
        // Empty keywords are skipped; each character walks or adds one trie state, and the emit
        // carries the keyword with a running index, so duplicates get distinct indices.
        void add_keyword (const std::string& keyword)
        {
            if (keyword.empty())
                return;
            auto* node = &root;
            for (auto c : keyword)
                node = node->add_state (c);
            node->add_emit (keyword, count++);
        }
        aho_corasick::state<char> root;
        unsigned count = 0;
    } trie;

    std::vector<juce::String> names;
};

MatcherFixture& fixture()
{
    // The first caller pays for building the million names.
    static MatcherFixture instance;

    // Another benchmark may have put tags of its own into the shared model since.
    instance.useBuiltInTagTree();
    return instance;
}
} // namespace

static void BM_TagMatcherMatch (benchmark::State& state)
{
    auto& f = fixture();
    size_t i = 0, tagged = 0;

    for (auto _ : state)
    {
        auto tags = f.matcher->match (f.names[i]);
        tagged += tags.empty() ? 0 : 1;
        benchmark::DoNotOptimize (tags);
        // With one million iterations, each name is matched exactly once.
        i = (i + 1) % f.names.size();
    }

    state.SetItemsProcessed (state.iterations());
    // The share of names that got at least one tag.
    state.counters["tagged"] = benchmark::Counter ((double) tagged / (double) state.iterations());
}
BENCHMARK (BM_TagMatcherMatch)->Iterations (1000000);

static void BM_Baseline_TrieScanOnly (benchmark::State& state)
{
    auto& f = fixture();
    // The failure links must be built after every keyword is added and before any parse_text.
    f.trie.root.build_failure_links();
    size_t i = 0;

    for (auto _ : state)
    {
        // Lower-cased with the matcher's own function, so the trie scans the text the matcher
        // would.
        auto emits = f.trie.root.parse_text (kavo::TagMatcher::lowerCased (f.names[i]));
        benchmark::DoNotOptimize (emits);
        i = (i + 1) % f.names.size();
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_Baseline_TrieScanOnly)->Iterations (1000000);
