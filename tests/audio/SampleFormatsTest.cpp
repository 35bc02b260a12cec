/*
 * Checks that the shared SampleFormats set picks a reader by a file's bytes rather than its
 * extension and refuses WAV headers with impossible values. It also checks which files count as
 * quick to open from name and size alone, that the MP3 fixture reads sample-exactly, that two
 * threads can use one instance at once, and that truncated, damaged and random files are refused
 * or read without non-finite values. Files are written under an audio folder in the test home with
 * JUCE's writers and the sine and frequency helpers. wavHeader assembles a RIFF header by hand so
 * that any field can carry any value.
 */
#include "support/TestSupport.h"

#include "audio/AudioTestFiles.h"
#include "audio/Mpg123AudioFormat.h"
#include "audio/SampleFormats.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace kavo::test
{

namespace
{

constexpr double rate = 44100.0;

// Builds the 44-byte canonical header, 12 bytes of RIFF and 32 of fmt and data chunk headers, in
// the little-endian order JUCE's stream writes.
juce::MemoryBlock wavHeader (int formatTag, int channels, int sampleRate, int bits, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) formatTag);
    out.writeShort ((short) channels);
    out.writeInt (sampleRate);
    // Byte rate and block align follow from the other fields: 44100 Hz, 2 channels and 16 bits
    // give 176400 and 4.
    out.writeInt (sampleRate * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    return out.getMemoryBlock();
}

/** Reads the first frames of every channel; false when a value is not finite. */
bool readsFiniteValues (juce::AudioFormatReader& reader, int frames)
{
    // Reads at most two channels, so a header claiming many channels still allocates only two.
    juce::AudioBuffer<float> buffer ((int) juce::jmin (2u, reader.numChannels), frames);
    reader.read (&buffer, 0, frames, 0, true, true);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}

class SampleFormatsTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        folder = home->getHome().getChildFile ("audio");
        folder.createDirectory();
    }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
    // One instance per test; the threaded test shares it between both threads.
    SampleFormats formats;
};

} // namespace

TEST_F (SampleFormatsTest, ReadsEveryFormatWhateverTheExtensionSays)
{
    // Half a second at 44.1 kHz, and 441 Hz makes exactly 100 samples per cycle.
    const auto sine = makeSine (2, 22050, 441.0, rate);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        juce::AudioFormat* writeWith; // null: the MP3 fixture
        const char* name;
        const char* expectedFormat;
        juce::int64 expectedLength;
    };

    // The later names carry the wrong extension; the expected format is what the bytes hold. The
    // MP3 fixture is one second long, so its length is 44100 where the written files have 22050.
    const Case cases[] = {
        { &wav, "plain.wav", "WAV file", 22050 },
        { &aiff, "plain.aif", "AIFF file", 22050 },
        { &aiff, "plain.aiff", "AIFF file", 22050 },
        { &flac, "plain.flac", "FLAC file", 22050 },
        { &ogg, "plain.ogg", "Ogg-Vorbis file", 22050 },
        { nullptr, "plain.mp3", "MP3 file", 44100 },
        { &aiff, "aiff-named.wav", "AIFF file", 22050 },
        { &ogg, "ogg-named.wav", "Ogg-Vorbis file", 22050 },
        { &flac, "flac-named.aif", "FLAC file", 22050 },
        { &wav, "wav-named.mp3", "WAV file", 22050 },
        { nullptr, "mp3-named.wav", "MP3 file", 44100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = file (c.name);

        if (c.writeWith != nullptr)
        {
            ASSERT_TRUE (writeAudioFile (target, *c.writeWith, sine, rate, 16, c.writeWith == &ogg ? 5 : 0));
        }
        else
        {
            ASSERT_TRUE (mp3Fixture().copyFileTo (target));
        }

        auto reader = formats.createReaderFor (target);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), c.expectedFormat);
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, c.expectedLength);

        juce::AudioBuffer<float> read (2, 4410);
        // 4410 samples at 100 per cycle give about 44 rising crossings. For example, 43 periods
        // over 4300 samples give 43*44100/4300 = 441 Hz. The MP3 fixture's 440 Hz lies within the
        // same 2 Hz tolerance.
        ASSERT_TRUE (reader->read (&read, 0, 4410, 2205, true, true));
        EXPECT_NEAR (estimateFrequency (read.getReadPointer (0), 4410, rate), c.writeWith ? 441.0 : 440.0, 2.0);
        EXPECT_GT (read.getMagnitude (0, 0, 4410), 0.2f);
    }
}

TEST_F (SampleFormatsTest, ReadsOggVorbisInsideAWavWrapper)
{
    juce::OggVorbisAudioFormat ogg;
    const auto oggFile = file ("inner.ogg");
    ASSERT_TRUE (writeAudioFile (oggFile, ogg, makeSine (1, 22050, 441.0, rate), rate, 16, 5));

    juce::MemoryBlock oggBytes;
    ASSERT_TRUE (oggFile.loadFileAsData (oggBytes));

    juce::MemoryOutputStream wrapped;
    // The declared data size equals the Ogg stream's byte count. The reader has to find the stream
    // after the 44 header bytes and report its 22050 samples.
    wrapped << wavHeader (0x674f, 1, (int) rate, 16, (juce::uint32) oggBytes.getSize());
    wrapped << oggBytes;
    const auto target = file ("wrapped.wav");
    ASSERT_TRUE (target.replaceWithData (wrapped.getData(), wrapped.getDataSize()));

    auto reader = formats.createReaderFor (target);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "Ogg-Vorbis file");
    EXPECT_EQ (reader->lengthInSamples, 22050);
}

TEST_F (SampleFormatsTest, RefusesHeadersThatPromiseImpossibleAudio)
{
    // 4000 zero bytes follow each header so that a file holds more than a header alone.
    juce::MemoryBlock someSamples (4000, true);

    struct Case
    {
        const char* name;
        juce::MemoryBlock header;
    };

    // Zero rate, a rate above 384 kHz, a data size near 2 GB in a 4044-byte file, and 2000
    // channels of 24 bits. The last makes one 6000-byte frame, larger than all 4000 data bytes.
    const Case cases[] = {
        { "rate zero", wavHeader (1, 2, 0, 16, 4000) },
        { "rate above 384 kHz", wavHeader (1, 2, 768000, 16, 4000) },
        { "data larger than the file", wavHeader (1, 2, 44100, 16, 0x7ffffff0) },
        { "more channels than a sample has", wavHeader (1, 2000, 44100, 24, 4000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryOutputStream bytes;
        bytes << c.header << someSamples;
        const auto target = file ("bad.wav");
        ASSERT_TRUE (target.replaceWithData (bytes.getData(), bytes.getDataSize()));

        EXPECT_EQ (formats.createReaderFor (target), nullptr);
    }

    EXPECT_EQ (formats.createReaderFor (file ("missing.wav")), nullptr);
}

TEST_F (SampleFormatsTest, FilesOpenQuicklyByTheirFormatsNameOrTheirSize)
{
    // Only the name and the size count: the content is never looked at.
    struct Case { const char* name; juce::int64 size; bool quick; };
    // The table's rules: wav, AIFF, flac and ogg are quick at any size. An .mp3 is quick only up
    // to quickOpenBytes inclusive, and .bin never is. A missing .mp3 counts as quick, since no
    // size is known.
    const Case cases[] = {
        { "big.wav", 4 * SampleFormats::quickOpenBytes, true },
        { "big.AIFF", 4 * SampleFormats::quickOpenBytes, true },
        { "big.flac", 4 * SampleFormats::quickOpenBytes, true },
        { "big.ogg", 4 * SampleFormats::quickOpenBytes, true },
        { "small.mp3", SampleFormats::quickOpenBytes, true },
        { "big.mp3", SampleFormats::quickOpenBytes + 1, false },
        { "big.MP3", 4 * SampleFormats::quickOpenBytes, false },
        { "big.bin", 4 * SampleFormats::quickOpenBytes, false },
        { "missing.mp3", -1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.size >= 0)
        {
            // Zero-filled bodies show that the content plays no part.
            juce::MemoryBlock zeros ((size_t) c.size, true);
            ASSERT_TRUE (file (c.name).replaceWithData (zeros.getData(), zeros.getSize()));
        }

        EXPECT_EQ (SampleFormats::opensQuickly (file (c.name)), c.quick);
    }
}

TEST_F (SampleFormatsTest, Mp3ReaderHasTheExactLengthAndSeeksToTheSample)
{
    Mpg123AudioFormat mp3;
    // The raw stream goes to the reader; the flag asks the format to delete it if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (mp3.createReaderFor (mp3Fixture().createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 44100); // encoder delay and padding removed
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> whole (2, 44100);
    reader->read (&whole, 0, 44100, 0, true, true);
    EXPECT_NEAR (estimateFrequency (whole.getReadPointer (0), 44100, rate), 440.0, 1.0);
    EXPECT_NEAR (estimateFrequency (whole.getReadPointer (1), 44100, rate), 880.0, 1.0);
    // The right channel was encoded at half level, so its peak is about half the left's.
    EXPECT_NEAR (whole.getMagnitude (1, 0, 44100) / whole.getMagnitude (0, 0, 44100), 0.5f, 0.05f);

    // A read elsewhere and back gives the same samples as the sequential read.
    juce::AudioBuffer<float> part (2, 1000);
    reader->read (&part, 0, 1000, 30000, true, true);
    // Reading at 30000 first moves the decoder past 12345, so this read has to seek backwards.
    reader->read (&part, 0, 1000, 12345, true, true);

    for (int i = 0; i < 1000; i += 97)
        EXPECT_FLOAT_EQ (part.getSample (0, i), whole.getSample (0, 12345 + i));

    // Beyond the end there is silence.
    reader->read (&part, 0, 1000, 43600, true, true);
    EXPECT_GT (part.getMagnitude (0, 0, 500), 0.1f);
    EXPECT_EQ (part.getMagnitude (0, 500, 500), 0.0f);
}

TEST_F (SampleFormatsTest, TwoThreadsOpenAndReadThroughOneSetOfFormatsAtOnce)
{
    // The sampler opens files on the message thread and on a host's thread with the same formats.
    const auto sine = makeSine (2, 22050, 441.0, rate);
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    ASSERT_TRUE (mp3Fixture().copyFileTo (file ("a.mp3")));
    ASSERT_TRUE (writeWav (file ("b.wav"), sine, rate));
    ASSERT_TRUE (writeAudioFile (file ("c.flac"), flac, sine, rate));
    ASSERT_TRUE (writeAudioFile (file ("d.ogg"), ogg, sine, rate, 16, 5));
    const juce::File files[] = { file ("a.mp3"), file ("b.wav"), file ("c.flac"), file ("d.ogg") };

    const auto readWhole = [this] (const juce::File& source)
    {
        juce::AudioBuffer<float> buffer;

        if (auto reader = formats.createReaderFor (source))
        {
            buffer.setSize (2, (int) reader->lengthInSamples);
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        }

        return buffer;
    };

    std::vector<juce::AudioBuffer<float>> expected;

    for (const auto& source : files)
    {
        expected.push_back (readWhole (source));
        ASSERT_GT (expected.back().getNumSamples(), 0) << source.getFileName();
    }

    // Each thread spins until both have started, so their reads overlap.
    std::atomic<int> started { 0 }, wrong { 0 };

    const auto work = [&] (int first)
    {
        ++started;

        while (started.load() < 2)
            std::this_thread::yield();

        for (int round = 0; round < 20; ++round)
        {
            // The threads start one file apart and cycle through all four over 20 rounds, sharing
            // the same formats throughout.
            const auto index = (size_t) (first + round) % expected.size();
            const auto read = readWhole (files[index]);
            const auto& reference = expected[index];

            if (read.getNumSamples() != reference.getNumSamples())
            {
                ++wrong;
                continue;
            }

            for (int c = 0; c < 2; ++c)
                if (std::memcmp (read.getReadPointer (c), reference.getReadPointer (c), sizeof (float) * (size_t) read.getNumSamples()) != 0)
                    ++wrong;
        }
    };

    std::thread other (work, 1);
    // The test's own thread is the second worker.
    work (0);
    other.join();
    EXPECT_EQ (wrong.load(), 0);
}

TEST_F (SampleFormatsTest, DamagedAndRandomFilesAreRefusedOrReadSafely)
{
    // Light fuzzing: every reader sees truncated files of each format, bytes flipped in an MP3,
    // and random bytes. None may crash, hang or produce values that are not numbers.
    const auto sine = makeSine (2, 8000, 441.0, rate);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    juce::Array<juce::MemoryBlock> originals;

    for (auto* format : std::initializer_list<juce::AudioFormat*> { &wav, &aiff, &flac, &ogg })
    {
        const auto source = file ("source" + format->getFileExtensions()[0]);
        ASSERT_TRUE (writeAudioFile (source, *format, sine, rate, 16, format == &ogg ? 5 : 0));
        juce::MemoryBlock bytes;
        source.loadFileAsData (bytes);
        originals.add (bytes);
    }

    juce::MemoryBlock mp3Bytes;
    ASSERT_TRUE (mp3Fixture().loadFileAsData (mp3Bytes));
    originals.add (mp3Bytes);

    // A fixed seed makes the damaged and random inputs the same on every run.
    std::mt19937 random (20240611);
    juce::Array<juce::MemoryBlock> inputs;

    for (const auto& original : originals)
        for (size_t cut : { (size_t) 4, (size_t) 12, (size_t) 44, (size_t) 109, (size_t) 600, original.getSize() / 2, original.getSize() - 7 })
            inputs.add (juce::MemoryBlock (original.getData(), juce::jmin (cut, original.getSize())));

    for (int i = 0; i < 40; ++i)
    {
        auto damaged = mp3Bytes;

        for (int flips = 0; flips < 20; ++flips)
            damaged[(int) (random() % damaged.getSize())] = (char) (random() & 0xff);

        inputs.add (damaged);
    }

    for (int i = 0; i < 40; ++i)
    {
        // Between 1 and 3000 bytes, so no input is empty.
        juce::MemoryBlock noise ((size_t) (random() % 3000 + 1));

        for (size_t b = 0; b < noise.getSize(); ++b)
            noise[(int) b] = (char) (random() & 0xff);

        inputs.add (noise);
    }

    int readable = 0;

    for (int i = 0; i < inputs.size(); ++i)
    {
        for (auto* extension : { ".wav", ".aif", ".flac", ".ogg", ".mp3" })
        {
            SCOPED_TRACE (juce::String (i) + extension);
            const auto target = file ("fuzz" + juce::String (extension));
            ASSERT_TRUE (target.replaceWithData (inputs[i].getData(), inputs[i].getSize()));

            // Refusing an input is acceptable; an accepted one must give finite values in its
            // first 4000 frames.
            if (auto reader = formats.createReaderFor (target))
            {
                ++readable;
                EXPECT_TRUE (readsFiniteValues (*reader, 4000));
            }
        }
    }

    // At least one input must be accepted, so the finite-value check has actually run.
    EXPECT_GT (readable, 0);
}

} // namespace kavo::test
