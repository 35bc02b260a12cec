#include "audio/TimeStretchSampler.h"

#include "audio/SampleMeasure.h"
#include "library/SampleFile.h"
#include "library/UnreadableSample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavo
{

namespace
{

constexpr int previewChannel = 20; // outside the MIDI channels, so no host note-off ends a preview
constexpr float previewVelocity = 0.8f;
constexpr int readChunk = 65536;

// Hang guard for the stretch path: a stretcher that neither asks for input nor produces output.
constexpr int maxPassesPerChunk = 4096;
constexpr int maxPassesWithoutOutput = 256;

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
                                         bool stretchToHost, juce::uint32 order) noexcept
{
    if (sound != nullptr)
        stop();

    if (soundToPlay == nullptr || soundToPlay->getAudioData() == nullptr || playbackSampleRate <= 0.0)
        return;

    playingNote = note;
    playingChannel = channel;
    startOrder = order;
    sound = soundToPlay;
    keyDown = true;
    playOnce = isPlayOnce;

    const auto rateRatio = sound->getSourceSampleRate() / playbackSampleRate;
    pitchStep = stretchToHost ? rateRatio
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
TimeStretchSampler::TimeStretchSampler()
    : scratch (2, scratchSize),
      stretchOutput (2, scratchSize)
{
    notes.setRange (0, 128, true);
    scratch.clear();
    stretchOutput.clear();
    sounds.ensureStorageAllocated (1);
}

TimeStretchSampler::~TimeStretchSampler()
{
    // A read under way stops at its next chunk; its result is never posted after this.
    cancelBackgroundLoad();
    loader.reset();

    {
        const juce::ScopedLock sl (lock);
        voices.clear();
        sounds.clear();
    }

    retiredSounds.clear();
    stretcher.reset();
}

//==============================================================================
void TimeStretchSampler::prepareToPlay (double sampleRate)
{
    if (rebuildStretcher.exchange (false))
        stretcher.reset();

    if (stretcher == nullptr && sampleRate > 0.0)
    {
        // A new stretcher starts from its creation options: live changes not taken up are dropped.
        for (auto* pending : { &pendingTransientsOption, &pendingDetectorOption, &pendingFormantOption,
                               &pendingPitchOption, &pendingPhaseOption })
            pending->store (-1);

        const auto options = baseOptions + windowOption.load() + phaseOption.load() + smoothingOption.load();
        stretcher = std::make_unique<RubberBand::RubberBandStretcher> ((size_t) sampleRate, 2, options, 1.0, 1.0);
        stretcher->setMaxProcessSize (scratchSize);
        stretcher->reset();
        stretcherOptions = options;
        appliedTimeRatio = 1.0;
        appliedPitchScale = 1.0;
        stretcherLatency = (int) stretcher->getLatency();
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

//==============================================================================
void TimeStretchSampler::processNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                           int startSample, int numSamples)
{
    const juce::ScopedLock sl (lock);

    auto event = midi.findNextSamplePosition (startSample);
    bool firstEvent = true;

    while (numSamples > 0)
    {
        if (event == midi.cend())
        {
            renderVoices (buffer, startSample, numSamples);
            return;
        }

        const auto metadata = *event;
        ++event;
        const auto samplesToEvent = metadata.samplePosition - startSample;

        if (samplesToEvent >= numSamples)
        {
            renderVoices (buffer, startSample, numSamples);
            handleEvent (metadata);
            break;
        }

        if (samplesToEvent < (firstEvent ? 1 : 32))
        {
            handleEvent (metadata);
            continue;
        }

        firstEvent = false;
        renderVoices (buffer, startSample, samplesToEvent);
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

void TimeStretchSampler::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (buffer.getNumChannels() == 0)
        return;

    for (auto* voice : voices)
        voice->render (buffer, startSample, numSamples);

    previewPosition.publish (voices, playingSampleId.load());
}

void TimeStretchSampler::renderStretched (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto total = buffer.getNumSamples();

    if (stretcher == nullptr)
    {
        // Not prepared yet: keep the notes, play nothing.
        processNextBlock (scratch, midi, 0, 0);
        midi.clear();

        for (int channel = 0; channel < juce::jmin (2, buffer.getNumChannels()); ++channel)
            buffer.clear (channel, 0, total);

        return;
    }

    const float* const* input = scratch.getArrayOfReadPointers();

    for (int done = 0; done < total;)
    {
        const auto chunk = juce::jmin (total - done, scratchSize);
        int passes = 0, passesWithoutOutput = 0;
        auto available = stretcher->available();

        while (available < chunk && passes < maxPassesPerChunk && passesWithoutOutput < maxPassesWithoutOutput)
        {
            ++passes;
            const auto required = (int) juce::jmin (stretcher->getSamplesRequired(), (size_t) scratchSize);

            if (! scratchClear)
            {
                scratch.clear();
                scratchClear = true;
            }

            if (required > 0)
            {
                processNextBlock (scratch, midi, 0, required);
                midi.clear();
                scratchClear = false;
                applyStretcherChanges();
                stretcher->process (input, (size_t) required, false);
            }
            else
            {
                if (! midi.isEmpty())
                {
                    processNextBlock (scratch, midi, 0, 0);
                    midi.clear();
                }

                applyStretcherChanges();
                stretcher->process (input, 0, false);
            }

            const auto nowAvailable = stretcher->available();
            passesWithoutOutput = nowAvailable > available ? 0 : passesWithoutOutput + 1;
            available = nowAvailable;
        }

        if (! midi.isEmpty())
        {
            processNextBlock (scratch, midi, 0, 0);
            midi.clear();
        }

        writeStretcherOutput (buffer, done, chunk);
        done += chunk;
    }

    stretcherLatency = (int) stretcher->getLatency();
}

void TimeStretchSampler::writeStretcherOutput (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    auto* const* output = stretchOutput.getArrayOfWritePointers();
    const auto available = juce::jmax (0, stretcher->available());
    const auto retrieved = (int) stretcher->retrieve (output, (size_t) juce::jmin (numSamples, available));

    if (retrieved < numSamples)
        stretchOutput.clear (retrieved, numSamples - retrieved);

    const auto channels = buffer.getNumChannels();

    if (channels >= 2)
    {
        buffer.copyFrom (0, startSample, stretchOutput, 0, 0, numSamples);
        buffer.copyFrom (1, startSample, stretchOutput, 1, 0, numSamples);
    }
    else if (channels == 1)
    {
        buffer.copyFrom (0, startSample, stretchOutput, 0, 0, numSamples);
        buffer.addFrom (0, startSample, stretchOutput, 1, 0, numSamples);
        buffer.applyGain (0, startSample, numSamples, 0.5f);
    }
}

void TimeStretchSampler::applyStretcherChanges()
{
    const auto ratio = targetTimeRatio.load();
    const auto pitch = targetPitchScale.load();

    if (ratio != appliedTimeRatio)
    {
        stretcher->setTimeRatio (ratio);
        appliedTimeRatio = ratio;
    }

    if (pitch != appliedPitchScale)
    {
        stretcher->setPitchScale (pitch);
        appliedPitchScale = pitch;
    }

    using Stretcher = RubberBand::RubberBandStretcher;

    const auto apply = [this] (std::atomic<int>& pending, int group, void (Stretcher::*setter) (Stretcher::Options))
    {
        if (const auto option = pending.exchange (-1); option >= 0)
        {
            ((*stretcher).*setter) (option);
            stretcherOptions = StretcherOptions::of (group, option).appliedTo (stretcherOptions.load());
        }
    };

    apply (pendingTransientsOption, StretcherOptionGroup::transients, &Stretcher::setTransientsOption);
    apply (pendingDetectorOption, StretcherOptionGroup::detector, &Stretcher::setDetectorOption);
    apply (pendingPhaseOption, StretcherOptionGroup::phase, &Stretcher::setPhaseOption);
    apply (pendingFormantOption, StretcherOptionGroup::formant, &Stretcher::setFormantOption);
    apply (pendingPitchOption, StretcherOptionGroup::pitch, &Stretcher::setPitchOption);
}

void TimeStretchSampler::setHostTempo (double bpm)
{
    if (! isUsableTempo (bpm) || bpm == hostTempo.load())
        return;

    const juce::ScopedLock sl (lock);
    hostTempo = bpm;

    if (hasCurrentItem)
        sendRatioAndPitch();
}

//==============================================================================
void TimeStretchSampler::handleMidiEvent (const juce::MidiMessage& message)
{
    const auto channel = message.getChannel();

    if (message.isNoteOn())
    {
        noteOn (channel, message.getNoteNumber(), message.getFloatVelocity(), false);
    }
    else if (message.isNoteOff())
    {
        const auto note = message.getNoteNumber();
        const juce::ScopedLock sl (lock);

        for (auto* voice : voices)
        {
            if (voice->getPlayingNote() == note && voice->getPlayingChannel() == channel
                && voice->getSound() != nullptr && voice->getSound()->appliesToNote (note))
            {
                voice->keyUp();

                if (midiPlaybackMode.load() != midiModeFull)
                    voice->release();
            }
        }
    }
    else if (message.isAllNotesOff() || message.isAllSoundOff())
    {
        const juce::ScopedLock sl (lock);

        for (auto* voice : voices)
            if (voice->getPlayingChannel() == channel)
                voice->release();
    }
}

void TimeStretchSampler::noteOn (int channel, int note, float velocity, bool playOnce)
{
    const juce::ScopedLock sl (lock);

    releaseAllVoices();
    checkItemChange (note);

    if (auto* sound = sounds.getFirst().get(); sound != nullptr && sound->appliesToNote (note))
    {
        for (auto* voice : voices)
            if (voice->getPlayingNote() == note && voice->getPlayingChannel() == channel)
                voice->release();

        playingSampleId = selectedSampleId.load();

        if (auto* voice = findVoiceToUse (note))
            voice->startNote (note, channel, velocity, sounds.getFirst(), playOnce, stretchToHost.load(),
                              ++noteOnCounter);
    }

    lastNote = note;
    lastChannel = channel;
    lastVelocity = velocity;
}

void TimeStretchSampler::releaseAllVoices()
{
    for (auto* voice : voices)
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
    releaseAllVoices();
    noteOn (previewChannel, config.previewNote, previewVelocity, true);
    playingSampleId = selectedSampleId.load();
}

void TimeStretchSampler::stopPreview()
{
    purgeRetiredSounds();

    const juce::ScopedLock sl (lock);
    releaseAllVoices();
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

    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        voice->setStartPoint (fraction);

    if (auto* sound = sounds.getFirst().get())
        sound->setAttackLength (fraction > 0.0 ? juce::roundToInt (sound->getSourceSampleRate() * 0.002) : 0);
}

//==============================================================================
bool TimeStretchSampler::setSampleFile (SampleFile* item)
{
    return load (item, nullptr, false) == LoadResult::loaded;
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

    {
        const juce::ScopedLock sl (lock);

        if (itemChanged && item == pendingItem && path == pendingPath)
            return LoadResult::loaded;
    }

    if (mayReadInBackground && isLoadingInBackground() && backgroundLoad.item == item && backgroundLoad.path == path)
    {
        backgroundLoad.whenRead = std::move (whenRead);
        return LoadResult::loading;
    }

    cancelBackgroundLoad();

    auto reader = openSample (*item, path);

    if (reader == nullptr)
        return LoadResult::failed;

    if (mayReadInBackground && (double) reader->lengthInSamples > backgroundLoadSeconds * reader->sampleRate)
    {
        readInBackground (std::move (reader), item, path, std::move (whenRead));
        return LoadResult::loading;
    }

    // Freed before the new sound is read, so two long sounds are never held at once here.
    retireSound();

    TimeStretchSamplerSound::Ptr sound;

    try
    {
        sound = new TimeStretchSamplerSound ("default", *reader, notes, 60, maxSampleSeconds);
    }
    catch (const std::bad_alloc&)
    {
        logger->logMessage ("TimeStretchSampler:: Not enough memory to load " + path);
        return LoadResult::failed;
    }

    installSound (sound, item, path, item->tempo, clampFraction (item->startPoint));
    return LoadResult::loaded;
}

std::unique_ptr<juce::AudioFormatReader> TimeStretchSampler::openSample (SampleFile& item, const juce::String& path)
{
    auto reader = formats.createReaderFor (item.file);

    if (reader == nullptr || reader->lengthInSamples <= 0)
    {
        offerRemoval (UnreadableSample::removalQuestion (path, reader == nullptr ? juce::String() : TRANS (". No audio data in file.")));
        item.length = -2;
        item.sendChangeMessage();
        return nullptr;
    }

    if (item.length < 0)
    {
        const auto milliseconds = std::floor ((double) reader->lengthInSamples * 1000.0 / reader->sampleRate);
        item.length = (int) juce::jmin (milliseconds, (double) std::numeric_limits<int>::max());
        item.sendChangeMessage();
    }

    if (item.tempo == 0.0 && item.length > 0)
    {
        item.tempo = guessTempo (item.length);
        item.sendChangeMessage();
    }

    return reader;
}

void TimeStretchSampler::readInBackground (std::unique_ptr<juce::AudioFormatReader> reader, SampleFile* item,
                                           const juce::String& path, std::function<void (bool)> whenRead)
{
    const auto generation = ++loadGeneration;
    backgroundLoad = { generation, item, path, item->tempo, clampFraction (item->startPoint), std::move (whenRead) };

    if (loader == nullptr)
        loader = std::make_unique<juce::ThreadPool> (1);

    // The reader moves to the loading thread, which alone uses it from here on. The destructor
    // waits for this job, so "this" outlives it; the posted result checks the weak reference.
    std::shared_ptr<juce::AudioFormatReader> source (reader.release());

    loader->addJob ([this, source, generation, soundNotes = notes, self = juce::WeakReference<TimeStretchSampler> (this)]() mutable
    {
        const auto superseded = [this, generation] { return loadGeneration.load() != generation; };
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

        juce::MessageManager::callAsync ([self, generation, sound]
        {
            if (auto* sampler = self.get())
                sampler->backgroundReadDone (generation, sound);
        });
    });
}

void TimeStretchSampler::backgroundReadDone (juce::uint32 generation, TimeStretchSamplerSound::Ptr sound)
{
    if (backgroundLoad.generation != generation || generation != loadGeneration.load())
        return;

    auto done = std::move (backgroundLoad);
    backgroundLoad = {};

    if (sound == nullptr)
    {
        logger->logMessage ("TimeStretchSampler:: Not enough memory to load " + done.path);
    }
    else
    {
        purgeRetiredSounds();
        retireSound();
        installSound (sound, done.item, done.path, done.tempo, done.startPoint);
    }

    if (done.whenRead != nullptr)
        done.whenRead (sound != nullptr);
}

void TimeStretchSampler::cancelBackgroundLoad()
{
    ++loadGeneration;
    backgroundLoad = {};
}

void TimeStretchSampler::retireSound()
{
    TimeStretchSamplerSound::Ptr old;

    {
        const juce::ScopedLock sl (lock);
        old = sounds.getFirst();
        sounds.clearQuick();
    }

    if (old != nullptr)
    {
        retiredSounds.add (old);
        old = nullptr;
        purgeRetiredSounds();
    }
}

void TimeStretchSampler::installSound (TimeStretchSamplerSound::Ptr sound, const SampleFile* item, const juce::String& path,
                                       double tempo, double startPoint)
{
    const juce::ScopedLock sl (lock);
    sounds.add (sound);
    pendingItem = item;
    pendingPath = path;
    pendingTempo = tempo;
    pendingStartPoint = startPoint;
    itemChanged = true;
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

void TimeStretchSampler::offerRemoval (const juce::String& message)
{
    if (onRemoveSample != nullptr)
        onRemoveSample (message, selectedSampleId.load(), selectedLibraryId.load());
}

void TimeStretchSampler::purgeRetiredSounds()
{
    // Voices only ever drop a retired sound, so one that nothing but this list holds stays so.
    for (int i = retiredSounds.size(); --i >= 0;)
        if (retiredSounds.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            retiredSounds.remove (i);
}

//==============================================================================
void TimeStretchSampler::setSelectedIds (int sampleId, int libraryId) noexcept
{
    selectedSampleId = sampleId;
    selectedLibraryId = libraryId;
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

double TimeStretchSampler::guessTempo (int lengthMs)
{
    return SampleMeasure::tempoForLength (lengthMs);
}

} // namespace kavo
