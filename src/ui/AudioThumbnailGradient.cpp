/*
 * Keeps a reduced picture of an audio file and draws it as coloured columns. The picture holds one
 * signed 8-bit minimum and maximum per channel for every block of samplesPerThumbnailSample
 * samples. A LevelDataSource opens the file and summarises it slice by slice on the cache's
 * time-slice thread, handing each batch to setLevels; addBlock feeds blocks in directly. For
 * drawing, the blocks (or, at close zoom, the file itself) become one value per pixel column in
 * ColumnCache. All channels are then rendered into an image that is reused while its ImageKey
 * matches, and each column is coloured by its place across the width. The owner's lock guards the
 * levels and sizes; the source's reader lock guards its reader, and the owner's lock is never
 * taken while the reader lock is held.
 */
#include "ui/AudioThumbnailGradient.h"

#include "audio/SampleFormats.h"
#include "ui/Colours.h"

#include <algorithm>

namespace kavo
{

namespace
{
// The column colours: the right edge takes gradientRight, the middle gradientMiddle and the left
// edge gradientLeft.
const juce::Colour gradientRight { ColourScheme::Active };
const juce::Colour gradientMiddle { 0xff8000ff };
const juce::Colour gradientLeft { 0xffff3363 };

// At most 256 blocks are summarised per time slice.
constexpr int thumbnailSamplesPerSlice = 256;
// A reader made from a source is closed after 3 seconds without use; the thread looks again every
// 200 ms.
constexpr juce::uint32 readerIdleMs = 3000;
constexpr int idleSliceMs = 200;

juce::int8 toLevel (float value) noexcept
{
    // Maps -1..1 to -127..127, clamping beyond that range: 0.25 gives 32, and 1.5 gives 127.
    return (juce::int8) juce::jlimit (-128, 127, juce::roundToInt (value * 127.0f));
}
} // namespace

//==============================================================================
AudioThumbnailGradient::MinMaxValue AudioThumbnailGradient::MinMaxValue::fromRange (juce::Range<float> range) noexcept
{
    MinMaxValue value { toLevel (range.getStart()), toLevel (range.getEnd()) };

    // A flat block still gets a one-step range, so min always ends up below max: silence at 0, 0
    // becomes 0, 1, and 127, 127 becomes 126, 127.
    if (value.minValue == value.maxValue)
    {
        if (value.maxValue == 127)
            value.minValue = 126;
        else
            value.maxValue = (juce::int8) (value.minValue + 1);
    }

    return value;
}

int AudioThumbnailGradient::MinMaxValue::getPeak() const noexcept
{
    // Taken as int so that -128 has a magnitude of 128.
    return juce::jmax (std::abs ((int) minValue), std::abs ((int) maxValue));
}

//==============================================================================
struct AudioThumbnailGradient::ChannelLevels
{
    explicit ChannelLevels (int length) { ensureSize (length); }

    void ensureSize (int length)
    {
        // Only grows; new entries take MinMaxValue's default.
        if (length > values.size())
            values.insertMultiple (-1, MinMaxValue(), length - values.size());
    }

    void write (const MinMaxValue* newValues, int start, int count)
    {
        // Any write makes the cached peak stale.
        peak = -1;
        ensureSize (start + count);
        std::copy (newValues, newValues + count, values.begin() + start);
    }

    /** The widest range over the entries first to last (inclusive); (1, 0) when none is covered. */
    MinMaxValue span (int first, int last) const noexcept
    {
        if (first >= 0)
        {
            // A range running past the end is cut at the last entry. A negative first index, or a
            // first index beyond last, yields the (1, 0) marker. For example, with 10 entries,
            // span (8, 20) covers entries 8 and 9.
            last = juce::jmin (last, values.size() - 1);
            juce::int8 lowest = 127, highest = -128;

            for (int i = first; i <= last; ++i)
            {
                lowest = juce::jmin (lowest, values.getReference (i).minValue);
                highest = juce::jmax (highest, values.getReference (i).maxValue);
            }

            if (lowest <= highest)
                return { lowest, highest };
        }

        return { 1, 0 };
    }

    int getPeak() noexcept
    {
        // Recomputed lazily after a write has reset it to -1.
        if (peak < 0)
            for (const auto& value : values)
                peak = juce::jmax (peak, value.getPeak());

        return peak;
    }

    juce::Array<MinMaxValue> values;
    int peak = -1;
};

//==============================================================================
struct AudioThumbnailGradient::ColumnCache
{
    ColumnCache()
        : gradient (gradientRight, 0.0f, 0.0f, gradientLeft, 0.0f, 0.0f, false)
    {
        // Colour positions 0 and 1 carry the right and left colours, with the middle colour at
        // 0.5.
        gradient.addColour (0.5, gradientMiddle);
    }

    MinMaxValue& at (int channel, int column) noexcept
    {
        // Channel-major layout: with 100 columns, channel 1 column 5 is entry 105.
        return columns.getReference (channel * cachedColumns + column);
    }

    juce::ColourGradient gradient;
    juce::Array<MinMaxValue> columns;
    double cachedStart = 0.0, cachedTimePerPixel = 0.0;
    int cachedChannels = 0, cachedColumns = 0;
    bool needsRefill = true;
};

//==============================================================================
namespace
{
/** A stream that ends as soon as the level source is stopped: a reader in the middle of opening
    a long file (the MP3 reader reads it whole to learn its length) or of a read gives up at its
    next read, instead of holding up whoever stopped it. */
class StoppableStream : public juce::InputStream
{
public:
    StoppableStream (juce::InputStream* inputToUse, const std::atomic<bool>& stoppedFlag)
        : input (inputToUse), stopped (stoppedFlag)
    {
    }

    juce::int64 getTotalLength() override { return input->getTotalLength(); }
    // Once stopped, the stream reports itself exhausted, reads return no bytes and seeks fail.
    bool isExhausted() override { return stopped.load() || input->isExhausted(); }
    int read (void* destBuffer, int maxBytesToRead) override { return stopped.load() ? 0 : input->read (destBuffer, maxBytesToRead); }
    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return ! stopped.load() && input->setPosition (newPosition); }

private:
    std::unique_ptr<juce::InputStream> input;
    const std::atomic<bool>& stopped;
};
} // namespace

//==============================================================================
class AudioThumbnailGradient::LevelDataSource : public juce::TimeSliceClient
{
public:
    LevelDataSource (AudioThumbnailGradient& thumbnail, juce::AudioFormatReader* newReader, juce::int64 hash)
        : hashCode (hash), owner (thumbnail), reader (newReader)
    {
    }

    // With a source, the reader is opened later, on the cache's thread.
    LevelDataSource (AudioThumbnailGradient& thumbnail, juce::InputSource* newSource)
        : hashCode (newSource->hashCode()), owner (thumbnail), source (newSource)
    {
    }

    ~LevelDataSource() override
    {
        // The slice under way, if any, ends at its next read; only then is the client removed.
        stopped = true;
        owner.cache.getTimeSliceThread().removeTimeSliceClient (this);
    }

    bool hasReader() const noexcept { return reader != nullptr; }

    /** For a reader made by the caller: takes over its sizes and starts reading on the cache's
        thread. */
    void initialise (juce::int64 finished)
    {
        const juce::ScopedLock sl (readerLock);
        samplesFinished = finished;

        if (reader == nullptr)
            return;

        takeSizesFromReader();
        opened = true;

        // An empty or already summarised file needs no reading, so the reader is dropped rather
        // than scheduled.
        if (lengthInSamples <= 0 || isFinished())
            reader.reset();
        else
            owner.cache.getTimeSliceThread().addTimeSliceClient (this);
    }

    /** For a source: the cache's thread opens its reader, hands the sizes to the owner and reads
        on from the given count. Opening can take as long as reading (an MP3 file is read whole). */
    void start (juce::int64 finished)
    {
        samplesFinished = finished;
        owner.cache.getTimeSliceThread().addTimeSliceClient (this);
    }

    /** For a source whose summary the cache held whole: no reader until drawing wants one. */
    void takeOver (juce::int64 length, double rate, int channels, juce::int64 finished)
    {
        lengthInSamples = length;
        sampleRate = rate;
        channelCount = channels;
        samplesFinished = finished;
        opened = true;
    }

    /** The levels of a stretch of the file, read now; for drawing short stretches exactly. */
    void getLevels (juce::int64 startSample, int numSamples, juce::Array<juce::Range<float>>& levels)
    {
        const juce::ScopedLock sl (readerLock);

        // A source taken over from the cache has no reader until the first close-up draw.
        if (reader == nullptr)
        {
            createReader();

            // Back on the thread, so that the reader is closed again once it has been idle.
            if (reader != nullptr)
            {
                lastUse = juce::Time::getMillisecondCounter();
                owner.cache.getTimeSliceThread().addTimeSliceClient (this);
            }
        }

        if (reader == nullptr)
            return;

        levels.resize ((int) reader->numChannels);
        // Each channel's Range receives that channel's lowest and highest sample over the stretch.
        reader->readMaxLevels (startSample, numSamples, levels.getRawDataPointer(), (int) reader->numChannels);
        lastUse = juce::Time::getMillisecondCounter();
    }

    // Return values follow the time-slice protocol: 0 asks to be called again at once, a positive
    // count waits that many milliseconds, and -1 removes the client.
    int useTimeSlice() override
    {
        // The first slice opens the file; if that fails, the client is dropped.
        if (! opened)
            return open() ? 0 : -1;

        if (isFinished())
        {
            // Kept open a while for drawing; a reader made from a stream can be made again.
            const juce::ScopedLock sl (readerLock);

            // With no source, the reader stays and the client leaves. With a source, the thread
            // checks every 200 ms until 3 seconds pass without use.
            if (reader != nullptr && source != nullptr)
            {
                if (juce::Time::getMillisecondCounter() <= lastUse + readerIdleMs)
                    return idleSliceMs;

                reader.reset();
            }

            return -1;
        }

        {
            const juce::ScopedLock sl (readerLock);
            createReader();

            // No format has accepted the content yet; opening is tried again in 200 ms.
            if (reader == nullptr)
                return idleSliceMs;

            // Not done yet: back at once for the next batch.
            if (! readNextBlock())
                return 0;
        }

        // Only a completed summary is stored in the cache.
        owner.cache.storeThumb (owner, hashCode);
        return idleSliceMs;
    }

    // Both counts are in source samples.
    bool isFinished() const noexcept { return samplesFinished >= lengthInSamples; }

    juce::int64 lengthInSamples = 0, samplesFinished = 0;
    double sampleRate = 0.0;
    int channelCount = 0;
    const juce::int64 hashCode;

private:
    /** The first slice of a source: false, and off the thread, when no format reads the file, it
        holds no audio, or the source was stopped meanwhile. */
    bool open()
    {
        {
            const juce::ScopedLock sl (readerLock);
            createReader();

            // A stop that arrived during opening discards the reader just made.
            if (reader == nullptr || stopped)
            {
                reader.reset();
                return false;
            }

            takeSizesFromReader();

            if (lengthInSamples <= 0)
            {
                reader.reset();
                return false;
            }

            opened = true;
        }

        // The owner's lock is never taken while the reader lock is held.
        owner.sourceOpened (lengthInSamples, sampleRate, channelCount);
        return true;
    }

    void takeSizesFromReader()
    {
        lengthInSamples = reader->lengthInSamples;
        sampleRate = reader->sampleRate;
        channelCount = (int) reader->numChannels;
    }

    /** Tries every format on the content in turn: sample packs hold files whose extension lies. */
    void createReader()
    {
        if (reader != nullptr || source == nullptr)
            return;

        // Formats are tried in the manager's order; the first reader that passes
        // SampleFormats::isPlausible is kept.
        for (auto* format : owner.formatManager)
        {
            if (stopped)
                return;

            std::unique_ptr<juce::InputStream> stream;

            // Each format gets a new stream, because createReaderFor is given ownership and
            // deletes the stream when it fails.
            if (auto* input = source->createInputStream())
                stream = std::make_unique<StoppableStream> (input, stopped);
            else
                return;

            // Read before the stream is handed over, for the plausibility check.
            const auto size = stream->getTotalLength();

            try
            {
                std::unique_ptr<juce::AudioFormatReader> candidate (format->createReaderFor (stream.release(), true));

                if (candidate != nullptr && SampleFormats::isPlausible (*candidate, size))
                {
                    reader = std::move (candidate);
                    return;
                }
            }
            catch (const std::exception&)
            {
                // This format cannot make sense of the content; the next one may.
            }
        }
    }

    /** Summarises the next slice; true once the whole file is done. A stopped source lands
        nothing. */
    bool readNextBlock()
    {
        // Whole blocks from the block that holds the first sample not done.
        const auto perThumbnailSample = owner.samplesPerThumbnailSample;
        // For example, with 512 samples per block, 1000 samples done and a length of 2000: the
        // first index is 1, start is 512, numToDo is 1488, and count is (1488 + 511) / 512 = 3
        // blocks, of 512, 512 and 464 samples.
        const auto firstIndex = (int) (samplesFinished / perThumbnailSample);
        const auto start = (juce::int64) firstIndex * perThumbnailSample;
        const auto numToDo = juce::jmin ((juce::int64) thumbnailSamplesPerSlice * perThumbnailSample, lengthInSamples - start);

        if (numToDo <= 0)
            return isFinished();

        const auto count = (int) ((numToDo + perThumbnailSample - 1) / perThumbnailSample);

        // One contiguous array, sliced into a row of count values per channel.
        juce::HeapBlock<MinMaxValue> values ((size_t) (count * channelCount));
        juce::HeapBlock<MinMaxValue*> perChannel ((size_t) channelCount);

        for (int c = 0; c < channelCount; ++c)
            perChannel[c] = values + c * count;

        // A few large reads (a read per block costs more than the levels), with a look between
        // them at whether the source was stopped.
        samples.setSize (channelCount, (int) numToDo, false, false, true);

        for (juce::int64 done = 0; done < numToDo; done += samplesPerRead)
        {
            if (stopped)
                return false;

            // Reads at most 16384 samples at a time, from file position start + done into the same
            // offset of the buffer.
            reader->read (&samples, (int) done, (int) juce::jmin ((juce::int64) samplesPerRead, numToDo - done), start + done, true, true);
        }

        if (stopped)
            return false;

        for (int i = 0; i < count; ++i)
        {
            const auto offset = i * perThumbnailSample;
            // The last block of the file may be shorter than the rest.
            const auto length = juce::jmin (perThumbnailSample, (int) numToDo - offset);

            for (int c = 0; c < channelCount; ++c)
                perChannel[c][i] = MinMaxValue::fromRange (juce::FloatVectorOperations::findMinAndMax (samples.getReadPointer (c, offset), length));
        }

        {
            // The owner's lock is never taken while the reader lock is held.
            const juce::ScopedUnlock su (readerLock);
            owner.setLevels (perChannel, firstIndex, channelCount, count);
        }

        // Advances only once the levels have landed, so a stopped slice repeats from the same
        // block.
        samplesFinished = start + numToDo;
        lastUse = juce::Time::getMillisecondCounter();
        return isFinished();
    }

    static constexpr int samplesPerRead = 16384;

    std::atomic<bool> stopped { false };
    bool opened = false;
    AudioThumbnailGradient& owner;
    std::unique_ptr<juce::InputSource> source;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> samples;
    juce::CriticalSection readerLock;
    std::atomic<juce::uint32> lastUse { 0 };
};

//==============================================================================
bool AudioThumbnailGradient::ImageKey::operator== (const ImageKey& other) const noexcept
{
    // Exact comparison: any change in area, source, time range, grey fraction, zoom or pixel scale
    // means a new image.
    return area == other.area && hash == other.hash && startTime == other.startTime && endTime == other.endTime
        && startFraction == other.startFraction && verticalZoom == other.verticalZoom && scale == other.scale;
}

//==============================================================================
AudioThumbnailGradient::AudioThumbnailGradient (int samplesPerThumbnailSampleToUse,
                                                juce::AudioFormatManager& formatManagerToUse,
                                                juce::AudioThumbnailCache& cacheToUse)
    : formatManager (formatManagerToUse),
      cache (cacheToUse),
      columnCache (std::make_unique<ColumnCache>()),
      samplesPerThumbnailSample (samplesPerThumbnailSampleToUse)
{
}

AudioThumbnailGradient::~AudioThumbnailGradient()
{
    clear();
}

void AudioThumbnailGradient::clear()
{
    // Outside the lock: the level source waits for its running slice, which may want the lock.
    levelSource.reset();

    const juce::ScopedLock sl (lock);
    clearChannelData();
}

void AudioThumbnailGradient::clearChannelData()
{
    invalidate();
    channelLevels.clear();
    totalSamples = samplesFinished = 0;
    channelCount = 0;
    sampleRate = 0.0;
    // Listeners hear that the thumbnail has become empty.
    sendChangeMessage();
}

void AudioThumbnailGradient::invalidate()
{
    columnCache->needsRefill = true;
    imageValid = false;
}

void AudioThumbnailGradient::reset (int numChannels, double newSampleRate, juce::int64 totalSamplesInSource)
{
    clear();

    const juce::ScopedLock sl (lock);
    channelCount = numChannels;
    sampleRate = newSampleRate;
    totalSamples = totalSamplesInSource;
    // One entry per whole block, plus one: 1000 samples at 512 per block gives 2 entries, and 1024
    // gives 3.
    createChannels (1 + (int) (totalSamplesInSource / samplesPerThumbnailSample));
}

void AudioThumbnailGradient::createChannels (int length)
{
    // Only adds missing channels; existing ones keep their length and grow later as writes need.
    while (channelLevels.size() < channelCount)
        channelLevels.add (new ChannelLevels (length));
}

//==============================================================================
bool AudioThumbnailGradient::loadFrom (juce::InputStream& rawInput)
{
    juce::BufferedInputStream input (rawInput, 4096);

    // Data that does not start with the four expected bytes is refused before anything is cleared.
    for (const auto expected : { 'j', 'a', 't', 'm' })
        if (input.readByte() != expected)
            return false;

    const juce::ScopedLock sl (lock);
    clearChannelData();

    // The block size comes from the data, replacing the one this thumbnail was built with.
    samplesPerThumbnailSample = input.readInt();
    totalSamples = input.readInt64();
    samplesFinished = input.readInt64();
    const auto numThumbnailSamples = input.readInt();
    channelCount = input.readInt();
    // The sample rate is stored as a whole number, so a fractional rate loses its fraction.
    sampleRate = input.readInt();
    // Skips the 16 bytes that saveTo writes as two zero int64 values.
    input.skipNextBytes (16);

    createChannels (numThumbnailSamples);

    // Values are interleaved: for each entry, every channel's min and then max.
    for (int i = 0; i < numThumbnailSamples; ++i)
    {
        for (int c = 0; c < channelCount; ++c)
        {
            auto& value = channelLevels.getUnchecked (c)->values.getReference (i);
            value.minValue = (juce::int8) input.readByte();
            value.maxValue = (juce::int8) input.readByte();
        }
    }

    return true;
}

void AudioThumbnailGradient::saveTo (juce::OutputStream& output) const
{
    const juce::ScopedLock sl (lock);
    // The entry count is taken from the first channel.
    const auto numThumbnailSamples = channelLevels.isEmpty() ? 0 : channelLevels.getUnchecked (0)->values.size();

    output.write ("jatm", 4);
    output.writeInt (samplesPerThumbnailSample);
    output.writeInt64 (totalSamples);
    output.writeInt64 (samplesFinished);
    output.writeInt (numThumbnailSamples);
    output.writeInt (channelCount);
    output.writeInt ((int) sampleRate);
    output.writeInt64 (0);
    output.writeInt64 (0);

    for (int i = 0; i < numThumbnailSamples; ++i)
    {
        for (int c = 0; c < channelCount; ++c)
        {
            const auto& value = channelLevels.getUnchecked (c)->values.getReference (i);
            output.writeByte ((char) value.minValue);
            output.writeByte ((char) value.maxValue);
        }
    }
}

//==============================================================================
bool AudioThumbnailGradient::setDataSource (LevelDataSource* newSource)
{
    // Reset first, so that a summary loaded from the cache decides how far reading has got.
    samplesFinished = 0;
    const auto loaded = [this] { return sampleRate > 0.0 && totalSamples > 0; };

    // loadThumb fills this thumbnail from the cache's data for the hash. When that summary is
    // complete, the source only takes over its sizes and no reading starts.
    if (cache.loadThumb (*this, newSource->hashCode) && isFullyLoaded())
    {
        levelSource.reset (newSource);
        levelSource->takeOver (totalSamples, sampleRate, channelCount, samplesFinished);
        return loaded();
    }

    // A partial summary from the cache stays in place, and reading resumes from its finished
    // count.
    levelSource.reset (newSource);

    if (! levelSource->hasReader())
    {
        // Opened on the cache's thread: the message thread never waits for the file.
        levelSource->start (samplesFinished);
        // The sizes are not known yet; they arrive through sourceOpened, so true here says only
        // that reading has started.
        return true;
    }

    const juce::ScopedLock sl (lock);
    levelSource->initialise (samplesFinished);

    totalSamples = levelSource->lengthInSamples;
    sampleRate = levelSource->sampleRate;
    channelCount = levelSource->channelCount;
    createChannels (1 + (int) (totalSamples / samplesPerThumbnailSample));
    // True only when the reader gave a positive rate and length.
    return loaded();
}

// Called from the cache's thread once a source has opened.
void AudioThumbnailGradient::sourceOpened (juce::int64 length, double rate, int channels)
{
    const juce::ScopedLock sl (lock);
    totalSamples = length;
    sampleRate = rate;
    channelCount = channels;
    createChannels (1 + (int) (length / samplesPerThumbnailSample));
    invalidate();
    sendChangeMessage();
}

bool AudioThumbnailGradient::setSource (juce::InputSource* newSource)
{
    clear();
    // The LevelDataSource takes ownership of the source; a null source clears the thumbnail and
    // returns false.
    return newSource != nullptr && setDataSource (new LevelDataSource (*this, newSource));
}

void AudioThumbnailGradient::setReader (juce::AudioFormatReader* newReader, juce::int64 hashCode)
{
    clear();

    if (newReader != nullptr)
        setDataSource (new LevelDataSource (*this, newReader, hashCode));
}

juce::int64 AudioThumbnailGradient::getHashCode() const
{
    return levelSource != nullptr ? levelSource->hashCode : 0;
}

void AudioThumbnailGradient::addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                                      int startOffsetInBuffer, int numSamples)
{
    const auto firstIndex = (int) (sampleNumberInSource / samplesPerThumbnailSample);
    // The blocks touched by the span, rounded outwards: sample 1024 with 1024 samples at 512 per
    // block covers entries 2 and 3.
    const auto lastIndex = (int) ((sampleNumberInSource + numSamples + samplesPerThumbnailSample - 1) / samplesPerThumbnailSample);
    const auto count = lastIndex - firstIndex;

    if (count <= 0)
        return;

    // Channels beyond those already created are ignored.
    const auto channels = juce::jmin (channelLevels.size(), newData.getNumChannels());
    juce::HeapBlock<MinMaxValue> values ((size_t) (count * channels));
    juce::HeapBlock<MinMaxValue*> perChannel ((size_t) channels);

    for (int c = 0; c < channels; ++c)
    {
        const auto* samples = newData.getReadPointer (c, startOffsetInBuffer);
        perChannel[c] = values + c * count;

        for (int i = 0; i < count; ++i)
        {
            const auto start = i * samplesPerThumbnailSample;
            const auto length = juce::jmin (samplesPerThumbnailSample, numSamples - start);
            perChannel[c][i] = MinMaxValue::fromRange (juce::FloatVectorOperations::findMinAndMax (samples + start, length));
        }
    }

    setLevels (perChannel, firstIndex, channels, count);
}

void AudioThumbnailGradient::setLevels (const MinMaxValue* const* values, int thumbIndex, int numChannels, int numValues)
{
    const juce::ScopedLock sl (lock);

    // Writes only channels that exist, growing each one to fit.
    for (int c = juce::jmin (numChannels, channelLevels.size()); --c >= 0;)
        channelLevels.getUnchecked (c)->write (values[c], thumbIndex, numValues);

    // The last block of a file is usually short: the finished count stops at the known length.
    const auto start = thumbIndex * (juce::int64) samplesPerThumbnailSample;
    auto end = (thumbIndex + numValues) * (juce::int64) samplesPerThumbnailSample;

    if (totalSamples > start)
        end = juce::jmin (end, totalSamples);

    // The finished count grows only when this write starts at or before it, so a batch beyond a
    // gap leaves the count alone. For example, at 512 per block with a total of 2000, a write of
    // entry 3 after 1600 samples are done has start 1536 and end 2048, cut to 2000, so the count
    // becomes 2000.
    if (samplesFinished >= start && end > samplesFinished)
        samplesFinished = end;

    // With no known length, the length follows the finished count.
    totalSamples = juce::jmax (samplesFinished, totalSamples);
    invalidate();
    sendChangeMessage();
}

//==============================================================================
int AudioThumbnailGradient::getNumChannels() const noexcept
{
    const juce::ScopedLock sl (lock);
    return channelCount;
}

double AudioThumbnailGradient::getTotalLength() const noexcept
{
    const juce::ScopedLock sl (lock);
    return sampleRate > 0.0 ? (double) totalSamples / sampleRate : 0.0;
}

bool AudioThumbnailGradient::isFullyLoaded() const noexcept
{
    const juce::ScopedLock sl (lock);
    // Counts as loaded within one block of the end: with 2000 samples at 512 per block, 1488
    // finished is enough.
    return samplesFinished >= totalSamples - samplesPerThumbnailSample;
}

juce::int64 AudioThumbnailGradient::getNumSamplesFinished() const noexcept
{
    const juce::ScopedLock sl (lock);
    return samplesFinished;
}

float AudioThumbnailGradient::getApproximatePeak() const
{
    const juce::ScopedLock sl (lock);
    int peak = 0;

    for (auto* channel : channelLevels)
        peak = juce::jmax (peak, channel->getPeak());

    // The loudest level of any channel, as a fraction of 127.
    return (float) juce::jlimit (0, 127, peak) / 127.0f;
}

void AudioThumbnailGradient::getApproximateMinMax (double startTime, double endTime, int channel,
                                                   float& minValue, float& maxValue) const noexcept
{
    const juce::ScopedLock sl (lock);
    MinMaxValue result;

    // An out-of-range channel gives a null entry, and so the default result.
    if (auto* levels = channelLevels[channel]; levels != nullptr && sampleRate > 0.0)
    {
        const auto first = (int) ((startTime * sampleRate) / samplesPerThumbnailSample);
        // The block range for the times, with the end rounded up.
        const auto last = (int) (((endTime * sampleRate) + samplesPerThumbnailSample - 1) / samplesPerThumbnailSample);
        result = levels->span (juce::jmax (0, first), last);
    }

    // Divided by 128, so the full 127 reads as about 0.99.
    minValue = result.minValue / 128.0f;
    maxValue = result.maxValue / 128.0f;
}

//==============================================================================
juce::Colour AudioThumbnailGradient::getGradientColour (double position) const
{
    return columnCache->gradient.getColourAtPosition (position);
}

bool AudioThumbnailGradient::refillColumns (int width, double startTime, double endTime)
{
    auto& columns = *columnCache;
    const auto timePerPixel = width > 0 ? (endTime - startTime) / width : 0.0;

    // Nothing to draw yet; the next call must rebuild.
    if (sampleRate <= 0.0 || width < 1 || timePerPixel <= 0.0)
    {
        columns.needsRefill = true;
        return false;
    }

    // Same width, channels, start and time per pixel, and nothing invalidated since: the columns
    // are reused.
    if (width == columns.cachedColumns && channelCount == columns.cachedChannels && startTime == columns.cachedStart
        && timePerPixel == columns.cachedTimePerPixel && ! columns.needsRefill)
        return true;

    columns.cachedColumns = width;
    columns.cachedChannels = channelCount;
    columns.cachedStart = startTime;
    columns.cachedTimePerPixel = timePerPixel;
    columns.needsRefill = false;
    columns.columns.clearQuick();
    columns.columns.insertMultiple (0, MinMaxValue(), width * channelCount);

    // For example, at 44100 Hz, one second over 200 pixels is 220.5 samples per pixel, so with 512
    // per block this path reads the file. This runs under the owner's lock, and getLevels then
    // takes the reader lock, keeping the same lock order as the level source.
    if (timePerPixel * sampleRate <= samplesPerThumbnailSample && levelSource != nullptr)
    {
        // A pixel covers less than a stored block: read the file itself.
        juce::Array<juce::Range<float>> levels;
        auto sample = juce::roundToInt (startTime * sampleRate);
        auto time = startTime;

        for (int i = 0; i < width; ++i)
        {
            time += timePerPixel;
            const auto next = juce::roundToInt (time * sampleRate);

            // Pixels before the start or past the end of the file keep the default value.
            if (sample >= 0 && sample < totalSamples)
            {
                levels.clearQuick();
                // At least one sample per pixel.
                levelSource->getLevels (sample, juce::jmax (1, next - sample), levels);

                for (int c = 0; c < juce::jmin (levels.size(), channelCount); ++c)
                    columns.at (c, i) = MinMaxValue::fromRange (levels.getReference (c));
            }

            sample = next;
        }

        return true;
    }

    const auto toThumbnailSample = sampleRate / samplesPerThumbnailSample;

    for (int c = 0; c < juce::jmin (channelCount, channelLevels.size()); ++c)
    {
        const auto& levels = *channelLevels.getUnchecked (c);
        auto time = startTime;
        auto index = juce::roundToInt (time * toThumbnailSample);

        for (int i = 0; i < width; ++i)
        {
            time += timePerPixel;
            const auto next = juce::roundToInt (time * toThumbnailSample);
            // span includes next, so neighbouring columns share their edge block.
            columns.at (c, i) = levels.span (index, next);
            index = next;
        }
    }

    return true;
}

void AudioThumbnailGradient::drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area, double startTime,
                                          double endTime, int channel, float verticalZoom)
{
    // drawChannels also holds this lock when it reaches here through renderImage; the lock is
    // re-entrant.
    const juce::ScopedLock sl (lock);

    if (! refillColumns (area.getWidth(), startTime, endTime))
        return;

    auto& columns = *columnCache;

    if (! juce::isPositiveAndBelow (channel, columns.cachedChannels))
        return;

    const auto clip = g.getClipBounds();
    const auto x0 = juce::jmax (clip.getX(), area.getX());
    // Only pixels inside both the clip and the cached columns are drawn.
    const auto x1 = juce::jmin (clip.getRight(), area.getX() + juce::jmin (area.getWidth(), columns.cachedColumns));
    const auto span = x1 - x0;

    if (span <= 0 || juce::jmax (clip.getY(), area.getY()) >= juce::jmin (clip.getBottom(), area.getBottom()))
        return;

    const auto top = (float) area.getY();
    const auto bottom = (float) area.getBottom();
    const auto midY = (top + bottom) * 0.5f;
    // Full scale, 127, reaches about half the height at zoom 1: in 100 pixels, 127 * 100 / 256 ≈
    // 49.6 above the middle.
    const auto scale = (bottom - top) * verticalZoom / 256.0f;
    // startFraction is the share of the width, from the left, drawn in grey: with 0.25, positions
    // from 0.75 up, which are the leftmost quarter, are grey.
    const auto greyFrom = 1.0 - startFraction;

    for (int k = 0; k < span; ++k)
    {
        const auto x = x0 + k;
        const auto& value = columns.at (channel, x - area.getX());

        // Columns without a level are left empty.
        if (! value.hasLevel())
            continue;

        // Runs from near 1 at the leftmost drawn pixel to 0 at the rightmost.
        const auto position = (double) (span - 1 - k) / span;
        // Widened by 0.3 pixel each way so a near-flat column still shows, then kept inside the
        // area.
        const auto y0 = juce::jmax (top, midY - value.maxValue * scale - 0.3f);
        const auto y1 = juce::jmin (bottom, midY - value.minValue * scale + 0.3f);

        g.setColour (position < greyFrom ? columns.gradient.getColourAtPosition (position) : ColourScheme::DarkGreyText);
        g.fillRect (juce::Rectangle<float> ((float) x, y0, 1.0f, y1 - y0));
    }
}

void AudioThumbnailGradient::drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area, double startTime,
                                           double endTime, float verticalZoom)
{
    // The physical pixel scale is part of the key, so a change of display density redraws the
    // image.
    const ImageKey key { area, getHashCode(), startTime, endTime, startFraction, verticalZoom,
                         g.getInternalContext().getPhysicalPixelScaleFactor() };

    const juce::ScopedLock sl (lock);

    // With no channels yet, or no room, nothing is drawn.
    if (channelCount <= 0 || area.isEmpty())
        return;

    if (! imageValid || ! (key == cachedKey))
        renderImage (key);

    // The image is in physical pixels; scaling by 1 / scale maps it back onto the area.
    g.drawImageTransformed (colourImage, juce::AffineTransform::scale (1.0f / key.scale)
                                             .translated ((float) area.getX(), (float) area.getY()));
}

void AudioThumbnailGradient::renderImage (const ImageKey& key)
{
    // For example, a 300-by-80 area at scale 2 gives a 600-by-160 image.
    const auto width = juce::roundToInt ((float) key.area.getWidth() * key.scale);
    const auto height = juce::roundToInt ((float) key.area.getHeight() * key.scale);

    // An image of the right size is cleared and reused.
    if (colourImage.getWidth() == width && colourImage.getHeight() == height)
        colourImage.clear (colourImage.getBounds());
    else
        colourImage = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    {
        // Always the whole area, so the colours belong to the full width whatever is repainted.
        juce::Graphics ig (colourImage);
        ig.addTransform (juce::AffineTransform::scale (key.scale));
        const auto h = key.area.getHeight();

        // Integer division splits the height into bands: 80 pixels and three channels give bands
        // starting at 0, 26 and 53, which are 26, 27 and 27 pixels high.
        for (int c = 0; c < channelCount; ++c)
            drawChannel (ig, { 0, c * h / channelCount, key.area.getWidth(), (c + 1) * h / channelCount - c * h / channelCount },
                         key.startTime, key.endTime, c, key.verticalZoom);
    }

    // drawChannels reuses this image until the key changes or new levels invalidate it.
    cachedKey = key;
    imageValid = true;
}

} // namespace kavo
