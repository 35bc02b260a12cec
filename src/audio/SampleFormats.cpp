#include "audio/SampleFormats.h"

#include "audio/Mpg123AudioFormat.h"

#include <cmath>

namespace kavo
{

namespace
{

// Digital silence is what compresses best; none of the compressed formats gets a frame of it
// into fewer bytes than this allows.
constexpr juce::int64 maxCompressedFramesPerByte = 2048;

// The framework's WAV and AIFF readers never finish a read whose frames are wider than their
// 5760-byte work buffer, and mis-read sample sizes they do not know.
constexpr unsigned int maxChannels = 64;

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}

} // namespace

SampleFormats::SampleFormats()
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
   #if JUCE_MAC
    formats.registerFormat (new juce::CoreAudioFormat(), false);
   #endif
    formats.registerFormat (new Mpg123AudioFormat(), false);
}

std::unique_ptr<juce::AudioFormatReader> SampleFormats::createReaderFor (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const auto fileSize = file.getSize();

    for (auto* format : formats)
        if (format->canHandleFile (file))
            if (auto reader = tryFormat (*format, file, fileSize))
                return reader;

    for (auto* format : formats)
        if (! format->canHandleFile (file))
            if (auto reader = tryFormat (*format, file, fileSize))
                return reader;

    return {};
}

std::unique_ptr<juce::AudioFormatReader> SampleFormats::tryFormat (juce::AudioFormat& format,
                                                                   const juce::File& file,
                                                                   juce::int64 fileSize)
{
    try
    {
        auto stream = file.createInputStream();

        if (stream == nullptr)
            return {};

        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));

        if (reader != nullptr && isPlausible (*reader, fileSize))
            return reader;
    }
    catch (const std::exception&)
    {
        // A decoder that cannot cope with the file (e.g. out of memory on a bogus chunk size)
        // just means this format does not read it.
    }

    return {};
}

bool SampleFormats::hasLibraryFileExtension (const juce::File& file)
{
    return file.hasFileExtension (libraryFileExtensions);
}

bool SampleFormats::isLibraryFile (const juce::File& file)
{
    return hasLibraryFileExtension (file) && ! file.getFileName().startsWith ("._");
}

bool SampleFormats::opensQuickly (const juce::File& file)
{
    return file.hasFileExtension ("wav;aif;aiff;flac;ogg") || file.getSize() <= quickOpenBytes;
}

bool SampleFormats::isPlausible (const juce::AudioFormatReader& reader, juce::int64 fileSize)
{
    if (! std::isfinite (reader.sampleRate) || reader.sampleRate <= 0.0 || reader.sampleRate > maxSampleRate)
        return false;

    if (reader.numChannels == 0 || reader.numChannels > maxChannels || reader.lengthInSamples < 0)
        return false;

    if (isUncompressed (reader))
    {
        const auto bits = reader.bitsPerSample;

        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return false;

        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);
        return bytesPerFrame > 0 && reader.lengthInSamples <= fileSize / bytesPerFrame;
    }

    return reader.lengthInSamples <= fileSize * maxCompressedFramesPerByte;
}

} // namespace kavo
