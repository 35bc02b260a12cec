// The sample table on a synthetic library of 100,000 files (and of 1,000,000 with KAVO_BENCH_1M
// set), each figure beside a baseline timed in the same run:
//
// BM_TableScrollSweep: the table scrolled a screen (25 rows) at a time through the result, each
// step timed from the scroll to the rows painted into an image; steps that loaded a page are
// kept apart (`page_load_*`); the messages a step leaves for the message loop are run after it
// and timed on their own (`later_messages_*`). Baseline: the search service's page query alone (`page_query_*`)
// at offsets spread over the result. 100k: one sweep from the top to the end; 1M: four bands of
// 1000 steps spread over the result.
// BM_TableHoverRepaint: the rows marked for repainting when the mouse moves from one row to the
// next (`rows_per_hover_move`), beside the rows of a repaint of the whole view.
// BM_TableListChange: the rows rebuilt after a list change (25 visible rows of 5 tag chips
// each; time per rebuild), beside the page query that comes before a list change.
#include <benchmark/benchmark.h>

#include "TableOnLibrary.h"

#include "library/TagNode.h"
#include "ui/TagButtonCollection.h"

namespace
{

using namespace kavo::bench;

//==============================================================================
void BM_TableScrollSweep (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);
    TableOnLibrary table (numFiles);
    const auto total = table.listModel().sampleListSize;

    // 100k: the whole result; 1M: four bands spread over it.
    std::vector<std::pair<int, int>> bands;
    if (numFiles <= 100000)
        bands.emplace_back (0, total / visibleRows - 1);
    else
        for (int band = 0; band < 4; ++band)
            bands.emplace_back ((int) ((juce::int64) band * (total - 1000 * visibleRows) / 3), 1000);

    std::vector<double> steady, loading, deferredAfterStep, deferredAfterLoad;
    juce::Image canvas (juce::Image::ARGB, table.view->getWidth(), table.view->getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        for (const auto& [firstRow, steps] : bands)
        {
            table.viewport().setViewPosition (0, firstRow * rowHeight);

            for (int step = 1; step <= steps; ++step)
            {
                const auto pageBefore = table.listModel().paging.firstRow;
                const auto start = Clock::now();

                table.viewport().setViewPosition (0, (firstRow + step * visibleRows) * rowHeight);
                {
                    juce::Graphics g (canvas);
                    table.view->paintEntireComponent (g, false);
                }

                const auto loaded = table.listModel().paging.firstRow != pageBefore;
                (loaded ? loading : steady).push_back (millisecondsSince (start));

                // What the step left for later turns of the message loop (the loaded items'
                // change messages); at least a millisecond of waiting is part of each figure.
                const auto messagesStart = Clock::now();
                runMessages();
                (loaded ? deferredAfterLoad : deferredAfterStep).push_back (millisecondsSince (messagesStart));
            }
        }
    }

    reportTimes (state, "step", steady);
    reportTimes (state, "page_load_step", loading);
    state.counters["later_messages_max_ms"] = percentile (deferredAfterStep, 1.0);
    state.counters["later_messages_after_load_max_ms"] = percentile (deferredAfterLoad, 1.0);
    state.counters["steps"] = (double) (steady.size() + loading.size());
    state.counters["page_queries"] = (double) loading.size();

    const auto queries = table.timePageQueries (50);
    reportTimes (state, "page_query", queries);
    state.counters["step_p95_over_16ms"] = percentile (steady, 0.95) / 16.0;
    state.counters["page_load_max_over_50ms"] = percentile (loading, 1.0) / 50.0;
}

BENCHMARK (BM_TableScrollSweep)->Apply (librarySizes)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
/** Notes what is marked for repainting on the component it is put on, instead of caching. */
struct RepaintRecorder : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { all = true; return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return true; }
    void releaseResources() override {}

    void clear()
    {
        all = false;
        areas.clear();
    }

    bool all = false;
    juce::RectangleList<int> areas;
};

/** The table rows on screen that the marked areas touch. */
int rowsMarked (kavo::LibraryTableView& view, const RepaintRecorder& recorder)
{
    int count = 0;

    for (int row = 0; row < view.table.getNumRows(); ++row)
    {
        if (auto* rowComponent = view.table.getComponentForRowNumber (row))
        {
            const auto area = view.getLocalArea (rowComponent, rowComponent->getLocalBounds()).getIntersection (view.getLocalBounds());

            if (! area.isEmpty() && (recorder.all || recorder.areas.intersects (area)))
                ++count;
        }
    }

    return count;
}

juce::MouseEvent mouseOver (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at (100.0f, 14.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, at, now, 0, false);
}

void BM_TableHoverRepaint (benchmark::State& state)
{
    TableOnLibrary table (100000);
    auto* recorder = new RepaintRecorder(); // owned by the view
    table.view->setCachedComponentImage (recorder);

    std::vector<double> rowsPerMove;
    int row = 0;

    for (auto _ : state)
    {
        // The mouse leaves one row's component and moves over the next one's.
        auto* from = table.view->table.getComponentForRowNumber (row);
        auto* to = table.view->table.getComponentForRowNumber (row + 1);
        recorder->clear();
        table.view->mouseExit (mouseOver (*from));
        table.view->mouseMove (mouseOver (*to));
        rowsPerMove.push_back ((double) rowsMarked (*table.view, *recorder));
        row = (row + 1) % (visibleRows - 2);
    }

    recorder->clear();
    table.view->repaint();
    const auto wholeView = rowsMarked (*table.view, *recorder);
    table.view->setCachedComponentImage (nullptr);

    state.counters["rows_per_hover_move"] = percentile (rowsPerMove, 1.0);
    state.counters["rows_whole_view_repaint"] = wholeView;
    state.counters["ratio"] = percentile (rowsPerMove, 1.0) / juce::jmax (1, wholeView);
}

BENCHMARK (BM_TableHoverRepaint)->Iterations (50);

//==============================================================================
void BM_TableListChange (benchmark::State& state)
{
    TableOnLibrary table (100000);
    auto& listModel = table.listModel();
    auto& tags = table.controller->getTagsModel();

    // Every visible row carries five tags.
    for (int row = 0; row < visibleRows; ++row)
    {
        auto item = listModel.getItemAtRow (row);
        item->tags.clear();

        for (int i = 0; i < 5; ++i)
            item->tags.push_back (tags.getTagById (1 + (row * 5 + i) % kavo::bench::SyntheticLibrary::numTags));
    }

    std::vector<double> rebuilds;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        table.view->tableModel->changeListenerCallback (&listModel);
        rebuilds.push_back (millisecondsSince (start));
    }

    auto* chips = dynamic_cast<kavo::TagButtonCollection*> (table.view->table.getCellComponent (kavo::LibraryTableModel::tagsColumn, 0));

    if (chips == nullptr || chips->buttons.size() != 5)
        state.SkipWithError ("the rows do not show five chips each");

    reportTimes (state, "rebuild", rebuilds);
    reportTimes (state, "page_query", table.timePageQueries (20));
}

BENCHMARK (BM_TableListChange)->Iterations (200)->Unit (benchmark::kMillisecond);

} // namespace
