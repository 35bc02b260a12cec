// Sample files as found in sample packs: whatever the bytes, opening and reading them through the
// system's formats must neither crash nor hang. The data is tried under each extension.
#include "FuzzSupport.h"

#include "audio/SampleFormats.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static kavo::SampleFormats formats;
    static const juce::File folder = kavo::fuzz::dataFolder().getChildFile ("fuzz-audio");
    static const bool made = folder.createDirectory().wasOk();
    juce::ignoreUnused (made);

    static const char* extensions[] = { ".wav", ".aif", ".flac", ".ogg", ".mp3" };
    const auto extension = extensions[size > 0 ? data[0] % 5 : 0];
    const auto file = folder.getChildFile (juce::String ("sample") + extension);
    file.replaceWithData (data, size);

    if (auto reader = formats.createReaderFor (file))
    {
        juce::AudioBuffer<float> buffer ((int) juce::jmin (2u, juce::jmax (1u, reader->numChannels)), 4096);
        const auto length = juce::jmin (reader->lengthInSamples, (juce::int64) 4 * 4096);

        for (juce::int64 pos = 0; pos < length; pos += 4096)
            reader->read (&buffer, 0, 4096, pos, true, buffer.getNumChannels() > 1);
    }

    return 0;
}
