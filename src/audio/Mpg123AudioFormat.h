#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace kavo
{

/** Reads MP3 files through the system's libmpg123.

    The framework's own MP3 decoder crashes on malformed input, and a crash while previewing
    takes the user's host down with it; mpg123 has been hardened against such files for years.
    The reader pulls its bytes from any juce::InputStream, delivers floats whatever the library's
    output encoding, and knows the exact length (the stream is scanned when it is opened).
    Reading only: there is no writer. */
class Mpg123AudioFormat : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    /** A reader, or null when the stream holds no MPEG audio that mpg123 can decode. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

private:
    JUCE_DECLARE_NON_COPYABLE (Mpg123AudioFormat)
};

} // namespace kavo
