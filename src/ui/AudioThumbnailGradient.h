#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

namespace kavo
{

/** The level summary of a sample file, drawn as a waveform whose pixel columns take their colour
    from a fixed three-stop gradient by horizontal position; the columns before the start point
    (startFraction) are grey.

    The levels are one signed 8-bit minimum and maximum per channel and block of source samples.
    They are read in the background on the thread of the given thumbnail cache, and a finished
    summary is kept in that cache, so a file summarised lately is shown again without reading it.
    A source's reader is opened on that thread too (opening an MP3 file reads it whole), so its
    sizes arrive with the first change message. Readers are made with the given format manager's
    formats, each tried on the file's content in turn; a reader whose header promises more audio
    than the file can hold is refused. A new source, clear() and destruction stop the reading
    under way at its next read of the file, and nothing of it lands afterwards.

    Every change of the level data sends an asynchronous change message.

    Threads: drawing and the setters belong to the message thread; the cache's thread reads the
    levels. `lock` guards the level data and the drawing caches; the level source's reader lock
    guards its reader, and is never held while `lock` is taken. */
class AudioThumbnailGradient : public juce::AudioThumbnailBase
{
public:
    /** One summarised block of one channel: the levels scaled by 127. A value holds a level
        when maxValue > minValue; (0, 0) and (1, 0) hold none. */
    struct MinMaxValue
    {
        juce::int8 minValue = 0;
        juce::int8 maxValue = 0;

        /** The stored form of a level range of full scale +-1. Equal ends are kept one apart,
            so silence still draws as a thin line. */
        static MinMaxValue fromRange (juce::Range<float> range) noexcept;

        bool hasLevel() const noexcept { return maxValue > minValue; }
        int getPeak() const noexcept;
    };

    class LevelDataSource;

    AudioThumbnailGradient (int samplesPerThumbnailSample, juce::AudioFormatManager& formatManager,
                            juce::AudioThumbnailCache& cache);
    ~AudioThumbnailGradient() override;

    void clear() override;

    /** True when the source was taken: its file is opened in the background, and one that no
        format reads leaves the thumbnail empty. A summary held whole by the cache is there at
        once. */
    bool setSource (juce::InputSource* newSource) override;
    void setReader (juce::AudioFormatReader* newReader, juce::int64 hashCode) override;
    bool loadFrom (juce::InputStream& input) override;
    void saveTo (juce::OutputStream& output) const override;
    int getNumChannels() const noexcept override;
    double getTotalLength() const noexcept override;

    /** Draws one channel column by column over the part of the area inside the clip; the
        gradient and the grey share are measured over that drawn span. */
    void drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime,
                      int channel, float verticalZoom) override;

    /** Draws the channels stacked, left above right. The drawing of the whole area is kept as an
        image and redrawn only when the data, the area, the range or startFraction changed, so a
        repaint of a small region (the playhead's) only copies pixels. */
    void drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime,
                       float verticalZoom) override;

    bool isFullyLoaded() const noexcept override;
    juce::int64 getNumSamplesFinished() const noexcept override;
    float getApproximatePeak() const override;
    void getApproximateMinMax (double startTime, double endTime, int channel, float& minValue,
                               float& maxValue) const noexcept override;
    juce::int64 getHashCode() const override;
    void reset (int numChannels, double sampleRate, juce::int64 totalSamplesInSource) override;
    void addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                   int startOffsetInBuffer, int numSamples) override;

    void createChannels (int length);
    void setLevels (const MinMaxValue* const* values, int thumbIndex, int numChannels, int numValues);
    bool setDataSource (LevelDataSource* newSource);

    /** The colour of the gradient at a position from 0 (right edge) to 1 (left edge). */
    juce::Colour getGradientColour (double position) const;

    /** 0 to 1: columns before this fraction of the drawn width are grey. Set before drawing. */
    double startFraction = 0.0;

private:
    struct ChannelLevels;
    struct ColumnCache;

    /** What the cached image was drawn for. */
    struct ImageKey
    {
        juce::Rectangle<int> area;
        juce::int64 hash = 0;
        double startTime = 0.0, endTime = 0.0, startFraction = 0.0;
        float verticalZoom = 0.0f, scale = 0.0f;

        bool operator== (const ImageKey& other) const noexcept;
    };

    /** The sizes of a source whose reader the cache's thread has just opened. */
    void sourceOpened (juce::int64 length, double rate, int channels);
    void clearChannelData();
    void invalidate();
    bool refillColumns (int width, double startTime, double endTime);
    void renderImage (const ImageKey& key);

    juce::Image colourImage;
    ImageKey cachedKey;
    bool imageValid = false;

    juce::AudioFormatManager& formatManager;
    juce::AudioThumbnailCache& cache;
    std::unique_ptr<LevelDataSource> levelSource;
    std::unique_ptr<ColumnCache> columnCache;
    juce::OwnedArray<ChannelLevels> channelLevels;
    int samplesPerThumbnailSample;
    juce::int64 totalSamples = 0, samplesFinished = 0;
    int channelCount = 0;
    double sampleRate = 0.0;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioThumbnailGradient)
};

} // namespace kavo
