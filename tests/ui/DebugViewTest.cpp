// The debug panel on a real processor: its changes reach the preview stretcher only through the
// audio thread's blocks and the host's preparation, never from the message thread.
#include "plugin/ProcessorTestSupport.h"

#include "ui/DebugView.h"

#include <thread>

namespace kavo::test
{

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

/** The options every new stretcher is made with. */
constexpr int created = Stretcher::OptionProcessRealTime | Stretcher::OptionPitchHighQuality
                        | Stretcher::OptionTransientsSmooth;

// Each test gets a fresh processor, and the panel is only made by openView, so a test can prepare
// the processor or set options before or after the panel exists.
class DebugViewTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        processor = std::make_unique<QuenzelAudioProcessor>();
    }

    void TearDown() override
    {
        // The view keeps a pointer to the processor's app actions (set in openView), so it is
        // destroyed before the processor.
        view.reset();
        processor.reset();
        KavoTest::TearDown();
    }

    // With applyFirstItems true, building the panel pushes each box's first item and the unset
    // toggles into the sampler. With false it only reads back the running options.
    DebugView& openView (bool applyFirstItems = true)
    {
        view = std::make_unique<DebugView>();
        view->applyFirstItemsWhenBuilt = applyFirstItems;
        view->appActions = &processor->getAppActions();
        view->componentCreate();
        view->setSize (303, 490);
        // Lets messages posted while the panel was built run, so the boxes and queued options have
        // settled before the test reads them.
        drainMessages();
        return *view;
    }

    // The first call creates the stretcher. A later call rebuilds it only when a window or
    // smoothing change asked for that, and a rebuild starts again from the creation options.
    void prepare() { processor->prepareToPlay (44100.0, 512); }

    /** One block of the audio thread, which takes up queued options at its start. */
    void renderBlock()
    {
        // Only the call matters: queued options are taken up at the start of the block.
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    TimeStretchSampler& sampler() { return processor->getSampler(); }
    // Reads the running stretcher's options, which lag behind what the panel queued until the next
    // block or preparation.
    int options() { return sampler().getStretcherOptions(); }

    // Synchronous notification, so the box's handler queues its option before this returns and no
    // message loop is needed.
    static void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }

    // triggerClick posts its click as a message, so messages are drained to let the toggle's
    // handler run before the test goes on.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        drainMessages();
    }

    std::unique_ptr<QuenzelAudioProcessor> processor;
    std::unique_ptr<DebugView> view;
};

} // namespace

TEST_F (DebugViewTest, BuildingAppliesTheFirstItemsOnTheAudioThreadAndAsksForANewStretcher)
{
    prepare();
    ASSERT_EQ (options(), created);

    // Trace: the first items are Crisp, Compound, Speed and Standard. Crisp clears
    // TransientsSmooth and Speed clears PitchHighQuality, so the next block turns created into
    // OptionProcessRealTime alone.
    auto& panel = openView();
    EXPECT_EQ (panel.transientsBox.getText(), "Crisp");
    EXPECT_EQ (panel.detectorBox.getText(), "Compound");
    EXPECT_EQ (panel.pitchBox.getText(), "Speed");
    EXPECT_EQ (panel.windowBox.getText(), "Standard");

    for (auto* toggle : { &panel.phaseToggle, &panel.formantToggle, &panel.smoothingToggle })
        EXPECT_FALSE (toggle->getToggleState()) << toggle->getName();

    // Queued: the stretcher changes with the next block, to the high-speed pitch option.
    EXPECT_EQ (options(), created);
    renderBlock();
    EXPECT_EQ (options(), Stretcher::OptionProcessRealTime);

    // The standard window asked for a new stretcher, which starts from the creation options.
    prepare();
    EXPECT_EQ (options(), created);
}

TEST_F (DebugViewTest, NothingReachesAStretcherBeforeOneExists)
{
    openView();
    renderBlock();
    EXPECT_EQ (options(), created);
    // The sampler reports -1 while it has no stretcher.
    EXPECT_EQ (sampler().getStretcherLatency(), -1);

    // The first stretcher starts from its creation options.
    prepare();
    EXPECT_EQ (options(), created);
    renderBlock();
    EXPECT_EQ (options(), created);
}

// Window changes bypass the block path. A block leaves both options and latency as they were, and
// only the next preparation builds a stretcher with the chosen window.
TEST_F (DebugViewTest, TheWindowTakesEffectAtTheNextPreparation)
{
    prepare();
    auto& panel = openView();
    renderBlock();
    // The block and this rebuild flush the first items, so standardLatency is measured on a
    // stretcher built with the standard window.
    prepare();
    const auto standardLatency = sampler().getStretcherLatency();

    choose (panel.windowBox, 3);
    renderBlock();
    EXPECT_EQ (options(), created);
    EXPECT_EQ (sampler().getStretcherLatency(), standardLatency);

    prepare();
    EXPECT_EQ (options(), created | Stretcher::OptionWindowLong);
    // The long window gives the rebuilt stretcher more latency than the standard one.
    EXPECT_GT (sampler().getStretcherLatency(), standardLatency);

    choose (panel.windowBox, 2);
    prepare();
    EXPECT_EQ (options(), created | Stretcher::OptionWindowShort);
}

// Turning smoothing on and then off still counts as a rebuild request. The next preparation drops
// the live Consistency pitch flag, yet the box keeps showing Consistency.
TEST_F (DebugViewTest, SmoothingOnAndOffStillRebuildsWithoutSmoothing)
{
    prepare();
    auto& panel = openView();
    // This pitch item is a live option, so one block applies it, as the ASSERT confirms.
    choose (panel.pitchBox, 0x4000000);
    renderBlock();
    ASSERT_EQ (options(), Stretcher::OptionProcessRealTime | Stretcher::OptionPitchHighConsistency);

    click (panel.smoothingToggle);
    click (panel.smoothingToggle);
    EXPECT_FALSE (panel.smoothingToggle.getToggleState());
    prepare();

    // Rebuilt: the live pitch option is gone, and smoothing is off.
    EXPECT_EQ (options(), created);
    EXPECT_EQ (panel.pitchBox.getText(), "Consistency");

    click (panel.smoothingToggle);
    prepare();
    EXPECT_EQ (options(), created | Stretcher::OptionSmoothingOn);
}

// The cases run in order on one panel and each builds on the state the previous one left. For
// example, "Formant on" still expects the phase flag from "Phase on", and zeroOptionItemId clears
// its group's flag.
TEST_F (DebugViewTest, EachLiveControlChangesItsOptionWithTheNextBlock)
{
    prepare();
    auto& panel = openView();
    renderBlock();
    // After this rebuild the options equal created again, so the first case swaps TransientsSmooth
    // for Mixed.
    prepare();

    struct Case
    {
        const char* name;
        std::function<void()> change;
        int expected;
    };

    // The creation options without the transients flag, which the transients cases replace or
    // clear.
    const auto realTimeQuality = Stretcher::OptionProcessRealTime | Stretcher::OptionPitchHighQuality;
    const Case cases[] = {
        { "Mixed", [&] { choose (panel.transientsBox, 256); }, realTimeQuality | Stretcher::OptionTransientsMixed },
        { "Smooth", [&] { choose (panel.transientsBox, 512); }, realTimeQuality | Stretcher::OptionTransientsSmooth },
        { "Crisp", [&] { choose (panel.transientsBox, DebugView::zeroOptionItemId); }, realTimeQuality },
        { "Percussive", [&] { choose (panel.detectorBox, 1024); }, realTimeQuality | Stretcher::OptionDetectorPercussive },
        { "Soft", [&] { choose (panel.detectorBox, 2048); }, realTimeQuality | Stretcher::OptionDetectorSoft },
        { "Compound", [&] { choose (panel.detectorBox, DebugView::zeroOptionItemId); }, realTimeQuality },
        { "Phase on", [&] { click (panel.phaseToggle); }, realTimeQuality | Stretcher::OptionPhaseIndependent },
        { "Formant on", [&] { click (panel.formantToggle); },
          realTimeQuality | Stretcher::OptionPhaseIndependent | Stretcher::OptionFormantPreserved },
        { "Phase off", [&] { click (panel.phaseToggle); }, realTimeQuality | Stretcher::OptionFormantPreserved },
        { "Formant off", [&] { click (panel.formantToggle); }, realTimeQuality },
        { "Quality", [&] { choose (panel.pitchBox, 0x2000000); }, realTimeQuality },
        { "Speed", [&] { choose (panel.pitchBox, DebugView::zeroOptionItemId); }, Stretcher::OptionProcessRealTime },
    };

    for (const auto& c : cases)
    {
        c.change();
        renderBlock();
        EXPECT_EQ (options(), c.expected) << c.name;
    }
}

// The running options are set straight on the sampler. The opened panel must mirror them and,
// without first items, queue nothing that a later block or preparation would apply.
TEST_F (DebugViewTest, WithoutTheFirstItemsTheBoxesShowTheRunningOptionsAndChangeNothing)
{
    prepare();
    sampler().setStretcherOptions (StretcherOptions::of (StretcherOptionGroup::window, Stretcher::OptionWindowLong));
    prepare();
    sampler().setStretcherOptions (StretcherOptions::of (StretcherOptionGroup::pitch, Stretcher::OptionPitchHighConsistency));
    sampler().setStretcherOptions (StretcherOptions::of (StretcherOptionGroup::phase, Stretcher::OptionPhaseIndependent));
    renderBlock();
    const auto running = options();
    ASSERT_EQ (running, Stretcher::OptionProcessRealTime | Stretcher::OptionWindowLong | Stretcher::OptionPitchHighConsistency
                            | Stretcher::OptionPhaseIndependent | Stretcher::OptionTransientsSmooth);

    auto& panel = openView (false);
    EXPECT_EQ (panel.transientsBox.getText(), "Smooth");
    EXPECT_EQ (panel.detectorBox.getText(), "Compound");
    EXPECT_EQ (panel.pitchBox.getText(), "Consistency");
    EXPECT_EQ (panel.windowBox.getText(), "Long");
    EXPECT_TRUE (panel.phaseToggle.getToggleState());
    EXPECT_FALSE (panel.formantToggle.getToggleState());
    EXPECT_FALSE (panel.smoothingToggle.getToggleState());

    // No rebuild was asked for: the live options survive a preparation.
    renderBlock();
    prepare();
    EXPECT_EQ (options(), running);
}

// A second thread queues 2000 alternating transient options while this thread renders blocks. The
// last one, at i = 1999, is Smooth, and that one must be in effect at the end, whatever the blocks
// in between picked up.
TEST_F (DebugViewTest, OptionsQueuedFromAnotherThreadWhileBlocksRenderEndWithTheLast)
{
    prepare();
    std::atomic<bool> done { false };

    std::thread poster ([this, &done]
    {
        for (int i = 0; i < 2000; ++i)
            sampler().setStretcherOptions (StretcherOptions::of (StretcherOptionGroup::transients,
                                                                 i % 2 == 0 ? Stretcher::OptionTransientsMixed
                                                                            : Stretcher::OptionTransientsSmooth));

        done = true;
    });

    while (! done)
        renderBlock();

    poster.join();
    // One more block after the join takes up anything queued after the loop's last block.
    renderBlock();
    EXPECT_EQ (options(), created | Stretcher::OptionTransientsSmooth);
}

// Rows are 32 high, in two 141-wide columns starting at x 10 and x 151. Some rows hold no control
// checked here, so pitch sits at y 96 and the last row at 256.
TEST_F (DebugViewTest, LaysOutTwoColumnsOfRows)
{
    auto& panel = openView();

    const std::pair<juce::Component*, juce::Rectangle<int>> cases[] = {
        { &panel.phaseToggle, { 10, 0, 141, 32 } },
        { &panel.formantToggle, { 151, 0, 141, 32 } },
        { &panel.transientsBox, { 10, 32, 141, 32 } },
        { &panel.detectorBox, { 151, 32, 141, 32 } },
        { &panel.pitchBox, { 10, 96, 141, 32 } },
        { &panel.smoothingToggle, { 10, 256, 141, 32 } },
        { &panel.windowBox, { 151, 256, 141, 32 } },
    };

    for (const auto& [control, bounds] : cases)
        EXPECT_EQ (control->getBounds(), bounds) << control->getName();

    // When the panel is too small, bounds shrink to zero rather than going negative. The width is
    // 10 minus the 10 px margin, so 0, and in a 110-high panel the pitch row keeps only 14 px
    // below y 96.
    panel.setSize (10, 110);
    EXPECT_EQ (panel.pitchBox.getBounds(), juce::Rectangle<int> (10, 96, 0, 14));
    EXPECT_EQ (panel.windowBox.getBounds(), juce::Rectangle<int> (10, 110, 0, 0));
}

} // namespace kavo::test
