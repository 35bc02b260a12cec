#pragma once
// Helpers of the processor, controller and window tests: instances made and destroyed in the
// test's own HOME, state blobs, and blocks rendered through the whole processor.

#include "support/TestSupport.h"
#include "audio/AudioTestFiles.h"

#include "app/AppActions.h"
#include "app/AppActionsTestAccess.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kavo::test
{

/** A short stereo sine of the given length in seconds at 44.1 kHz. */
inline juce::File writeTestWav (const juce::File& file, double seconds = 0.5, double frequency = 440.0)
{
    file.getParentDirectory().createDirectory();
    const auto length = (int) (44100.0 * seconds);

    if (! writeWav (file, makeSine (2, length, frequency, 44100.0, 0.5f), 44100.0))
    {
        ADD_FAILURE() << "could not write " << file.getFullPathName();
    }

    return file;
}

/** The blob a processor saves. */
inline juce::MemoryBlock saveState (QuenzelAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void restoreState (QuenzelAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

/** Writes a tree in the stream format hosts keep. */
inline juce::MemoryBlock blobOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    stream.flush();
    return block;
}

/** Runs blocks of 512 samples through processBlock, a note-on of the note in the first one, and
    returns the largest absolute sample of channel 0. */
inline float renderPeak (QuenzelAudioProcessor& processor, int blocks, int note = 60, bool withNote = true)
{
    juce::AudioBuffer<float> buffer (2, 512);
    float peak = 0.0f;

    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;

        if (withNote && block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 10);

        buffer.clear();
        processor.processBlock (buffer, midi);
        peak = juce::jmax (peak, buffer.getMagnitude (0, 0, buffer.getNumSamples()));
    }

    return peak;
}

/** Voices of the sampler that sound a note. */
inline int playingVoices (TimeStretchSampler& sampler)
{
    const juce::ScopedLock sl (sampler.getLock());
    int count = 0;

    for (int i = 0; i < sampler.getNumVoices(); ++i)
        if (sampler.getVoice (i)->isPlaying())
            ++count;

    return count;
}

/** Voices that sound a preview (play-once) note and are not releasing. */
inline int soundingPreviews (TimeStretchSampler& sampler)
{
    const juce::ScopedLock sl (sampler.getLock());
    int count = 0;

    for (int i = 0; i < sampler.getNumVoices(); ++i)
        if (const auto* voice = sampler.getVoice (i); voice->isPlaying() && voice->isPlayOnce() && ! voice->isInRelease())
            ++count;

    return count;
}

/** The length in samples of the sound the sampler holds, or 0. */
inline int loadedSoundLength (TimeStretchSampler& sampler)
{
    const juce::ScopedLock sl (sampler.getLock());
    const auto sound = sampler.getSound (0);
    return sound != nullptr ? sound->getLength() : 0;
}

/** A thread of the host's that runs the jobs it is handed, one at a time, while the caller keeps
    the message loop running. */
class HostThread : private juce::Thread
{
public:
    HostThread() : juce::Thread ("host") { startThread(); }

    ~HostThread() override
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (-1);
    }

    /** Runs the job on the host thread; returns once it has ended, the message loop running here
        meanwhile. */
    bool perform (std::function<void()> job)
    {
        start (std::move (job));
        return pumpUntil ([this] { return isDone(); });
    }

    /** Hands the job to the host thread and returns at once. */
    void start (std::function<void()> job) { hand (std::move (job)); }
    bool isDone() const noexcept { return done.load(); }

    /** Waits for the job started last to end, running nothing on this thread meanwhile. */
    void waitForEnd() { ended.wait (-1); }

    /** Runs the job on the host thread while this thread, the message thread, waits for it and
        runs nothing, as a host's window thread that calls into the plug-in on another thread. */
    void performWhileWaiting (std::function<void()> job)
    {
        hand (std::move (job));
        ended.wait (-1);
    }

private:
    void hand (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending = std::move (job);
            done = false;
            ended.reset();
        }

        wake.signal();
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            wake.wait (-1);
            std::function<void()> job;

            {
                const std::lock_guard<std::mutex> lock (mutex);
                job = std::exchange (pending, nullptr);
            }

            if (job != nullptr)
            {
                job();
                done = true;
                ended.signal();
            }
        }
    }

    juce::WaitableEvent wake, ended;
    std::mutex mutex;
    std::function<void()> pending;
    std::atomic<bool> done { false };
};

/** A library item of a file, as the search service makes them. */
inline std::shared_ptr<AudioLibraryItem> makeItem (const juce::File& file, int id = 7, int libraryId = 1)
{
    auto item = std::make_shared<AudioLibraryItem> (id, file.getFileName(), file, libraryId);
    item->length = -1;
    return item;
}

} // namespace kavo::test
