#pragma once
// Long stereo files of each kind the sample panel reads (MP3 through `lame`), written once per test
// program into a folder of their own.

#include "audio/AudioTestFiles.h"

#include <cmath>
#include <map>

namespace kavo::test
{

/** Stereo audio of the given length, a tone with a beat, written one second at a time. */
inline bool writeLong (juce::AudioFormat& format, const juce::File& file, int seconds, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (file.createOutputStream().release(), 44100.0, 2, bits, {}, 0));

    if (writer == nullptr)
        return false;

    for (int s = 0; s < seconds; ++s)
    {
        const auto second = makeSignal (2, 44100, [s] (int c, int i)
        {
            const auto beat = (s * 44100 + i) % 22050 < 2205 ? 0.8f : 0.3f;
            return beat * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * i / 44100.0);
        });

        if (! writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples()))
            return false;
    }

    return true;
}

/** True when `lame`, which makes the MP3 files, is on the PATH. */
inline bool lameIsOnPath()
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile ("lame").existsAsFile())
            return true;

    return false;
}

/** The MP3 through `lame`, from a WAV of the same audio. */
inline bool writeLongMp3 (const juce::File& file, int seconds)
{
    const auto wavFile = file.withFileExtension ("source.wav");
    juce::WavAudioFormat wav;

    if (! writeLong (wav, wavFile, seconds, 16))
        return false;

    juce::ChildProcess lame;
    const auto made = lame.start (juce::StringArray { "lame", "--silent", "-b", "192", wavFile.getFullPathName(), file.getFullPathName() }, 0)
                      && lame.waitForProcessToFinish (120000) && lame.getExitCode() == 0;
    wavFile.deleteFile();
    return made && file.existsAsFile();
}

enum class Kind { mp3, flac, wav };

/** Long files of each kind, of different lengths, written once for the run. */
struct LongFile
{
    const char* name;
    int seconds;
};

inline const LongFile& longFile (Kind kind)
{
    static const std::map<Kind, LongFile> files { { Kind::mp3, { "Long.mp3", 120 } },
                                                  { Kind::flac, { "Long.flac", 110 } },
                                                  { Kind::wav, { "Long.wav", 100 } } };
    return files.at (kind);
}

inline juce::File longFileOnDisk (Kind kind)
{
    // Removed with its files when the program ends.
    static const struct Folder
    {
        ~Folder() { file.deleteRecursively(); }
        juce::File file = juce::File::createTempFile ("kavo-long-files");
    } folderHolder;

    const auto& folder = folderHolder.file;
    static std::map<Kind, juce::File> made;

    if (const auto found = made.find (kind); found != made.end())
        return found->second;

    folder.createDirectory();
    const auto& spec = longFile (kind);
    const auto file = folder.getChildFile (spec.name);
    juce::FlacAudioFormat flac;
    juce::WavAudioFormat wav;
    const auto written = kind == Kind::mp3    ? writeLongMp3 (file, spec.seconds)
                         : kind == Kind::flac ? writeLong (flac, file, spec.seconds, 24)
                                              : writeLong (wav, file, spec.seconds, 24);
    made.emplace (kind, written ? file : juce::File());
    return made.at (kind);
}

inline const char* nameOf (Kind kind)
{
    return longFile (kind).name;
}

} // namespace kavo::test
