#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kavo::test
{

/** The committed MP3 fixture: one second at 44.1 kHz, a 440 Hz sine left and an 880 Hz sine at
    half level right. Made with `lame -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 --resample 44.1`
    from raw PCM. */
inline juce::File mp3Fixture()
{
    return juce::File (KAVO_TEST_FIXTURES_DIR).getChildFile ("sine440-880_stereo_44k_1s.mp3");
}

/** A buffer whose sample i of channel c is generator (c, i). */
inline juce::AudioBuffer<float> makeSignal (int channels, int length, const std::function<float (int, int)>& generator)
{
    juce::AudioBuffer<float> buffer (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, generator (c, i));

    return buffer;
}

inline juce::AudioBuffer<float> makeSine (int channels, int length, double frequency, double sampleRate, float level = 0.5f)
{
    return makeSignal (channels, length, [=] (int, int i)
    {
        return level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
    });
}

/** Writes the buffer with the given format; true when the file was written. */
inline bool writeAudioFile (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                            double sampleRate, int bitsPerSample = 16, int quality = 0)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                             (unsigned int) buffer.getNumChannels(),
                                                                             bitsPerSample, {}, quality));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeAudioFile (file, wav, buffer, sampleRate, bits);
}

/** The sampled frequency of a roughly sinusoidal signal, from its rising zero crossings. */
inline double estimateFrequency (const float* samples, int count, double sampleRate)
{
    int first = -1, last = -1, crossings = 0;

    for (int i = 1; i < count; ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            if (first < 0)
                first = i;

            last = i;
            ++crossings;
        }
    }

    if (crossings < 2)
        return 0.0;

    return (crossings - 1) * sampleRate / (last - first);
}

/** The frequency (to 1 Hz, between the limits) where a Hann-windowed spectrum of the samples peaks. */
inline double peakFrequency (const float* samples, int count, double sampleRate, double lowest = 40.0, double highest = 4000.0)
{
    double best = 0.0, bestMagnitude = -1.0;

    for (double frequency = lowest; frequency <= highest; frequency += 1.0)
    {
        const auto step = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        double re = 0.0, im = 0.0;

        for (int i = 0; i < count; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (count - 1));
            re += samples[i] * window * std::cos (step * i);
            im += samples[i] * window * std::sin (step * i);
        }

        if (re * re + im * im > bestMagnitude)
        {
            bestMagnitude = re * re + im * im;
            best = frequency;
        }
    }

    return best;
}

/** The frequency within half a semitone of `expected` where a Hann-windowed spectrum of the
    samples is strongest, swept in steps of a quarter cent: zero crossings, which a stretcher's
    artefacts fool, are not counted. */
inline double strongestFrequencyNear (const float* samples, int count, double sampleRate, double expected)
{
    std::vector<double> windowed ((size_t) count);

    for (int i = 0; i < count; ++i)
        windowed[(size_t) i] = samples[i] * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (count - 1)));

    double best = expected, bestPower = -1.0;

    for (double cents = -50.0; cents <= 50.0; cents += 0.25)
    {
        // Goertzel's recurrence: the power at one frequency without a whole transform.
        const auto frequency = expected * std::pow (2.0, cents / 1200.0);
        const auto coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * frequency / sampleRate);
        double previous = 0.0, beforePrevious = 0.0;

        for (const auto x : windowed)
        {
            const auto current = x + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }

        const auto power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;

        if (power > bestPower)
        {
            bestPower = power;
            best = frequency;
        }
    }

    return best;
}

inline double centsBetween (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}

/** The first sample from `from` on whose magnitude exceeds the threshold, or -1. */
inline int firstSampleAbove (const float* samples, int count, int from, float threshold)
{
    for (int i = std::max (0, from); i < count; ++i)
        if (std::abs (samples[i]) > threshold)
            return i;

    return -1;
}

/** The first sample from `from` on where the largest magnitude of the last `period` samples
    (a tone's level) has fallen below the threshold, or -1. */
inline int firstLevelBelow (const float* samples, int count, int from, float threshold, int period)
{
    for (int i = std::max (period, from); i < count; ++i)
    {
        float level = 0.0f;

        for (int k = i - period + 1; k <= i; ++k)
            level = std::max (level, std::abs (samples[k]));

        if (level < threshold)
            return i;
    }

    return -1;
}

} // namespace kavo::test
