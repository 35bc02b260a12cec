#include "audio/TimeStretchSampler.h"

#include "audio/SampleMeasure.h"
#include "library/SampleFile.h"
#include "library/UnreadableSample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kavo
{

namespace
{

constexpr int previewChannel = 20; // outside the MIDI channels, so no host note-off ends a preview
constexpr float previewVelocity = 0.8f;
constexpr int readChunk = 65536;

// Hang guard for the stretch path: portions fed to a stretcher that gives no output back. Far
// more than a stretcher holds back at the most extreme ratio and pitch.
constexpr int maxPortionsWithoutOutput = 4096;

double clampFraction (double fraction) noexcept
{
    return std::isfinite (fraction) ? juce::jlimit (0.0, 1.0, fraction) : 0.0;
}

bool isUsableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0;
}

} // namespace

//==============================================================================
TimeStretchSamplerSound::TimeStretchSamplerSound (const juce::String& soundName, juce::AudioFormatReader& source,
                                                  const juce::BigInteger& midiNotes, int midiNoteForNormalPitch,
                                                  double maxSeconds, const std::function<bool()>& shouldStop)
    : name (soundName),
      sourceSampleRate (source.sampleRate),
      notes (midiNotes),
      rootNote (midiNoteForNormalPitch)
{
    if (sourceSampleRate <= 0.0 || source.lengthInSamples <= 0)
        return;

    length = (int) juce::jmin (source.lengthInSamples, (juce::int64) (sourceSampleRate * maxSeconds));

    const auto numChannels = (int) juce::jmin (2u, source.numChannels);
    const auto total = length + 4;
    data = std::make_unique<juce::AudioBuffer<float>> (numChannels, total);
    data->clear();

    for (int start = 0; start < total; start += readChunk)
    {
        if (shouldStop != nullptr && shouldStop())
            break;

        const auto count = juce::jmin (readChunk, total - start);
        float* destinations[2] = { data->getWritePointer (0, start),
                                   numChannels > 1 ? data->getWritePointer (1, start) : nullptr };

        // A read error leaves silence where the data should be; there is nobody to tell mid-file.
        source.read (destinations, numChannels, start, count);
    }

    releaseLength = juce::roundToInt (sourceSampleRate * 0.05);
}

TimeStretchSamplerSound::~TimeStretchSamplerSound() = default;

//==============================================================================
void TimeStretchSamplerVoice::setStartPoint (double fraction) noexcept
{
    startPoint = clampFraction (fraction);
}

void TimeStretchSamplerVoice::startNote (int note, int channel, float velocity,
                                         const TimeStretchSamplerSound::Ptr& soundToPlay, bool isPlayOnce,
                                         int stretchLane, juce::uint32 order) noexcept
{
    if (sound != nullptr)
        stop();

    if (soundToPlay == nullptr || soundToPlay->getAudioData() == nullptr || playbackSampleRate <= 0.0)
        return;

    playingNote = note;
    playingChannel = channel;
    lane = stretchLane;
    startOrder = order;
    sound = soundToPlay;
    keyDown = true;
    playOnce = isPlayOnce;

    const auto rateRatio = sound->getSourceSampleRate() / playbackSampleRate;
    // Through a stretcher the voice reads at the file's own pace; the stretcher shifts the pitch.
    pitchStep = stretchLane >= 0 ? rateRatio
                                 : std::pow (2.0, (note - sound->getRootNote()) / 12.0) * rateRatio;

    readPosition = sound->getLength() * clampFraction (startPoint);
    leftGain = rightGain = velocity;

    const auto attackLength = sound->getAttackLength();

    if (attackLength > 0)
    {
        inAttack = true;
        level = 0.0f;
        attackIncrement = (float) (pitchStep / attackLength);
    }
    else
    {
        inAttack = false;
        level = 1.0f;
        attackIncrement = 0.0f;
    }

    const auto releaseLength = sound->getReleaseLength();
    releaseIncrement = releaseLength > 0 ? (float) (-pitchStep / releaseLength) : -1.0f;
    inRelease = false;
}

void TimeStretchSamplerVoice::release() noexcept
{
    if (! isPlaying())
        return;

    inAttack = false;
    inRelease = true;
}

void TimeStretchSamplerVoice::stop() noexcept
{
    // The sound is never freed here: the sampler's list, or its list of retired sounds, still
    // holds it, so this is only a count going down on the audio thread.
    playingNote = -1;
    sound = nullptr;
    playingChannel = 0;
    lane = -1;
    playOnce = false;
    keyDown = false;
    inAttack = false;
    inRelease = false;
}

void TimeStretchSamplerVoice::moveTo (double fraction) noexcept
{
    if (sound != nullptr)
        readPosition = sound->getLength() * clampFraction (fraction);
}

void TimeStretchSamplerVoice::render (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept
{
    if (sound == nullptr)
        return;

    const auto* audio = sound->getAudioData();

    if (audio == nullptr)
    {
        stop();
        return;
    }

    const float* inLeft = audio->getReadPointer (0);
    const float* inRight = audio->getNumChannels() > 1 ? audio->getReadPointer (1) : nullptr;
    float* outLeft = output.getWritePointer (0, startSample);
    float* outRight = output.getNumChannels() > 1 ? output.getWritePointer (1, startSample) : nullptr;
    const auto length = sound->getLength();

    while (--numSamples >= 0)
    {
        const auto index = (int) readPosition;
        const auto alpha = (float) (readPosition - index);
        const auto invAlpha = 1.0f - alpha;

        auto left = inLeft[index] * invAlpha + inLeft[index + 1] * alpha;
        auto right = inRight != nullptr ? inRight[index] * invAlpha + inRight[index + 1] * alpha : left;

        left *= leftGain;
        right *= rightGain;

        if (inAttack)
        {
            left *= level;
            right *= level;
            level += attackIncrement;

            if (level >= 1.0f)
            {
                level = 1.0f;
                inAttack = false;
            }
        }
        else if (inRelease)
        {
            const auto nextLevel = level + releaseIncrement;

            if (nextLevel <= 0.0f)
            {
                stop();
                break;
            }

            left *= level;
            right *= level;
            level = nextLevel;
        }

        if (outRight != nullptr)
        {
            *outLeft++ += left;
            *outRight++ += right;
        }
        else
        {
            *outLeft++ += (left + right) * 0.5f;
        }

        readPosition += pitchStep;

        if (readPosition >= length)
        {
            if (midiPlaybackMode == TimeStretchSampler::midiModeLoop && ! playOnce)
            {
                readPosition = 0.0;
            }
            else
            {
                stop();
                break;
            }
        }
    }
}

//==============================================================================
/** Counts what the stretchers report: at the default debug level only warnings, such as an
    allocation while rendering. Counting is safe on the audio thread, unlike the default output. */
class TimeStretchSampler::WarningCounter : public RubberBand::RubberBandStretcher::Logger
{
public:
    void log (const char*) override { ++count; }
    void log (const char*, double) override { ++count; }
    void log (const char*, double, double) override { ++count; }

    std::atomic<int> count { 0 };
};

namespace
{

using Stretcher = RubberBand::RubberBandStretcher;

constexpr int pitchOptionMask = Stretcher::OptionPitchHighSpeed | Stretcher::OptionPitchHighQuality
                              | Stretcher::OptionPitchHighConsistency;

/** A stretcher that has met every time ratio and pitch scale a note can ask for, with every pitch
    method, so that the windows and buffers they need exist before the audio thread uses it. */
std::unique_ptr<Stretcher> makeStretcher (double sampleRate, int options, std::shared_ptr<Stretcher::Logger> log)
{
    auto stretcher = std::make_unique<Stretcher> ((size_t) sampleRate, 2, std::move (log), options, 1.0, 1.0);
    stretcher->setMaxProcessSize (TimeStretchSampler::feedPortion);

    for (const auto pitchOption : { Stretcher::OptionPitchHighSpeed, Stretcher::OptionPitchHighQuality,
                                    Stretcher::OptionPitchHighConsistency })
    {
        stretcher->setPitchOption (pitchOption);

        for (const auto ratio : { 0.25, 0.5, 1.0, 2.0, 4.0 })
        {
            stretcher->setTimeRatio (ratio);

            for (const auto pitch : { 0.25, 0.5, 1.0, 2.0, 4.0 })
                stretcher->setPitchScale (pitch);
        }
    }

    stretcher->setPitchOption (options & pitchOptionMask);
    stretcher->setTimeRatio (1.0);
    stretcher->setPitchScale (1.0);
    stretcher->reset();
    return stretcher;
}

/** The fraction with a denominator of at most 1000 nearest the pitch scale (a note's is within
    three hundredths of a cent). At every change of pitch the stretcher's resampler builds a
    table as long as the terms of the fraction it is given; an equal-tempered scale as a double
    has terms in the tens of thousands, which costs milliseconds on the audio thread. */
double simpleFraction (double pitchScale)
{
    long long previousNumerator = 0, numerator = 1, previousDenominator = 1, denominator = 0;
    auto rest = pitchScale;

    for (int term = 0; term < 32; ++term)
    {
        const auto whole = (long long) std::floor (rest);
        const auto nextNumerator = whole * numerator + previousNumerator;
        const auto nextDenominator = whole * denominator + previousDenominator;

        if (nextDenominator > 1000)
            break;

        previousNumerator = std::exchange (numerator, nextNumerator);
        previousDenominator = std::exchange (denominator, nextDenominator);

        if (rest - (double) whole < 1.0e-12)
            break;

        rest = 1.0 / (rest - (double) whole);
    }

    return (double) numerator / (double) denominator;
}

} // namespace

//==============================================================================
TimeStretchSampler::TimeStretchSampler()
    : stretcherWarnings (std::make_shared<WarningCounter>()),
      stretchOutput (2, scratchSize)
{
    notes.setRange (0, 128, true);
    stretchOutput.clear();
    sounds.ensureStorageAllocated (1);

    for (auto& lane : lanes)
    {
        lane.input.setSize (2, feedPortion);
        lane.input.clear();
    }
}

TimeStretchSampler::~TimeStretchSampler()
{
    // Not waited for: a read under way stops at its next chunk, an opening when it returns, and
    // neither posts its result after this.
    BackgroundLoad cancelled;

    {
        const juce::ScopedLock handOver (handOverLock);
        takeTicket (cancelled);

        const juce::ScopedLock sl (lock);
        voices.clear();
        sounds.clear();
    }

    retiredSounds.clear();

    for (auto& lane : lanes)
        lane.stretcher.reset();
}

//==============================================================================
void TimeStretchSampler::prepareToPlay (double sampleRate)
{
    // New stretchers are made outside the lock (that takes a while) and swapped in under it; the
    // old ones go when this array does, outside the lock again.
    std::array<std::unique_ptr<Stretcher>, numLanes> made;
    const auto rebuild = rebuildStretcher.exchange (false);

    if ((rebuild || lanes[0].stretcher == nullptr) && sampleRate > 0.0)
    {
        // New stretchers start from their creation options: live changes not taken up are dropped.
        for (auto* pending : { &pendingTransientsOption, &pendingDetectorOption, &pendingFormantOption,
                               &pendingPitchOption, &pendingPhaseOption })
            pending->store (-1);

        const auto options = baseOptions + windowOption.load() + phaseOption.load() + smoothingOption.load();

        for (auto& stretcher : made)
            stretcher = makeStretcher (sampleRate, options, stretcherWarnings);

        stretcherOptions = options;

        stretcherLatency = (int) made[0]->getStartDelay();
    }
    else if (rebuild)
    {
        // Asked to rebuild without a rate to build for: the next preparation with one builds.
        rebuildStretcher = true;
    }

    {
        const juce::ScopedLock sl (lock);

        if (made[0] != nullptr)
        {
            for (int i = 0; i < numLanes; ++i)
                std::swap (lanes[(size_t) i].stretcher, made[(size_t) i]);

            // Making them warned of every allocation; rendering must not.
            stretcherWarnings->count = 0;
        }

        resetStretchPath();
    }

    if (voices.isEmpty())
        for (int i = 0; i < numVoicesMade; ++i)
            addVoice (new TimeStretchSamplerVoice());

    if (sampleRate != playbackSampleRate)
    {
        const juce::ScopedLock sl (lock);

        for (auto* voice : voices)
            voice->stop();

        playbackSampleRate = sampleRate;

        for (auto* voice : voices)
            voice->setPlaybackSampleRate (sampleRate);
    }

    updateStretchDelay();
}

void TimeStretchSampler::resetStretchPath()
{
    for (auto* voice : voices)
        if (voice->getLane() >= 0)
            voice->stop();

    for (auto& lane : lanes)
    {
        lane.active = false;
        lane.pendingStarts = 0;
    }

    currentLane = 0;
    eventsWritten = 0;
    hostPosition = 0;
    directSinceStretch = false;
}

void TimeStretchSampler::clearVoices()
{
    juce::OwnedArray<TimeStretchSamplerVoice> old;

    {
        const juce::ScopedLock sl (lock);
        voices.swapWith (old);
        previewPosition.publish (voices, playingSampleId.load());
    }

    // The voices go here, outside the lock, so the audio thread never waits for their deletion.
}

void TimeStretchSampler::addVoice (TimeStretchSamplerVoice* voice)
{
    const juce::ScopedLock sl (lock);

    if (playbackSampleRate > 0.0)
        voice->setPlaybackSampleRate (playbackSampleRate);

    voice->setMidiPlaybackMode (midiPlaybackMode.load());
    voices.add (voice);
    stealCandidates.ensureStorageAllocated (voices.size());
}

int TimeStretchSampler::updateStretchDelay()
{
    const juce::ScopedLock sl (lock);
    refreshWantedDelay();
    stretchDelay = wantedStretchDelay.load();
    return stretchDelay.load();
}

void TimeStretchSampler::refreshWantedDelay()
{
    const auto startDelay = stretcherLatency.load();
    const auto tempo = itemChanged ? pendingTempo : currentTempo;
    wantedStretchDelay = startDelay < 0 ? 0 : computeStretchDelay (startDelay, computeTimeRatio (tempo, hostTempo.load()));
}

int TimeStretchSampler::getStretcherWarnings() const noexcept
{
    return stretcherWarnings->count.load();
}

//==============================================================================
void TimeStretchSampler::processNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                           int startSample, int numSamples)
{
    const juce::ScopedLock sl (lock);
    directSinceStretch = true;

    auto event = midi.findNextSamplePosition (startSample);
    bool firstEvent = true;

    while (numSamples > 0)
    {
        if (event == midi.cend())
        {
            renderVoices (buffer, startSample, numSamples, -1);
            return;
        }

        const auto metadata = *event;
        ++event;
        const auto samplesToEvent = metadata.samplePosition - startSample;

        if (samplesToEvent >= numSamples)
        {
            renderVoices (buffer, startSample, numSamples, -1);
            handleEvent (metadata);
            break;
        }

        if (samplesToEvent < (firstEvent ? 1 : 32))
        {
            handleEvent (metadata);
            continue;
        }

        firstEvent = false;
        renderVoices (buffer, startSample, samplesToEvent, -1);
        handleEvent (metadata);
        startSample += samplesToEvent;
        numSamples -= samplesToEvent;
    }

    for (; event != midi.cend(); ++event)
        handleEvent (*event);
}

void TimeStretchSampler::handleEvent (const juce::MidiMessageMetadata& event)
{
    // Only short messages matter here, and a long one (system exclusive) would allocate as a
    // juce::MidiMessage.
    if (event.numBytes <= 3)
        handleMidiEvent (event.getMessage());
}

void TimeStretchSampler::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int lane)
{
    if (buffer.getNumChannels() == 0)
        return;

    for (auto* voice : voices)
        if (lane < 0 || voice->getLane() == lane)
            voice->render (buffer, startSample, numSamples);

    // The stretch path publishes once its block is done.
    if (lane < 0)
        previewPosition.publish (voices, playingSampleId.load());
}

//==============================================================================
bool TimeStretchSampler::isStretching() const noexcept
{
    return stretchToHost.load() && lanes[0].stretcher != nullptr;
}

void TimeStretchSampler::renderStretched (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto total = buffer.getNumSamples();

    for (int channel = 0; channel < juce::jmin (2, buffer.getNumChannels()); ++channel)
        buffer.clear (channel, 0, total);

    const juce::ScopedLock sl (lock);

    if (lanes[0].stretcher == nullptr)
    {
        // Not prepared yet: keep the notes, play nothing.
        for (const auto event : midi)
            handleEvent (event);

        midi.clear();
        return;
    }

    if (directSinceStretch)
    {
        adoptStrayVoices();
        directSinceStretch = false;
    }

    applyStretcherOptions();
    queueMidi (midi, total);
    midi.clear();

    for (int done = 0; done < total;)
    {
        const auto chunk = juce::jmin (total - done, scratchSize);

        for (int lane = 0; lane < numLanes; ++lane)
            if (lanes[(size_t) lane].active)
                runLane (lane, hostPosition + done, chunk, buffer, done);

        done += chunk;
    }

    hostPosition += total;
    previewPosition.publish (voices, playingSampleId.load(),
                             [this] (const TimeStretchSamplerVoice& voice) { return timeLinePosition (voice); });
    retireQuietLanes (hostPosition);
}

void TimeStretchSampler::queueMidi (const juce::MidiBuffer& midi, int numSamples)
{
    for (const auto metadata : midi)
    {
        if (metadata.numBytes > 3)
            continue;

        const auto message = metadata.getMessage();
        const auto time = hostPosition + juce::jlimit (0, numSamples, metadata.samplePosition);
        const auto channel = message.getChannel();

        StretchEvent event;
        event.time = time;
        event.channel = channel;

        if (message.isNoteOn())
        {
            queueNoteOn (time, channel, message.getNoteNumber(), message.getFloatVelocity());
            continue;
        }

        if (message.isNoteOff())
        {
            event.kind = StretchEvent::noteOffEvent;
            event.note = message.getNoteNumber();
        }
        else if (message.isAllNotesOff() || message.isAllSoundOff())
        {
            event.kind = StretchEvent::allOffEvent;
        }
        else
        {
            continue;
        }

        queueEvent (event);
    }
}

void TimeStretchSampler::queueNoteOn (juce::int64 time, int channel, int note, float velocity)
{
    checkItemChange (note);

    const auto pitch = computePitchScale (note);
    const auto lane = chooseLane();

    if (! lanes[(size_t) lane].active)
        resetLane (lane, time, currentTempo, computeTimeRatio (currentTempo, hostTempo.load()), pitch, true);

    ++lanes[(size_t) lane].pendingStarts;
    targetPitchScale = pitch;

    StretchEvent event;
    event.time = time;
    event.kind = StretchEvent::noteOnEvent;
    event.channel = channel;
    event.note = note;
    event.velocity = velocity;
    event.lane = lane;
    event.pitch = pitch;
    event.itemTempo = currentTempo;
    queueEvent (event);

    playingSampleId = selectedSampleId.load();
    lastNote = note;
    lastChannel = channel;
    lastVelocity = velocity;
}

int TimeStretchSampler::chooseLane()
{
    // A quiet lane starts the note afresh while the others play out the notes before it. With
    // every lane sounding, the note takes over the lane of the last one.
    for (int step = 0; step < numLanes; ++step)
    {
        const auto lane = (currentLane + step) % numLanes;

        if (! lanes[(size_t) lane].active)
        {
            currentLane = lane;
            break;
        }
    }

    return currentLane;
}

void TimeStretchSampler::queueEvent (const StretchEvent& event)
{
    if (eventsWritten - oldestEventInUse() >= eventCapacity)
    {
        // Full: the oldest event goes to the lanes still waiting for it now, late rather than lost.
        const auto oldest = oldestEventInUse();

        for (int lane = 0; lane < numLanes; ++lane)
        {
            auto& state = lanes[(size_t) lane];

            if (state.active && state.nextEvent == oldest)
            {
                ++state.nextEvent;
                handleLaneEvent (lane, events[(size_t) (oldest % eventCapacity)]);
            }
        }
    }

    events[(size_t) (eventsWritten % eventCapacity)] = event;
    ++eventsWritten;
}

juce::int64 TimeStretchSampler::oldestEventInUse() const noexcept
{
    auto oldest = eventsWritten;

    for (const auto& lane : lanes)
        if (lane.active)
            oldest = juce::jmin (oldest, lane.nextEvent);

    return oldest;
}

void TimeStretchSampler::resetLane (int index, juce::int64 time, double itemTempo, double ratio, double pitch, bool gated)
{
    auto& lane = lanes[(size_t) index];
    auto& stretcher = *lane.stretcher;

    // Whatever still plays through the lane leaves it (a quiet lane has nothing left).
    for (auto* voice : voices)
        if (voice->getLane() == index)
            voice->stop();

    stretcher.setTimeRatio (ratio);
    stretcher.setPitchScale (simpleFraction (pitch));
    stretcher.reset();
    targetTimeRatio = ratio;
    targetPitchScale = pitch;

    // From a reset the stretcher plays input sample `pad` as its output sample `startDelay`:
    // the note starts right after the pad and sounds `delay` after its time.
    const auto pad = (double) stretcher.getPreferredStartPad();
    const auto startDelay = (juce::int64) stretcher.getStartDelay();

    lane.active = true;
    lane.itemTempo = itemTempo;
    lane.ratio = ratio;
    lane.pitch = pitch;
    lane.originTime = (double) time;
    lane.originInput = pad;
    lane.fed = 0;
    lane.taken = 0;
    lane.delay = stretchDelay.load();
    lane.outputStart = time + lane.delay - startDelay;

    // The lane holds nothing but the note from `time` on: what it plays before the note's sound
    // is the stretcher smearing the note's start ahead of it, and is dropped.
    lane.opensAt = gated ? time + lane.delay : lane.outputStart;
    lane.nextEvent = eventsWritten;
    lane.pendingStarts = 0;
    lane.lastSound = -1.0;
    lane.voicesFrom = 0;
}

void TimeStretchSampler::adoptStrayVoices()
{
    // Voices started on the direct path join the current lane as they are (their pitch is in
    // their pace already), so that switching to the stretch path does not silence them.
    bool stray = false;

    for (auto* voice : voices)
        stray = stray || (voice->isPlaying() && (voice->getLane() < 0 || ! lanes[(size_t) voice->getLane()].active));

    if (! stray)
        return;

    auto& lane = lanes[(size_t) currentLane];

    if (! lane.active)
        resetLane (currentLane, hostPosition, currentTempo, computeTimeRatio (currentTempo, hostTempo.load()), 1.0, false);

    for (auto* voice : voices)
        if (voice->isPlaying() && (voice->getLane() < 0 || ! lanes[(size_t) voice->getLane()].active))
            voice->setLane (currentLane);
}

void TimeStretchSampler::applyStretcherOptions()
{
    const auto apply = [this] (std::atomic<int>& pending, int group, void (Stretcher::*setter) (Stretcher::Options))
    {
        if (const auto option = pending.exchange (-1); option >= 0)
        {
            for (auto& lane : lanes)
                ((*lane.stretcher).*setter) (option);

            stretcherOptions = StretcherOptions::of (group, option).appliedTo (stretcherOptions.load());
        }
    };

    apply (pendingTransientsOption, StretcherOptionGroup::transients, &Stretcher::setTransientsOption);
    apply (pendingDetectorOption, StretcherOptionGroup::detector, &Stretcher::setDetectorOption);
    apply (pendingPhaseOption, StretcherOptionGroup::phase, &Stretcher::setPhaseOption);
    apply (pendingFormantOption, StretcherOptionGroup::formant, &Stretcher::setFormantOption);
    apply (pendingPitchOption, StretcherOptionGroup::pitch, &Stretcher::setPitchOption);
}

void TimeStretchSampler::runLane (int index, juce::int64 blockStart, int numSamples,
                                  juce::AudioBuffer<float>& output, int outputOffset)
{
    auto& lane = lanes[(size_t) index];
    auto& stretcher = *lane.stretcher;

    // A new host tempo takes effect from where the lane's input has got to.
    if (const auto ratio = computeTimeRatio (lane.itemTempo, hostTempo.load()); ratio != lane.ratio)
    {
        lane.originTime = lane.timeAt ((double) lane.fed);
        lane.originInput = (double) lane.fed;
        lane.ratio = ratio;
        stretcher.setTimeRatio (ratio);
    }

    // Input up to what the events known so far allow, catching up after a reset at no more than
    // twice the block's share at a time, so that the work spreads over the blocks.
    const auto blockEnd = blockStart + numSamples;
    const auto known = (juce::int64) std::floor (lane.inputAt ((double) blockEnd));
    const auto share = (juce::int64) std::ceil (numSamples / lane.ratio);
    feedLane (index, juce::jmin (known, lane.fed + 2 * share + feedPortion));

    // Then as much more as this block's output needs (only when the delay is too short for the
    // stretcher, at extreme ratios: later events then sound late).
    const auto wanted = blockEnd - lane.outputStart;
    auto available = (juce::int64) juce::jmax (0, stretcher.available());

    for (int portions = 0; lane.taken + available < wanted && portions < maxPortionsWithoutOutput; ++portions)
    {
        feedLane (index, lane.fed + feedPortion);
        const auto now = (juce::int64) juce::jmax (0, stretcher.available());
        portions = now > available ? 0 : portions;
        available = now;
    }

    auto* const* temp = stretchOutput.getArrayOfWritePointers();

    // Output that belongs before this block is dropped (a lane can start that late at low pitch).
    while (lane.taken < blockStart - lane.outputStart && available > 0)
    {
        const auto count = (int) juce::jmin (available, blockStart - lane.outputStart - lane.taken, (juce::int64) scratchSize);
        stretcher.retrieve (temp, (size_t) count);
        lane.taken += count;
        available -= count;
    }

    const auto first = juce::jmax (lane.taken, blockStart - lane.outputStart);

    if (first != lane.taken || first >= wanted || available <= 0)
        return;

    const auto count = (int) juce::jmin (available, wanted - first);
    const auto at = outputOffset + (int) (lane.outputStart + first - blockStart);
    const auto retrieved = (int) stretcher.retrieve (temp, (size_t) count);
    lane.taken += retrieved;
    openGate (lane, lane.outputStart + first, retrieved);

    if (output.getNumChannels() >= 2)
    {
        output.addFrom (0, at, stretchOutput, 0, 0, retrieved);
        output.addFrom (1, at, stretchOutput, 1, 0, retrieved);
    }
    else if (output.getNumChannels() == 1)
    {
        output.addFrom (0, at, stretchOutput, 0, 0, retrieved, 0.5f);
        output.addFrom (0, at, stretchOutput, 1, 0, retrieved, 0.5f);
    }
}

void TimeStretchSampler::openGate (const Lane& lane, juce::int64 time, int numSamples)
{
    // Silence before the lane opens, then a fade-in of a millisecond.
    const auto fade = (juce::int64) juce::jmax (1, juce::roundToInt (playbackSampleRate * 0.001));

    if (time >= lane.opensAt + fade)
        return;

    for (int i = 0; i < numSamples && time + i < lane.opensAt + fade; ++i)
    {
        const auto gain = time + i < lane.opensAt ? 0.0f : (float) (time + i - lane.opensAt + 1) / (float) fade;

        for (int channel = 0; channel < stretchOutput.getNumChannels(); ++channel)
            stretchOutput.setSample (channel, i, stretchOutput.getSample (channel, i) * gain);
    }
}

void TimeStretchSampler::feedLane (int index, juce::int64 target)
{
    auto& lane = lanes[(size_t) index];

    while (lane.fed < target)
    {
        auto end = juce::jmin (target, lane.fed + (juce::int64) feedPortion);

        // Each event is handled at its own input sample; one whose sample has passed (only
        // when the lane had to run ahead) is handled at once.
        while (lane.nextEvent < eventsWritten)
        {
            const auto& event = events[(size_t) (lane.nextEvent % eventCapacity)];
            const auto at = (juce::int64) std::llround (lane.inputAt ((double) event.time));

            if (at > lane.fed)
            {
                end = juce::jmin (end, at);
                break;
            }

            ++lane.nextEvent;
            handleLaneEvent (index, event);
        }

        const auto count = (int) (end - lane.fed);
        const auto silent = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, lane.voicesFrom - lane.fed);
        const auto sounding = laneHasVoices (index);
        lane.input.clear (0, count);
        renderVoices (lane.input, silent, count - silent, index);
        lane.stretcher->process (lane.input.getArrayOfReadPointers(), (size_t) count, false);
        lane.fed = end;

        if (sounding)
            lane.lastSound = (double) lane.fed;
    }
}

void TimeStretchSampler::handleLaneEvent (int index, const StretchEvent& event)
{
    auto& lane = lanes[(size_t) index];

    switch (event.kind)
    {
        case StretchEvent::noteOnEvent:
            // Every note start releases what sounds, in each lane at its own time.
            releaseVoices (index);

            if (event.lane == index)
            {
                --lane.pendingStarts;

                // A lane that kept playing takes up the new note's pitch and tempo here.
                if (event.pitch != lane.pitch)
                {
                    lane.stretcher->setPitchScale (simpleFraction (event.pitch));
                    lane.pitch = event.pitch;
                }

                lane.itemTempo = event.itemTempo;
                startVoice (index, event.channel, event.note, event.velocity, false);
                lane.lastSound = (double) lane.fed;
            }
            break;

        case StretchEvent::noteOffEvent:
            noteOff (index, event.channel, event.note);
            break;

        case StretchEvent::allOffEvent:
            allNotesOff (index, event.channel);
            break;

        default:
            break;
    }
}

bool TimeStretchSampler::laneHasVoices (int lane) const noexcept
{
    for (auto* voice : voices)
        if (voice->isPlaying() && voice->getLane() == lane)
            return true;

    return false;
}

double TimeStretchSampler::timeLinePosition (const TimeStretchSamplerVoice& voice) const noexcept
{
    const auto index = voice.getLane();

    if (index < 0 || ! lanes[(size_t) index].active)
        return voice.getReadPosition();

    // A lane's voices have rendered up to its input fed so far, which runs ahead of (or, while
    // it catches up after a reset, behind) the input at the host's time line.
    const auto& lane = lanes[(size_t) index];
    const auto rendered = (double) juce::jmax (lane.fed, lane.voicesFrom);
    return voice.getReadPosition() + (lane.inputAt ((double) hostPosition) - rendered) * voice.getPitchStep();
}

void TimeStretchSampler::retireQuietLanes (juce::int64 now)
{
    // A lane is quiet once its last sound, and the stretcher's smear around it, has been heard.
    for (int index = 0; index < numLanes; ++index)
    {
        auto& lane = lanes[(size_t) index];

        if (! lane.active || lane.pendingStarts > 0 || laneHasVoices (index))
            continue;

        const auto quietFrom = lane.lastSound < 0.0 ? lane.originTime
                                                    : lane.timeAt (lane.lastSound) + 2.0 * lane.delay;

        if ((double) now >= quietFrom)
            lane.active = false;
    }
}

void TimeStretchSampler::setHostTempo (double bpm)
{
    if (! isUsableTempo (bpm) || bpm == hostTempo.load())
        return;

    const juce::ScopedLock sl (lock);
    hostTempo = bpm;
    refreshWantedDelay();

    if (hasCurrentItem)
        sendRatioAndPitch();
}

//==============================================================================
void TimeStretchSampler::handleMidiEvent (const juce::MidiMessage& message)
{
    const auto channel = message.getChannel();

    if (message.isNoteOn())
        startNoteNow (channel, message.getNoteNumber(), message.getFloatVelocity(), false, false);
    else if (message.isNoteOff())
        noteOff (-1, channel, message.getNoteNumber());
    else if (message.isAllNotesOff() || message.isAllSoundOff())
        allNotesOff (-1, channel);
}

void TimeStretchSampler::noteOn (int channel, int note, float velocity, bool playOnce)
{
    const juce::ScopedLock sl (lock);
    startNoteNow (channel, note, velocity, playOnce, isStretching());
}

void TimeStretchSampler::startNoteNow (int channel, int note, float velocity, bool playOnce, bool throughStretcher)
{
    const juce::ScopedLock sl (lock);
    releaseVoices (-1);
    checkItemChange (note);
    int lane = -1;

    if (throughStretcher)
    {
        // Started from the window: no place in the host's block to keep, so the note joins a
        // lane where its input has got to.
        const auto pitch = computePitchScale (note);
        lane = chooseLane();
        auto& state = lanes[(size_t) lane];

        if (! state.active)
        {
            resetLane (lane, hostPosition, currentTempo, computeTimeRatio (currentTempo, hostTempo.load()), pitch, false);

            // In a fresh lane the note starts at the lane's origin, as a host note at this time
            // would: it sounds the stretch delay later, and what its voice has played follows the
            // host's time line, as the views are shown.
            state.voicesFrom = (juce::int64) std::llround (state.originInput);
        }
        else if (state.pitch != pitch)
        {
            state.stretcher->setPitchScale (simpleFraction (pitch));
            state.pitch = pitch;
            targetPitchScale = pitch;
        }

        state.itemTempo = currentTempo;
        state.lastSound = (double) state.fed;
    }

    startVoice (lane, channel, note, velocity, playOnce);
    lastNote = note;
    lastChannel = channel;
    lastVelocity = velocity;
}

void TimeStretchSampler::startVoice (int lane, int channel, int note, float velocity, bool playOnce)
{
    if (auto* sound = sounds.getFirst().get(); sound != nullptr && sound->appliesToNote (note))
    {
        for (auto* voice : voices)
            if (voice->getPlayingNote() == note && voice->getPlayingChannel() == channel
                && (lane < 0 || voice->getLane() == lane))
                voice->release();

        playingSampleId = selectedSampleId.load();

        if (auto* voice = findVoiceToUse (note))
            voice->startNote (note, channel, velocity, sounds.getFirst(), playOnce, lane, ++noteOnCounter);
    }
}

void TimeStretchSampler::noteOff (int lane, int channel, int note)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
    {
        if (voice->getPlayingNote() == note && voice->getPlayingChannel() == channel
            && (lane < 0 || voice->getLane() == lane)
            && voice->getSound() != nullptr && voice->getSound()->appliesToNote (note))
        {
            voice->keyUp();

            if (midiPlaybackMode.load() != midiModeFull)
                voice->release();
        }
    }
}

void TimeStretchSampler::allNotesOff (int lane, int channel)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (voice->getPlayingChannel() == channel && (lane < 0 || voice->getLane() == lane))
            voice->release();
}

void TimeStretchSampler::releaseVoices (int lane)
{
    for (auto* voice : voices)
        if (lane < 0 || voice->getLane() == lane)
            voice->release();
}

TimeStretchSamplerVoice* TimeStretchSampler::findVoiceToUse (int note)
{
    for (auto* voice : voices)
        if (! voice->isPlaying() && ! voice->isPlayOnce())
            return voice;

    // Steal, oldest first, never a play-once preview.
    stealCandidates.clearQuick();

    for (auto* voice : voices)
        if (! voice->isPlayOnce())
            stealCandidates.add (voice);

    if (stealCandidates.isEmpty())
        return nullptr;

    std::sort (stealCandidates.begin(), stealCandidates.end(),
               [] (const TimeStretchSamplerVoice* a, const TimeStretchSamplerVoice* b) { return a->wasStartedBefore (*b); });

    TimeStretchSamplerVoice* low = nullptr;
    TimeStretchSamplerVoice* top = nullptr;

    for (auto* voice : stealCandidates)
    {
        if (! voice->isKeyDown())
            continue;

        if (low == nullptr || voice->getPlayingNote() < low->getPlayingNote())
            low = voice;

        if (top == nullptr || voice->getPlayingNote() > top->getPlayingNote())
            top = voice;
    }

    if (top == low)
        top = nullptr;

    for (auto* voice : stealCandidates)
        if (voice->getPlayingNote() == note)
            return voice;

    for (auto* voice : stealCandidates)
        if (voice != low && voice != top && voice->isPlaying() && ! voice->isKeyDown())
            return voice;

    for (auto* voice : stealCandidates)
        if (voice != low && voice != top && ! voice->isKeyDown())
            return voice;

    for (auto* voice : stealCandidates)
        if (voice != low && voice != top)
            return voice;

    return top != nullptr ? top : low;
}

//==============================================================================
void TimeStretchSampler::playPreview()
{
    purgeRetiredSounds();

    const juce::ScopedLock sl (lock);
    checkItemChange (config.previewNote);
    releaseVoices (-1);
    noteOn (previewChannel, config.previewNote, previewVelocity, true);
    playingSampleId = selectedSampleId.load();
}

void TimeStretchSampler::stopPreview()
{
    purgeRetiredSounds();

    const juce::ScopedLock sl (lock);
    releaseVoices (-1);
}

bool TimeStretchSampler::isPreviewSounding() const
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (voice->isPlaying() && voice->isPlayOnce() && ! voice->isInRelease())
            return true;

    return false;
}

void TimeStretchSampler::seekPlayhead (double fraction)
{
    fraction = clampFraction (fraction);

    const juce::ScopedLock sl (lock);

    if (auto* sound = sounds.getFirst().get())
        sound->setAttackLength (juce::roundToInt (sound->getSourceSampleRate() * 0.002));

    if (lastNote < 0)
        return;

    bool previewing = false;

    for (auto* voice : voices)
        previewing = previewing || (voice->isPlaying() && voice->isPlayOnce());

    noteOn (lastChannel, lastNote, lastVelocity, previewing);

    for (auto* voice : voices)
        if (voice->isPlaying() && ! voice->isInRelease())
            voice->moveTo (fraction);
}

void TimeStretchSampler::setStartPoint (double fraction)
{
    fraction = clampFraction (fraction);

    const juce::ScopedLock handOver (handOverLock);

    // The sound being read takes it along when it is swapped in.
    if (backgroundLoad.ticket != 0)
        backgroundLoad.startPoint = fraction;

    const juce::ScopedLock sl (lock);

    // A sound not taken up yet takes it at its first note too.
    pendingStartPoint = fraction;
    currentStartPoint = fraction;

    for (auto* voice : voices)
        voice->setStartPoint (fraction);

    if (auto* sound = sounds.getFirst().get())
        sound->setAttackLength (fraction > 0.0 ? fadeInLength (*sound) : 0);
}

void TimeStretchSampler::setItemTempo (const SampleFile* item, double tempo)
{
    // No tempo (0, as an unreadable or unmeasured file stores) keeps the one the sound has,
    // stored or guessed.
    if (item == nullptr || ! (tempo > 0.0))
        return;

    // Asked under the hand-over's own lock, which the audio thread never takes: it then waits
    // only when the tempo changes.
    const juce::ScopedLock handOver (handOverLock);

    // The sound being read for it takes the tempo along when it is swapped in.
    if (backgroundLoad.ticket != 0 && backgroundLoad.item == item)
        backgroundLoad.tempo = tempo;

    if (item != pendingItem || tempo == pendingTempo)
        return;

    const juce::ScopedLock sl (lock);
    pendingTempo = tempo;

    if (! itemChanged)
    {
        currentTempo = tempo;

        if (hasCurrentItem)
            sendRatioAndPitch();
    }

    refreshWantedDelay();
}

//==============================================================================
bool TimeStretchSampler::setSampleFile (SampleFile* item)
{
    return load (item, nullptr, false) != LoadResult::failed;
}

TimeStretchSampler::LoadResult TimeStretchSampler::loadSampleFile (SampleFile* item, std::function<void (bool)> whenRead)
{
    return load (item, std::move (whenRead), true);
}

TimeStretchSampler::LoadResult TimeStretchSampler::load (SampleFile* item, std::function<void (bool)> whenRead,
                                                         bool mayReadInBackground)
{
    if (item == nullptr)
        return LoadResult::failed;

    purgeRetiredSounds();

    const auto path = item->file.getFullPathName();
    juce::uint32 ticket = 0;
    LoadIds ids;

    // Whatever a load drops goes after the lock: a cancelled load's whenRead may hold anything.
    BackgroundLoad cancelled;
    std::function<void (bool)> replacedWhenRead;

    {
        const juce::ScopedLock handOver (handOverLock);
        ids = takeCallerIds();

        // The load being read is the newest one, as every load cancels the one before. It takes
        // the item as it is now: its start point may have been read again since.
        if (mayReadInBackground && backgroundLoad.ticket != 0 && backgroundLoad.item == item && backgroundLoad.path == path)
        {
            replacedWhenRead = std::exchange (backgroundLoad.whenRead, std::move (whenRead));
            backgroundLoad.ids = ids;
            backgroundLoad.startPoint = clampFraction (item->startPoint);
            return LoadResult::loading;
        }

        ticket = takeTicket (cancelled);

        const juce::ScopedLock sl (lock);

        // The sound is in and not yet taken up: the next note takes the item's start point now.
        if (itemChanged && item == pendingItem && path == pendingPath && ! sounds.isEmpty())
        {
            pendingStartPoint = clampFraction (item->startPoint);
            return LoadResult::loaded;
        }
    }

    // Opening some files reads them whole (an MP3 is scanned for its exact length), which must
    // not hold the message thread; the loading thread opens those too.
    if (mayReadInBackground && ! SampleFormats::opensQuickly (item->file))
        return loadInBackground (nullptr, *item, path, std::move (whenRead), ticket, ids);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (item->file));
    const auto opened = OpenedFile::of (reader.get());
    const bool newest = isNewestLoad (ticket);

    // An older load's failure is nobody's business any more; its item still learns it.
    if (! opened.hasAudio() && newest)
        offerRemoval (path, opened, ids);

    if (! takeUpOpenedFile (*item, opened))
        return newest ? LoadResult::failed : LoadResult::superseded;

    if (mayReadInBackground && (double) reader->lengthInSamples > backgroundLoadSeconds * reader->sampleRate)
        return loadInBackground (std::move (reader), *item, path, std::move (whenRead), ticket, ids);

    // Freed before the new sound is read, so two long sounds are never held at once here.
    if (! retireSoundBeforeReading (ticket))
        return LoadResult::superseded;

    TimeStretchSamplerSound::Ptr sound;

    try
    {
        sound = new TimeStretchSamplerSound ("default", *reader, notes, 60, maxSampleSeconds,
                                             [this, ticket] { return ! isNewestLoad (ticket); });
    }
    catch (const std::bad_alloc&)
    {
        logger->logMessage ("TimeStretchSampler:: Not enough memory to load " + path);
        return isNewestLoad (ticket) ? LoadResult::failed : LoadResult::superseded;
    }

    reader.reset();

    // A sound left unfinished for a newer load is not installed, and goes here.
    if (! installSound (ticket, sound, item, path, item->tempo, clampFraction (item->startPoint)))
        return LoadResult::superseded;

    return LoadResult::loaded;
}

void TimeStretchSampler::clearSampleFile()
{
    // Whatever the cancelled load holds goes after the lock, as in load().
    BackgroundLoad cancelled;

    {
        const juce::ScopedLock handOver (handOverLock);
        takeTicket (cancelled);
        selectedSampleId = -1;
        selectedLibraryId = -1;
        retireSound();

        const juce::ScopedLock sl (lock);
        pendingItem = nullptr;
        pendingPath = {};
        itemChanged = false;
    }

    purgeRetiredSounds();
}

juce::uint32 TimeStretchSampler::takeTicket (BackgroundLoad& cancelled)
{
    // Under handOverLock, so that the background load cancelled is the one before this ticket.
    auto ticket = loadTicket.load() + 1;

    if (ticket == 0)
        ticket = 1;

    loadTicket = ticket;
    loader.cancelJobs();
    cancelled = std::exchange (backgroundLoad, {});
    return ticket;
}

TimeStretchSampler::LoadIds TimeStretchSampler::takeCallerIds()
{
    // Under handOverLock. A thread that set none loads for the selected ids.
    LoadIds ids { selectedSampleId.load(), selectedLibraryId.load() };
    const auto thread = juce::Thread::getCurrentThreadId();

    for (auto& caller : callerIds)
    {
        if (caller.thread == thread)
        {
            ids = caller.ids;
            caller = {};
            break;
        }
    }

    selectedSampleId = ids.sampleId;
    selectedLibraryId = ids.libraryId;
    return ids;
}

TimeStretchSampler::OpenedFile TimeStretchSampler::OpenedFile::of (const juce::AudioFormatReader* reader) noexcept
{
    if (reader == nullptr)
        return {};

    return { true, reader->lengthInSamples, reader->sampleRate };
}

int TimeStretchSampler::OpenedFile::lengthMs() const noexcept
{
    const auto milliseconds = std::floor ((double) lengthInSamples * 1000.0 / sampleRate);
    return (int) juce::jmin (milliseconds, (double) std::numeric_limits<int>::max());
}

bool TimeStretchSampler::takeUpOpenedFile (SampleFile& item, const OpenedFile& opened)
{
    if (! opened.hasAudio())
    {
        item.length = -2;
        item.sendChangeMessage();
        return false;
    }

    if (item.length < 0)
    {
        item.length = opened.lengthMs();
        item.sendChangeMessage();
    }

    if (item.tempo == 0.0 && item.length > 0)
    {
        item.tempo = guessTempo (item.length);
        item.sendChangeMessage();
    }

    return true;
}

TimeStretchSampler::LoadResult TimeStretchSampler::loadInBackground (std::unique_ptr<juce::AudioFormatReader> reader,
                                                                     SampleFile& item, const juce::String& path,
                                                                     std::function<void (bool)> whenRead,
                                                                     juce::uint32 ticket, LoadIds ids)
{
    const bool opening = reader == nullptr;

    // The reader moves to (or is made on) the loading thread, which alone uses it from here on.
    // The sampler may be gone before the job ends, so the job holds all it uses but the weak
    // reference that what it posts checks. The opening's news is posted before the sound, so it
    // arrives first.
    std::shared_ptr<juce::AudioFormatReader> source (reader.release());

    auto job = [source, file = item.file, ticket, soundNotes = notes,
                self = juce::WeakReference<TimeStretchSampler> (this)] (SampleFormats& loaderFormats,
                                                                        const std::function<bool()>& superseded) mutable
    {
        if (source == nullptr)
        {
            if (superseded())
                return;

            std::shared_ptr<juce::AudioFormatReader> opened (loaderFormats.createReaderFor (file).release());
            const auto description = OpenedFile::of (opened.get());

            if (superseded())
                return;

            juce::MessageManager::callAsync ([self, ticket, description]
            {
                if (auto* sampler = self.get())
                    sampler->backgroundOpenDone (ticket, description);
            });

            if (! description.hasAudio())
                return;

            source = std::move (opened);
        }

        TimeStretchSamplerSound::Ptr sound;

        try
        {
            sound = new TimeStretchSamplerSound ("default", *source, soundNotes, 60, maxSampleSeconds, superseded);
        }
        catch (const std::bad_alloc&)
        {
            sound = nullptr;
        }

        source.reset();

        if (superseded())
            return;

        juce::MessageManager::callAsync ([self, ticket, sound]
        {
            if (auto* sampler = self.get())
                sampler->backgroundReadDone (ticket, sound);
        });
    };

    {
        const juce::ScopedLock handOver (handOverLock);

        // Registered and queued in one step with the check, so a newer load's cancel either comes
        // after and cancels it, or came before and it is never queued.
        if (! isNewestLoad (ticket))
            return LoadResult::superseded;

        backgroundLoad = { ticket, &item, {}, opening, path, item.tempo, clampFraction (item.startPoint), ids, std::move (whenRead) };

        if (opening)
            backgroundLoad.itemToTell = &item;

        loader.addJob (std::move (job));
    }

    return LoadResult::loading;
}

void TimeStretchSampler::backgroundOpenDone (juce::uint32 ticket, OpenedFile opened)
{
    SampleFile* item = nullptr;
    juce::String path;
    LoadIds ids;

    {
        const juce::ScopedLock handOver (handOverLock);

        if (backgroundLoad.ticket != ticket || ! backgroundLoad.opening)
            return;

        // An item that went meanwhile learns nothing; the sound is still read for the load.
        backgroundLoad.opening = false;
        item = backgroundLoad.itemToTell.get();
        backgroundLoad.itemToTell = nullptr;
        path = backgroundLoad.path;
        ids = backgroundLoad.ids;
    }

    // Outside the lock: the item tells its listeners, and an unreadable file is offered for removal.
    const bool readable = opened.hasAudio();

    if (item != nullptr)
    {
        if (! readable && isNewestLoad (ticket))
            offerRemoval (path, opened, ids);

        takeUpOpenedFile (*item, opened);
    }

    {
        const juce::ScopedLock handOver (handOverLock);

        if (backgroundLoad.ticket == ticket && readable)
        {
            if (item != nullptr)
                backgroundLoad.tempo = item->tempo;
            else if (backgroundLoad.tempo == 0.0 && opened.lengthMs() > 0)
                backgroundLoad.tempo = guessTempo (opened.lengthMs());
        }
    }

    // The hook may start another load, which replaces this one.
    if (item != nullptr && onOpenedInBackground != nullptr)
        onOpenedInBackground (*item);

    BackgroundLoad done;

    {
        const juce::ScopedLock handOver (handOverLock);

        if (readable || backgroundLoad.ticket != ticket)
            return;

        done = std::exchange (backgroundLoad, {});
    }

    if (done.whenRead != nullptr)
        done.whenRead (false);
}

void TimeStretchSampler::backgroundReadDone (juce::uint32 ticket, TimeStretchSamplerSound::Ptr sound)
{
    BackgroundLoad done;

    {
        // Swapped in under the hand-over's lock, so a tempo or start point given meanwhile goes
        // either to the load or to the sound installed, and a newer load either cancelled this
        // one already or comes after.
        const juce::ScopedLock handOver (handOverLock);

        if (backgroundLoad.ticket != ticket)
            return;

        done = std::exchange (backgroundLoad, {});

        if (sound != nullptr)
            replaceSound (sound, done.item, done.path, done.tempo, done.startPoint);
    }

    purgeRetiredSounds();

    if (sound == nullptr)
        logger->logMessage ("TimeStretchSampler:: Not enough memory to load " + done.path);

    if (done.whenRead != nullptr)
        done.whenRead (sound != nullptr);
}

bool TimeStretchSampler::isLoadingInBackground() const noexcept
{
    const juce::ScopedLock handOver (handOverLock);
    return backgroundLoad.ticket != 0;
}

bool TimeStretchSampler::isOpeningInBackground (const SampleFile* item) const noexcept
{
    const juce::ScopedLock handOver (handOverLock);
    return backgroundLoad.ticket != 0 && backgroundLoad.opening && backgroundLoad.item == item;
}

bool TimeStretchSampler::retireSoundBeforeReading (juce::uint32 ticket)
{
    {
        const juce::ScopedLock handOver (handOverLock);

        // A newer load may have installed its sound already.
        if (! isNewestLoad (ticket))
            return false;

        retireSound();
    }

    purgeRetiredSounds();
    return true;
}

void TimeStretchSampler::retireSound()
{
    // Under handOverLock.
    TimeStretchSamplerSound::Ptr old;

    {
        const juce::ScopedLock sl (lock);
        old = sounds.getFirst();
        sounds.clearQuick();
    }

    if (old != nullptr)
        retiredSounds.add (old);
}

bool TimeStretchSampler::installSound (juce::uint32 ticket, TimeStretchSamplerSound::Ptr sound, const SampleFile* item,
                                       const juce::String& path, double tempo, double startPoint)
{
    {
        const juce::ScopedLock handOver (handOverLock);

        if (! isNewestLoad (ticket))
            return false;

        replaceSound (std::move (sound), item, path, tempo, startPoint);
    }

    purgeRetiredSounds();
    return true;
}

void TimeStretchSampler::replaceSound (TimeStretchSamplerSound::Ptr sound, const SampleFile* item, const juce::String& path,
                                       double tempo, double startPoint)
{
    // Under handOverLock. One step for the audio thread: it never sees two sounds, nor a sound
    // with another item's tempo.
    TimeStretchSamplerSound::Ptr old;

    {
        const juce::ScopedLock sl (lock);
        old = sounds.getFirst();
        sounds.clearQuick();
        sounds.add (std::move (sound));
        pendingItem = item;
        pendingPath = path;
        pendingTempo = tempo;
        pendingStartPoint = startPoint;
        itemChanged = true;
        refreshWantedDelay();
    }

    if (old != nullptr)
        retiredSounds.add (old);
}

void TimeStretchSampler::checkItemChange (int note)
{
    const juce::ScopedLock sl (lock);

    if (itemChanged)
    {
        hasCurrentItem = true;
        currentTempo = pendingTempo;
        currentStartPoint = pendingStartPoint;
        lastPitchedNote = note;
        sendRatioAndPitch();
        itemChanged = false;

        for (auto* voice : voices)
            voice->setStartPoint (currentStartPoint);

        if (auto* sound = sounds.getFirst().get())
            sound->setAttackLength (currentStartPoint > 0.0 ? fadeInLength (*sound) : 0);
    }
    else if (note != lastPitchedNote && stretchToHost.load() && hasCurrentItem)
    {
        lastPitchedNote = note;
        sendRatioAndPitch();
    }
}

void TimeStretchSampler::sendRatioAndPitch()
{
    targetTimeRatio = computeTimeRatio (currentTempo, hostTempo.load());
    targetPitchScale = computePitchScale (lastPitchedNote);
}

int TimeStretchSampler::fadeInLength (const TimeStretchSamplerSound& sound) const
{
    return juce::roundToInt (sound.getSourceSampleRate() * 0.002);
}

void TimeStretchSampler::offerRemoval (const juce::String& path, const OpenedFile& opened, LoadIds ids)
{
    if (onRemoveSample != nullptr)
        onRemoveSample (UnreadableSample::removalQuestion (path, opened.hasReader ? TRANS (". No audio data in file.") : juce::String()),
                        ids.sampleId, ids.libraryId);
}

void TimeStretchSampler::purgeRetiredSounds()
{
    juce::ReferenceCountedArray<TimeStretchSamplerSound> unused;

    {
        const juce::ScopedLock handOver (handOverLock);

        // Voices only ever drop a retired sound, so one that nothing but this list holds stays so.
        for (int i = retiredSounds.size(); --i >= 0;)
        {
            if (retiredSounds.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            {
                unused.add (retiredSounds.getObjectPointerUnchecked (i));
                retiredSounds.remove (i);
            }
        }
    }

    // Freed here, outside the locks.
}

//==============================================================================
void TimeStretchSampler::setSelectedIds (int sampleId, int libraryId) noexcept
{
    const juce::ScopedLock handOver (handOverLock);
    selectedSampleId = sampleId;
    selectedLibraryId = libraryId;

    // Kept for this thread's next load, so that a load on another thread meanwhile neither takes
    // them nor gives this one its own. More threads at once than places is not met in practice:
    // the first place is reused, and its thread's load takes the selected ids.
    const auto thread = juce::Thread::getCurrentThreadId();
    CallerIds* place = nullptr;

    for (auto& caller : callerIds)
        if (caller.thread == thread)
            place = &caller;

    for (auto& caller : callerIds)
        if (place == nullptr && caller.thread == nullptr)
            place = &caller;

    if (place == nullptr)
        place = &callerIds.front();

    *place = { thread, { sampleId, libraryId } };
}

void TimeStretchSampler::setMidiPlaybackMode (int mode)
{
    const juce::ScopedLock sl (lock);
    midiPlaybackMode = mode;

    for (auto* voice : voices)
        voice->setMidiPlaybackMode (mode);
}

void TimeStretchSampler::setWindowOption (int option) noexcept
{
    windowOption = option;
    rebuildStretcher = true;
}

void TimeStretchSampler::setPhaseOption (int option) noexcept
{
    phaseOption = option;
    rebuildStretcher = true;
    pendingPhaseOption = option;
}

void TimeStretchSampler::setStretcherOptions (StretcherOptions change) noexcept
{
    const auto queue = [&change] (std::atomic<int>& pending, int group)
    {
        if ((change.groups & group) != 0)
            pending = change.options & group;
    };

    queue (pendingTransientsOption, StretcherOptionGroup::transients);
    queue (pendingDetectorOption, StretcherOptionGroup::detector);
    queue (pendingPhaseOption, StretcherOptionGroup::phase);
    queue (pendingFormantOption, StretcherOptionGroup::formant);
    queue (pendingPitchOption, StretcherOptionGroup::pitch);
    queue (windowOption, StretcherOptionGroup::window);
    queue (smoothingOption, StretcherOptionGroup::smoothing);

    if ((change.groups & StretcherOptionGroup::creation) != 0)
        rebuildStretcher = true;
}

//==============================================================================
double TimeStretchSampler::computeTimeRatio (double itemTempo, double bpm)
{
    const auto base = isUsableTempo (itemTempo) ? itemTempo : 120.0;
    auto ratio = base / (isUsableTempo (bpm) ? bpm : 120.0);

    if (! std::isfinite (ratio) || ratio <= 0.0)
        return 1.0;

    while (ratio > 4.0)
        ratio *= 0.5;

    while (ratio < 0.25)
        ratio *= 2.0;

    return ratio;
}

double TimeStretchSampler::computePitchScale (int note)
{
    return std::pow (2.0, juce::jlimit (-2.0, 2.0, (note - 60) / 12.0));
}

int TimeStretchSampler::computeStretchDelay (int stretcherStartDelay, double timeRatio)
{
    const auto halfWindow = (double) juce::jmax (0, stretcherStartDelay);
    const auto ratio = timeRatio <= 1.0 ? 1.0 : (timeRatio <= 2.0 ? 2.0 : 4.0);
    return (int) std::ceil (halfWindow * (1.0 + ratio) + halfWindow * 0.5);
}

double TimeStretchSampler::guessTempo (int lengthMs)
{
    return SampleMeasure::tempoForLength (lengthMs);
}

} // namespace kavo
