/*
 * Checks ThreadWithModal, a job base whose construction puts its own dialog on the Modals overlay.
 * runJob runs run() on a separate thread and returns once it ends, and status and progress are
 * routed to that job's dialog. ScriptedJob takes its body from the test and records whether it
 * started and finished. afterPosts lets a test look at the overlay, or press its buttons, behind
 * what the job has already queued. The cases cover the dialog's flags, hiding on completion, a
 * missing overlay, Cancel and window closing, a stop wait that is overrun, dialogs stacked over a
 * running job and posts that arrive late.
 */
#include "ui/OverlayTestSupport.h"

#include "tagging/ThreadWithModal.h"

#include <atomic>
#include <optional>

namespace kavo::test
{

namespace
{
/** A job whose body the test supplies. */
class ScriptedJob : public ThreadWithModal
{
public:
    // The base takes overlay and stop wait in a different order from this constructor: name, bar,
    // cancel flag, overlay, wait, text. An empty cancel text shows as "Cancel".
    ScriptedJob (Modals* overlay, std::function<void (ScriptedJob&)> bodyToRun, int stopWait = 1000,
                 bool progressBar = true, bool canCancel = true, const juce::String& cancelText = {})
        : ThreadWithModal ("Scripted Job", progressBar, canCancel, overlay, stopWait, cancelText),
          body (std::move (bodyToRun))
    {
    }

    // The wait sits in the derived destructor because the body and flags must outlive the thread
    // that uses them.
    ~ScriptedJob() override { waitForJobToEnd(); }

    void run() override
    {
        // Set before the body runs, so a job that never starts leaves it false.
        started = true;

        if (body)
            body (*this);

        // Set once the body returns, including after an exit request, since the body returns on
        // its own.
        finished = true;
    }

    std::function<void (ScriptedJob&)> body;
    // Atomics, because the job thread writes them and the test thread reads them.
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
};

/** Runs on the message thread, after everything the job thread posted before it. */
void afterPosts (std::function<void()> call)
{
    juce::MessageManager::callAsync (std::move (call));
}

using ThreadWithModalTest = OverlayTest;
} // namespace

TEST_F (ThreadWithModalTest, ConstructionShowsTheDialogWithTheJobsFlags)
{
    struct Case { bool progressBar; bool canCancel; juce::String cancelText; bool bar, spinner, cancel; juce::String cancelLabel; };
    const Case cases[] = {
        { true,  true,  "Stop", true,  false, true,  "Stop" },
        { true,  true,  {},     true,  false, true,  "Cancel" },
        { false, false, {},     false, true,  false, "Cancel" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cancelLabel + (c.progressBar ? " bar" : " spinner"));
        // Text left in the body label by an earlier dialog must be hidden by the new dialog.
        modals->bodyLabel.setText ("left by the last dialog", juce::dontSendNotification);
        ScriptedJob job (modals.get(), {}, 1000, c.progressBar, c.canCancel, c.cancelText);

        EXPECT_TRUE (modals->isVisible());
        EXPECT_EQ (modals->titleLabel.getText(), "Scripted Job");
        EXPECT_FALSE (modals->bodyLabel.isVisible());
        EXPECT_EQ (modals->progressBar->isVisible(), c.bar);
        EXPECT_EQ (modals->spinner.isVisible(), c.spinner);
        EXPECT_EQ (modals->cancelButton.isVisible(), c.cancel);
        EXPECT_EQ (modals->cancelButton.getText(), c.cancelLabel);
        EXPECT_FALSE (modals->okButton.isVisible());
        EXPECT_EQ (modals->width, 540);
        EXPECT_EQ (modals->minHeight, 195);
        EXPECT_FALSE (job.isThreadRunning());
        // The thread's name is fixed to "ThreadWithModal", whatever the dialog title is.
        EXPECT_EQ (job.getThreadName(), "ThreadWithModal");

        // Detail text is addressed by dialog id and makes the body label visible.
        modals->setJobDetail (job.getDialogId(), "\n\nAdding Library 1 of 2.\nDrums");
        EXPECT_TRUE (modals->bodyLabel.isVisible());
        EXPECT_EQ (modals->bodyLabel.getText(), "\n\nAdding Library 1 of 2.\nDrums");
    }

    // The dialog goes with its job.
    EXPECT_FALSE (modals->isVisible());
}

TEST_F (ThreadWithModalTest, AnInstantJobReturnsWithTheDialogHidden)
{
    ScriptedJob job (modals.get(), {});
    // A job with an empty body runs and returns at once; the default hiding takes the dialog down.
    ASSERT_TRUE (job.runJob());

    EXPECT_TRUE (job.finished);
    EXPECT_FALSE (job.isThreadRunning());
    EXPECT_FALSE (modals->isVisible());
}

TEST_F (ThreadWithModalTest, WithoutAnOverlayNothingStarts)
{
    ScriptedJob job (nullptr, {});
    // With no overlay, runJob refuses, and the body never runs.
    EXPECT_FALSE (job.runJob());
    EXPECT_FALSE (job.started);
    EXPECT_FALSE (job.isThreadRunning());
}

TEST_F (ThreadWithModalTest, KeepingTheDialogLeavesItUpAfterTheJob)
{
    ScriptedJob job (modals.get(), [] (ScriptedJob& self) { self.setProgress (0.75); });
    // Kept up, the dialog still shows the last progress and title after the job ends.
    job.hideModalWhenDone = false;
    ASSERT_TRUE (job.runJob());

    EXPECT_TRUE (modals->isVisible());
    EXPECT_EQ (modals->progress, 0.75);
    EXPECT_EQ (modals->titleLabel.getText(), "Scripted Job");
}

TEST_F (ThreadWithModalTest, StatusTextsReplaceTheTitleInOrder)
{
    juce::StringArray titles;
    std::vector<double> progressSeen;
    auto* overlay = modals.get();

    ScriptedJob job (overlay, [&] (ScriptedJob& self)
    {
        for (const auto& [status, value] : { std::pair { "Scanning", 0.2 }, std::pair { "Tagging", 0.9 } })
        {
            self.setStatusMessage (status);
            self.setProgress (value);
            // Queued after each pair of posts, so each snapshot sees exactly that pair and not the
            // next one.
            afterPosts ([&, overlay]
            {
                titles.add (overlay->titleLabel.getText());
                progressSeen.push_back (overlay->progress);
            });
        }
    });
    job.hideModalWhenDone = false;

    ASSERT_TRUE (job.runJob());

    EXPECT_EQ (titles, juce::StringArray ({ "Scanning", "Tagging" }));
    EXPECT_EQ (progressSeen, (std::vector<double> { 0.2, 0.9 }));
    EXPECT_EQ (modals->titleLabel.getText(), "Tagging");
}

TEST_F (ThreadWithModalTest, CancelStopsTheJobWithinItsWait)
{
    LogCapture log;
    bool answeredCancel = false;
    std::atomic<int> unitsAfterExit { 0 };
    auto* overlay = modals.get();

    ScriptedJob job (overlay, [&] (ScriptedJob& self)
    {
        // The click is queued from inside the body, so Cancel is pressed only once the job is
        // running.
        afterPosts ([overlay] { overlay->cancelButton.triggerClick(); });

        // The body polls every millisecond, so it leaves well within the 1000 ms stop wait.
        while (! self.threadShouldExit())
            juce::Thread::sleep (1);

        ++unitsAfterExit;
    });
    // Registered after construction, which gives the dialog id, and before runJob, so the click
    // finds it.
    modals->onJobCancelled (job.getDialogId(), [&] { answeredCancel = true; });

    ASSERT_TRUE (job.runJob());

    EXPECT_TRUE (answeredCancel);
    EXPECT_TRUE (job.finished);
    // The body went past its loop exactly once, so Cancel stopped it without a kill or a restart.
    EXPECT_EQ (unitsAfterExit, 1);
    EXPECT_FALSE (job.isThreadRunning());
    EXPECT_FALSE (modals->isVisible());
    EXPECT_EQ (modals->answer, Modals::cancelAnswer);
    // No "ThreadWithModal::" line is logged, so the job stopped within its wait and no overrun was
    // reported.
    EXPECT_TRUE (log.linesStartingWith ("ThreadWithModal::").isEmpty());
}

TEST_F (ThreadWithModalTest, ADialogOverARunningJobLeavesItRunningAndItShowsAgainAsItWas)
{
    enum class Cover { waitThatEnds, cancelledJob, question, message };

    struct Case
    {
        const char* what;
        Cover cover;
        juce::String title;
    };

    const Case cases[] = {
        { "another job's dialog, whose job ends", Cover::waitThatEnds, "Scripted Job" },
        { "another job's dialog, whose Cancel is pressed", Cover::cancelledJob, "Scripted Job" },
        { "a question, answered", Cover::question, "Keep it?" },
        { "a message, answered", Cover::message, "Scan Results" },
    };

    /** What the overlay shows, and whether it counts the lower job as cancelled. */
    struct Shown
    {
        juce::String title;
        double progress;
        bool bar, cancel;
        juce::String cancelText;
        bool lowerCancelled;
    };

    // Waits for the event; true when the job was asked to stop meanwhile.
    const auto waitUnlessStopped = [] (juce::WaitableEvent& event, ScriptedJob& self)
    {
        while (! event.wait (1))
            if (self.threadShouldExit())
                return true;

        return false;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* overlay = modals.get();
        juce::WaitableEvent covered, uncovered, coverMayEnd;
        std::atomic<bool> lowerStopped { false }, coverStopped { false };
        bool lowerCancelCalled = false, coverCancelCalled = false;
        std::optional<bool> answer;
        std::optional<Shown> whileCovered, afterCover;
        // Filled in once the lower job is built; shown() is only called while that job runs.
        int lowerId = 0;

        const auto shown = [&]
        {
            return Shown { overlay->titleLabel.getText(), overlay->progress, overlay->progressBar->isVisible(),
                           overlay->cancelButton.isVisible(), overlay->cancelButton.getText(), overlay->isJobCancelled (lowerId) };
        };

        const auto noteUncovered = [&]
        {
            afterCover = shown();
            uncovered.signal();
        };

        // On the message thread, while the lower job runs: the dialog over it, which a job keeps
        // up for as long as it runs its own message loop.
        const auto cover = [&]
        {
            // A question or a message is put up over the lower dialog and left there. The covered
            // signal is sent at once, so the lower job goes on while it is shown.
            if (c.cover == Cover::question)
                overlay->ask (c.title, "Body", {}, {}, false, [&] (bool ok) { answer = ok; });
            else if (c.cover == Cover::message)
                overlay->tell (c.title, "Body");

            if (c.cover == Cover::question || c.cover == Cover::message)
            {
                covered.signal();
                return;
            }

            {
                // The upper job has no bar and offers Cancel only in the cancelledJob case. The
                // block ensures it is destroyed, dialog included, before noteUncovered takes its
                // snapshot.
                ScriptedJob upper (overlay, [&] (ScriptedJob& self)
                {
                    covered.signal();
                    coverStopped = waitUnlessStopped (coverMayEnd, self);
                }, 1000, false, c.cover == Cover::cancelledJob);

                overlay->onJobCancelled (upper.getDialogId(), [&] { coverCancelCalled = true; });
                // This blocks the message thread until the upper job ends; meanwhile the lower
                // job's posts are still handled.
                upper.runJob();
            }

            noteUncovered();
        };

        // Once what the lower job posted while covered has arrived: the cover ends.
        const auto endCover = [&]
        {
            // Taken after the lower job's "Tagging" and 0.5 have arrived, yet it must still show
            // the cover's title and no progress.
            whileCovered = shown();

            switch (c.cover)
            {
                case Cover::waitThatEnds: coverMayEnd.signal(); break;
                // Cancel acts on the dialog on top, which is the upper job's, so only that job is
                // asked to stop.
                case Cover::cancelledJob: overlay->cancelButton.triggerClick(); break;
                case Cover::question:
                case Cover::message:
                    overlay->okButton.triggerClick();
                    // Queued, so the snapshot is taken on a later message, after the click has
                    // been handled.
                    afterPosts (noteUncovered);
                    break;
            }
        };

        ScriptedJob lower (overlay, [&] (ScriptedJob& self)
        {
            self.setStatusMessage ("Scanning");
            self.setProgress (0.25);
            afterPosts (cover);

            // If Cancel reached the lower job while it was covered, it stops here and the checks
            // on lowerStopped fail.
            if (waitUnlessStopped (covered, self))
            {
                lowerStopped = true;
                return;
            }

            self.setStatusMessage ("Tagging");
            self.setProgress (0.5);
            afterPosts (endCover);

            if (waitUnlessStopped (uncovered, self))
                lowerStopped = true;
        }, 1000, true, true, "Stop");

        lowerId = lower.getDialogId();
        overlay->onJobCancelled (lowerId, [&] { lowerCancelCalled = true; });
        ASSERT_TRUE (lower.runJob());

        // The lower job's posts went to its own dialog, not to the one over it.
        ASSERT_TRUE (whileCovered.has_value());
        EXPECT_EQ (whileCovered->title, c.title);
        // 0.0 rather than 0.5: the lower job's progress went to its own hidden dialog, not to the
        // cover.
        EXPECT_EQ (whileCovered->progress, 0.0);
        EXPECT_FALSE (whileCovered->lowerCancelled);

        // Then its dialog came back as the job had left it, and the job went on to its end.
        ASSERT_TRUE (afterCover.has_value());
        EXPECT_EQ (afterCover->title, "Tagging");
        EXPECT_EQ (afterCover->progress, 0.5);
        EXPECT_TRUE (afterCover->bar);
        EXPECT_TRUE (afterCover->cancel);
        EXPECT_EQ (afterCover->cancelText, "Stop");
        EXPECT_FALSE (afterCover->lowerCancelled);
        EXPECT_FALSE (lowerStopped);
        EXPECT_FALSE (lowerCancelCalled);
        EXPECT_TRUE (lower.finished);
        EXPECT_FALSE (modals->isVisible());

        // A Cancel stopped only the job whose dialog it was on.
        EXPECT_EQ (coverStopped.load(), c.cover == Cover::cancelledJob);
        EXPECT_EQ (coverCancelCalled, c.cover == Cover::cancelledJob);

        if (c.cover == Cover::question)
        {
            // The question was answered by the OK click, which reports true.
            EXPECT_EQ (answer, std::optional<bool> (true));
        }
    }
}

TEST_F (ThreadWithModalTest, AJobOverrunningItsWaitIsWaitedForNotKilled)
{
    LogCapture log;
    auto* overlay = modals.get();

    ScriptedJob job (overlay, [overlay] (ScriptedJob& self)
    {
        // Cancel is pressed from the message thread once the body is running.
        afterPosts ([overlay] { overlay->cancelButton.triggerClick(); });

        while (! self.threadShouldExit())
            juce::Thread::sleep (1);

        // Far beyond the 20 ms wait: a killed thread would never get past this.
        juce::Thread::sleep (400);
    }, 20);

    ASSERT_TRUE (job.runJob());

    EXPECT_TRUE (job.finished);
    EXPECT_FALSE (job.isThreadRunning());
    // The overrun is logged exactly once, naming the wait.
    EXPECT_EQ (log.count ("ThreadWithModal:: Job did not stop within 20 ms; waiting for it to end."), 1);
}

TEST_F (ThreadWithModalTest, ClosingTheWindowCountsAsCancel)
{
    std::atomic<bool> sawExitRequest { false };
    juce::Component::SafePointer<Modals> watch (modals.get());
    // Destroying the overlay on the message thread stands for closing the window.
    auto closeWindow = [this] { modals.reset(); };

    {
        ScriptedJob job (modals.get(), [&] (ScriptedJob& self)
        {
            afterPosts (closeWindow);

            // The body keeps posting to the overlay while it goes away, until the exit request
            // arrives.
            while (! self.threadShouldExit())
            {
                self.setProgress (0.5);
                self.setStatusMessage ("Working");
                juce::Thread::sleep (1);
            }

            sawExitRequest = true;
        });

        ASSERT_TRUE (job.runJob());
        EXPECT_TRUE (sawExitRequest);
        EXPECT_FALSE (job.isThreadRunning());
    }

    // The SafePointer confirms the overlay is really gone, not merely hidden.
    EXPECT_EQ (watch.getComponent(), nullptr);
}

TEST_F (ThreadWithModalTest, NoPostArrivesAfterTheJobIsGone)
{
    auto job = std::make_unique<ScriptedJob> (modals.get(), [] (ScriptedJob& self)
    {
        self.setStatusMessage ("Tagging");
        self.setProgress (1.0);
    });
    ASSERT_TRUE (job->runJob());
    EXPECT_EQ (modals->titleLabel.getText(), "Tagging");

    // The next dialog is up while messages of the finished job are still queued.
    modals->showModal ("Library Scan Results", "summary", 1, true, {}, {}, 540, 195);
    job->setStatusMessage ("Late");
    job->setProgress (0.3);
    // The job is destroyed while its late posts may still be queued; pumping afterwards lets any
    // of them run.
    job.reset();
    pumpFor (50);

    EXPECT_EQ (modals->titleLabel.getText(), "Library Scan Results");
    // The new dialog keeps its own title and zero progress, so the late posts had no effect.
    EXPECT_EQ (modals->progress, 0.0);
}

} // namespace kavo::test
