/*
 * Decodes MP3 through libmpg123 behind JUCE's reader interface. createReaderFor builds an
 * Mpg123Reader over the stream, whose constructor opens an mpg123 handle that pulls bytes through
 * static read and seek callbacks from a buffered wrapper of that stream, fixes one output encoding
 * and format, scans for the exact length and rewinds. readSamples seeks only when a request does
 * not continue from decodePosition, decodes in blocks into decodeBuffer and de-interleaves them as
 * floats. A reader whose opening failed is discarded and the caller gets null.
 */
#include "audio/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>

namespace kavo
{

namespace
{

// Used by the format and every reader it creates, so a reader's format name matches its format's.
const char* const mp3FormatName = "MP3 file";

void initialiseLibrary()
{
    // A no-op in current versions, required by older ones.
    static std::once_flag once;
    // call_once keeps the init to one call even when readers are opened on several threads at
    // once.
    std::call_once (once, [] { mpg123_init(); });
}

// True when the linked library can deliver 32-bit float samples; open falls back to signed 16-bit
// otherwise.
bool libraryOffersFloatOutput()
{
    const int* encodings = nullptr;
    size_t count = 0;
    mpg123_encodings (&encodings, &count);

    for (size_t i = 0; i < count; ++i)
        if (encodings[i] == MPG123_ENC_FLOAT_32)
            return true;

    return false;
}

//==============================================================================
class Mpg123Reader : public juce::AudioFormatReader
{
public:
    // The base class owns `in` as its input, so the 65536-byte buffered wrapper is told not to
    // delete it. The reader is usable only when isOpen() returns true afterwards.
    explicit Mpg123Reader (juce::InputStream* in)
        : juce::AudioFormatReader (in, mp3FormatName),
          buffered (in, 65536, false)
    {
        initialiseLibrary();
        open();
    }

    ~Mpg123Reader() override
    {
        // Null when mpg123_new failed in open.
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    bool isOpen() const noexcept { return opened; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // JUCE's helper zeroes the part of the request past lengthInSamples and shortens
        // numSamples to what the file holds.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        // Sequential reads (0..1023, then from 1024) skip the seek; decodePosition of -1 after a
        // failure forces one.
        if (startSampleInFile != decodePosition)
        {
            const auto reached = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);

            // A seek that lands elsewhere gives silence, not an error.
            if (reached != (off_t) startSampleInFile)
            {
                decodePosition = -1;
                clear (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
                return true;
            }

            decodePosition = startSampleInFile;
        }

        // For stereo float, 2 × 4 = 8 bytes, so a block asks for at most 4096 × 8 = 32768 bytes,
        // the size of decodeBuffer.
        const auto frameBytes = (size_t) numChannels * bytesPerSample;
        int emptyReads = 0;

        while (numSamples > 0)
        {
            const auto wanted = (size_t) juce::jmin (numSamples, decodeBufferFrames) * frameBytes;
            size_t done = 0;
            const auto result = mpg123_read (handle, decodeBuffer.getData(), wanted, &done);
            const auto frames = (int) (done / frameBytes);

            convert (destChannels, numDestChannels, startOffsetInDestBuffer, frames);
            startOffsetInDestBuffer += frames;
            numSamples -= frames;
            decodePosition += frames;

            // The output format was fixed in open, so a new-format notice does not change the
            // buffer layout.
            const bool canGoOn = result == MPG123_OK || result == MPG123_NEW_FORMAT;

            // Reads that deliver no whole frame are counted over the whole call and never reset; a
            // ninth one ends it.
            if (frames == 0)
                ++emptyReads;

            // A damaged stream ends in silence rather than in an error the caller has to handle.
            if (! canGoOn || emptyReads > 8)
            {
                // The rest of the request is zeroed, and the unknown position forces a seek on the
                // next read.
                clear (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
                decodePosition = -1;
                break;
            }
        }

        return true;
    }

private:
    void open()
    {
        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);

        if (handle == nullptr)
            return;

        // Stops the library from printing its own messages.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);

        const auto useFloat = libraryOffersFloatOutput();
        const int encodings = useFloat ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
        // Set before the stream is opened so the decoder settles on the chosen encoding, at any
        // rate.
        allowOnly (encodings);

        // `this` becomes the callbacks' handle so they reach buffered; no cleanup callback is
        // given, as the base class owns the stream.
        if (mpg123_replace_reader_handle (handle, &readCallback, &seekCallback, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, this) != MPG123_OK)
            return;

        long rate = 0;
        int channels = 0, encoding = 0;

        // Only mono and stereo streams are accepted.
        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || rate <= 0 || channels <= 0 || channels > 2)
            return;

        if (encoding == MPG123_ENC_FLOAT_32)
            bytesPerSample = sizeof (float);
        else if (encoding == MPG123_ENC_SIGNED_16)
            bytesPerSample = sizeof (juce::int16);
        else
            return;

        outputEncoding = encoding;

        // Keep this format for the whole stream: later frames are converted to it.
        mpg123_format_none (handle);

        if (mpg123_format (handle, rate, channels, encoding) != MPG123_OK)
            return;

        // Reads every frame of the stream so mpg123_length is exact; this is what makes MP3 files
        // slow to open.
        if (mpg123_scan (handle) != MPG123_OK)
            return;

        const auto length = mpg123_length (handle);

        // Rewinds after the scan; the seek returns the offset reached, which must be 0.
        if (length < 0 || mpg123_seek (handle, 0, SEEK_SET) != 0)
            return;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = (juce::int64) length;
        bitsPerSample = (unsigned int) (bytesPerSample * 8);
        // Set for both encodings because convert always writes floats; bitsPerSample still reports
        // 16 or 32.
        usesFloatingPointData = true;
        decodePosition = 0;

        // Zeroed and sized for decodeBufferFrames frames, e.g. 4096 × 2 × 2 = 16384 bytes for
        // stereo 16-bit.
        decodeBuffer.allocate ((size_t) decodeBufferFrames * (size_t) channels * bytesPerSample, true);
        opened = true;
    }

    // Allows the one encoding at every rate the library supports, for mono and stereo.
    void allowOnly (int encodings)
    {
        mpg123_format_none (handle);

        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates (&rates, &count);

        for (size_t i = 0; i < count; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, encodings);
    }

    // The destination ints are written as floats, as usesFloatingPointData declares. Channel c of
    // frame i sits at source[i × channels]; extra destination channels are left as they are. A
    // 16-bit -16384 becomes -0.5.
    void convert (int* const* destChannels, int numDestChannels, int offset, int frames) const
    {
        const auto channels = (int) numChannels;

        for (int c = 0; c < juce::jmin (numDestChannels, channels); ++c)
        {
            auto* dest = reinterpret_cast<float*> (destChannels[c]);

            if (dest == nullptr)
                continue;

            dest += offset;

            if (outputEncoding == MPG123_ENC_FLOAT_32)
            {
                const auto* source = reinterpret_cast<const float*> (decodeBuffer.getData()) + c;

                for (int i = 0; i < frames; ++i)
                    dest[i] = source[i * channels];
            }
            else
            {
                const auto* source = reinterpret_cast<const juce::int16*> (decodeBuffer.getData()) + c;

                for (int i = 0; i < frames; ++i)
                    dest[i] = (float) source[i * channels] * (1.0f / 32768.0f);
            }
        }
    }

    static void clear (int* const* destChannels, int numDestChannels, int offset, int frames)
    {
        // Called with the frames left, which may be none.
        if (frames <= 0)
            return;

        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::memset (destChannels[c] + offset, 0, (size_t) frames * sizeof (float));
    }

    static mpg123_ssize_t readCallback (void* self, void* buffer, size_t bytes)
    {
        auto* stream = &static_cast<Mpg123Reader*> (self)->buffered;
        // InputStream::read takes an int, so a larger request is cut to INT_MAX bytes; a negative
        // result tells mpg123 the read failed.
        const auto wanted = (int) juce::jmin (bytes, (size_t) std::numeric_limits<int>::max());
        const auto got = stream->read (buffer, wanted);
        return got < 0 ? -1 : (mpg123_ssize_t) got;
    }

    // Turns whence into an absolute target and answers with the position reached, or -1 for an
    // unknown whence, an unknown total length at SEEK_END, a negative target or a failed
    // setPosition.
    static off_t seekCallback (void* self, off_t offset, int whence)
    {
        auto* stream = &static_cast<Mpg123Reader*> (self)->buffered;
        juce::int64 target = offset;

        if (whence == SEEK_CUR)
            target += stream->getPosition();
        else if (whence == SEEK_END)
        {
            const auto total = stream->getTotalLength();

            if (total < 0)
                return -1;

            target += total;
        }
        else if (whence != SEEK_SET)
            return -1;

        if (target < 0 || ! stream->setPosition (target))
            return -1;

        return (off_t) stream->getPosition();
    }

    static constexpr int decodeBufferFrames = 4096;

    // mpg123 reads a few bytes at a time while it looks for frames.
    juce::BufferedInputStream buffered;

    mpg123_handle* handle = nullptr;
    bool opened = false;
    int outputEncoding = 0;
    size_t bytesPerSample = 0;
    // The sample the decoder delivers next; -1 when that is unknown.
    juce::int64 decodePosition = -1;
    juce::HeapBlock<char> decodeBuffer;

    JUCE_DECLARE_NON_COPYABLE (Mpg123Reader)
};

} // namespace

//==============================================================================
Mpg123AudioFormat::Mpg123AudioFormat()
    : juce::AudioFormat (mp3FormatName, ".mp3")
{
}

Mpg123AudioFormat::~Mpg123AudioFormat() = default;

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    // The sample rates MPEG audio layers define.
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths()
{
    // The two values bitsPerSample can take, from 16-bit and float output.
    return { 16, 32 };
}

bool Mpg123AudioFormat::canDoStereo() { return true; }
bool Mpg123AudioFormat::canDoMono() { return true; }
bool Mpg123AudioFormat::isCompressed() { return true; }

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    // The reader takes the stream as its input and opens it at once.
    auto reader = std::make_unique<Mpg123Reader> (sourceStream);

    if (reader->isOpen())
        return reader.release();

    // The caller keeps the stream, so it is detached before the reader's destructor would delete
    // it.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

// Writing MP3 is not offered; every call gives null.
juce::AudioFormatWriter* Mpg123AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace kavo
