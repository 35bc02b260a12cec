#pragma once
// Sample files for the benchmarks, written into the benchmarks' temporary home: stereo audio with
// some of everything codecs spend work on (tones, a beat and noise), as WAV, FLAC, Ogg Vorbis or,
// through `lame` when it is on the PATH, MP3.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

namespace kavo::bench
{

/** A file of a benchmark case, or the reason it could not be made. */
struct BenchFile
{
    juce::File file;
    double seconds = 0.0;
    juce::String error;
};

/** The file of a case, made by make (which) at its first use in the run and kept in files. */
template <typename Make>
const BenchFile& fileOfCase (std::map<int, BenchFile>& files, int which, Make&& make)
{
    auto found = files.find (which);

    if (found == files.end())
        found = files.emplace (which, make (which)).first;

    return found->second;
}

/** One second of the benchmark audio, the given second of the file. */
inline void fillSecond (juce::AudioBuffer<float>& buffer, int second, double rate, juce::Random& random)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = (double) second + i / rate;
        const auto beat = std::fmod (t, 0.5) < 0.05 ? 1.0f : 0.2f;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, 0.3f * beat * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * t)
                                      + 0.05f * (random.nextFloat() * 2.0f - 1.0f));
    }
}

inline bool writeAudio (juce::AudioFormat& format, const juce::File& file, double seconds, double rate, int bits, int quality)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (file.createOutputStream().release(),
                                                                             rate, 2, bits, {}, quality));
    if (writer == nullptr)
        return false;

    juce::AudioBuffer<float> second (2, (int) rate);
    juce::Random random (42);

    for (int s = 0; s < (int) seconds; ++s)
    {
        fillSecond (second, s, rate, random);

        if (! writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples()))
            return false;
    }

    return true;
}

inline bool isOnPath (const juce::String& program)
{
    const char* path = std::getenv ("PATH");

    if (path == nullptr)
        return false;

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile (program).existsAsFile())
            return true;

    return false;
}

/** Writes the MP3 file through `lame`; an empty text when it was written, else what failed. */
inline juce::String writeMp3 (const juce::File& file, double seconds, double rate)
{
    if (! isOnPath ("lame"))
        return "lame is not on the PATH";

    const auto source = file.getSiblingFile (file.getFileNameWithoutExtension() + "-16bit.wav");
    juce::WavAudioFormat wav;

    if (! writeAudio (wav, source, seconds, rate, 16, 0))
        return "could not write the WAV file for lame";

    juce::ChildProcess lame;
    const juce::StringArray command { "lame", "--silent", "-q", "7", "-b", "192",
                                      source.getFullPathName(), file.getFullPathName() };
    juce::String error;

    if (! lame.start (command, 0) || ! lame.waitForProcessToFinish (300000) || lame.getExitCode() != 0
        || ! file.existsAsFile())
        error = "lame did not make the MP3 file";

    source.deleteFile();
    return error;
}

} // namespace kavo::bench
