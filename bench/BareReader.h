#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "audio/SampleFormats.h"

namespace kavo::bench
{

/** The baseline of the loading benchmarks: a bare format manager's reader that opens a file and
    reads it whole into a buffer. MP3 goes through the project's formats, as the framework reads
    none here. */
class BareReader
{
public:
    BareReader() { manager.registerBasicFormats(); }

    /** False when no reader opens the file. */
    bool readWhole (const juce::File& file, bool isMp3)
    {
        auto reader = isMp3 ? formats.createReaderFor (file) : std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));

        if (reader == nullptr)
            return false;

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[buffer.getNumSamples() / 2]);
        return true;
    }

private:
    juce::AudioFormatManager manager;
    SampleFormats formats;
};

} // namespace kavo::bench
