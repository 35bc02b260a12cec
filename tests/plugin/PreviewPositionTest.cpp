#include "plugin/ProcessorTestSupport.h"

namespace kavo::test
{

using PreviewPositionTest = KavoTest;

TEST_F (PreviewPositionTest, TheAudioThreadPublishesWhatSoundsAndWhere)
{
    QuenzelAudioProcessor processor;
    auto& sampler = processor.getSampler();
    const auto& published = sampler.getPreviewPosition();
    processor.prepareToPlay (44100.0, 512);
    processor.getAppActions().getModel().createOrUpdateState();
    processor.getAppActions().setStretchToHost (false);

    const auto file = writeTestWav (home->getHome().getChildFile ("Samples/Loop.wav"), 1.0);
    processor.getAppActions().libraryItemSelected (makeItem (file, 7), false);
    ASSERT_EQ (loadedSoundLength (sampler), 44100);

    renderPeak (processor, 1, 60, false);
    EXPECT_FALSE (published.isNotePlaying());
    EXPECT_FALSE (published.isPreviewSounding());

    // The preview button's note, four blocks in.
    sampler.playPreview();
    EXPECT_FALSE (published.isNotePlaying()); // nothing rendered yet
    renderPeak (processor, 4, 60, false);
    EXPECT_TRUE (published.isNotePlaying());
    EXPECT_TRUE (published.isPreviewSounding());
    EXPECT_EQ (published.getSampleId(), 7);
    EXPECT_DOUBLE_EQ (published.getFraction(), 4 * 512 / 44100.0);

    // After a seek the position is the new note's, not that of the one fading out.
    sampler.seekPlayhead (0.5);
    renderPeak (processor, 1, 60, false);
    EXPECT_DOUBLE_EQ (published.getFraction(), 0.5 + 512 / 44100.0);

    // A host note: playing, but no preview once the preview has faded out.
    renderPeak (processor, 20, 62, true);
    EXPECT_FALSE (published.isPreviewSounding());
    EXPECT_TRUE (published.isNotePlaying());

    // Voices gone with the device.
    processor.releaseResources();
    EXPECT_FALSE (published.isNotePlaying());
}

} // namespace kavo::test
