#pragma once

#include <rubberband/RubberBandStretcher.h>

namespace kavo
{

/** The groups of the preview stretcher's option word that a developer may change while the
    plug-in runs. Each group is the set of bits its options use, so the groups never overlap. */
namespace StretcherOptionGroup
{
using Stretcher = RubberBand::RubberBandStretcher;

constexpr int transients = Stretcher::OptionTransientsMixed | Stretcher::OptionTransientsSmooth;
constexpr int detector = Stretcher::OptionDetectorPercussive | Stretcher::OptionDetectorSoft;
constexpr int phase = Stretcher::OptionPhaseIndependent;
constexpr int formant = Stretcher::OptionFormantPreserved;
constexpr int pitch = Stretcher::OptionPitchHighQuality | Stretcher::OptionPitchHighConsistency;
constexpr int window = Stretcher::OptionWindowShort | Stretcher::OptionWindowLong;
constexpr int smoothing = Stretcher::OptionSmoothingOn;

/** What a running stretcher takes. */
constexpr int live = transients | detector | phase | formant | pitch;

/** What only a new stretcher takes. */
constexpr int creation = window | smoothing;
} // namespace StretcherOptionGroup

/** A change of the preview stretcher's options, handed to the sampler as one value: within
    `groups`, the bits of `options` replace the stretcher's. Live groups reach the running
    stretcher on the audio thread at the start of its next block; a creation group is kept for the
    next stretcher and asks for one at the next preparation, even when its value is unchanged. A
    new stretcher starts from its creation options: live changes not taken up by then are dropped. */
struct StretcherOptions
{
    int options = 0;
    int groups = 0;

    /** The option of one group, e.g. StretcherOptions::of (StretcherOptionGroup::pitch, option). */
    static constexpr StretcherOptions of (int group, int option) noexcept { return { option & group, group }; }

    /** The word with this change applied. */
    constexpr int appliedTo (int word) const noexcept { return (word & ~groups) | (options & groups); }
};

} // namespace kavo
