#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kavo
{

/** The audio formats the system reads samples in (WAV, AIFF, FLAC, Ogg Vorbis, the system's
    Core Audio formats on macOS, and MP3 through libmpg123), and the one way of opening a file
    with them.

    Sample packs contain files whose content is another format than their extension says
    (an AIFF named ".wav", Ogg data in a ".wav"), so a file is tried with the format of its
    extension first and then with every other format. A header that promises an impossible
    amount of audio is refused, so that nobody sizes a buffer after it. */
class SampleFormats
{
public:
    SampleFormats();

    /** A reader for the file, or null when no format reads it. Several threads may open files
        at once: the formats keep nothing between openings (each MP3 reader has a decoder handle
        of its own), as long as no format is registered meanwhile. */
    std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File& file);

    /** The registered formats, in the order in which they are tried. */
    juce::AudioFormatManager& getFormatManager() noexcept { return formats; }

    /** The extensions of the files a library holds, as juce::File::hasFileExtension takes them. */
    static constexpr const char* libraryFileExtensions = "wav;aif;aiff;ogg;flac;mp3";

    /** True for a file with one of the library's extensions, in any letter case. */
    static bool hasLibraryFileExtension (const juce::File& file);

    /** True for a file a library lists: one with a library extension that is not a "._"
        resource-fork companion. */
    static bool isLibraryFile (const juce::File& file);

    /** True when opening the file reads little more than its header: a WAV, AIFF, FLAC or Ogg
        file by its extension, or any file of at most quickOpenBytes. Opening an MP3 reads every
        frame header of the file to learn its exact length. Asks the file system for the size only. */
    static bool opensQuickly (const juce::File& file);

    /** Files up to this size open quickly in any format. */
    static constexpr juce::int64 quickOpenBytes = 256 * 1024;

    /** Highest sample rate a readable file may have. */
    static constexpr double maxSampleRate = 384000.0;

    /** True when the reader's rate, channel count and length are possible for a file of the
        given size. */
    static bool isPlausible (const juce::AudioFormatReader& reader, juce::int64 fileSize);

private:
    std::unique_ptr<juce::AudioFormatReader> tryFormat (juce::AudioFormat& format, const juce::File& file,
                                                        juce::int64 fileSize);

    juce::AudioFormatManager formats;

    JUCE_DECLARE_NON_COPYABLE (SampleFormats)
};

} // namespace kavo
