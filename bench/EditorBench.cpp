// The plug-in window:
//  - constructing it (with the data loading it does) to its first painted frame on a library of
//    200,000 files, beside building and painting a bare component tree of the same size and depth;
//  - the CPU time its idle repaints cost (the toolbar's 40 ms clock) while nothing happens, as a
//    share of one core, beside repainting the same area of a bare component tree;
//  - the heap it leaves behind per open/close cycle over 10 cycles, beside a bare component tree;
//    and again over 10 cycles after 400, when the instance's undo history (each opening writes
//    LAYOUT's size twice) has reached the undo manager's limit and the framework's caches are warm.
#include <benchmark/benchmark.h>

#include "PluginLibrary.h"
#include "ui/PluginEditor.h"

#include <malloc.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct TreeShape
{
    int components = 0;
    int depth = 0;
};

void measure (juce::Component& component, int level, TreeShape& shape)
{
    ++shape.components;
    shape.depth = juce::jmax (shape.depth, level);

    for (auto* child : component.getChildren())
        measure (*child, level + 1, shape);
}

TreeShape editorShape()
{
    static const TreeShape shape = []
    {
        QuenzelAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        TreeShape s;
        measure (*editor, 1, s);
        return s;
    }();
    return shape;
}

/** A component that paints itself in one colour. */
struct Filled : public juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff171717)); }
};

/** A chain of `depth` components with the rest of the count as leaves of the last one. */
std::vector<std::unique_ptr<Filled>> bareTree (TreeShape shape, int width, int height)
{
    std::vector<std::unique_ptr<Filled>> tree;

    for (int i = 0; i < shape.components; ++i)
    {
        auto component = std::make_unique<Filled>();
        const auto parentIndex = juce::jmin (i - 1, shape.depth - 2);

        if (i == 0)
            component->setSize (width, height);
        else
        {
            component->setBounds (i % 40, i % 30, juce::jmax (1, width - i % 100), juce::jmax (1, height - i % 100));
            tree[(size_t) parentIndex]->addAndMakeVisible (*component);
        }

        tree.push_back (std::move (component));
    }

    return tree;
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

size_t heapInUse()
{
    malloc_trim (0);
    return mallinfo2().uordblks;
}

} // namespace

//==================================================================================================
static void BM_EditorToFirstFrame_200kFiles (benchmark::State& state)
{
    kavo::bench::libraryDatabase();

    for (auto _ : state)
    {
        auto processor = std::make_unique<QuenzelAudioProcessor>();

        const auto start = Clock::now();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        const auto frame = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());

        benchmark::DoNotOptimize (frame.getPixelAt (10, 10));
        editor.reset();
        processor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    state.counters["components"] = editorShape().components;
    state.counters["depth"] = editorShape().depth;
}
BENCHMARK (BM_EditorToFirstFrame_200kFiles)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

static void BM_Baseline_BareComponentTreeToFirstFrame (benchmark::State& state)
{
    const auto shape = editorShape();

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto tree = bareTree (shape, 889, 636);
        const auto frame = tree.front()->createComponentSnapshot (tree.front()->getLocalBounds(), true, 1.0f);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
        benchmark::DoNotOptimize (frame.getPixelAt (10, 10));
    }

    state.counters["components"] = shape.components;
    state.counters["depth"] = shape.depth;
}
BENCHMARK (BM_Baseline_BareComponentTreeToFirstFrame)->UseManualTime()->Unit (benchmark::kMillisecond);

//==================================================================================================
// Idle, the window repaints only what its clocks ask for: the toolbar every 40 ms. One second of
// that is 25 timer ticks, each followed by the repaint of the toolbar's area of the window in
// software, as the window's peer would paint it.
static void BM_EditorIdleRepaintCpu (benchmark::State& state)
{
    QuenzelAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& toolbar = dynamic_cast<kavo::KavoWaveEditor&> (*editor).leftPanel->toolbar;
    toolbar.stopTimer();
    const auto area = editor->getLocalArea (&toolbar, toolbar.getLocalBounds());
    constexpr int ticksPerSecond = 1000 / kavo::ToolbarView::timerIntervalMs;

    for (auto _ : state)
    {
        const auto cpuStart = threadCpuSeconds();

        for (int tick = 0; tick < ticksPerSecond; ++tick)
        {
            toolbar.timerCallback();
            benchmark::DoNotOptimize (editor->createComponentSnapshot (area, true, 1.0f).getWidth());
        }

        state.counters["cpu_percent_of_one_core"] = 100.0 * (threadCpuSeconds() - cpuStart);
    }
}
BENCHMARK (BM_EditorIdleRepaintCpu)->Unit (benchmark::kMillisecond);

static void BM_Baseline_BareTreeRepaintSameArea (benchmark::State& state)
{
    auto tree = bareTree (editorShape(), 889, 636);
    const juce::Rectangle<int> area (0, 54, 51, 528);
    constexpr int ticksPerSecond = 1000 / kavo::ToolbarView::timerIntervalMs;

    for (auto _ : state)
    {
        const auto cpuStart = threadCpuSeconds();

        for (int tick = 0; tick < ticksPerSecond; ++tick)
            benchmark::DoNotOptimize (tree.front()->createComponentSnapshot (area, true, 1.0f).getWidth());

        state.counters["cpu_percent_of_one_core"] = 100.0 * (threadCpuSeconds() - cpuStart);
    }
}
BENCHMARK (BM_Baseline_BareTreeRepaintSameArea)->Unit (benchmark::kMillisecond);

//==================================================================================================
static void BM_EditorOpenCloseHeapGrowth (benchmark::State& state)
{
    QuenzelAudioProcessor processor;
    const auto cycle = [&processor]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        benchmark::DoNotOptimize (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f).getWidth());
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    };

    const auto bytesPerCycle = [&cycle]
    {
        const auto before = heapInUse();

        for (int i = 0; i < 10; ++i)
            cycle();

        return ((double) heapInUse() - (double) before) / 10.0;
    };

    for (auto _ : state)
    {
        cycle();
        cycle();
        state.counters["bytes_per_cycle"] = bytesPerCycle();

        for (int i = 0; i < 400; ++i)
            cycle();

        state.counters["bytes_per_cycle_after_400"] = bytesPerCycle();
        state.counters["undo_transactions_kept"] = processor.getAppActions().getModel().undoManager.getUndoDescriptions().size();
    }
}
BENCHMARK (BM_EditorOpenCloseHeapGrowth)->Iterations (1)->Unit (benchmark::kMillisecond);

static void BM_Baseline_BareTreeCreateDestroyHeapGrowth (benchmark::State& state)
{
    const auto shape = editorShape();
    const auto cycle = [shape]
    {
        auto tree = bareTree (shape, 889, 636);
        benchmark::DoNotOptimize (tree.front()->createComponentSnapshot (tree.front()->getLocalBounds(), true, 1.0f).getWidth());
    };

    for (auto _ : state)
    {
        cycle();
        const auto before = heapInUse();

        for (int i = 0; i < 10; ++i)
            cycle();

        state.counters["bytes_per_cycle"] = ((double) heapInUse() - (double) before) / 10.0;
    }
}
BENCHMARK (BM_Baseline_BareTreeCreateDestroyHeapGrowth)->Iterations (1)->Unit (benchmark::kMillisecond);
