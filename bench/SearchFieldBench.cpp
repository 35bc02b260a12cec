// The search field on the synthetic library of 100,000 files (and of 1,000,000 with
// KAVO_BENCH_1M set), above the sample table on the same controller, each figure beside a
// baseline timed in the same run:
//
// BM_SearchKeystroke: what a key in the field leads to (the first key at once, later keys when
// the typing pauses), timed from the key itself (the editor's text changed) to the table's rows
// painted: the type-ahead pause of later keys, the text written into the search filter, the
// search, the suggestions, the list change delivered to the table, the table and the open list
// painted. The pause is stated apart: `pause_*` is how long after the key the field handed its
// text to the search, `after_pause_*` the rest of the key's time. Cases: a tag picked from the suggestions,
// a 1-, 3- and 8-character text, and a 3-character text with a tag in the search; 20 keys each.
// `key_p50_ms`/`key_p95_ms` beside the search service's own search of the same filter on the
// message thread (`search_p50_ms`/`search_p95_ms`), and `key_p95_over_100ms` (goal: below 1 at
// 1M; for typed keys their time after the pause). The search is read in the background:
// `handler_*` is how long the key's own call (the text set, the tag picked) holds the message
// thread.
// BM_SuggestionList: the suggestions of a key over the 270 tags, from the completion to the
// open list painted (`list_*`), beside the completion alone (`complete_*`), and
// `list_p95_over_16ms`. In the field the search of the same key runs first (BM_SearchKeystroke).
#include "TableOnLibrary.h"

#include "library/TagNode.h"
#include "ui/SearchView.h"

namespace
{

using namespace kavo::bench;

enum KeyCase { tagPicked = 0, text1, text3, text8, tagAndText3, numKeyCases };

const char* const caseNames[] = { "tag", "text_1", "text_3", "text_8", "tag_and_text_3" };

const juce::StringArray oneCharacter { "a", "b", "c", "d", "e", "f", "g", "h", "i", "k",
                                       "l", "m", "n", "o", "p", "r", "s", "t", "u", "w" };
const juce::StringArray threeCharacters { "kic", "sna", "cla", "hat", "tom", "pad", "bas", "lea", "pia", "voc",
                                          "sub", "syn", "gui", "arp", "bel", "dar", "sof", "har", "dee", "wid" };
const juce::StringArray eightCharacters { "Hard_Kic", "Dark_Pad", "Soft_Sna", "Loop_120", "Loop_140", "Deep_Sub",
                                          "Wide_Pad", "Acid_Lea", "Warm_Key", "Lofi_Vox", "Clean_Ch", "Tight_Cl",
                                          "Long_Rev", "Punchy_T", "Bright_P", "Funky_Gu", "Heavy_Br", "Analog_S",
                                          "Vintage_", "Ambient_" };

/** The table with the search bar over it on the same controller, as the window has them. */
struct SearchOnLibrary : public TableOnLibrary
{
    explicit SearchOnLibrary (int numFiles) : TableOnLibrary (numFiles)
    {
        search.appActions = controller.get();
        search.componentCreate();
        search.setSize (900, 54 + view->getHeight());
        runMessages();
    }

    kavo::TypeAheadDropdown& field() { return search.dropdown; }

    std::shared_ptr<kavo::TagNode> tag (int id) { return controller->getTagsModel().getTagById (id); }

    /** Paints the table and the search bar with its open list, as a window repaint does. */
    void paint()
    {
        {
            juce::Graphics g (tableCanvas);
            view->paintEntireComponent (g, false);
        }

        juce::Graphics g (searchCanvas);
        search.paintEntireComponent (g, false);
    }

    kavo::SearchView search;
    juce::Image tableCanvas { juce::Image::ARGB, 900, rowHeight + visibleRows * rowHeight, true, juce::SoftwareImageType() };
    juce::Image searchCanvas { juce::Image::ARGB, 900, 54 + 18 * 22 + 24, true, juce::SoftwareImageType() };
};

//==============================================================================
void BM_SearchKeystroke (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);
    const auto keyCase = (KeyCase) state.range (1);
    SearchOnLibrary bar (numFiles);
    auto& field = bar.field();
    auto& searchService = kavo::test::Internals::searchService (*bar.controller);

    if (keyCase == tagAndText3)
    {
        bar.controller->tagSelected (bar.tag (3));
        waitForSearch (searchService);
    }

    std::vector<double> keys, handlers, searches, pauses, afterPauses;

    for (auto _ : state)
    {
        for (int key = 0; key < 20; ++key)
        {
            const auto start = Clock::now();

            if (keyCase == tagPicked)
            {
                // The tag as a click on its suggestion picks it.
                field.selectTag (bar.tag (1 + key), 0);
                handlers.push_back (millisecondsSince (start));
            }

            else
            {
                // As typed: the editor tells the field, which searches at once for the first key
                // and after the type-ahead pause for the later ones.
                const auto& texts = keyCase == text1 ? oneCharacter : (keyCase == text8 ? eightCharacters : threeCharacters);
                field.editor.setText (texts[key], true);
                handlers.push_back (millisecondsSince (start));

                while (field.searchFilterState->searchText != texts[key])
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

                pauses.push_back (millisecondsSince (start));
            }

            // The search runs in the background; the table changes when it is read.
            waitForSearch (searchService);

            bar.paint();
            keys.push_back (millisecondsSince (start));

            if (keyCase != tagPicked)
                afterPauses.push_back (keys.back() - pauses.back());

            const auto searchStart = Clock::now();
            searchService.getMatchingSamples (0);
            searches.push_back (millisecondsSince (searchStart));
            runMessages();

            // Unmeasured: the picked tag leaves the search again.
            if (keyCase == tagPicked)
            {
                bar.controller->tagSelected (bar.tag (1 + key));
                waitForSearch (searchService);
            }
        }
    }

    state.SetLabel (caseNames[keyCase]);
    reportTimes (state, "key", keys);
    reportTimes (state, "handler", handlers);
    reportTimes (state, "search", searches);

    if (! pauses.empty())
    {
        reportTimes (state, "pause", pauses);
        reportTimes (state, "after_pause", afterPauses);
        state.counters["type_ahead_pause_ms"] = field.config.typeAheadDelayMs;
    }
    // Beyond the pause, which is the field's own choice.
    state.counters["key_p95_over_100ms"] = percentile (afterPauses.empty() ? keys : afterPauses, 0.95) / 100.0;
    state.counters["key_p95_over_search_p95"] = percentile (keys, 0.95) / juce::jmax (0.001, percentile (searches, 0.95));
    state.counters["rows"] = bar.listModel().sampleListSize;
}

void keyCases (benchmark::internal::Benchmark* benchmark)
{
    librarySizesByCase (benchmark, numKeyCases);
}

BENCHMARK (BM_SearchKeystroke)->Apply (keyCases)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
void BM_SuggestionList (benchmark::State& state)
{
    SearchOnLibrary bar (100000);
    auto& field = bar.field();
    const juce::StringArray texts { "t", "ta", "tag", "tag ", "tag 1", "tag 12", "tag 2", "tag 27", "T", "tAG 3" };

    std::vector<double> lists, completions;
    size_t shown = 0;

    for (auto _ : state)
    {
        for (const auto& text : texts)
        {
            const auto start = Clock::now();
            field.showSuggestions (text);
            bar.paint();
            lists.push_back (millisecondsSince (start));
            shown = std::max (shown, field.matches.size());

            const auto completionStart = Clock::now();
            benchmark::DoNotOptimize (bar.controller->matchTags (text, field.tagButtons.tags, kavo::AppActions::searchFieldMatch));
            completions.push_back (millisecondsSince (completionStart));
        }
    }

    reportTimes (state, "list", lists);
    reportTimes (state, "complete", completions);
    state.counters["list_p95_over_16ms"] = percentile (lists, 0.95) / 16.0;
    state.counters["most_suggestions"] = (double) shown;
    state.counters["tags"] = (double) bar.controller->getTagsModel().getTags().size();
}

BENCHMARK (BM_SuggestionList)->Iterations (20)->Unit (benchmark::kMillisecond);

} // namespace
