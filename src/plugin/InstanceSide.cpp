#include "plugin/InstanceSide.h"

#include "app/AppActions.h"
#include "app/AppAnalytics.h"
#include "library/UnreadableSample.h"
#include "plugin/PluginProcessor.h"
#include "state/MessageThreadSubscription.h"
#include "ui/PluginEditor.h"

#include <thread>
#include <utility>

namespace kavo
{

std::atomic<int> InstanceSide::Counted::numLive { 0 };

// One step, so that instances made at once on several threads each log a count of their own.
InstanceSide::Counted::Counted() noexcept : live (++numLive) {}

InstanceSide::Counted::~Counted()
{
    --numLive;
}

namespace
{

/** A side whose deletion is posted; the framework's shutdown deletes it if the message loop
    stopped before getting there. Registered when the deletion is posted, so it goes ahead of the
    timer thread and the other framework parts made before, which it still needs. */
class PostedDeletion : private juce::DeletedAtShutdown
{
public:
    explicit PostedDeletion (std::unique_ptr<InstanceSide> going) : side (std::move (going)) {}

    static void post (std::unique_ptr<InstanceSide> side)
    {
        auto* posted = new PostedDeletion (std::move (side));
        juce::MessageManager::callAsync ([posted] { delete posted; });
    }

private:
    std::unique_ptr<InstanceSide> side;
};

} // namespace

InstanceSide::InstanceSide (QuenzelAudioProcessor& owner)
    : processor (&owner),
      wrapperType (owner.wrapperType),
      appActions (std::make_unique<AppActions>())
{
    logger->logMessage ("Processor::version " + juce::String (AppAnalytics::productVersion));
    logger->logMessage ("Processor::Num instances " + juce::String (counted.live));

    sampler.onRemoveSample = [actions = appActions.get()] (const juce::String& message, int sampleId, int libraryId)
    {
        actions->removeSample (message, sampleId, libraryId);
    };

    sampler.onOpenedInBackground = [actions = appActions.get()] (SampleFile& item)
    {
        actions->sampleOpened (item);
    };

    appActions->setInstance (this);
    appActions->startup();
    appActions->setSampler (&sampler);

    // Last: the message thread may call the controller from here on.
    appActions->joinSharedModels();

    // Several analysers in one process would measure and write the same files: the controller
    // waits for its turn, on the message thread, where the turn is handed on.
    analyserTurnPlace = std::make_unique<MessageThreadSubscription> ([this] { analyserTurn->join (*appActions); },
                                                                     [this] { analyserTurn->leave (*appActions); });
}

InstanceSide::~InstanceSide()
{
    cancelPendingUpdate();

    if (loadedItem != nullptr)
        loadedItem->removeChangeListener (this);

    appActions->processorClosing();

    // Its analysis has stopped: another live instance may take the turn now.
    analyserTurnPlace.reset();

    AppAnalytics::getInstance()->sendAnalytics (AnalyticsEvent::Shutdown);
}

void InstanceSide::release (std::unique_ptr<InstanceSide> side)
{
    if (side == nullptr)
        return;

    side->processor = nullptr;

    // On the message thread no call into the processor can be under way but further up this
    // thread's own stack, whose frames the host answers for.
    if (MessageThreadSubscription::mayTouchMessageThreadParts())
    {
        side.reset();
        return;
    }

    // A report of the message thread's that read the link before it was cut ends before the
    // processor goes: a brief call, which waits for nothing of this thread's.
    while (side->callsIntoProcessor.load() > 0)
        std::this_thread::yield();

    PostedDeletion::post (std::move (side));
}

int InstanceSide::getNumLive() noexcept
{
    return Counted::numLive.load();
}

//==============================================================================
void InstanceSide::selectItem (std::shared_ptr<AudioLibraryItem> item)
{
    if (item == nullptr)
        return;

    const auto path = item->file.getFullPathName();

    if (path.isEmpty() || ! item->file.existsAsFile())
    {
        logger->logMessage ("Processor:: Play sample from file, missing file " + path);
        item->length = -2;
        item->sendChangeMessage();
        appActions->removeSample (UnreadableSample::removalQuestion (path), item->id, item->sourceId);
        return;
    }

    logger->logMessage ("Processor:: Audio Item Selected " + path);
    sampler.setSelectedIds (item->id, item->sourceId);

    const bool autoPlay = appActions->takeAutoPlayForSelection();

    // A long file, or one slow to open, is loaded in the background: the old sound stays until
    // the new one is in, and the preview starts then; a file found unreadable there fails as one
    // found so at once.
    const auto whenRead = [this, autoPlay] (bool loaded)
    {
        if (loaded)
        {
            if (autoPlay)
                sampler.playPreview();

            return;
        }

        if (autoPlay)
            sampler.stopPreview();

        appActions->selectedSampleLoadFailed();
    };

    if (loadedItem != item)
    {
        if (loadedItem != nullptr)
            loadedItem->removeChangeListener (this);

        loadedItem = item;
        loadedItem->addChangeListener (this);
    }

    switch (sampler.loadSampleFile (item.get(), whenRead))
    {
        case TimeStretchSampler::LoadResult::loaded:
            if (autoPlay)
                sampler.playPreview(); // restarts a sounding preview with the new sound
            break;

        case TimeStretchSampler::LoadResult::failed:
            if (autoPlay)
                sampler.stopPreview();

            appActions->selectedSampleLoadFailed();
            break;

        case TimeStretchSampler::LoadResult::loading:
        case TimeStretchSampler::LoadResult::superseded:
            break;
    }

    updateLatency();
}

void InstanceSide::playRestoredSample()
{
    auto& selected = appActions->getSelectedSample();

    // A restore leaves no sound that its state does not name: one it names that cannot be read
    // goes with the state's selection.
    if (selected.file.getFullPathName().isEmpty() || ! selected.file.exists())
    {
        sampler.clearSampleFile();
        return;
    }

    logger->logMessage ("Processor:: Using previously selected sample");
    sampler.setSelectedIds (selected.sampleId, selected.sourceId);

    const auto failed = [this]
    {
        appActions->selectedSampleLoadFailed();
        sampler.clearSampleFile();
    };

    const auto whenRead = [failed] (bool loaded)
    {
        if (! loaded)
            failed();
    };

    if (sampler.loadSampleFile (&selected, whenRead) == TimeStretchSampler::LoadResult::failed)
        failed();
}

void InstanceSide::updateLatency()
{
    int latency = 0;

    // While stretching, notes sound exactly this late, so the host can line them up.
    if (sampler.getStretcherLatency() < 0)
        latency = QuenzelAudioProcessor::latencyWithoutStretcher;
    else if (sampler.isStretchToHost())
        latency = sampler.updateStretchDelay();

    // Counted, not locked: the host may call back into the processor from inside the report, on
    // this thread (a host activating the plug-in again asks for its latency anew).
    struct Call
    {
        explicit Call (std::atomic<int>& countToUse) : count (countToUse) { ++count; }
        ~Call() { --count; }
        std::atomic<int>& count;
    };

    const Call call (callsIntoProcessor);

    if (auto* owner = processor.load(); owner != nullptr && latency != owner->getLatencySamples())
        owner->setLatencySamples (latency);
}

void InstanceSide::stateRestored()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        appActions->stateRestored();
        return;
    }

    windowFollowsRestore = true;
    triggerAsyncUpdate();
}

void InstanceSide::handleAsyncUpdate()
{
    updateLatency();

    if (windowFollowsRestore.exchange (false))
        appActions->stateRestored();
}

void InstanceSide::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (loadedItem != nullptr)
        sampler.setItemTempo (loadedItem.get(), loadedItem->tempo);
}

//==============================================================================
void InstanceSide::setEditor (KavoWaveEditor* opened)
{
    editor = opened;

    // An instance made on a host's thread may open its window before its posted joining has run.
    analyserTurnPlace->subscribeNow();
    analyserTurn->windowOpened (*appActions);
}

KavoWaveEditor* InstanceSide::getEditor() const noexcept
{
    return editor.getComponent();
}

Modals* InstanceSide::getModals() const noexcept
{
    if (auto* window = editor.getComponent())
        return window->modals.get();

    return nullptr;
}

void InstanceSide::editorClosing (KavoWaveEditor* closingEditor)
{
    if (editor.getComponent() != closingEditor)
        return;

    editor = nullptr;
    analyserTurn->windowClosed (*appActions);
}

} // namespace kavo
