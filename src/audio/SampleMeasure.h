#pragma once

namespace kavo
{

/** What the system reads from a sample's length alone: whether it is a loop, and a tempo guess.
    The background analysis, the preview sampler and a user's selection all measure with these,
    so a sample gets the same answer whichever of them measured it. */
struct SampleMeasure
{
    /** A sample at least this long, in milliseconds, is a loop unless the settings say otherwise. */
    static constexpr double defaultMinLoopLengthMs = 1200.0;

    /** True for a sample that lasts at least minLoopLengthMs. A length that is not a measure
        (-1 not measured yet, -2 unreadable, 0 empty) is never a loop. */
    static bool isLoop (double lengthMs, double minLoopLengthMs) noexcept;

    /** The tempo, in beats per minute, at which the length is one bar of four beats, halved or
        doubled into (75, 150]; 0 without a usable length. */
    static double tempoForLength (double lengthMs) noexcept;
};

} // namespace kavo
