#pragma once

#include <algorithm>
#include <atomic>
#include <iterator>
#include <type_traits>

namespace kavo
{

/** What the window shows of the sampler's voices: whether a preview sounds, whether any note
    plays, which sample that note plays and how far it got. The audio thread publishes it after
    every rendered stretch of voices; the message thread reads only these values and never the
    voices themselves, which the audio thread changes while it renders. */
class PreviewPosition
{
public:
    /** Called with the sampler's lock held, right after the voices advanced. The sample id is the
        selected sample's id at the last note start. */
    template <typename Voices>
    void publish (const Voices& voices, int soundingSampleId) noexcept
    {
        publish (voices, soundingSampleId, [] (const auto& voice) { return voice.getReadPosition(); });
    }

    /** publish, with the read position to show of a voice given by positionOf: on a path that
        renders its voices ahead of the host's time line, where the voice is on that line. */
    template <typename Voices, typename PositionOf>
    void publish (const Voices& voices, int soundingSampleId, PositionOf&& positionOf) noexcept
    {
        bool previewing = false;
        using Voice = std::remove_pointer_t<std::decay_t<decltype (*std::begin (voices))>>;
        const Voice* shown = nullptr;

        // The playhead follows the note that goes on, not one fading out after a seek.
        for (const auto* voice : voices)
        {
            if (! voice->isPlaying())
                continue;

            previewing = previewing || voice->isPlayOnce();

            if (shown == nullptr || (shown->isInRelease() && ! voice->isInRelease()))
                shown = voice;
        }

        const auto length = shown != nullptr ? shown->getSoundLength() : 0;
        fraction.store (length > 0 ? std::clamp ((double) positionOf (*shown) / length, 0.0, 1.0) : 0.0);
        sampleId.store (soundingSampleId);
        notePlaying.store (shown != nullptr);
        previewSounding.store (previewing);
    }

    /** A voice plays the note that the preview button started. */
    bool isPreviewSounding() const noexcept { return previewSounding.load(); }

    /** Some voice plays a note, whoever started it. */
    bool isNotePlaying() const noexcept { return notePlaying.load(); }

    /** The id of the sample the playing note was started for. */
    int getSampleId() const noexcept { return sampleId.load(); }

    /** The read position, as a fraction of its sound, of the first playing voice that is not
        fading out (else of the first playing one); 0 without a sound. */
    double getFraction() const noexcept { return fraction.load(); }

private:
    std::atomic<bool> previewSounding { false }, notePlaying { false };
    std::atomic<int> sampleId { -1 };
    std::atomic<double> fraction { 0.0 };
};

} // namespace kavo
