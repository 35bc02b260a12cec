#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "library/AnalysisResult.h"

#include <climits>
#include <cmath>

namespace kavo
{

/** A playable sample: the file, where playback starts and what is known about it.
    Whoever changes fields writes them directly and then sends one change message;
    listeners re-read the fields they show. */
class SampleFile : public juce::ChangeBroadcaster
{
public:
    SampleFile() = default;
    ~SampleFile() override = default;

    juce::File file;
    double startPoint = 0.0; // fraction 0..1 of the file
    bool loop = false;
    int length = 0;          // milliseconds; -1 not analysed yet, -2 unreadable
    double tempo = 0.0;      // beats per minute; 0 unknown
    int sampleId = -1;       // files.id
    int sourceId = -1;       // library holding the file

    /** Back to no sample, as made; the caller sends the change message. */
    void clear() noexcept
    {
        file = juce::File();
        startPoint = 0.0;
        loop = false;
        length = 0;
        tempo = 0.0;
        sampleId = -1;
        sourceId = -1;
    }

    /** Takes the length (in whole milliseconds), loop flag and tempo that the database holds
        for the file; the caller sends the change message. */
    void takeStored (const AnalysisResult& stored) noexcept
    {
        length = (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, stored.lengthMs);
        loop = stored.isLoop;
        tempo = stored.tempo;
    }

    /** A start point as every holder keeps it: within 0..1, and 0 for a value that is not a
        number (a damaged state or database must not move playback outside the sound). */
    static double clampStartPoint (double fraction) noexcept
    {
        return std::isfinite (fraction) ? juce::jlimit (0.0, 1.0, fraction) : 0.0;
    }

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleFile)
    JUCE_DECLARE_NON_COPYABLE (SampleFile)
};

} // namespace kavo
