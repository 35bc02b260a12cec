// The sample table on a synthetic library of 100,000 files (and of 1,000,000 with KAVO_BENCH_1M
// set), each figure beside a baseline timed in the same run:
//
// BM_TableScrollSweep: the table scrolled a screen (25 rows) at a time through the result, each
// step timed from the scroll to the rows painted into an image; steps that asked for a page are
// kept apart (`page_request_step_*`). A page is read in the background: the sweep waits for it
// (`page_ready_*`: from the scroll to the page filled in) while a probe message, posted again and
// again, measures how long the message thread is kept busy in one go (`page_load_blocked_*`: per
// page, the longest wait of the probe until the page and the messages it leaves have run;
// `page_load_blocked_cpu_*`: the message thread's own CPU time in that wait, which leaves out the
// time a busy machine gives to other processes). The messages a step without a page leaves are
// run after it and timed on their own (`later_messages_*`); the items cached at the end are
// counted (`cached_items_after_sweep`). Baseline: the search service's page query alone
// (`page_query_*`) at offsets spread over the result. 100k: one sweep from the top to the end;
// 1M: four bands of 1000 steps spread over the result. The `filtered_after_change` rows sweep
// the result of two tags right after another connection added a file, so that the library's
// name order the pages are laid over is out of date.
// BM_TableHoverRepaint: the rows marked for repainting when the mouse moves from one row to the
// next (`rows_per_hover_move`), beside the rows of a repaint of the whole view.
// BM_TableListChange: the rows rebuilt after a list change (25 visible rows of 5 tag chips
// each; time per rebuild), beside the page query that comes before a list change.
// BM_TableFollowsStoredMeasures: the loaded page of 1000 rows shown unmeasured, then measured by
// another connection in one commit; from that commit until every row shows its stored measure
// (`followed_*`), and the longest the message thread was busy in one go meanwhile
// (`follow_blocked_*`, `follow_blocked_cpu_*`), beside the page query that reads the same page.
#include "TableOnLibrary.h"

#include "library/MatchingFiles.h"
#include "library/TagNode.h"
#include "ui/TagButtonCollection.h"

#include <algorithm>

namespace
{

using namespace kavo::bench;

//==============================================================================
void BM_TableScrollSweep (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);
    const bool filteredAfterChange = state.range (1) != 0;
    TableOnLibrary table (numFiles);

    if (filteredAfterChange)
    {
        auto& search = kavo::test::Internals::searchService (*table.controller);
        auto& tags = table.controller->getTagsModel();

        for (const auto id : { 1, 2 })
        {
            table.controller->tagSelected (tags.getTagById (id));
            waitForSearch (search);
        }

        {
            const auto database = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
            SQLite::Database writer (database.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            writer.exec ("INSERT INTO file_tags VALUES (NULL, " + std::to_string (numFiles + 1) + ", 1, 'New', 'New Kick.wav', 1, 500, 0)");
        }

        table.controller->refreshSearch();
        waitForSearch (search);
        state.SetLabel ("filtered_after_change");
    }

    const auto total = table.listModel().sampleListSize;

    // 100k: the whole result; 1M: four bands spread over it.
    std::vector<std::pair<int, int>> bands;
    if (numFiles <= 100000)
        bands.emplace_back (0, total / visibleRows - 1);
    else
        for (int band = 0; band < 4; ++band)
            bands.emplace_back ((int) ((juce::int64) band * (total - 1000 * visibleRows) / 3), 1000);

    std::vector<double> steady, requesting, ready, blocked, blockedCpu, deferredAfterStep;
    juce::Image canvas (juce::Image::ARGB, table.view->getWidth(), table.view->getHeight(), true, juce::SoftwareImageType());

    const auto paint = [&]
    {
        juce::Graphics g (canvas);
        table.view->paintEntireComponent (g, false);
    };

    for (auto _ : state)
    {
        for (const auto& [firstRow, steps] : bands)
        {
            table.viewport().setViewPosition (0, firstRow * rowHeight);
            waitForPage (table.listModel());

            for (int step = 1; step <= steps; ++step)
            {
                const auto start = Clock::now();
                table.viewport().setViewPosition (0, (firstRow + step * visibleRows) * rowHeight);
                paint();

                if (! table.listModel().loadingPage.has_value())
                {
                    steady.push_back (millisecondsSince (start));

                    // What the step left for later turns of the message loop; at least a
                    // millisecond of waiting is part of each figure.
                    deferredAfterStep.push_back (runMessages().wall);
                    continue;
                }

                requesting.push_back (millisecondsSince (start));
                const auto busy = waitForPage (table.listModel());
                blocked.push_back (busy.wall);
                blockedCpu.push_back (busy.cpu);

                paint();
                ready.push_back (millisecondsSince (start));
            }
        }
    }

    reportTimes (state, "step", steady);
    reportTimes (state, "page_request_step", requesting);
    reportTimes (state, "page_ready", ready);
    reportTimes (state, "page_load_blocked", blocked);
    reportTimes (state, "page_load_blocked_cpu", blockedCpu);
    state.counters["later_messages_max_ms"] = percentile (deferredAfterStep, 1.0);
    state.counters["steps"] = (double) (steady.size() + requesting.size());
    state.counters["page_queries"] = (double) requesting.size();
    state.counters["cached_items_after_sweep"] = (double) table.listModel().itemCache.items.size();

    const auto queries = table.timePageQueries (50);
    reportTimes (state, "page_query", queries);
    state.counters["step_p95_over_16ms"] = percentile (steady, 0.95) / 16.0;
    state.counters["page_load_blocked_max_over_50ms"] = percentile (blocked, 1.0) / 50.0;
}

void sweepCases (benchmark::internal::Benchmark* benchmark)
{
    for (const auto filteredAfterChange : { 0, 1 })
    {
        benchmark->Args ({ 100000, filteredAfterChange });

        if (millionFilesWanted())
            benchmark->Args ({ 1000000, filteredAfterChange });
    }
}

BENCHMARK (BM_TableScrollSweep)->Apply (sweepCases)->Iterations (1)->Unit (benchmark::kMillisecond);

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

//==============================================================================
void BM_TableFollowsStoredMeasures (benchmark::State& state)
{
    TableOnLibrary table (100000 * (int) state.range (0));
    auto& listModel = table.listModel();
    const auto database = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
    SQLite::Database writer (database.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    auto& search = kavo::test::Internals::searchService (*table.controller);
    waitForSearch (search);

    // The files of the loaded page, first as another host measures them, then unmeasured again.
    std::vector<int> ids;

    for (const auto& item : listModel.rows)
        if (item != nullptr && item->id >= 0)
            ids.push_back (item->id);

    if (ids.empty())
    {
        state.SkipWithError ("no page is loaded");
        return;
    }

    const auto onPage = "(SELECT value FROM json_each ('" + kavo::MatchingFiles::toJsonArray (ids) + "'))";
    const auto setLengths = [&] (const std::string& length)
    {
        writer.exec ("UPDATE files SET length = " + length + " WHERE id IN " + onPage + ";"
                     "UPDATE file_tags SET length = " + length + " WHERE file_id IN " + onPage + ";"
                     "UPDATE sample_meta SET length = " + length + " WHERE id IN " + onPage);
    };

    const auto unmeasuredShown = [&]
    {
        return std::count_if (listModel.rows.begin(), listModel.rows.end(), [] (const auto& item) { return item != nullptr && item->length == -1; });
    };

    std::vector<double> followed;
    Busy longest;

    for (auto _ : state)
    {
        state.PauseTiming();
        setLengths ("-1");
        table.controller->refreshSearch();
        waitForSearch (search);

        if (unmeasuredShown() != (long) ids.size())
        {
            state.SkipWithError ("the page does not show its files unmeasured");
            break;
        }

        state.ResumeTiming();

        const auto start = Clock::now();
        setLengths ("1500");

        while (unmeasuredShown() > 0)
            longest.keepLonger (runMessages());

        followed.push_back (millisecondsSince (start));
    }

    reportTimes (state, "followed", followed);
    state.counters["follow_blocked_max_ms"] = longest.wall;
    state.counters["follow_blocked_cpu_max_ms"] = longest.cpu;
    reportTimes (state, "page_query", table.timePageQueries (20));
}

void followCases (benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg (1);

    if (millionFilesWanted())
        benchmark->Arg (10);
}

BENCHMARK (BM_TableFollowsStoredMeasures)->Apply (followCases)->Iterations (10)->Unit (benchmark::kMillisecond);

} // namespace
