/*
 * GoogleTest cases that drive QuenzelAudioProcessor through the calls a host makes: identity
 * queries, creating and destroying several instances, saving and restoring state with saveState
 * and restoreState, prepareToPlay, rendering through renderPeak, and sample selection through
 * selectItem. Most cases build a state blob with stateNaming from a throwaway processor, restore
 * it on a fresh one, and check what reaches the TimeStretchSampler: sample id, stretch switch,
 * MIDI mode, loaded length and reported latency. For paths that return nothing, such as the
 * analyser handing over between instances or a dropped removal offer, LogCapture's log lines are
 * what the tests check. Loading and dialogs can finish on the message loop, so several cases pump
 * it with pumpUntil or pumpFor before checking.
 */
#include "plugin/ProcessorTestSupport.h"

#include "state/AppDataFolder.h"

namespace kavo::test
{

namespace
{

using PluginProcessorTest = KavoTest;

/** A state blob, made by a processor, whose SELECTED_SAMPLE names the file and whose SAMPLER
    has the given switches. */
juce::MemoryBlock stateNaming (const juce::File& sample, bool stretch, const juce::String& mode)
{
    // A separate processor writes the blob, so the blob has the same format a real instance saves;
    // this processor is destroyed when the helper returns.
    QuenzelAudioProcessor source;
    auto& model = source.getAppActions().getModel();
    // Builds the state tree whose selectedSampleState and samplerState children the following
    // lines write into.
    model.createOrUpdateState();
    model.selectedSampleState->samplePath = sample.getFullPathName();
    // Id 3 and source 1 are the values later cases compare against getSelectedSampleId and the
    // restored selection.
    model.selectedSampleState->sampleId = 3;
    model.selectedSampleState->sampleSource = 1;
    model.samplerState->stretchMode = stretch;
    // The mode is stored as a string; RestoredModesReachTheSampler shows that an unknown string
    // gives the same sampler value as MIDI_MODE_STOP.
    model.samplerState->midiPlaybackMode = mode;
    return saveState (source);
}

} // namespace

// Checks the fixed answers a host reads right after construction, before any prepareToPlay or
// state: one input bus and one stereo output bus, a single unnamed program, and no tail, latency
// or MIDI output.
TEST_F (PluginProcessorTest, AnswersTheHost)
{
    QuenzelAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "KAVO Trovel");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getLatencySamples(), 0);

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    // The cast succeeds only if constructing the processor made a KavoLookAndFeel JUCE's default
    // look-and-feel.
    EXPECT_NE (dynamic_cast<KavoLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

// Only one live instance has its analyser enabled. When that instance is destroyed, a remaining
// one takes over, and once all are gone a new instance starts enabled again. Each construction
// logs the live count, so the count reaches 2 for a second time only when two instances are alive
// again.
TEST_F (PluginProcessorTest, OneLiveInstanceAnalysesAndTheTurnPassesOnAsItGoes)
{
    LogCapture log;

    auto first = std::make_unique<QuenzelAudioProcessor>();
    EXPECT_EQ (log.count ("Processor::Num instances 1"), 1);
    EXPECT_TRUE (log.contains ("Processor::version 1.0.0"));
    EXPECT_TRUE (first->getAppActions().isAnalyserEnabled());

    auto second = std::make_unique<QuenzelAudioProcessor>();
    EXPECT_EQ (log.count ("Processor::Num instances 2"), 1);
    EXPECT_FALSE (second->getAppActions().isAnalyserEnabled());

    // The analysing instance goes: the one left takes over.
    first.reset();
    EXPECT_EQ (QuenzelAudioProcessor::getNumInstances(), 1);
    EXPECT_TRUE (second->getAppActions().isAnalyserEnabled());

    auto third = std::make_unique<QuenzelAudioProcessor>();
    // Second and third are alive, so "Num instances 2" is logged a second time.
    EXPECT_EQ (log.count ("Processor::Num instances 2"), 2);
    EXPECT_FALSE (third->getAppActions().isAnalyserEnabled());

    // Starting a disabled analyser by force only logs a warning; it does not take the turn from
    // the enabled one.
    Internals::analyser (third->getAppActions()).startAnalysing();
    EXPECT_TRUE (log.contains ("AudioFileAnalyser:: !!! This analyser is not enabled"));

    // Second held the turn after first went; destroying it passes the turn to third, the only
    // instance left.
    second.reset();
    EXPECT_TRUE (third->getAppActions().isAnalyserEnabled());

    third.reset();
    EXPECT_EQ (QuenzelAudioProcessor::getNumInstances(), 0);

    // With none left, the next instance analyses again.
    auto fourth = std::make_unique<QuenzelAudioProcessor>();
    EXPECT_TRUE (fourth->getAppActions().isAnalyserEnabled());
}

// Runs once with stretch off and once with it on. The stretch case renders 40 blocks of 512
// instead of 4, because stretching adds a delay before output appears (see
// LatencyFollowsTheStretcherAndTheStretchSwitch).
TEST_F (PluginProcessorTest, ARestoredSampleLoadsSilentAndANoteSoundsIt)
{
    struct Case { bool stretch; int blocks; };

    for (const auto& c : { Case { false, 4 }, Case { true, 40 } })
    {
        SCOPED_TRACE (c.stretch ? "stretch on" : "stretch off");
        const auto wav = writeTestWav (home->getHome().getChildFile ("Samples/Kick.wav"));
        const auto blob = stateNaming (wav, c.stretch, "MIDI_MODE_LOOP");

        LogCapture log;
        QuenzelAudioProcessor processor;
        // The sample is already loaded right after restoreState: loadedSoundLength is checked with
        // no message pumping in between.
        restoreState (processor, blob);

        EXPECT_TRUE (log.contains ("Processor:: Set state information"));
        EXPECT_TRUE (log.contains ("AppActions:: Selected sample path from state " + wav.getFullPathName()));
        EXPECT_TRUE (log.contains ("Processor:: Using previously selected sample"));
        EXPECT_EQ (loadedSoundLength (processor.getSampler()), 22050);
        EXPECT_EQ (processor.getSampler().getSelectedSampleId(), 3);
        EXPECT_EQ (processor.getSampler().isStretchToHost(), c.stretch);
        EXPECT_EQ (processor.getSampler().getMidiPlaybackMode(), TimeStretchSampler::midiModeLoop);

        // Preparing after the restore must not start a voice. The render with false as its fourth
        // argument stays at peak 0. Only the call with default arguments that follows must go
        // above 0.05.
        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (playingVoices (processor.getSampler()), 0);
        EXPECT_EQ (renderPeak (processor, c.blocks, 60, false), 0.0f);
        EXPECT_GT (renderPeak (processor, c.blocks), 0.05f);
    }
}

// Each unreadable file is tried in two ways, through a restored state and through a direct
// selection. All four runs must end with the selected path cleared to "", the id set to -1 and
// nothing loaded.
TEST_F (PluginProcessorTest, ASampleThatCannotBeReadIsForgotten)
{
    // Exist, but hold no audio: the load fails after the file test, at once for a small file and
    // once the loading thread has opened a big one with a name of a format slow to open.
    const auto broken = home->getHome().getChildFile ("Samples/Broken.wav");
    ASSERT_TRUE (broken.getParentDirectory().createDirectory());
    ASSERT_TRUE (broken.replaceWithText ("not audio"));

    const auto bigBroken = home->getHome().getChildFile ("Samples/Broken.mp3");
    const juce::String line ("not audio\n");
    // Repeats the 10-character line enough times to reach at least quickOpenBytes. If
    // quickOpenBytes were 95, then 95 / 10 gives 9 in integer division, plus 1 gives 10 lines, and
    // 100 characters is more than 95; without the +1 it would be 90, which is too short.
    const auto garbage = juce::String::repeatedString (line, (int) (SampleFormats::quickOpenBytes / line.length()) + 1);

    ASSERT_TRUE (bigBroken.replaceWithText (garbage));

    struct Case { juce::File file; bool restored; };
    const Case cases[] = { { broken, true }, { broken, false }, { bigBroken, true }, { bigBroken, false } };

    for (const auto& [file, restored] : cases)
    {
        SCOPED_TRACE (file.getFileName() + (restored ? " restored" : " selected"));
        QuenzelAudioProcessor processor;
        auto& model = processor.getAppActions().getModel();
        auto& sampler = processor.getSampler();

        if (restored)
        {
            restoreState (processor, stateNaming (file, false, "MIDI_MODE_LOOP"));
            // A restored load can go on in the background, so the checks wait until the sampler
            // reports that it is no longer loading.
            ASSERT_TRUE (pumpUntil ([&sampler] { return ! sampler.isLoadingInBackground(); }));
        }
        else
        {
            // This path builds the state itself before model.selectItem writes into it; in the
            // restored path, restoreState provides the state.
            model.createOrUpdateState();
            auto item = makeItem (file, 3, 1);
            model.selectItem (item);
            processor.selectItem (item);
            ASSERT_TRUE (pumpUntil ([&sampler] { return ! sampler.isLoadingInBackground(); }));
            // A failed load marks the item itself with length -2.
            EXPECT_EQ (item->length, -2);
        }

        EXPECT_EQ (model.selectedSampleState->samplePath.get(), "");
        EXPECT_EQ (model.selectedSampleState->sampleId.get(), -1);
        EXPECT_EQ (loadedSoundLength (processor.getSampler()), 0);
    }
}

// Each mode string arrives as the sampler's numeric mode: LOOP 0, FULL 1, STOP 2, and an
// unrecognised string also 2. Restoring after prepareToPlay must also leave the voice count at
// numVoicesMade.
TEST_F (PluginProcessorTest, RestoredModesReachTheSampler)
{
    struct Case { const char* mode; int expected; };
    const Case cases[] = { { "MIDI_MODE_LOOP", 0 }, { "MIDI_MODE_FULL", 1 }, { "MIDI_MODE_STOP", 2 }, { "something else", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        // An empty File means no sample path, so only the mode and the stretch switch come from
        // the state.
        const auto blob = stateNaming ({}, false, c.mode);
        QuenzelAudioProcessor processor;
        processor.prepareToPlay (44100.0, 256);
        restoreState (processor, blob);

        auto& sampler = processor.getSampler();
        EXPECT_EQ (sampler.getMidiPlaybackMode(), c.expected);
        EXPECT_FALSE (sampler.isStretchToHost());

        // Reads the voice count while holding the sampler's own lock.
        const juce::ScopedLock sl (sampler.getLock());
        ASSERT_EQ (sampler.getNumVoices(), TimeStretchSampler::numVoicesMade);
    }
}

// Latency is 0 after construction and 1025 after a restore before any preparation, whichever
// stretch setting is used. After prepareToPlay, the reported latency is computeStretchDelay of the
// stretcher latency at ratio 1 when stretching is on, and 0 when it is off.
TEST_F (PluginProcessorTest, LatencyFollowsTheStretcherAndTheStretchSwitch)
{
    for (const bool stretch : { true, false })
    {
        SCOPED_TRACE (stretch ? "stretch on" : "stretch off");
        const auto blob = stateNaming ({}, stretch, "MIDI_MODE_LOOP");
        QuenzelAudioProcessor processor;
        EXPECT_EQ (processor.getLatencySamples(), 0);

        restoreState (processor, blob);
        // The same 1025 is reported for both stretch settings, since nothing has been prepared
        // yet.
        EXPECT_EQ (processor.getLatencySamples(), 1025);

        processor.prepareToPlay (48000.0, 512);
        const auto startDelay = processor.getSampler().getStretcherLatency();
        ASSERT_GE (startDelay, 0);
        const auto stretchDelay = TimeStretchSampler::computeStretchDelay (startDelay, 1.0); // no item: ratio 1
        // With ratio 1 the computed stretch delay is still strictly larger than the stretcher's
        // own latency.
        EXPECT_GT (stretchDelay, startDelay);
        EXPECT_EQ (processor.getLatencySamples(), stretch ? stretchDelay : 0);
        // The sampler computes its stretch delay even when stretching is off; only the latency
        // reported to the host depends on the switch.
        EXPECT_EQ (processor.getSampler().getStretchDelay(), stretchDelay);

        // The stretch switch flipped by hand: the next update follows it.
        processor.getSampler().setStretchToHost (! stretch);
        processor.updateLatency();
        EXPECT_EQ (processor.getLatencySamples(), stretch ? 0 : stretchDelay);
    }
}

namespace
{

/** A host that activates the plug-in again, on the same thread and from inside the report, when
    it reports a new latency: a VST3 host may do so in restartComponent. */
struct ReactivatingHost : juce::AudioProcessorListener
{
    // Parameter changes are ignored; only processor-change reports matter to this host.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    // When a report has latencyChanged false, the || short-circuits before the counter is
    // incremented, so only latency reports are counted. Each counted report, up to the fourth,
    // releases the processor and prepares it again from inside the report.
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        // A latency that keeps changing would have the host activate the plug-in for ever.
        if (! details.latencyChanged || ++reactivations > 4)
            return;

        processor->releaseResources();
        processor->prepareToPlay (48000.0, 512);
    }

    // Atomic because in one case the callback runs on the HostThread while the test thread reads
    // the count afterwards.
    std::atomic<int> reactivations { 0 };
};

} // namespace

// Two routes lead to a latency report. One flips stretching on through app actions after preparing
// with it off. The other restores a stretching state on a separate host thread with nothing
// prepared. Afterwards the reported latency must equal the ratio-1 stretch delay. Reactivations
// may be 1 or 2, which allows one extra report from the nested prepareToPlay but no longer chain.
TEST_F (PluginProcessorTest, AHostActivatingThePlugInAgainInsideALatencyReportGetsTheNewLatency)
{
    const auto blob = stateNaming ({}, true, "MIDI_MODE_LOOP");

    struct Case
    {
        const char* name;
        bool preparedWithoutStretching;
        std::function<void (QuenzelAudioProcessor&, HostThread&)> report;
    };

    const Case cases[] = {
        { "the stretch switch on the message thread", true,
          [] (QuenzelAudioProcessor& processor, HostThread&) { processor.getAppActions().setStretchToHost (true); } },
        { "a state restored on the host's thread", false,
          [&blob] (QuenzelAudioProcessor& processor, HostThread& host)
          {
              // The restore runs on the HostThread, so the latency report and the listener's
              // re-prepare happen off the test thread.
              ASSERT_TRUE (host.perform ([&processor, &blob] { restoreState (processor, blob); }));
          } },
    };

    HostThread host;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuenzelAudioProcessor processor;

        // Only the first case is prepared here; the second gets its first prepareToPlay from the
        // listener during the report.
        if (c.preparedWithoutStretching)
        {
            processor.prepareToPlay (48000.0, 512);
            // Turning stretching off first makes the later setStretchToHost (true) a real change
            // that moves latency from 0.
            processor.getAppActions().setStretchToHost (false);
            ASSERT_EQ (processor.getLatencySamples(), 0);
        }

        ReactivatingHost reactivating;
        processor.addListener (&reactivating);
        c.report (processor, host);
        // The listener is removed before it goes out of scope at the end of the iteration, while
        // the processor still refers to it.
        processor.removeListener (&reactivating);

        EXPECT_GE (reactivating.reactivations.load(), 1);
        EXPECT_LE (reactivating.reactivations.load(), 2);
        const auto startDelay = processor.getSampler().getStretcherLatency();
        ASSERT_GE (startDelay, 0);
        EXPECT_EQ (processor.getLatencySamples(), TimeStretchSampler::computeStretchDelay (startDelay, 1.0));
    }
}

// The first selection after construction clears the pending-restore flag and only loads. Later
// selections start a preview only when settings->autoPlay is on. The loaded lengths follow
// writeTestWav's second argument: 0.5 gives 22050, and 0.25 gives half of that, 11025.
TEST_F (PluginProcessorTest, AutoPlayDecidesWhetherASelectionSounds)
{
    const auto first = writeTestWav (home->getHome().getChildFile ("Samples/First.wav"), 0.5);
    const auto second = writeTestWav (home->getHome().getChildFile ("Samples/Second.wav"), 0.25);

    for (const bool autoPlay : { true, false })
    {
        SCOPED_TRACE (autoPlay ? "autoPlay on" : "autoPlay off");
        QuenzelAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        auto& actions = processor.getAppActions();
        actions.getModel().settings->autoPlay = autoPlay;
        auto& sampler = processor.getSampler();

        // The first sample after construction only loads, whatever the setting.
        ASSERT_TRUE (actions.isRestorePending());
        processor.selectItem (makeItem (first, 1));
        EXPECT_FALSE (actions.isRestorePending());
        EXPECT_EQ (soundingPreviews (sampler), 0);
        EXPECT_EQ (loadedSoundLength (sampler), 22050);

        processor.selectItem (makeItem (second, 2));
        EXPECT_EQ (loadedSoundLength (sampler), 11025);
        EXPECT_EQ (soundingPreviews (sampler), autoPlay ? 1 : 0);

        // Selecting the first file again under id 3 reloads it and updates the sampler's selected
        // id.
        processor.selectItem (makeItem (first, 3));
        EXPECT_EQ (loadedSoundLength (sampler), 22050);
        EXPECT_EQ (soundingPreviews (sampler), autoPlay ? 1 : 0);
        EXPECT_EQ (sampler.getSelectedSampleId(), 3);
    }
}

// Selecting a file that is not on disk logs the miss once, marks the item with length -2, and
// leaves the previous sound and latency in place. With an editor open, a modal offers to remove
// the file, with Keep and Remove buttons. With no editor, the offer is logged as dropped for file
// id 11.
TEST_F (PluginProcessorTest, AMissingFileIsMarkedAndOfferedForRemovalAndTheOldSoundStays)
{
    const auto library = home->getHome().getChildFile ("Library");
    const auto present = writeTestWav (library.getChildFile ("Present.wav"));
    const auto missing = library.getChildFile ("Gone.wav");
    const auto offer = "Couldn't read " + missing.getFullPathName() + "\n\nWould you like to remove it from the library database?";

    for (const bool windowOpen : { true, false })
    {
        SCOPED_TRACE (windowOpen ? "window open" : "no window");
        QuenzelAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        processor.getSampler().setStretchToHost (false);
        auto& actions = processor.getAppActions();
        // Registers the existing Library folder as file source 1;
        // NoRemovalOfferWhileTheLibraryFolderIsMissing shows that no offer appears when the source
        // folder is absent.
        actions.getLibraryState().createFileSource (1, library, "Library", 2, UpToDate, 2, 0);

        processor.selectItem (makeItem (present, 1));
        // Recorded after a good load, so the failed selection can be checked for leaving it
        // unchanged.
        const auto latency = processor.getLatencySamples();

        // An editor exists only in the window-open case; otherwise the pointer holds nullptr.
        std::unique_ptr<juce::AudioProcessorEditor> editor (windowOpen ? processor.createEditor() : nullptr);

        // Capturing starts after the good selection, so the count of 1 covers the missing file
        // alone.
        LogCapture log;
        auto item = makeItem (missing, 11);
        processor.selectItem (item);

        EXPECT_EQ (log.count ("Processor:: Play sample from file, missing file " + missing.getFullPathName()), 1);
        EXPECT_EQ (item->length, -2);
        EXPECT_EQ (loadedSoundLength (processor.getSampler()), 22050);
        EXPECT_EQ (processor.getLatencySamples(), latency);

        if (windowOpen)
        {
            auto* modals = processor.getModals();
            ASSERT_NE (modals, nullptr);
            ASSERT_TRUE (pumpUntil ([modals] { return modals->isVisible(); }));
            EXPECT_EQ (modals->titleLabel.getText(), "Error reading sample");
            EXPECT_EQ (modals->bodyLabel.getText(), offer);
            EXPECT_EQ (modals->okButton.getText(), "Keep");
            EXPECT_EQ (modals->cancelButton.getText(), "Remove");
            EXPECT_TRUE (modals->warningIcon.isVisible());

            // One offer: once answered, nothing brings it back.
            modals->okButton.triggerClick();
            pumpFor (200);
            EXPECT_FALSE (modals->isVisible());
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&log] { return log.contains ("AppActions:: No window open, removal offer dropped for file id 11"); }));
        }

        // The sound loaded before the failed selection still renders above 0.05.
        EXPECT_GT (renderPeak (processor, 4), 0.05f);
        editor.reset();
        // Removes the source registered above before the next iteration registers it again.
        actions.getLibraryState().clearFileSources();
    }
}

// The file source points at a folder that does not exist, so a missing file inside it brings up no
// removal modal, even with the editor open.
TEST_F (PluginProcessorTest, NoRemovalOfferWhileTheLibraryFolderIsMissing)
{
    QuenzelAudioProcessor processor;
    auto& actions = processor.getAppActions();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // Lets the new editor settle on the message loop before the selection.
    pumpFor (50);

    const auto gone = home->getHome().getChildFile ("Unplugged");
    actions.getLibraryState().createFileSource (4, gone, "Unplugged", 1, UpToDate, 1, 0);

    processor.selectItem (makeItem (gone.getChildFile ("Gone.wav"), 5, 4));
    pumpFor (100);
    EXPECT_FALSE (processor.getModals()->isVisible());

    editor.reset();
    actions.getLibraryState().clearFileSources();
}

// Restoring a full state onto a new instance must reproduce the tree, including layout, filter and
// selection, and re-saving it must give the same bytes. The sampler must take the mode, the
// stretch switch, both ids and the start point.
TEST_F (PluginProcessorTest, StateRoundTripsOntoAFreshInstance)
{
    const auto wav = writeTestWav (home->getHome().getChildFile ("Samples/Loop.wav"));
    juce::MemoryBlock saved;
    juce::ValueTree savedTree;

    {
        QuenzelAudioProcessor source;
        auto& model = source.getAppActions().getModel();
        model.createOrUpdateState();
        model.layoutState->uiWidth = 1200;
        model.layoutState->uiHeight = 900;
        model.layoutState->leftPanelOpen = false;
        model.layoutState->leftPanelContent = "LibrariesView";
        model.layoutState->firstVisibleRowInSampleList = 1500;
        model.layoutState->lastChosenDirectory = "/tmp/somewhere";
        model.samplerState->midiPlaybackMode = "MIDI_MODE_FULL";
        model.samplerState->stretchMode = false;
        model.searchFilterState->searchText = "kick";
        model.searchFilterState->onlyShowFavouriteSounds = true;
        model.searchFilterState->showLoops = 2;
        model.searchFilterState->tagList = "3|5";
        model.selectedSampleState->samplePath = wav.getFullPathName();
        model.selectedSampleState->sampleId = 12;
        model.selectedSampleState->sampleSource = 2;
        model.selectedSampleState->startPoint = 0.25f;
        model.selectedSampleState->isStateOnly = false;
        saved = saveState (source);
        // A deep copy, so the expected tree does not depend on the source processor, which is
        // destroyed at the end of this scope.
        savedTree = model.state.createCopy();
    }

    QuenzelAudioProcessor restored;
    restoreState (restored, saved);

    EXPECT_TRUE (restored.getAppActions().getModel().state.isEquivalentTo (savedTree));
    // Byte equality shows that the restore added nothing to the tree and that saving it again
    // gives the same bytes.
    EXPECT_EQ (saveState (restored), saved);
    EXPECT_EQ (restored.getSampler().getMidiPlaybackMode(), TimeStretchSampler::midiModeFull);
    EXPECT_FALSE (restored.getSampler().isStretchToHost());
    EXPECT_EQ (restored.getSampler().getSelectedSampleId(), 12);
    // The state's sampleSource 2 reaches the sampler as its selected library id.
    EXPECT_EQ (restored.getSampler().getSelectedLibraryId(), 2);
    EXPECT_EQ (restored.getAppActions().getSelectedSample().startPoint, 0.25);
    EXPECT_EQ (loadedSoundLength (restored.getSampler()), 22050);
}

// Blobs that are not a usable state must change nothing. Random bytes, an empty block and a single
// byte are logged as invalid trees. A well-formed tree without a version is parsed but ignored as
// well. In every case the earlier width, version, stretch switch, latency and loaded sample stay,
// and no sample is reloaded.
TEST_F (PluginProcessorTest, BlobsThatAreNoStateLeaveTheCurrentOne)
{
    // A fixed seed gives the same noise on every run.
    juce::Random random (42);
    juce::MemoryBlock noise (4096);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    juce::ValueTree withoutVersion ("WAVE");
    // A well-formed WAVE tree that simply has no version property.
    withoutVersion.getOrCreateChildWithName ("LAYOUT", nullptr).setProperty ("uiWidth", 1000, nullptr);

    struct Case { const char* name; juce::MemoryBlock blob; bool invalid; };
    const Case cases[] = {
        { "random bytes", noise, true },
        { "empty block", {}, true },
        { "one byte", juce::MemoryBlock (1, true), true },
        { "tree without version", blobOf (withoutVersion), false },
    };

    const auto wav = writeTestWav (home->getHome().getChildFile ("Samples/Kick.wav"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuenzelAudioProcessor processor;
        auto& model = processor.getAppActions().getModel();
        restoreState (processor, stateNaming (wav, false, "MIDI_MODE_LOOP"));
        ASSERT_EQ (loadedSoundLength (processor.getSampler()), 22050);
        // Changed after the restore, so any overwrite by the bad blob would show as a width other
        // than 1234.
        model.layoutState->uiWidth = 1234;
        model.samplerState->stretchMode = false;

        LogCapture log;
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        // The size is logged before parsing, even for the empty block, as 0.
        EXPECT_TRUE (log.contains ("AppActions::Load State. Size in bytes : " + juce::String ((int) c.blob.getSize())));
        EXPECT_EQ (log.contains ("AppActions:: Value tree from loadState is not valid"), c.invalid);
        EXPECT_EQ (model.layoutState->uiWidth.get(), 1234);
        EXPECT_EQ ((int) model.state.getProperty ("version"), 2);
        EXPECT_FALSE (processor.getSampler().isStretchToHost());
        // No prepareToPlay is called in this test, so this is the same unprepared value as in the
        // latency test.
        EXPECT_EQ (processor.getLatencySamples(), 1025);
        EXPECT_FALSE (log.contains ("Processor:: Using previously selected sample"));

        // The sample of the state kept still plays.
        EXPECT_EQ (model.selectedSampleState->samplePath.get(), wav.getFullPathName());
        EXPECT_EQ (loadedSoundLength (processor.getSampler()), 22050);
        EXPECT_EQ (processor.getSampler().getSelectedSampleId(), 3);
    }

    // Before any state was built, an unreadable blob builds the defaults.
    QuenzelAudioProcessor fresh;
    // A null pointer with size 0 on an instance with no state yet builds the default tree: version
    // 2 and width 889.
    fresh.setStateInformation (nullptr, 0);
    EXPECT_EQ ((int) fresh.getAppActions().getModel().state.getProperty ("version"), 2);
    EXPECT_EQ (fresh.getAppActions().getModel().layoutState->uiWidth.get(), 889);
}

// A tree with version 1 is logged as a different version but is taken as it is; its width of 1000
// reaches the layout state.
TEST_F (PluginProcessorTest, ATreeOfAnotherVersionIsTakenUnchanged)
{
    juce::ValueTree other ("WAVE");
    other.setProperty ("version", 1, nullptr);
    other.getOrCreateChildWithName ("LAYOUT", nullptr).setProperty ("uiWidth", 1000, nullptr);

    QuenzelAudioProcessor processor;
    LogCapture log;
    restoreState (processor, blobOf (other));

    EXPECT_TRUE (log.contains ("Model:: State version is different, convert if necessary"));
    EXPECT_TRUE (log.contains ("Model:: State tree version 1"));
    EXPECT_EQ (processor.getAppActions().getModel().layoutState->uiWidth.get(), 1000);
}

// getNoteOns broadcasts at most one change per processed block, and only for blocks with a real
// note-on. JUCE does not count a note-on with velocity 0 as a note-on. The broadcast arrives
// through the message loop, so each case pumps for 50 ms before counting.
TEST_F (PluginProcessorTest, OneChangeMessagePerBlockWithNoteOns)
{
    QuenzelAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;

    processor.getNoteOns().addChangeListener (&counter);

    struct Case { const char* name; std::vector<juce::MidiMessage> events; int expected; };
    const Case cases[] = {
        { "two note-ons", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) }, 1 },
        { "note-on of velocity 0", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) }, 0 },
        { "note-off and controller", { juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::controllerEvent (1, 7, 100) }, 0 },
        { "no events", {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset for each case, since the same listener stays attached through all four.
        counter.count = 0;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        int position = 0;

        for (const auto& event : c.events)
            midi.addEvent (event, position += 10);

        processor.processBlock (buffer, midi);
        pumpFor (50);
        EXPECT_EQ (counter.count, c.expected);
    }

    processor.getNoteOns().removeChangeListener (&counter);
}

// With the host at 100 bpm, the time ratio becomes 120 / 100 = 1.2. Each later case gives the host
// no usable tempo: no position, no tempo, 0, a negative value, NaN or infinity. The ratio must
// then stay exactly at 1.2.
TEST_F (PluginProcessorTest, AHostWithoutAUsableTempoKeepsTheLastOne)
{
    struct PlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            // An empty Optional stands for a host that gives no position at all.
            if (! hasPosition)
                return {};

            PositionInfo info;

            if (hasTempo)
                info.setBpm (bpm);

            return info;
        }

        // Default host position at 120 bpm, used for the first render.
        bool hasPosition = true, hasTempo = true;
        double bpm = 120.0;
    } playHead;

    QuenzelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.setPlayHead (&playHead);

    auto& sampler = processor.getSampler();
    sampler.setSampleFile (makeItem (writeTestWav (home->getHome().getChildFile ("Tempo.wav"), 2.0)).get());
    renderPeak (processor, 1, 60, true);

    playHead.bpm = 100.0;
    renderPeak (processor, 1, 60, false);
    const auto goodRatio = sampler.getTimeRatio();
    ASSERT_NEAR (goodRatio, 120.0 / 100.0, 1e-9);

    struct Case { const char* name; bool position, tempo; double bpm; };
    const Case cases[] = {
        { "no position", false, true, 90.0 },
        { "no tempo", true, false, 90.0 },
        { "tempo 0", true, true, 0.0 },
        { "negative tempo", true, true, -50.0 },
        { "not a number", true, true, std::nan ("") },
        { "infinite", true, true, std::numeric_limits<double>::infinity() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        playHead.hasPosition = c.position;
        playHead.hasTempo = c.tempo;
        playHead.bpm = c.bpm;
        renderPeak (processor, 2, 60, false);
        // Exact equality, so the ratio must not be recomputed from the bad tempo at all.
        EXPECT_EQ (sampler.getTimeRatio(), goodRatio);
    }

    // Detached before the local play head is destroyed at the end of the test.
    processor.setPlayHead (nullptr);
}

// With HOME pointing where the data folder cannot be created, construction logs the missing folder
// and raises at least one error box. The processor still renders silence and still writes a
// non-empty state. HOME is set back to the test folder at the end.
TEST_F (PluginProcessorTest, ConstructsAndRendersWithoutADataFolder)
{
    // The log file stays where it was opened, in the test's HOME.
    LogCapture log;

    // A HOME that cannot hold the data folder: a plain file where its parent belongs (root
    // would ignore permissions).
    const auto blocked = home->getHome().getChildFile ("blocked");
    ASSERT_TRUE (blocked.createDirectory());
    ASSERT_TRUE (blocked.getChildFile (".config").replaceWithText ("not a folder"));
    ::setenv ("HOME", blocked.getFullPathName().toRawUTF8(), 1);

    {
        QuenzelAudioProcessor processor;

        EXPECT_TRUE (log.contains ("AppActions::No AppData folder!"));
        EXPECT_GE (creationErrorBoxes, 1);

        processor.prepareToPlay (48000.0, 512);
        // Nothing is selected, so four blocks render silence instead of failing.
        EXPECT_EQ (renderPeak (processor, 4), 0.0f);

        juce::MemoryBlock block;
        processor.getStateInformation (block);
        // State can still be saved even though the data folder is missing.
        EXPECT_GT (block.getSize(), 0u);
    }

    ::setenv ("HOME", home->getHome().getFullPathName().toRawUTF8(), 1);
}

// With a directory where the database file belongs, construction must not throw. The search
// connection failure is logged exactly once, both services report themselves unusable, and the
// editor still opens with an empty sample list.
TEST_F (PluginProcessorTest, AnUnopenableDatabaseDoesNotReachTheHost)
{
    // A folder where the database belongs: no connection can be opened on it.
    ASSERT_TRUE (AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").createDirectory());

    LogCapture log;
    std::unique_ptr<QuenzelAudioProcessor> processor;
    ASSERT_NO_THROW (processor = std::make_unique<QuenzelAudioProcessor>());

    EXPECT_EQ (log.linesStartingWith ("AppActions:: Search connection not opened: ").size(), 1);
    EXPECT_FALSE (Internals::searchService (processor->getAppActions()).isOpen());
    EXPECT_FALSE (Internals::dataService (processor->getAppActions()).isUsable());

    // The window still opens, empty.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    EXPECT_EQ (processor->getAppActions().getSampleListModel().sampleListSize, 0);
    editor.reset();
}

} // namespace kavo::test
