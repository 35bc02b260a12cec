// Long samples read on the sampler's loading thread: the old sound stays until the new one is in,
// a later load cancels an earlier one, the sampler may go while a read runs, and a selection's
// auto-play starts when the sound arrives.
#include "plugin/ProcessorTestSupport.h"

namespace kavo::test
{

namespace
{

using BackgroundLoadTest = KavoTest;

constexpr double longSeconds = TimeStretchSampler::backgroundLoadSeconds + 5.0;

juce::File writeLongWav (const juce::File& file)
{
    return writeTestWav (file, longSeconds);
}

} // namespace

TEST_F (BackgroundLoadTest, ALongFileIsReadInTheBackgroundWhileTheOldSoundStays)
{
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Short.wav"), 0.5);
    const auto longFile = writeLongWav (home->getHome().getChildFile ("Long.wav"));

    TimeStretchSampler sampler;
    sampler.prepareToPlay (44100.0);

    SampleFile first;
    first.file = shortFile;
    first.length = -1;
    int calls = 0;
    EXPECT_EQ (sampler.loadSampleFile (&first, [&calls] (bool) { ++calls; }), TimeStretchSampler::LoadResult::loaded);
    EXPECT_EQ (loadedSoundLength (sampler), 22050);
    EXPECT_FALSE (sampler.isLoadingInBackground());

    SampleFile second;
    second.file = longFile;
    second.length = -1;
    std::vector<bool> results;
    EXPECT_EQ (sampler.loadSampleFile (&second, [&results] (bool loaded) { results.push_back (loaded); }),
               TimeStretchSampler::LoadResult::loading);

    // Known at once; the sound itself comes later.
    EXPECT_EQ (second.length, (int) (longSeconds * 1000.0));
    EXPECT_GT (second.tempo, 0.0);
    EXPECT_TRUE (sampler.isLoadingInBackground());
    EXPECT_EQ (loadedSoundLength (sampler), 22050);

    ASSERT_TRUE (pumpUntil ([&results] { return ! results.empty(); }, 20000));
    EXPECT_EQ (results, std::vector<bool> { true });
    EXPECT_EQ (loadedSoundLength (sampler), (int) (longSeconds * 44100.0));
    EXPECT_FALSE (sampler.isLoadingInBackground());
    EXPECT_EQ (calls, 0);
}

TEST_F (BackgroundLoadTest, ALaterLoadOrTheSamplersEndCancelsARead)
{
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Short.wav"), 0.5);
    const auto longFile = writeLongWav (home->getHome().getChildFile ("Long.wav"));
    int calls = 0;
    const auto count = [&calls] (bool) { ++calls; };

    SampleFile longItem;
    longItem.file = longFile;
    SampleFile shortItem;
    shortItem.file = shortFile;

    {
        TimeStretchSampler sampler;
        ASSERT_EQ (sampler.loadSampleFile (&longItem, count), TimeStretchSampler::LoadResult::loading);

        // The same item again keeps the read under way.
        EXPECT_EQ (sampler.loadSampleFile (&longItem, count), TimeStretchSampler::LoadResult::loading);

        EXPECT_TRUE (sampler.setSampleFile (&shortItem));
        EXPECT_FALSE (sampler.isLoadingInBackground());
        pumpFor (1000);
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (loadedSoundLength (sampler), 22050);

        ASSERT_EQ (sampler.loadSampleFile (&longItem, count), TimeStretchSampler::LoadResult::loading);
    }

    pumpFor (500);
    EXPECT_EQ (calls, 0);
}

TEST_F (BackgroundLoadTest, ASelectionsAutoPlayStartsWhenItsLongSoundArrives)
{
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Samples/Short.wav"), 0.5);
    const auto longFile = writeLongWav (home->getHome().getChildFile ("Samples/Long.wav"));

    QuenzelAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.getSampler().setStretchToHost (false);
    auto& sampler = processor.getSampler();

    processor.selectItem (makeItem (shortFile, 1)); // the first after construction only loads
    ASSERT_FALSE (processor.getAppActions().isRestorePending());
    processor.selectItem (makeItem (shortFile, 2));
    ASSERT_EQ (soundingPreviews (sampler), 1);

    processor.selectItem (makeItem (longFile, 3));
    EXPECT_TRUE (sampler.isLoadingInBackground());
    EXPECT_EQ (loadedSoundLength (sampler), 22050);
    EXPECT_EQ (soundingPreviews (sampler), 1); // the old preview plays on meanwhile

    ASSERT_TRUE (pumpUntil ([&sampler] { return loadedSoundLength (sampler) == (int) (longSeconds * 44100.0); }, 20000));
    EXPECT_EQ (soundingPreviews (sampler), 1);

    {
        const juce::ScopedLock sl (sampler.getLock());
        bool playsTheNewSound = false;

        for (int i = 0; i < sampler.getNumVoices(); ++i)
            if (const auto* voice = sampler.getVoice (i); voice->isPlayOnce() && ! voice->isInRelease())
                playsTheNewSound = voice->getSoundLength() == (int) (longSeconds * 44100.0);

        EXPECT_TRUE (playsTheNewSound);
    }

    EXPECT_GT (renderPeak (processor, 8, 60, false), 0.05f);
}

} // namespace kavo::test
