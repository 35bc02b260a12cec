// Long samples read on the sampler's loading thread: the old sound stays until the new one is in,
// a later load cancels an earlier one, the sampler may go while a read runs, and a selection's
// auto-play starts when the sound arrives. Files slow to open (a long MP3 is scanned whole for its
// length) are opened there too: their length reaches the item afterwards, on the message thread,
// and a sampler or instance that goes meanwhile does not wait for the opening.
#include "plugin/ProcessorTestSupport.h"
#include "ui/LongAudioFiles.h"

#include <filesystem>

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

/** A file no format reads, too big to count as quick to open whatever its name. */
juce::File writeLongGarbage (const juce::File& file)
{
    const juce::String line ("This is not audio, whatever its name says.\n");
    const auto text = juce::String::repeatedString (line, (int) (SampleFormats::quickOpenBytes / line.length()) + 1);

    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

/** A long one-channel WAV at a constant level whose audio comes after many small chunks that no
    reader knows: opening it walks them all, which takes a while. */
juce::File writeSlowToOpenWav (const juce::File& file, float level)
{
    constexpr int pads = 200000;
    const auto frames = (juce::uint32) (longSeconds * 44100.0);
    const auto sample = (juce::int16) juce::roundToInt (level * 32767.0f);

    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk());

    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + 24 + pads * 10 + 8 + frames * 2));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);     // PCM
    out.writeShort (1);     // one channel
    out.writeInt (44100);
    out.writeInt (44100 * 2);
    out.writeShort (2);
    out.writeShort (16);

    for (int i = 0; i < pads; ++i)
    {
        out.write ("pad ", 4);
        out.writeInt (2);
        out.writeShort (0);
    }

    out.write ("data", 4);
    out.writeInt ((int) (frames * 2));

    for (juce::uint32 i = 0; i < frames; ++i)
        out.writeShort (sample);

    out.flush();
    return file;
}

/** True while some thread of this process has the file open. */
bool isOpenInThisProcess (const juce::File& file)
{
    std::error_code error;
    const auto target = std::filesystem::weakly_canonical (file.getFullPathName().toStdString(), error);

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd", error))
    {
        std::error_code linkError;

        if (std::filesystem::read_symlink (entry.path(), linkError) == target)
            return true;
    }

    return false;
}

/** The largest sample of channel 0 over the given number of blocks of the direct path. */
float directPeak (TimeStretchSampler& sampler, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    float peak = 0.0f;

    for (int block = 0; block < blocks; ++block)
    {
        buffer.clear();
        sampler.processNextBlock (buffer, juce::MidiBuffer(), 0, 512);
        peak = juce::jmax (peak, buffer.getMagnitude (0, 0, 512));
    }

    return peak;
}

/** The length of the item each time it announced a change. */
struct LengthsAnnounced : public juce::ChangeListener
{
    explicit LengthsAnnounced (SampleFile& itemToWatch) : item (itemToWatch) { item.addChangeListener (this); }
    ~LengthsAnnounced() override { item.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { lengths.push_back (item.length); }

    SampleFile& item;
    std::vector<int> lengths;
};

struct Offer
{
    juce::String message;
    int sampleId, libraryId;
};

/** What a stalled opening shares with the test. The loading thread may hold it after the test's
    sampler is gone. */
struct Stall
{
    juce::WaitableEvent reading { true };     // the decoder is in the stalled read
    juce::WaitableEvent diskAnswers { true }; // ends the stall
    std::atomic<int> streamsOpen { 0 };
    std::atomic<bool> formatGone { false };
};

/** A file stream whose first read waits until the test lets the disk answer, as on a network disk
    that stopped answering; past the hang limit it goes on by itself. */
class StalledStream : public juce::InputStream
{
public:
    StalledStream (juce::InputStream* source, std::shared_ptr<Stall> s) : input (source), stall (std::move (s)) { ++stall->streamsOpen; }
    ~StalledStream() override { --stall->streamsOpen; }

    /** Hands the file stream back to its owner. */
    juce::InputStream* release() { return input.release(); }

    int read (void* dest, int bytes) override
    {
        if (! stalled)
        {
            stalled = true;
            stall->reading.signal();
            stall->diskAnswers.wait (hangMs);
        }

        return input->read (dest, bytes);
    }

    juce::int64 getTotalLength() override { return input->getTotalLength(); }
    bool isExhausted() override { return input->isExhausted(); }
    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition (juce::int64 position) override { return input->setPosition (position); }

private:
    std::unique_ptr<juce::InputStream> input;
    std::shared_ptr<Stall> stall;
    bool stalled = false;
};

/** Reads ".stalled" files, WAV inside, through a StalledStream. */
class StalledFormat : public juce::AudioFormat
{
public:
    explicit StalledFormat (std::shared_ptr<Stall> s) : juce::AudioFormat ("Stalled WAV", ".stalled"), stall (std::move (s)) {}
    ~StalledFormat() override { stall->formatGone = true; }

    juce::Array<int> getPossibleSampleRates() override { return wav.getPossibleSampleRates(); }
    juce::Array<int> getPossibleBitDepths() override { return wav.getPossibleBitDepths(); }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override
    {
        auto stream = std::make_unique<StalledStream> (source, stall);

        if (auto* reader = wav.createReaderFor (stream.get(), false))
        {
            stream.release();
            return reader;
        }

        if (! deleteStreamIfOpeningFails)
            stream->release();

        return nullptr;
    }

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    std::shared_ptr<Stall> stall;
    juce::WavAudioFormat wav;
};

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

    // A tempo stored for it meanwhile comes along with its sound; none stored (0) does not.
    sampler.setItemTempo (&second, 90.0);
    sampler.setItemTempo (&second, 0.0);

    ASSERT_TRUE (pumpUntil ([&results] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { true });
    EXPECT_EQ (loadedSoundLength (sampler), (int) (longSeconds * 44100.0));
    EXPECT_FALSE (sampler.isLoadingInBackground());
    EXPECT_EQ (calls, 0);

    sampler.playPreview();
    EXPECT_EQ (sampler.getTimeRatio(), 0.75);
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

TEST_F (BackgroundLoadTest, AnItemHandedOverAgainWhileItIsReadStartsWhereItSaysThen)
{
    const auto longFile = writeLongWav (home->getHome().getChildFile ("Long.wav"));
    TimeStretchSampler sampler;
    sampler.prepareToPlay (44100.0);

    SampleFile item;
    item.file = longFile;
    item.startPoint = 0.25;
    std::vector<bool> results;
    const auto record = [&results] (bool loaded) { results.push_back (loaded); };
    ASSERT_EQ (sampler.loadSampleFile (&item, record), TimeStretchSampler::LoadResult::loading);

    // Its stored start point read again, as a new selection of its row does, before the read ends.
    item.startPoint = 0.5;
    ASSERT_EQ (sampler.loadSampleFile (&item, record), TimeStretchSampler::LoadResult::loading);
    ASSERT_TRUE (pumpUntil ([&results] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { true });

    sampler.playPreview();
    const juce::ScopedLock sl (sampler.getLock());
    EXPECT_EQ (sampler.getVoice (0)->getStartPoint(), 0.5);
}

TEST_F (BackgroundLoadTest, ClearingTheSamplerCancelsAReadAndLeavesNoSound)
{
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Short.wav"), 0.5);
    const auto longFile = writeLongWav (home->getHome().getChildFile ("Long.wav"));
    int calls = 0;
    const auto count = [&calls] (bool) { ++calls; };

    SampleFile shortItem;
    shortItem.file = shortFile;
    SampleFile longItem;
    longItem.file = longFile;

    TimeStretchSampler sampler;
    sampler.prepareToPlay (44100.0);
    sampler.setSelectedIds (4, 2);
    ASSERT_TRUE (sampler.setSampleFile (&shortItem));
    ASSERT_EQ (sampler.loadSampleFile (&longItem, count), TimeStretchSampler::LoadResult::loading);

    sampler.clearSampleFile();
    EXPECT_FALSE (sampler.isLoadingInBackground());
    EXPECT_EQ (loadedSoundLength (sampler), 0);
    EXPECT_EQ (sampler.getSelectedSampleId(), -1);

    // The read's sound never arrives, and a note sounds nothing.
    pumpFor (1000);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (loadedSoundLength (sampler), 0);
    sampler.playPreview();
    EXPECT_EQ (directPeak (sampler, 4), 0.0f);

    // The next load plays again.
    ASSERT_TRUE (sampler.setSampleFile (&shortItem));
    sampler.playPreview();
    EXPECT_GT (directPeak (sampler, 4), 0.05f);
}

TEST_F (BackgroundLoadTest, AShortFileLoadedOnAnotherThreadAfterALongOneStartedIsWhatPlays)
{
    // A host restores a project with a long sample on its thread; meanwhile the window selects a
    // short one. The later selection is what plays, with its tempo, once the long file is done.
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Short.wav"), 0.5);
    const auto longFile = writeSlowToOpenWav (home->getHome().getChildFile ("Long.wav"), 0.2f);

    for (const bool whileOpening : { true, false })
    {
        SCOPED_TRACE (whileOpening ? "selected while the long file is opened" : "selected once its reading has started");
        TimeStretchSampler sampler;
        sampler.prepareToPlay (44100.0);
        sampler.setStretchToHost (false);
        sampler.setHostTempo (120.0);

        SampleFile longItem;
        longItem.file = longFile;
        longItem.tempo = 60.0;
        SampleFile shortItem;
        shortItem.file = shortFile;
        shortItem.tempo = 90.0;
        std::atomic<int> longResults { 0 };
        int shortResults = 0;

        HostThread host;
        host.start ([&] { sampler.loadSampleFile (&longItem, [&longResults] (bool) { ++longResults; }); });

        if (whileOpening)
            ASSERT_TRUE (pumpUntil ([&] { return isOpenInThisProcess (longFile); }));
        else
            host.waitForEnd(); // running no messages, so a sound read already is not swapped in yet

        EXPECT_EQ (sampler.loadSampleFile (&shortItem, [&shortResults] (bool) { ++shortResults; }),
                   TimeStretchSampler::LoadResult::loaded);

        // Whatever the long load still does has ended: its file is closed, what it posted handled.
        ASSERT_TRUE (pumpUntil ([&] { return host.isDone() && ! isOpenInThisProcess (longFile); }));
        drainMessages();

        EXPECT_EQ (longResults.load(), 0);
        EXPECT_EQ (shortResults, 0);
        EXPECT_FALSE (sampler.isLoadingInBackground());
        EXPECT_EQ (loadedSoundLength (sampler), 22050);

        sampler.playPreview();
        EXPECT_EQ (sampler.getTimeRatio(), 0.75);
        EXPECT_NEAR (directPeak (sampler, 8), 0.5f * 0.8f, 0.02f); // the short sine, not the long level of 0.2
    }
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

    ASSERT_TRUE (pumpUntil ([&sampler] { return loadedSoundLength (sampler) == (int) (longSeconds * 44100.0); }));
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

TEST_F (BackgroundLoadTest, AFileSlowToOpenIsOpenedOnTheLoadingThreadAndItsLengthArrivesLater)
{
    if (! lameIsOnPath())
        GTEST_SKIP() << "lame, which makes the MP3 file, is not on the PATH";

    const auto mp3 = longFileOnDisk (Kind::mp3);
    ASSERT_TRUE (mp3.existsAsFile());
    ASSERT_FALSE (SampleFormats::opensQuickly (mp3));
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Short.wav"), 0.5);

    TimeStretchSampler sampler;
    sampler.prepareToPlay (44100.0);
    std::vector<const SampleFile*> opened;
    sampler.onOpenedInBackground = [&opened] (SampleFile& item) { opened.push_back (&item); };

    SampleFile first;
    first.file = shortFile;
    ASSERT_TRUE (sampler.setSampleFile (&first));

    SampleFile item;
    item.file = mp3;
    item.length = -1;
    LengthsAnnounced announced (item);
    std::vector<bool> results;

    ASSERT_EQ (sampler.loadSampleFile (&item, [&results] (bool loaded) { results.push_back (loaded); }),
               TimeStretchSampler::LoadResult::loading);

    // Nothing of the file is known on return: the message thread has not opened it.
    EXPECT_EQ (item.length, -1);
    EXPECT_EQ (item.tempo, 0.0);
    EXPECT_TRUE (sampler.isOpeningInBackground (&item));
    EXPECT_EQ (loadedSoundLength (sampler), 22050);

    ASSERT_TRUE (pumpUntil ([&results] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { true });
    EXPECT_FALSE (sampler.isOpeningInBackground (&item));
    EXPECT_NEAR (item.length, longFile (Kind::mp3).seconds * 1000, 60);
    EXPECT_EQ (item.tempo, TimeStretchSampler::guessTempo (item.length));
    EXPECT_EQ (opened, std::vector<const SampleFile*> { &item });
    EXPECT_NE (std::find (announced.lengths.begin(), announced.lengths.end(), item.length), announced.lengths.end());
    EXPECT_NEAR (loadedSoundLength (sampler), item.length * 44.1, 100.0);

    // Taken up by the next note with the tempo guessed when the file was opened.
    sampler.setHostTempo (item.tempo * 2.0);
    sampler.playPreview();
    EXPECT_DOUBLE_EQ (sampler.getTimeRatio(), 0.5);
}

TEST_F (BackgroundLoadTest, AFileSlowToOpenThatNoFormatReadsIsOfferedForRemovalOnceOpened)
{
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Short.wav"), 0.5);
    const auto garbage = writeLongGarbage (home->getHome().getChildFile ("Damaged.mp3"));

    TimeStretchSampler sampler;
    sampler.prepareToPlay (44100.0);
    sampler.setSelectedIds (11, 4);
    std::vector<Offer> offers;
    sampler.onRemoveSample = [&offers] (const juce::String& message, int sampleId, int libraryId)
    {
        offers.push_back ({ message, sampleId, libraryId });
    };

    SampleFile first;
    first.file = shortFile;
    ASSERT_TRUE (sampler.setSampleFile (&first));

    SampleFile item;
    item.file = garbage;
    item.length = -1;
    std::vector<bool> results;

    ASSERT_EQ (sampler.loadSampleFile (&item, [&results] (bool loaded) { results.push_back (loaded); }),
               TimeStretchSampler::LoadResult::loading);
    EXPECT_TRUE (offers.empty());
    EXPECT_EQ (item.length, -1);

    ASSERT_TRUE (pumpUntil ([&results] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { false });
    ASSERT_EQ (offers.size(), 1u);
    EXPECT_EQ (offers[0].message, "Couldn't read " + garbage.getFullPathName() + "\n\nWould you like to remove it from the library database?");
    EXPECT_EQ (offers[0].sampleId, 11);
    EXPECT_EQ (offers[0].libraryId, 4);
    EXPECT_EQ (item.length, -2);
    EXPECT_FALSE (sampler.isLoadingInBackground());
    EXPECT_EQ (loadedSoundLength (sampler), 22050);
}

TEST_F (BackgroundLoadTest, AnOpeningUnderWayIsDroppedByANewerLoadAndOutlivesItsItem)
{
    if (! lameIsOnPath())
        GTEST_SKIP() << "lame, which makes the MP3 file, is not on the PATH";

    const auto mp3 = longFileOnDisk (Kind::mp3);
    ASSERT_TRUE (mp3.existsAsFile());
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Short.wav"), 0.5);

    TimeStretchSampler sampler;
    sampler.prepareToPlay (44100.0);
    int opened = 0;
    sampler.onOpenedInBackground = [&opened] (SampleFile&) { ++opened; };

    // A newer load before the opening has been delivered: the older item learns nothing.
    {
        SampleFile older;
        older.file = mp3;
        older.length = -1;
        int calls = 0;
        ASSERT_EQ (sampler.loadSampleFile (&older, [&calls] (bool) { ++calls; }), TimeStretchSampler::LoadResult::loading);

        SampleFile newer;
        newer.file = shortFile;
        newer.length = -1;
        EXPECT_EQ (sampler.loadSampleFile (&newer, [&calls] (bool) { ++calls; }), TimeStretchSampler::LoadResult::loaded);
        EXPECT_EQ (newer.length, 500);

        pumpFor (1000);
        EXPECT_EQ (older.length, -1);
        EXPECT_EQ (older.tempo, 0.0);
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (opened, 0);
        EXPECT_EQ (loadedSoundLength (sampler), 22050);
    }

    // The item goes while its file is opened: the sound still arrives.
    std::vector<bool> results;
    {
        auto item = std::make_unique<SampleFile>();
        item->file = mp3;
        item->length = -1;
        ASSERT_EQ (sampler.loadSampleFile (item.get(), [&results] (bool loaded) { results.push_back (loaded); }),
                   TimeStretchSampler::LoadResult::loading);
    }

    ASSERT_TRUE (pumpUntil ([&results] { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<bool> { true });
    EXPECT_EQ (opened, 0);
    EXPECT_NEAR (loadedSoundLength (sampler), longFile (Kind::mp3).seconds * 44100.0, 2000.0);
}

TEST_F (BackgroundLoadTest, ASelectionFoundUnreadableInTheBackgroundStopsItsAutoPlayAndIsForgotten)
{
    const auto shortFile = writeTestWav (home->getHome().getChildFile ("Samples/Short.wav"), 0.5);
    const auto garbage = writeLongGarbage (home->getHome().getChildFile ("Samples/Damaged.mp3"));

    QuenzelAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.getSampler().setStretchToHost (false);
    auto& sampler = processor.getSampler();
    auto& model = processor.getAppActions().getModel();
    model.createOrUpdateState();

    processor.selectItem (makeItem (shortFile, 1)); // the first after construction only loads
    processor.selectItem (makeItem (shortFile, 2));
    ASSERT_EQ (soundingPreviews (sampler), 1);

    auto item = makeItem (garbage, 3);
    model.selectItem (item);
    processor.selectItem (item);
    EXPECT_TRUE (sampler.isLoadingInBackground());
    EXPECT_EQ (model.selectedSampleState->sampleId.get(), 3);

    ASSERT_TRUE (pumpUntil ([&sampler] { return ! sampler.isLoadingInBackground(); }));
    EXPECT_EQ (item->length, -2);
    EXPECT_EQ (soundingPreviews (sampler), 0);
    EXPECT_EQ (model.selectedSampleState->sampleId.get(), -1);
    EXPECT_EQ (loadedSoundLength (sampler), 22050);
}

TEST_F (BackgroundLoadTest, TheEndOfASamplerOrInstanceNeverWaitsForAFileBeingOpened)
{
    const auto file = writeTestWav (home->getHome().getChildFile ("Network/Slow.stalled"), 2.0);
    ASSERT_FALSE (SampleFormats::opensQuickly (file));

    for (const bool wholeInstance : { false, true })
    {
        SCOPED_TRACE (wholeInstance ? "plug-in instance" : "sampler");
        auto stall = std::make_shared<Stall>();
        std::unique_ptr<QuenzelAudioProcessor> processor;
        std::unique_ptr<TimeStretchSampler> ownSampler;
        SampleFile item;
        item.file = file;
        item.length = -1;
        int calls = 0;

        if (wholeInstance)
        {
            processor = std::make_unique<QuenzelAudioProcessor>();
            processor->getSampler().getLoadingFormats().getFormatManager().registerFormat (new StalledFormat (stall), false);
            processor->selectItem (makeItem (file));
            ASSERT_TRUE (processor->getSampler().isLoadingInBackground());
        }
        else
        {
            ownSampler = std::make_unique<TimeStretchSampler>();
            ownSampler->getLoadingFormats().getFormatManager().registerFormat (new StalledFormat (stall), false);
            ownSampler->onOpenedInBackground = [&calls] (SampleFile&) { ++calls; };
            ASSERT_EQ (ownSampler->loadSampleFile (&item, [&calls] (bool) { ++calls; }), TimeStretchSampler::LoadResult::loading);
        }

        ASSERT_TRUE (stall->reading.wait (hangMs)) << "hang: the file was never opened";

        processor.reset();
        ownSampler.reset();

        // Gone while the opening is still held in the stalled read: nothing waited for the loading
        // thread, nor stopped it.
        EXPECT_EQ (stall->streamsOpen.load(), 1);
        EXPECT_FALSE (stall->formatGone.load());

        // Once the disk answers the thread closes the file and ends, freeing its formats, and
        // posts nothing.
        stall->diskAnswers.signal();
        ASSERT_TRUE (pumpUntil ([&stall] { return stall->formatGone.load(); }));
        EXPECT_EQ (stall->streamsOpen.load(), 0);
        pumpFor (200);
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (item.length, -1);
    }
}

} // namespace kavo::test
