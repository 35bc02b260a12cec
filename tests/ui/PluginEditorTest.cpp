/*
 * Tests the plugin editor's lifetime against its processor. Opening builds the editor and loads
 * the data once, resizes are clamped by the constrainer and stored in the layout state, and
 * closing clears the processor's pointers to the editor and its overlay and stops the actions'
 * timer. The later tests close the window while a modal job, a question, a posted removal offer or
 * a first-load follow-up is still pending, and check that nothing reaches the closed window or a
 * deleted controller. Each test builds its own processor and owns the editor that openWindow
 * returns.
 */
#include "plugin/ProcessorTestSupport.h"

#include "state/AppDataFolder.h"
#include "tagging/ThreadWithModal.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace kavo::test
{

namespace
{

using PluginEditorTest = KavoTest;

// Takes ownership of the editor that createEditor returns, so a test closes the window by
// resetting the pointer.
std::unique_ptr<juce::AudioProcessorEditor> openWindow (QuenzelAudioProcessor& processor)
{
    return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
}

/** A job that works until it is asked to stop, reporting as it goes. */
class EndlessJob : public ThreadWithModal
{
public:
    // Shows the job in the given overlay under the title "Working", which the closing test reads
    // back from the overlay's title label.
    explicit EndlessJob (Modals* overlay)
        : ThreadWithModal ("Working", true, true, overlay, 1000, {})
    {
    }

    // Waits for the job to end before the object is destroyed, so leaving the scope in the closing
    // test cannot destroy a job whose loop is still running.
    ~EndlessJob() override { waitForJobToEnd(); }

    // Ends only when threadShouldExit turns true. Progress wraps every 100 steps, so step 250
    // gives 0.5, and the 5 ms wait keeps the loop from spinning.
    void run() override
    {
        for (int step = 0; ! threadShouldExit(); ++step)
        {
            setStatusMessage ("Step " + juce::String (step));
            setProgress ((step % 100) / 100.0);
            wait (5);
        }
    }
};

} // namespace

// Checks the first open against the defaults and the constrainer's limits, then four resizes, and
// finally that a reopened window takes the last stored size without loading the data a second
// time.
TEST_F (PluginEditorTest, OpensAtTheStoredSizeAndKeepsEveryResize)
{
    QuenzelAudioProcessor processor;
    auto& actions = processor.getAppActions();
    // Captures from before the editor exists, so the counts below include the first open.
    LogCapture log;

    auto editor = openWindow (processor);
    EXPECT_TRUE (log.contains ("Processor:: Create Editor"));
    EXPECT_TRUE (log.contains ("AppActions:: Load Data"));
    EXPECT_TRUE (actions.isEditorBuilt());
    EXPECT_EQ (processor.getEditor(), editor.get());

    // The data is in before anything shows: the root, "No Tag" and the 271 built-in tags.
    EXPECT_EQ (actions.getTagsModel().getTagsById().size(), 273u);

    // The defaults open the window below its minimum height; the limits act from the next resize.
    EXPECT_EQ (editor->getWidth(), 889);
    EXPECT_EQ (editor->getHeight(), 636);
    EXPECT_EQ (actions.getModel().layoutState->uiWidth.get(), 889);
    EXPECT_EQ (actions.getModel().layoutState->uiHeight.get(), 636);
    EXPECT_TRUE (editor->isResizable());
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 889);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 648);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 1800);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 2100);

    // The overlay exists only while a window is open; it starts hidden and covers the whole
    // editor.
    auto* modals = processor.getModals();
    ASSERT_NE (modals, nullptr);
    EXPECT_FALSE (modals->isVisible());
    EXPECT_EQ (modals->getBounds(), editor->getLocalBounds());

    struct Case { int width, height, expectedWidth, expectedHeight; };
    // { 500, 400 } is raised to the minimums, 889 x 648, and { 2500, 2500 } is cut to the
    // maximums, 1800 x 2100. The other two cases lie within the limits and are kept as asked; the
    // last, 1200 x 900, is the size the reopened window must show.
    const Case cases[] = { { 1000, 700, 1000, 700 }, { 500, 400, 889, 648 }, { 2500, 2500, 1800, 2100 }, { 1200, 900, 1200, 900 } };

    for (const auto& c : cases)
    {
        editor->setBoundsConstrained ({ 0, 0, c.width, c.height });
        EXPECT_EQ (actions.getModel().layoutState->uiWidth.get(), c.expectedWidth);
        EXPECT_EQ (actions.getModel().layoutState->uiHeight.get(), c.expectedHeight);
        EXPECT_EQ (modals->getBounds(), editor->getLocalBounds());
    }

    // After the close, every pointer to the editor and its overlay is null and the timer is
    // stopped, so no later callback can reach the destroyed window.
    editor.reset();
    EXPECT_TRUE (log.contains ("Closing editor"));
    EXPECT_EQ (processor.getEditor(), nullptr);
    EXPECT_EQ (processor.getModals(), nullptr);
    EXPECT_EQ (actions.getModals(), nullptr);
    EXPECT_FALSE (actions.isTimerRunning());

    editor = openWindow (processor);
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (editor->getHeight(), 900);
    // Counts over both opens: the data is fetched at the first open only.
    EXPECT_EQ (log.count ("AppActions:: Data is not loaded, get tags, sources etc.."), 1);
    editor.reset();
}

// A timer closes the window while a modal job runs its loop. runJob must still return true, and
// the job's title must not carry over to the next window.
TEST_F (PluginEditorTest, ClosingWithAJobShowingEndsTheJobAndNothingReachesTheClosedWindow)
{
    QuenzelAudioProcessor processor;
    auto editor = openWindow (processor);
    auto* modals = processor.getModals();
    ASSERT_NE (modals, nullptr);

    {
        // The overlay shows the job as soon as the job is constructed, before runJob is called.
        EndlessJob job (modals);
        ASSERT_TRUE (modals->isVisible());
        EXPECT_EQ (modals->titleLabel.getText(), "Working");

        // The host closes the window while the job's loop runs.
        juce::Timer::callAfterDelay (150, [&editor] { editor.reset(); });
        // The timer's reset has to run before runJob returns, since the editor is already null on
        // the next line.
        EXPECT_TRUE (job.runJob());
        EXPECT_EQ (editor, nullptr);
        EXPECT_EQ (processor.getModals(), nullptr);
    }

    // Lets any messages posted during the close run before the window opens again.
    pumpFor (50);

    editor = openWindow (processor);
    modals = processor.getModals();
    ASSERT_NE (modals, nullptr);
    EXPECT_FALSE (modals->isVisible());
    // The new overlay starts hidden and shows none of the ended job's text.
    EXPECT_NE (modals->titleLabel.getText(), "Working");
    editor.reset();
}

TEST_F (PluginEditorTest, ADialogClosedWithItsWindowNeverAnswers)
{
    QuenzelAudioProcessor processor;
    auto editor = openWindow (processor);
    auto* modals = processor.getModals();

    int answers = 0;
    modals->showModal ("Question", "Yes or no?", 19, true, {}, {}, 540, 195);
    // Counts every call, so any answer delivered after the close shows as a count above zero.
    modals->resultCallback = [&answers] (bool) { ++answers; };

    editor.reset();
    // Gives any posted answer 100 ms of message loop in which to arrive.
    pumpFor (100);
    EXPECT_EQ (answers, 0);
}

TEST_F (PluginEditorTest, ARemovalOfferPostedBeforeTheWindowClosesIsDropped)
{
    const auto library = home->getHome().getChildFile ("Library");
    ASSERT_TRUE (library.createDirectory());

    QuenzelAudioProcessor processor;
    auto& actions = processor.getAppActions();
    actions.getLibraryState().createFileSource (2, library, "Library", 1, UpToDate, 1, 0);
    auto editor = openWindow (processor);

    LogCapture log;
    // The offer is posted while the window is still open; file id 9 is the id the expected log
    // line must name.
    actions.removeSample ("Couldn't read it", 9, 2);
    editor.reset();

    // Turns the message loop until the posted offer is handled; by then the window is gone, so the
    // offer is dropped and logged.
    EXPECT_TRUE (pumpUntil ([&log] { return log.contains ("AppActions:: No window open, removal offer dropped for file id 9"); }));
    // Removes the source so it does not outlive the test.
    actions.getLibraryState().clearFileSources();
}

TEST_F (PluginEditorTest, EachDeliveredNoteOnMessageFlipsTheMidiLightOnce)
{
    QuenzelAudioProcessor processor;
    // Prepares 44.1 kHz with 512-sample blocks so that renderPeak can run blocks through the
    // processor.
    processor.prepareToPlay (44100.0, 512);

    // No window: nobody listens, nothing changes.
    renderPeak (processor, 2);
    pumpFor (50);

    auto editor = openWindow (processor);
    auto& midiState = *processor.getAppActions().getModel().midiState;
    pumpFor (50);
    // Later states are compared with this settled value rather than with a fixed one.
    const auto before = midiState.midiReceived.get();
    EXPECT_FALSE (before);

    // Two blocks with note-ons before the message loop turns: one delivered message, one flip.
    renderPeak (processor, 1);
    renderPeak (processor, 1);
    pumpFor (50);
    EXPECT_EQ (midiState.midiReceived.get(), ! before);

    renderPeak (processor, 1);
    pumpFor (50);
    // A third block is delivered as a message of its own and flips the light back.
    EXPECT_EQ (midiState.midiReceived.get(), before);

    // Blocks without note-ons leave it.
    renderPeak (processor, 3, 60, false);
    // Three blocks without note-ons leave the light as it was.
    pumpFor (50);
    EXPECT_EQ (midiState.midiReceived.get(), before);

    editor.reset();
}

// The first window's posted check for missing libraries runs once and only after the constructor.
// A processor deleted while its check is still pending never runs it.
TEST_F (PluginEditorTest, ThePostedFollowUpOfTheFirstLoadRunsOnceAndNeverOnADeletedController)
{
    const auto gone = home->getHome().getChildFile ("Unplugged Drive/Drums");

    // Writes a library row straight into the database, pointing at a folder that is never created,
    // so the check finds it missing.
    const auto storeMissingLibrary = [&gone]
    {
        SQLite::Database database (AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName().toStdString(),
                                   SQLite::OPEN_READWRITE);
        database.exec ("INSERT INTO filesources VALUES (1, 'Drums', '" + gone.getFullPathName().toStdString() + "', 1, 0, 0, 0)");
    };

    {
        LogCapture log;
        QuenzelAudioProcessor processor;
        // Stored after the processor is built and before the window opens, so the first open's
        // check sees the row.
        storeMissingLibrary();

        auto editor = openWindow (processor);
        auto* modals = processor.getModals();
        EXPECT_FALSE (modals->isVisible()); // after the constructor, not in it
        // Waits for the posted check to show its dialog.
        ASSERT_TRUE (pumpUntil ([modals] { return modals->isVisible(); }));
        EXPECT_EQ (modals->titleLabel.getText(), "Missing Library");
        modals->okButton.triggerClick();

        editor.reset();
        editor = openWindow (processor);
        pumpFor (100);
        // The reopened window runs no second check: the message appears once over both opens.
        EXPECT_EQ (log.count ("AppActions:: Checking for missing libraries"), 1);
        EXPECT_FALSE (processor.getModals()->isVisible());
        editor.reset();
        processor.getAppActions().getLibraryState().clearFileSources();
    }

    LogCapture log;
    // Held by pointer so that it can be deleted right after its editor, before pumpFor lets any
    // posted follow-up run.
    auto processor = std::make_unique<QuenzelAudioProcessor>();
    auto editor = openWindow (*processor);
    editor.reset();
    processor.reset();
    pumpFor (100);
    // Zero means the pending follow-up never ran on the deleted controller.
    EXPECT_EQ (log.count ("AppActions:: Checking for missing libraries"), 0);
}

} // namespace kavo::test
