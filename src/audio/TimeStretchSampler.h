#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <rubberband/RubberBandStretcher.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "audio/PreviewPosition.h"
#include "audio/SampleFormats.h"
#include "audio/SampleLoadingThread.h"
#include "audio/StretcherOptions.h"
#include "library/SampleFile.h"
#include "state/Config.h"
#include "state/KavoLogger.h"

namespace kavo
{

//==============================================================================
/** The loaded preview sample: at most 300 seconds of a file's first one or two channels. */
class TimeStretchSamplerSound : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<TimeStretchSamplerSound>;

    /** Reads the sample from the reader; throws std::bad_alloc when the memory is not there.
        shouldStop, asked between chunks, ends the reading early; such a sound is not to be used. */
    TimeStretchSamplerSound (const juce::String& name, juce::AudioFormatReader& source,
                             const juce::BigInteger& notes, int rootNote, double maxSeconds,
                             const std::function<bool()>& shouldStop = {});
    ~TimeStretchSamplerSound() override;

    const juce::String& getName() const noexcept { return name; }
    bool appliesToNote (int note) const { return notes[note]; }

    /** The samples, length + 4 of them so that interpolation may look past the end; null when the
        file had no samples or no rate. */
    const juce::AudioBuffer<float>* getAudioData() const noexcept { return data.get(); }

    double getSourceSampleRate() const noexcept { return sourceSampleRate; }
    int getLength() const noexcept { return length; }
    int getRootNote() const noexcept { return rootNote; }
    int getReleaseLength() const noexcept { return releaseLength; }

    /** Fade-in at note start, in source samples. */
    int getAttackLength() const noexcept { return attackLength; }
    void setAttackLength (int samples) noexcept { attackLength = samples; }

private:
    juce::String name;
    std::unique_ptr<juce::AudioBuffer<float>> data;
    double sourceSampleRate = 0.0;
    juce::BigInteger notes;
    int length = 0;
    int attackLength = 0;
    int releaseLength = 0;
    int rootNote = 60;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretchSamplerSound)
};

//==============================================================================
/** One voice of the preview sampler. The sampler calls everything here under its lock; views
    that read a voice's state take TimeStretchSampler::getLock() first. */
class TimeStretchSamplerVoice
{
public:
    TimeStretchSamplerVoice() = default;

    void setPlaybackSampleRate (double newRate) noexcept { playbackSampleRate = newRate; }
    void setMidiPlaybackMode (int mode) noexcept { midiPlaybackMode = mode; }
    void setStartPoint (double fraction) noexcept;

    int getPlayingNote() const noexcept { return playingNote; }
    int getPlayingChannel() const noexcept { return playingChannel; }

    /** The stretch lane that the voice plays through, or -1 on the direct path. */
    int getLane() const noexcept { return lane; }
    void setLane (int newLane) noexcept { lane = newLane; }
    bool isPlaying() const noexcept { return playingNote >= 0; }
    bool isPlayOnce() const noexcept { return playOnce; }
    bool isKeyDown() const noexcept { return keyDown; }
    bool isInRelease() const noexcept { return inRelease; }
    double getReadPosition() const noexcept { return readPosition; }

    /** Source samples the voice reads per sample it renders. */
    double getPitchStep() const noexcept { return pitchStep; }
    double getStartPoint() const noexcept { return startPoint; }
    int getSoundLength() const noexcept { return sound != nullptr ? sound->getLength() : 0; }
    const TimeStretchSamplerSound* getSound() const noexcept { return sound.get(); }
    bool wasStartedBefore (const TimeStretchSamplerVoice& other) const noexcept { return startOrder < other.startOrder; }

    void startNote (int note, int channel, float velocity, const TimeStretchSamplerSound::Ptr& soundToPlay,
                    bool isPlayOnce, int stretchLane, juce::uint32 order) noexcept;
    void keyUp() noexcept { keyDown = false; }
    void release() noexcept;
    void stop() noexcept;
    void moveTo (double fraction) noexcept;

    /** Adds the voice's output to the buffer. */
    void render (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept;

private:
    double playbackSampleRate = 44100.0;
    int playingNote = -1;
    int playingChannel = 0;
    int lane = -1;
    juce::uint32 startOrder = 0;
    TimeStretchSamplerSound::Ptr sound;
    bool keyDown = false;
    double pitchStep = 1.0;
    double readPosition = 0.0;
    float leftGain = 0.0f, rightGain = 0.0f;
    float level = 1.0f, attackIncrement = 0.0f, releaseIncrement = -1.0f;
    bool inAttack = false, inRelease = false;
    double startPoint = 0.0;
    int midiPlaybackMode = 0;
    bool playOnce = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretchSamplerVoice)
};

//==============================================================================
/** The preview engine of one plug-in instance.

    It holds at most one sound, the selected sample, and plays it for the preview button (a
    play-once note) and for host MIDI notes; every note start releases what is sounding. On the
    stretch path its output runs through real-time Rubber Band stretchers that follow the host's
    tempo and shift the pitch of the played note.

    Timing on the stretch path: every event is placed on the host's time line (the samples
    rendered so far plus its place in the block) and sounds getStretchDelay() samples later, at
    any block size. A note starts in a stretcher reset for it (a "lane"), so that the stretcher's
    delay is exactly known; the notes before it play out their release in the other lanes. A lane
    is fed its input in small portions as the host's time advances, never more than the events
    already known allow, so each block costs about the same.

    Threads: the host's audio thread calls processNextBlock, renderStretched and setHostTempo;
    everything else belongs to the message thread (prepareToPlay and clearVoices to the thread
    on which the host prepares), but for setSelectedIds and the loads: a host may restore a
    project, and so load its sample, on a thread of its own while the message thread loads a
    selection. Each load takes a ticket as it starts, and the load started last wins: the sound
    that plays, the item it was handed over for, its tempo and start point are all that load's;
    an older load that ends later installs nothing. The audio thread never allocates, reads files
    or frees a sound, and takes only the lock, briefly: a sound that leaves the list is retired
    and freed later by a loading thread or the message thread, and no lock is held while a file
    is read. The stretchers are touched only under the lock: by the audio thread's render and by
    note starts of the message thread; option changes reach them through atomics. */
class TimeStretchSampler
{
public:
    TimeStretchSampler();
    ~TimeStretchSampler();

    enum MidiPlaybackMode
    {
        midiModeLoop = 0, ///< a note-off releases; a held note loops from the file's start
        midiModeFull = 1, ///< a note-off is ignored; the sample plays to its end
        midiModeStop = 2  ///< a note-off releases; the sample stops at its end
    };

    static constexpr int scratchSize = 8192;
    static constexpr int numVoicesMade = 3;
    static constexpr double maxSampleSeconds = 300.0;

    /** Stretchers: one for the sounding note and two for the notes before it to play out in. */
    static constexpr int numLanes = 3;

    /** Input samples given to a stretcher at a time. */
    static constexpr int feedPortion = 64;

    /** Events of the stretch path waiting for their place in a lane's input. */
    static constexpr int eventCapacity = 512;

    //==============================================================================
    /** Called when a file handed to setSampleFile cannot be read, with the text of the offer to
        remove it and the selected sample's and library's ids. The controller installs it and
        offers the removal (AppActions::removeSample); without it a failed load reports nothing
        beyond its result. Called on the message thread. */
    std::function<void (const juce::String& message, int sampleId, int libraryId)> onRemoveSample;

    /** Called when loadSampleFile has opened an item's file on the loading thread and given the
        item its length (-2 when unreadable) and tempo. Called on the message thread. */
    std::function<void (SampleFile& item)> onOpenedInBackground;

    //==============================================================================
    /** Builds the stretchers when there are none (or a rebuild was asked for), makes the voices
        when there are none, and takes up the host's sample rate. The stretch path starts again
        at time 0 with no lane sounding. */
    void prepareToPlay (double sampleRate);

    /** Deletes every voice; the next preparation makes new ones. */
    void clearVoices();

    /** Takes ownership of the voice. */
    void addVoice (TimeStretchSamplerVoice* voice);

    /** The direct path: adds every voice's output to the buffer, split at the MIDI events, and
        handles the events. */
    void processNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                           int startSample, int numSamples);

    /** The stretch path: places the block's MIDI events on the host's time line, advances every
        sounding lane by the block and replaces channels 0 and 1 with their output (a one-channel
        buffer gets the mean). Empties the MIDI buffer. */
    void renderStretched (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** The play head's tempo; values that are not a positive number are ignored. */
    void setHostTempo (double bpm);

    /** The stretcher's own start delay at its creation (no stretch, no shift), or -1 before the
        first preparation. */
    int getStretcherLatency() const noexcept { return stretcherLatency.load(); }

    /** Works out the delay of the stretch path for the time ratio of the loaded item at the
        host's tempo, uses it for the notes that start from now on and returns it; 0 before the
        first preparation. Message thread (the processor reports it as its latency). */
    int updateStretchDelay();

    /** Samples from an event's place in the host's block to its sound on the stretch path. */
    int getStretchDelay() const noexcept { return stretchDelay.load(); }

    /** True when the time ratio now asks for another delay than the one in use, which
        updateStretchDelay would take up. Safe on the audio thread. */
    bool isStretchDelayStale() const noexcept { return wantedStretchDelay.load() != stretchDelay.load(); }

    /** Warnings the stretchers gave since they were built (a stretcher warns when it has to
        allocate while rendering). */
    int getStretcherWarnings() const noexcept;

    //==============================================================================
    void handleMidiEvent (const juce::MidiMessage& message);

    /** Starts a note at once; on the stretch path it joins a lane where that lane's input has got
        to (host notes are placed by renderStretched instead). */
    void noteOn (int channel, int note, float velocity, bool playOnce);

    void playPreview();
    void stopPreview();

    /** True while a voice sounds a note started by playPreview and is not releasing it. */
    bool isPreviewSounding() const;
    void seekPlayhead (double fraction);

    /** Where the notes of the sample last handed to setSampleFile or loadSampleFile start from
        now on: also the first note after its load, and a sound still being read in the
        background. Message thread. */
    void setStartPoint (double fraction);

    /** A new tempo of the item last handed to setSampleFile or loadSampleFile (a measure stored
        for it since, or the user's): the next note start stretches from it. Another item's, and
        a tempo of 0 or less, are ignored; the audio thread's lock is taken only for a changed
        tempo. Message thread; a load on another thread meanwhile is told apart. */
    void setItemTempo (const SampleFile* item, double tempo);

    //==============================================================================
    /** Loads the item's file as the sound; false (and the removal offer) when it cannot be read.
        The item's tempo and start point are copied here and taken up by the next note start.
        Also true when a load started since on another thread took its place. */
    bool setSampleFile (SampleFile* item);

    enum class LoadResult
    {
        failed,    ///< not readable: the item is marked -2 and the removal is offered
        loaded,    ///< the new sound is in place
        loading,   ///< the new sound is being read in the background
        superseded ///< a load started since on another thread took its place: nothing was installed
    };

    /** setSampleFile, except that a file whose opening or reading would hold the message thread
        too long is opened and read on the sampler's loading thread: one that does not open
        quickly (SampleFormats::opensQuickly), or has more than backgroundLoadSeconds of audio.
        The item's length and tempo are set when the file is opened: at once, or for a file opened
        in the background on the message thread when that is done (then onOpenedInBackground is
        called); an unreadable file found there is offered for removal as setSampleFile does, and
        whenRead is called with false. While the file is read the current sound stays in place
        and playable; the new one is swapped in on the message thread when it is ready, and then
        whenRead is called with true (false when there was no memory for it). Another load, or the
        sampler's end, cancels a load under way: its whenRead never runs, and an unreadable file
        it finds is not offered for removal. The sampler's end never waits for the loading thread;
        a file still being opened there is closed when its opening returns. A second call for the
        item being read keeps that load and takes the new whenRead. */
    LoadResult loadSampleFile (SampleFile* item, std::function<void (bool loaded)> whenRead);

    /** Takes the sound out and cancels a load under way, as a restored state that names no
        playable sample asks: notes started after it sound nothing until the next load. The
        selected ids become -1. Any thread but the audio thread. */
    void clearSampleFile();

    /** True while a file is opened or read in the background. */
    bool isLoadingInBackground() const noexcept;

    /** True while the item's file is being opened in the background, so its length is not known
        yet. */
    bool isOpeningInBackground (const SampleFile* item) const noexcept;

    /** The formats the loading thread opens files with; a format registered before the first
        background load is used by all of them. */
    SampleFormats& getLoadingFormats() noexcept { return loader.getFormats(); }

    /** Audio longer than this is read in the background by loadSampleFile. */
    static constexpr double backgroundLoadSeconds = 15.0;

    /** Takes up a newly loaded item, or re-pitches for a new note. */
    void checkItemChange (int note);

    //==============================================================================
    /** The ids of the sample the calling thread loads next: that load's removal offer reports
        them, and the load started last leaves its ids the selected ones. */
    void setSelectedIds (int sampleId, int libraryId) noexcept;
    int getSelectedSampleId() const noexcept { return selectedSampleId.load(); }
    int getSelectedLibraryId() const noexcept { return selectedLibraryId.load(); }

    /** The selected sample id at the last note start. */
    int getPlayingSampleId() const noexcept { return playingSampleId.load(); }

    /** Sets the mode of the sampler and of every voice. */
    void setMidiPlaybackMode (int mode);
    int getMidiPlaybackMode() const noexcept { return midiPlaybackMode.load(); }

    void setStretchToHost (bool shouldStretch) noexcept { stretchToHost = shouldStretch; }
    bool isStretchToHost() const noexcept { return stretchToHost.load(); }

    //==============================================================================
    /** Stretcher options fixed when it is made; a change builds new stretchers at the next
        preparation. The phase option also goes to the live stretchers. */
    void setWindowOption (int option) noexcept;
    void setPhaseOption (int option) noexcept;

    /** Options of the live stretchers, applied by the audio thread before its next block. */
    void setTransientsOption (int option) noexcept { pendingTransientsOption = option; }
    void setDetectorOption (int option) noexcept { pendingDetectorOption = option; }
    void setFormantOption (int option) noexcept { pendingFormantOption = option; }
    void setPitchOption (int option) noexcept { pendingPitchOption = option; }

    /** Queues a change of the stretcher's options (see StretcherOptions). Only the audio thread
        and the preparation touch the stretchers themselves. Any thread. */
    void setStretcherOptions (StretcherOptions change) noexcept;

    /** The option word of the current stretchers: their options when made, with the live changes
        the audio thread has applied since. Before the first preparation, the options of a
        stretcher made now. */
    int getStretcherOptions() const noexcept { return stretcherOptions.load(); }

    /** The time ratio and pitch scale of the last note (or tempo change) on the stretch path. */
    double getTimeRatio() const noexcept { return targetTimeRatio.load(); }
    double getPitchScale() const noexcept { return targetPitchScale.load(); }

    //==============================================================================
    /** The lock under which voices, sounds and stretchers change; hold it to read them. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }
    int getNumVoices() const noexcept { return voices.size(); }
    TimeStretchSamplerVoice* getVoice (int index) const noexcept { return voices[index]; }
    int getNumSounds() const noexcept { return sounds.size(); }
    TimeStretchSamplerSound::Ptr getSound (int index) const noexcept { return sounds[index]; }
    double getPlaybackSampleRate() const noexcept { return playbackSampleRate; }

    /** The voices' state as the audio thread last published it; what views read. */
    const PreviewPosition& getPreviewPosition() const noexcept { return previewPosition; }

    //==============================================================================
    /** base tempo (the item's, or 120 when it has none) / host tempo, folded into [0.25, 4]. */
    static double computeTimeRatio (double itemTempo, double hostTempo);

    /** 2^((note - 60) / 12), limited to two octaves either way. */
    static double computePitchScale (int note);

    /** Tempo of a file of the given length taken as one bar of four beats, folded into (75, 150]. */
    static double guessTempo (int lengthMs);

    /** The stretch path's delay for a stretcher start delay (no stretch, no shift) and a time
        ratio: a stretcher needs input half a window ahead of what it plays, which the time ratio
        stretches, and hands its output over a window after it. The ratio counts as 1, 2 or 4,
        the next of them up, so that the delay changes seldom. */
    static int computeStretchDelay (int stretcherStartDelay, double timeRatio);

private:
    /** An event of the stretch path at its time on the host's time line. */
    struct StretchEvent
    {
        enum Kind : juce::uint8 { noteOnEvent, noteOffEvent, allOffEvent };

        juce::int64 time = 0;
        Kind kind = noteOnEvent;
        int channel = 0, note = 0;
        float velocity = 0.0f;
        int lane = -1;                   // note-ons: the lane the note plays in
        double pitch = 1.0;              // note-ons: the pitch scale of the note
        double itemTempo = 0.0;          // note-ons: the tempo of the item the note plays
    };

    /** One stretcher and the map between its input, its output and the host's time line. */
    struct Lane
    {
        std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
        juce::AudioBuffer<float> input;
        bool active = false;
        double itemTempo = 0.0, ratio = 1.0, pitch = 1.0;
        double originTime = 0.0, originInput = 0.0; // input sample originInput is host time originTime
        juce::int64 fed = 0, taken = 0;             // input given and output retrieved since the reset
        juce::int64 outputStart = 0;                // host time of the stretcher's output sample 0
        juce::int64 opensAt = 0;                    // host time before which the output is dropped
        juce::int64 nextEvent = 0;
        int delay = 0, pendingStarts = 0;
        double lastSound = -1.0;                    // input sample after the last that held sound
        juce::int64 voicesFrom = 0;                 // input sample before which the voices stay silent

        double inputAt (double time) const noexcept { return originInput + (time - originTime) / ratio; }
        double timeAt (double inputSample) const noexcept { return originTime + (inputSample - originInput) * ratio; }
    };

    class WarningCounter;

    void handleEvent (const juce::MidiMessageMetadata& event);
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int lane);
    void releaseVoices (int lane);
    void startVoice (int lane, int channel, int note, float velocity, bool playOnce);
    void startNoteNow (int channel, int note, float velocity, bool playOnce, bool throughStretcher);
    void noteOff (int lane, int channel, int note);
    void allNotesOff (int lane, int channel);
    TimeStretchSamplerVoice* findVoiceToUse (int note);
    void sendRatioAndPitch();
    void purgeRetiredSounds();

    struct LoadIds
    {
        int sampleId = -1, libraryId = -1;
    };

    struct BackgroundLoad;

    /** What opening a file told of it. */
    struct OpenedFile
    {
        bool hasReader = false;
        juce::int64 lengthInSamples = 0;
        double sampleRate = 0.0;

        static OpenedFile of (const juce::AudioFormatReader* reader) noexcept;
        bool hasAudio() const noexcept { return hasReader && lengthInSamples > 0; }
        int lengthMs() const noexcept;
    };

    LoadResult load (SampleFile* item, std::function<void (bool)> whenRead, bool mayReadInBackground);
    bool isNewestLoad (juce::uint32 ticket) const noexcept { return ticket == loadTicket.load(); }
    juce::uint32 takeTicket (BackgroundLoad& cancelled);
    LoadIds takeCallerIds();
    void offerRemoval (const juce::String& path, const OpenedFile& opened, LoadIds ids);
    static bool takeUpOpenedFile (SampleFile& item, const OpenedFile& opened);
    LoadResult loadInBackground (std::unique_ptr<juce::AudioFormatReader> reader, SampleFile& item,
                                 const juce::String& path, std::function<void (bool)> whenRead,
                                 juce::uint32 ticket, LoadIds ids);
    void backgroundOpenDone (juce::uint32 ticket, OpenedFile opened);
    void backgroundReadDone (juce::uint32 ticket, TimeStretchSamplerSound::Ptr sound);
    bool retireSoundBeforeReading (juce::uint32 ticket);
    void retireSound();
    bool installSound (juce::uint32 ticket, TimeStretchSamplerSound::Ptr sound, const SampleFile* item,
                       const juce::String& path, double tempo, double startPoint);
    void replaceSound (TimeStretchSamplerSound::Ptr sound, const SampleFile* item, const juce::String& path,
                       double tempo, double startPoint);
    int fadeInLength (const TimeStretchSamplerSound& sound) const;
    void refreshWantedDelay();

    // The stretch path; all under the lock.
    bool isStretching() const noexcept;
    void makeStretchers (double sampleRate);
    void resetStretchPath();
    void queueMidi (const juce::MidiBuffer& midi, int numSamples);
    void queueEvent (const StretchEvent& event);
    void queueNoteOn (juce::int64 time, int channel, int note, float velocity);
    int chooseLane();
    void resetLane (int lane, juce::int64 time, double itemTempo, double ratio, double pitch, bool gated);
    void adoptStrayVoices();
    void applyStretcherOptions();
    void runLane (int lane, juce::int64 blockStart, int numSamples, juce::AudioBuffer<float>& output, int outputOffset);
    void feedLane (int lane, juce::int64 target);
    void openGate (const Lane& lane, juce::int64 time, int numSamples);
    void handleLaneEvent (int lane, const StretchEvent& event);
    void retireQuietLanes (juce::int64 now);
    bool laneHasVoices (int lane) const noexcept;
    double timeLinePosition (const TimeStretchSamplerVoice& voice) const noexcept;
    juce::int64 oldestEventInUse() const noexcept;

    juce::SharedResourcePointer<KavoLogger> logger;

    std::atomic<int> selectedSampleId { -1 }, selectedLibraryId { -1 }, playingSampleId { -1 };

    // Hand-over of a loaded item, guarded by the lock. The audio thread only sees the copies.
    // The item, its tempo and start point, and the sound, are written under handOverLock too
    // (taken first), so the message thread can ask whom they belong to without making the audio
    // thread wait: a host may load a restored sample on its own thread meanwhile. Everything else
    // a load changes is guarded by handOverLock alone, which the audio thread never takes.
    juce::CriticalSection handOverLock;
    bool itemChanged = false;
    const SampleFile* pendingItem = nullptr; // identity only, never dereferenced here
    juce::String pendingPath;
    double pendingTempo = 0.0, pendingStartPoint = 0.0;
    bool hasCurrentItem = false;
    double currentTempo = 0.0, currentStartPoint = 0.0;
    int lastPitchedNote = 60;
    std::atomic<double> hostTempo { 120.0 };

    Config config;
    SampleFormats formats;
    juce::BigInteger notes;

    // Real-time processing; smooth transients, as phase resets at detected transients pull
    // steady tones out of tune. The developer panel still changes the transients live.
    std::atomic<bool> rebuildStretcher { false };
    int baseOptions = RubberBand::RubberBandStretcher::OptionProcessRealTime
                    | RubberBand::RubberBandStretcher::OptionPitchHighQuality
                    | RubberBand::RubberBandStretcher::OptionTransientsSmooth;
    std::atomic<int> windowOption { 0 }, phaseOption { 0 }, smoothingOption { 0 };
    std::atomic<int> stretcherOptions { baseOptions };

    std::shared_ptr<WarningCounter> stretcherWarnings;
    std::array<Lane, numLanes> lanes;
    int currentLane = 0;
    juce::AudioBuffer<float> stretchOutput;
    std::array<StretchEvent, eventCapacity> events;
    juce::int64 eventsWritten = 0;
    juce::int64 hostPosition = 0; // host samples rendered on the stretch path since preparation
    bool directSinceStretch = false;
    std::atomic<int> stretcherLatency { -1 }, stretchDelay { 0 }, wantedStretchDelay { 0 };

    std::atomic<double> targetTimeRatio { 1.0 }, targetPitchScale { 1.0 };
    std::atomic<int> pendingTransientsOption { -1 }, pendingDetectorOption { -1 },
                     pendingFormantOption { -1 }, pendingPitchOption { -1 }, pendingPhaseOption { -1 };

    juce::CriticalSection lock;
    juce::OwnedArray<TimeStretchSamplerVoice> voices;
    juce::Array<TimeStretchSamplerVoice*> stealCandidates; // preallocated, so stealing allocates nothing
    juce::ReferenceCountedArray<TimeStretchSamplerSound> sounds; // changed under both locks
    juce::ReferenceCountedArray<TimeStretchSamplerSound> retiredSounds; // under handOverLock
    PreviewPosition previewPosition;

    /** A load read on the loading thread; ticket 0 while there is none. Under handOverLock. Only
        the newest load is ever here: every load cancels it as it takes its ticket. */
    struct BackgroundLoad
    {
        juce::uint32 ticket = 0;
        const SampleFile* item = nullptr; // identity
        juce::WeakReference<SampleFile> itemToTell; // while opening: gets the length, if it still lives
        bool opening = false;
        juce::String path;
        double tempo = 0.0, startPoint = 0.0;
        LoadIds ids;
        std::function<void (bool)> whenRead;
    };

    BackgroundLoad backgroundLoad;

    // The ticket of the load started last, 0 before any. Raised only under handOverLock; read
    // without it where a load outrun a moment later does no harm (a read stopped early, the
    // removal offer of a file found unreadable).
    std::atomic<juce::uint32> loadTicket { 0 };

    // The ids each thread set for its next load, until that load takes them. Under handOverLock.
    struct CallerIds
    {
        juce::Thread::ThreadID thread = nullptr;
        LoadIds ids;
    };

    std::array<CallerIds, 4> callerIds;
    SampleLoadingThread loader;

    double playbackSampleRate = 0.0;
    juce::uint32 noteOnCounter = 0;
    std::atomic<int> midiPlaybackMode { midiModeLoop };
    std::atomic<bool> stretchToHost { true };
    int lastNote = -1, lastChannel = 0;
    float lastVelocity = 0.0f;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TimeStretchSampler)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretchSampler)
};

} // namespace kavo
