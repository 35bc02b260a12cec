#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "audio/TimeStretchSampler.h"
#include "library/AudioLibraryItem.h"
#include "plugin/AnalyserTurn.h"
#include "state/KavoLogger.h"
#include "state/MessageThreadSubscription.h"

#include <atomic>
#include <functional>
#include <memory>

class QuenzelAudioProcessor;

namespace kavo
{

class AppActions;
class KavoWaveEditor;
class Modals;

/** Everything of one plug-in instance that the message thread uses: the controller, the preview
    sampler, the note-on broadcaster the window listens to and the latency report the audio thread
    asks for. The processor holds it, hands it the host's calls and keeps it for processBlock.

    A host may make and delete its instances on a thread of its own while the message thread runs
    beside it, so the side is made on any thread (what it shares with the message thread is
    connected there), but it goes only on the message thread: its posted callbacks, timer, watcher
    and listeners never meet a part freed on another thread. As the processor goes, release cuts
    the side's link back to it, then deletes the side at once on the message thread or a thread
    holding its lock, else posts the deletion and never waits for it (the message thread may be
    waiting for the host's thread); a side whose posted deletion the loop stopped before reaching
    goes when the framework shuts down.

    The sides alive are counted. Each live side's controller joins the process's AnalyserTurn on
    the message thread, tells it as its window opens and closes, and leaves it as the side goes,
    once its analysis has stopped: while any window of the process is open, an instance with an
    open window measures the library, and two never do, not even while a deletion is still
    posted. */
class InstanceSide : private juce::AsyncUpdater,
                     private juce::ChangeListener
{
public:
    /** Any thread; owner is the processor making it. */
    explicit InstanceSide (QuenzelAudioProcessor& owner);

    /** Message thread only (or after its loop has stopped): stops the controller's work for good. */
    ~InstanceSide() override;

    /** The processor is going, on whatever thread: nothing of the side reaches it from here on,
        and the side is deleted on the message thread. */
    static void release (std::unique_ptr<InstanceSide> side);

    /** Sides made and not deleted yet, in this process. */
    static int getNumLive() noexcept;

    AppActions& getAppActions() noexcept { return *appActions; }
    TimeStretchSampler& getSampler() noexcept { return sampler; }

    /** Sends a change message for the first note-on of a block; the window listens to it. */
    juce::ChangeBroadcaster& getNoteOns() noexcept { return noteOns; }

    /** Audio thread: the stretch path's delay may have changed, to be reported from the message
        thread. */
    void latencyMayHaveChanged() { triggerAsyncUpdate(); }

    /** See QuenzelAudioProcessor::selectItem. */
    void selectItem (std::shared_ptr<AudioLibraryItem> item);

    /** See QuenzelAudioProcessor::updateLatency. Reports nothing once the processor is gone. Any
        thread; holds no lock while the processor tells the host, which may call back into the
        processor on the same thread (a host that activates it again asks for its latency). */
    void updateLatency();

    /** The processor has restored a host state and loaded its sample: the open window follows it
        (AppActions::stateRestored), at once on the message thread, else posted there, as a host
        may restore on a thread of its own. */
    void stateRestored();

    /** Loads the sample of a restored state (AppActions::getSelectedSample) into the sampler;
        where the state names none, or one that cannot be read, the sampler keeps no sound and
        SELECTED_SAMPLE goes back to its defaults. Any thread the host restores on. */
    void playRestoredSample();

    /** The plug-in format the host loaded, fixed when the processor was made. */
    juce::AudioProcessor::WrapperType getWrapperType() const noexcept { return wrapperType; }

    // The open window, which the host deletes before the processor. Message thread only. The
    // analyser turn follows it as it opens and closes.
    void setEditor (KavoWaveEditor* opened);
    KavoWaveEditor* getEditor() const noexcept;
    Modals* getModals() const noexcept;
    void editorClosing (KavoWaveEditor* closingEditor);

private:
    /** One live side in the count, from before its controller exists until after it has gone. */
    class Counted
    {
    public:
        Counted() noexcept;
        ~Counted();

        /** Sides alive once this one was counted: 1 for the only one. */
        const int live;

        static std::atomic<int> numLive;
    };

    void handleAsyncUpdate() override;

    /** The loaded sample changed: a tempo stored or typed for it since is what the preview
        stretches from. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    Counted counted;

    /** Set by a restore on another thread: the window follows it on the message thread. */
    std::atomic<bool> windowFollowsRestore { false };

    /** The processor, until release cuts the link. */
    std::atomic<QuenzelAudioProcessor*> processor;

    /** Calls into the processor under way on any thread: a processor deleted on a host's thread
        goes only once those that read the link before it was cut have returned. */
    std::atomic<int> callsIntoProcessor { 0 };

    const juce::AudioProcessor::WrapperType wrapperType;

    juce::SharedResourcePointer<KavoLogger> logger;
    juce::ChangeBroadcaster noteOns;
    std::unique_ptr<AppActions> appActions;
    TimeStretchSampler sampler;
    juce::Component::SafePointer<KavoWaveEditor> editor;

    /** The library sample last handed to the sampler, followed for its tempo. Message thread. */
    std::shared_ptr<AudioLibraryItem> loadedItem;

    /** The controller's place at the process's analyser turn, joined on the message thread; left
        as the side goes, after its analysis has stopped. */
    juce::SharedResourcePointer<AnalyserTurn> analyserTurn;
    std::unique_ptr<MessageThreadSubscription> analyserTurnPlace;

    JUCE_DECLARE_NON_COPYABLE (InstanceSide)
};

} // namespace kavo
