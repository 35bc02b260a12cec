/*
 * Checks how AudioThumbnailGradient stores levels, draws them as a gradient from a start fraction,
 * reads files and uses the thumbnail cache. Most tests fill the thumbnail directly with addBlock
 * and draw into a 40 px high image. The loading tests instead give it a source and pump until the
 * cache's thread has summarised the file. CountingSource counts opened streams to show that a
 * cached load opens none. SlowedSource hands out SlowedStreams that share a StreamTally with the
 * test, so a long read can be caught part way and the effect of switching sources measured.
 */
#include "audio/AudioTestFiles.h"
#include "support/TestSupport.h"
#include "ui/LongAudioFiles.h"
#include "ui/PixelTestSupport.h"

#include "audio/SampleFormats.h"
#include "ui/AudioThumbnailGradient.h"
#include "ui/Colours.h"

namespace kavo::test
{

namespace
{

// Expected gradient colours: right is at the last column with start 0, middle is halfway, and left
// is at column 0.
const juce::Colour right { 0xff014bff };
const juce::Colour middle { 0xff8000ff };
const juce::Colour left { 0xffff3363 };

/** A file source that counts the streams it opens. */
class CountingSource : public juce::InputSource
{
public:
    CountingSource (const juce::File& f, int& openedCount) : file (f), opened (openedCount) {}

    juce::InputStream* createInputStream() override
    {
        // Counted on every call, whether or not the file opens.
        ++opened;
        return file.createInputStream().release();
    }

    juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
    // The hash is the file's own, so the cache entry matches the one loadThumb is asked for with
    // file.hashCode64().
    juce::int64 hashCode() const override { return file.hashCode64(); }

private:
    juce::File file;
    int& opened;
};

/** What the streams of a SlowedSource share with the test. */
struct StreamTally
{
    explicit StreamTally (juce::int64 slowFrom) : slowFromByte (slowFrom) {}

    // Byte count from which every read is slowed.
    const juce::int64 slowFromByte;
    std::atomic<juce::int64> bytesRead { 0 };
    // Streams alive; zero after a switch shows the replaced source let go of its stream.
    std::atomic<int> streamsOpen { 0 };
    // Manual reset: once signalled it stays signalled, so the test's wait returns even if the
    // slowed read came first.
    juce::WaitableEvent slowed { true };
};

/** A file stream that counts what it reads and, past a byte count, takes 20 ms per read, so that
    a reading that goes on to the end of a long file takes seconds. */
class SlowedStream : public juce::InputStream
{
public:
    SlowedStream (std::unique_ptr<juce::FileInputStream> in, StreamTally& t) : input (std::move (in)), tally (t) { ++tally.streamsOpen; }
    ~SlowedStream() override { --tally.streamsOpen; }

    int read (void* dest, int bytes) override
    {
        // Checked before the read, so the first slowed read is the first one starting at or past
        // slowFromByte.
        if (tally.bytesRead >= tally.slowFromByte)
        {
            tally.slowed.signal();
            juce::Thread::sleep (20);
        }

        const auto got = input->read (dest, bytes);
        // A negative result from the file stream is not subtracted from the total.
        tally.bytesRead += juce::jmax (0, got);
        return got;
    }

    juce::int64 getTotalLength() override { return input->getTotalLength(); }
    bool isExhausted() override { return input->isExhausted(); }
    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition (juce::int64 position) override { return input->setPosition (position); }

private:
    std::unique_ptr<juce::FileInputStream> input;
    StreamTally& tally;
};

class SlowedSource : public juce::InputSource
{
public:
    SlowedSource (const juce::File& f, StreamTally& t) : file (f), tally (t) {}

    juce::InputStream* createInputStream() override { return new SlowedStream (file.createInputStream(), tally); }
    juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return file.hashCode64(); }

private:
    juce::File file;
    StreamTally& tally;
};

class AudioThumbnailGradientTest : public KavoTest
{
protected:
    /** A thumbnail holding a stereo block level of -0.8 .. 0.8 everywhere, for the given length. */
    void fillWithSquare (int length)
    {
        // Alternates +0.8 and -0.8, so every block's range is -0.8 .. 0.8.
        const auto square = makeSignal (2, length, [] (int, int i) { return i % 2 == 0 ? 0.8f : -0.8f; });
        thumbnail.reset (2, 44100.0, length);
        thumbnail.addBlock (0, square, 0, length);
    }

    /** Draws the first channel into a black image of the given width, directly or through the
        cached image of drawChannels (then both channels share the height). */
    juce::Image draw (int width, double startFraction, bool throughImage)
    {
        // Created cleared and then filled black, so any pixel left untouched compares equal to
        // black.
        juce::Image image (juce::Image::RGB, width, 40, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        thumbnail.startFraction = startFraction;

        // drawChannels splits the 80 px height between the two channels, so channel 0 fills the
        // same 40 px as the direct call.
        if (throughImage)
            thumbnail.drawChannels (g, { 0, 0, width, 80 }, 0.0, thumbnail.getTotalLength(), 1.0f);
        else
            thumbnail.drawChannel (g, { 0, 0, width, 40 }, 0.0, thumbnail.getTotalLength(), 0, 1.0f);

        return image;
    }

    /** Writes a waveform file of the format; true when written. */
    static bool write (juce::AudioFormat& format, const juce::File& file, double seconds, float level)
    {
        // 44100 frames per second, so 2.0 s gives 88200 frames.
        const auto length = (int) (44100.0 * seconds);
        return writeAudioFile (file, format, makeSine (2, length, 441.0, 44100.0, level), 44100.0, 16, 5);
    }

    bool waitUntilLoaded() const
    {
        // Both conditions are required, so a thumbnail that has no channels yet does not pass.
        return pumpUntil ([this] { return thumbnail.getNumChannels() > 0 && thumbnail.isFullyLoaded(); });
    }

    SampleFormats formats;
    // The cache keeps up to five thumbnails and is shared by the fixture's thumbnail and the
    // probes made in the tests.
    juce::AudioThumbnailCache cache { 5 };
    AudioThumbnailGradient thumbnail { 512, formats.getFormatManager(), cache };
};

} // namespace

// Levels of -1 .. 1 are scaled by 127 and rounded, and max is kept at least min + 1. For example,
// 0.5 gives 63.5, stored as 64 and 65. 1.0 gives 127, so min drops to 126, while -1.0 raises max
// to -126. The range 0.25 .. 0.75 gives 31.75 and 95.25, stored as 32 and 95, and ±2 clamps to
// -128 and 127.
TEST_F (AudioThumbnailGradientTest, StoresALevelRangeAsSignedBytesKeptOneApart)
{
    struct Case { float lo, hi; int expectedMin, expectedMax; };
    const Case cases[] = {
        { 0.5f, 0.5f, 64, 65 },      { 1.0f, 1.0f, 126, 127 },    { 0.0f, 0.0f, 0, 1 },
        { -1.0f, -1.0f, -127, -126 }, { -1.0f, 1.0f, -127, 127 },  { 0.25f, 0.75f, 32, 95 },
        { -2.0f, 2.0f, -128, 127 },   { 2.0f, 2.0f, 126, 127 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lo) + " .. " + juce::String (c.hi));
        const auto value = AudioThumbnailGradient::MinMaxValue::fromRange ({ c.lo, c.hi });
        EXPECT_EQ ((int) value.minValue, c.expectedMin);
        EXPECT_EQ ((int) value.maxValue, c.expectedMax);
        EXPECT_TRUE (value.hasLevel());
    }

    // A default value and one with max below min count as having no level.
    EXPECT_FALSE (AudioThumbnailGradient::MinMaxValue().hasLevel());
    EXPECT_FALSE ((AudioThumbnailGradient::MinMaxValue { 1, 0 }.hasLevel()));
}

// With start 0.5, the first 200 columns are grey and the rest run from middle to right; with 1.0,
// all columns are grey. Each probe is drawn both directly and through drawChannels' cached image.
TEST_F (AudioThumbnailGradientTest, ColumnsRunThroughTheGradientFromTheStartPointAndAreGreyBeforeIt)
{
    // 400 columns: column k sits at gradient position (399 - k) / 400.
    fillWithSquare (44100);
    const auto grey = ColourScheme::DarkGreyText;

    struct Probe { double startFraction; int column; juce::Colour expected; };
    const Probe probes[] = {
        { 0.0, 399, right },  { 0.0, 199, middle }, { 0.0, 0, left },
        { 0.5, 0, grey },     { 0.5, 199, grey },   { 0.5, 200, middle }, { 0.5, 399, right },
        { 1.0, 0, grey },     { 1.0, 200, grey },   { 1.0, 399, grey },
    };

    for (const bool throughImage : { false, true })
    {
        for (const auto& probe : probes)
        {
            SCOPED_TRACE (juce::String (throughImage ? "cached image" : "direct") + ", start " + juce::String (probe.startFraction)
                          + ", column " + juce::String (probe.column));
            const auto image = draw (400, probe.startFraction, throughImage);
            EXPECT_TRUE (coloursNear (image.getPixelAt (probe.column, 20), probe.expected));

            // The band of the level: -0.8 .. 0.8 of a 40 px channel, never the edges.
            EXPECT_EQ (image.getPixelAt (probe.column, 2), juce::Colours::black);
            EXPECT_EQ (image.getPixelAt (probe.column, 37), juce::Colours::black);
        }
    }

    savePicture (draw (400, 0.3, true), "thumbnail-gradient-start-0.3");
}

// A one-column image gets the right-end colour for any start fraction below 1.0.
TEST_F (AudioThumbnailGradientTest, ASingleColumnIsTheRightEndColourUnlessTheStartPointIsAtTheEnd)
{
    fillWithSquare (44100);

    for (const auto& [startFraction, expected] : { std::pair { 0.0, right }, { 0.99, right }, { 1.0, ColourScheme::DarkGreyText } })
        EXPECT_TRUE (coloursNear (draw (1, startFraction, false).getPixelAt (0, 20), expected)) << startFraction;
}

// The comparison also covers four columns either side of the 8 px clip, so the clipped redraw must
// match the full drawing at and around the strip edges.
TEST_F (AudioThumbnailGradientTest, ARepaintOfAStripKeepsTheColoursOfTheWholeWidth)
{
    fillWithSquare (44100);
    const auto whole = draw (400, 0.25, true);

    // Only a strip is repainted, as when the playhead moves; the cached drawing is copied.
    auto strip = whole.createCopy();
    {
        juce::Graphics g (strip);
        g.reduceClipRegion (180, 0, 8, 40);
        g.fillAll (juce::Colours::black);
        thumbnail.drawChannels (g, { 0, 0, 400, 80 }, 0.0, thumbnail.getTotalLength(), 1.0f);
    }

    for (int x = 176; x < 192; ++x)
        for (int y = 0; y < 40; ++y)
            ASSERT_EQ (strip.getPixelAt (x, y), whole.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (AudioThumbnailGradientTest, SilenceStillDrawsAThinLine)
{
    thumbnail.reset (1, 44100.0, 44100);
    thumbnail.addBlock (0, makeSignal (1, 44100, [] (int, int) { return 0.0f; }), 0, 44100);
    const auto image = draw (100, 0.0, false);

    // (0, 1) at a 40 px channel: from 0.3 px below the middle line to 40 / 256 + 0.3 px above it.
    EXPECT_NE (image.getPixelAt (50, 19), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (50, 17), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (50, 21), juce::Colours::black);
}

// Each case draws with both calls onto an image that is only cleared, which reads as black, so any
// drawn pixel would show at the centre.
TEST_F (AudioThumbnailGradientTest, NothingIsDrawnWithoutARateAnAreaOrATimeRange)
{
    fillWithSquare (44100);

    struct Case { const char* name; int width; double endTime; };
    const Case cases[] = { { "empty area", 0, 1.0 }, { "end before start", 100, -1.0 }, { "no time", 100, 0.0 } };

    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::RGB, 100, 40, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        thumbnail.drawChannel (g, { 0, 0, c.width, 40 }, 0.0, c.endTime, 0, 1.0f);
        thumbnail.drawChannels (g, { 0, 0, c.width, 40 }, 0.0, c.endTime, 1.0f);
        EXPECT_EQ (image.getPixelAt (50, 20), juce::Colours::black) << c.name;
    }

    // Levels without a sample rate.
    thumbnail.reset (2, 0.0, 44100);
    thumbnail.addBlock (0, makeSignal (2, 44100, [] (int, int i) { return i % 2 == 0 ? 0.8f : -0.8f; }), 0, 44100);
    juce::Image image (juce::Image::RGB, 100, 40, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    thumbnail.drawChannel (g, { 0, 0, 100, 40 }, 0.0, 1.0, 0, 1.0f);
    EXPECT_EQ (image.getPixelAt (50, 20), juce::Colours::black);
}

// The file contents, not the extension, decide the reader: FLAC data named .wav and MP3 data named
// .aif load with the same lengths as their plainly named copies. The MP3 fixture's peak is only
// checked to be above 0.2.
TEST_F (AudioThumbnailGradientTest, ReadsEverySupportedFormatWhateverTheFileIsCalled)
{
    const auto folder = home->getHome().getChildFile ("Samples");
    folder.createDirectory();
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;

    ASSERT_TRUE (write (wav, folder.getChildFile ("tone.wav"), 2.0, 0.5f));
    ASSERT_TRUE (write (flac, folder.getChildFile ("tone.flac"), 2.0, 0.5f));
    ASSERT_TRUE (write (flac, folder.getChildFile ("flac inside.wav"), 2.0, 0.5f));
    ASSERT_TRUE (mp3Fixture().copyFileTo (folder.getChildFile ("tone.mp3")));
    ASSERT_TRUE (mp3Fixture().copyFileTo (folder.getChildFile ("mp3 inside.aif")));

    struct Case { const char* name; double seconds; float peak; };
    const Case cases[] = { { "tone.wav", 2.0, 0.5f }, { "tone.flac", 2.0, 0.5f }, { "flac inside.wav", 2.0, 0.5f },
                           { "tone.mp3", 1.0, 0.0f }, { "mp3 inside.aif", 1.0, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (thumbnail.setSource (new juce::FileInputSource (folder.getChildFile (c.name), false)));
        ASSERT_TRUE (waitUntilLoaded());
        EXPECT_EQ (thumbnail.getNumChannels(), 2);
        EXPECT_NEAR (thumbnail.getTotalLength(), c.seconds, 0.06);

        if (c.peak > 0.0f)
        {
            EXPECT_NEAR (thumbnail.getApproximatePeak(), c.peak, 0.02f);
        }
        else
        {
            EXPECT_GT (thumbnail.getApproximatePeak(), 0.2f);
        }
    }
}

// 1000 samples with the last 400 at 0.9. The final partial block must still be summarised, so the
// range from sample 600 on reads 0.9, and the length is exactly 1000 / 44100 s.
TEST_F (AudioThumbnailGradientTest, TheLastShortBlockIsSummarisedAndTheLengthStaysExact)
{
    const auto file = home->getHome().getChildFile ("short.wav");
    ASSERT_TRUE (writeWav (file, makeSignal (1, 1000, [] (int, int i) { return i < 600 ? 0.1f : 0.9f; }), 44100.0));

    ASSERT_TRUE (thumbnail.setSource (new juce::FileInputSource (file, false)));
    ASSERT_TRUE (waitUntilLoaded());
    EXPECT_EQ (thumbnail.getNumSamplesFinished(), 1000);
    EXPECT_DOUBLE_EQ (thumbnail.getTotalLength(), 1000 / 44100.0);

    float lo = 0.0f, hi = 0.0f;
    thumbnail.getApproximateMinMax (600 / 44100.0, 1000 / 44100.0, 0, lo, hi);
    EXPECT_NEAR (hi, 0.9f, 0.02f);
}

// The first load summarises the file and stores the result in the cache. After clear, a new source
// with the same hash is filled from the cache at once, opening no stream.
TEST_F (AudioThumbnailGradientTest, ALoadOfAFileSummarisedLatelyComesFromTheCacheWithoutOpeningIt)
{
    const auto file = home->getHome().getChildFile ("Loop.wav");
    ASSERT_TRUE (writeWav (file, makeSine (2, 44100 * 3, 220.0, 44100.0, 0.7f), 44100.0));

    int firstOpened = 0;
    ASSERT_TRUE (thumbnail.setSource (new CountingSource (file, firstOpened)));
    ASSERT_TRUE (waitUntilLoaded());
    EXPECT_GT (firstOpened, 0);

    // Stored once the last slice is done.
    ASSERT_TRUE (pumpUntil ([this, &file]
    {
        // A separate thumbnail checks whether the cache holds the hash without touching the one
        // under test.
        AudioThumbnailGradient probe (512, formats.getFormatManager(), cache);
        return cache.loadThumb (probe, file.hashCode64());
    }));

    const auto peak = thumbnail.getApproximatePeak();
    thumbnail.clear();
    EXPECT_EQ (thumbnail.getNumChannels(), 0);

    int secondOpened = 0;
    ASSERT_TRUE (thumbnail.setSource (new CountingSource (file, secondOpened)));
    EXPECT_TRUE (thumbnail.isFullyLoaded());
    EXPECT_EQ (thumbnail.getNumChannels(), 2);
    EXPECT_FLOAT_EQ (thumbnail.getApproximatePeak(), peak);
    EXPECT_DOUBLE_EQ (thumbnail.getTotalLength(), 3.0);
    EXPECT_EQ (thumbnail.getHashCode(), file.hashCode64());
    EXPECT_EQ (secondOpened, 0);
}

// Random bytes under a .wav name, which no format reads. The thumbnail held levels beforehand, so
// an empty result shows that setSource cleared them.
TEST_F (AudioThumbnailGradientTest, AFileNoFormatReadsLeavesTheThumbnailEmpty)
{
    const auto file = home->getHome().getChildFile ("noise.wav");
    juce::MemoryBlock noise (20000);
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    ASSERT_TRUE (file.replaceWithData (noise.getData(), noise.getSize()));

    fillWithSquare (44100);
    thumbnail.setSource (new juce::FileInputSource (file, false));

    // Every format has tried the file once the source has left the cache's thread.
    ASSERT_TRUE (pumpUntil ([this] { return cache.getTimeSliceThread().getNumClients() == 0; }));
    // Drained so that anything queued by the finished reading is handled before the checks.
    drainMessages();
    EXPECT_EQ (thumbnail.getNumChannels(), 0);
    EXPECT_DOUBLE_EQ (thumbnail.getTotalLength(), 0.0);
    EXPECT_EQ (draw (100, 0.0, true).getPixelAt (50, 20), juce::Colours::black);
}

// Each long file is slowed from a fraction of its size. Once a slowed read has begun, a new source
// must stop the reading with less than half of the slowed remainder read and its stream closed.
// Only the new file's levels may end up in the thumbnail.
TEST_F (AudioThumbnailGradientTest, ANewSourceStopsTheReadingOfALongFileUnderWayAndNothingOfItLands)
{
    const auto other = home->getHome().getChildFile ("Other.wav");
    ASSERT_TRUE (writeWav (other, makeSine (1, 44100, 220.0, 44100.0, 0.5f), 44100.0));

    // An MP3 file is read whole while its reader opens; the others are stopped between reads.
    struct Case { Kind kind; double slowFrom; };
    const Case cases[] = { { Kind::mp3, 0.25 }, { Kind::flac, 0.5 }, { Kind::wav, 0.5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (nameOf (c.kind));
        const auto file = longFileOnDisk (c.kind);
        ASSERT_TRUE (file.existsAsFile());
        // For example, a 10,000,000-byte file with 0.5 slows every read from byte 5,000,000 on.
        const auto slowFrom = (juce::int64) ((double) file.getSize() * c.slowFrom);

        StreamTally tally (slowFrom);
        ASSERT_TRUE (thumbnail.setSource (new SlowedSource (file, tally)));
        ASSERT_TRUE (tally.slowed.wait (hangMs));

        // Stopped long before the end: a read takes 20 ms from here, and whole seconds remain.
        ASSERT_TRUE (thumbnail.setSource (new juce::FileInputSource (other, false)));
        EXPECT_LT (tally.bytesRead.load(), slowFrom + (file.getSize() - slowFrom) / 2);
        EXPECT_EQ (tally.streamsOpen.load(), 0);

        ASSERT_TRUE (waitUntilLoaded());
        drainMessages();
        // The new source's hash confirms that the old reading did not overwrite the result.
        EXPECT_EQ (thumbnail.getHashCode(), juce::FileInputSource (other, false).hashCode());
        EXPECT_EQ (thumbnail.getNumChannels(), 1);
        EXPECT_DOUBLE_EQ (thumbnail.getTotalLength(), 1.0);
        // Cleared so that the next kind starts from an empty thumbnail.
        thumbnail.clear();
    }
}

} // namespace kavo::test
