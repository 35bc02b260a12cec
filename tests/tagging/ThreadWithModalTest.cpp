#include "ui/OverlayTestSupport.h"

#include "tagging/ThreadWithModal.h"

#include <atomic>

namespace kavo::test
{

namespace
{
/** A job whose body the test supplies. */
class ScriptedJob : public ThreadWithModal
{
public:
    ScriptedJob (Modals* overlay, std::function<void (ScriptedJob&)> bodyToRun, int stopWait = 1000,
                 bool progressBar = true, bool canCancel = true, const juce::String& cancelText = {})
        : ThreadWithModal ("Scripted Job", progressBar, canCancel, overlay, stopWait, cancelText),
          body (std::move (bodyToRun))
    {
    }

    ~ScriptedJob() override { waitForJobToEnd(); }

    void run() override
    {
        started = true;

        if (body)
            body (*this);

        finished = true;
    }

    std::function<void (ScriptedJob&)> body;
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
        modals->bodyLabel.setText ("kept", juce::dontSendNotification);
        ScriptedJob job (modals.get(), {}, 1000, c.progressBar, c.canCancel, c.cancelText);

        EXPECT_TRUE (modals->isVisible());
        EXPECT_EQ (modals->titleLabel.getText(), "Scripted Job");
        EXPECT_EQ (modals->bodyLabel.getText(), "kept");
        EXPECT_EQ (modals->progressBar->isVisible(), c.bar);
        EXPECT_EQ (modals->spinner.isVisible(), c.spinner);
        EXPECT_EQ (modals->cancelButton.isVisible(), c.cancel);
        EXPECT_EQ (modals->cancelButton.getText(), c.cancelLabel);
        EXPECT_FALSE (modals->okButton.isVisible());
        EXPECT_EQ (modals->width, 540);
        EXPECT_EQ (modals->minHeight, 195);
        EXPECT_FALSE (job.isThreadRunning());
        EXPECT_EQ (job.getThreadName(), "ThreadWithModal");
        modals->closeModal();
    }
}

TEST_F (ThreadWithModalTest, AnInstantJobReturnsWithTheDialogHidden)
{
    ScriptedJob job (modals.get(), {});
    ASSERT_TRUE (job.runJob());

    EXPECT_TRUE (job.finished);
    EXPECT_FALSE (job.isThreadRunning());
    EXPECT_FALSE (modals->isVisible());
}

TEST_F (ThreadWithModalTest, WithoutAnOverlayNothingStarts)
{
    ScriptedJob job (nullptr, {});
    EXPECT_FALSE (job.runJob());
    EXPECT_FALSE (job.started);
    EXPECT_FALSE (job.isThreadRunning());
}

TEST_F (ThreadWithModalTest, KeepingTheDialogLeavesItUpAfterTheJob)
{
    ScriptedJob job (modals.get(), [] (ScriptedJob& self) { self.setProgress (0.75); });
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
        afterPosts ([overlay] { overlay->cancelButton.triggerClick(); });

        while (! self.threadShouldExit())
            juce::Thread::sleep (1);

        ++unitsAfterExit;
    });
    modals->resultCallback = [&] (bool ok) { answeredCancel = ! ok; };

    ASSERT_TRUE (job.runJob());

    EXPECT_TRUE (answeredCancel);
    EXPECT_TRUE (job.finished);
    EXPECT_EQ (unitsAfterExit, 1);
    EXPECT_FALSE (job.isThreadRunning());
    EXPECT_FALSE (modals->isVisible());
    EXPECT_EQ (modals->answer, Modals::cancelAnswer);
    EXPECT_TRUE (log.linesStartingWith ("ThreadWithModal::").isEmpty());
}

TEST_F (ThreadWithModalTest, AJobOverrunningItsWaitIsWaitedForNotKilled)
{
    LogCapture log;
    auto* overlay = modals.get();

    ScriptedJob job (overlay, [overlay] (ScriptedJob& self)
    {
        afterPosts ([overlay] { overlay->setVisible (false); });

        while (! self.threadShouldExit())
            juce::Thread::sleep (1);

        // Far beyond the 20 ms wait: a killed thread would never get past this.
        juce::Thread::sleep (400);
    }, 20);

    ASSERT_TRUE (job.runJob());

    EXPECT_TRUE (job.finished);
    EXPECT_FALSE (job.isThreadRunning());
    EXPECT_EQ (log.count ("ThreadWithModal:: Job did not stop within 20 ms; waiting for it to end."), 1);
}

TEST_F (ThreadWithModalTest, ClosingTheWindowCountsAsCancel)
{
    std::atomic<bool> sawExitRequest { false };
    juce::Component::SafePointer<Modals> watch (modals.get());
    auto closeWindow = [this] { modals.reset(); };

    {
        ScriptedJob job (modals.get(), [&] (ScriptedJob& self)
        {
            afterPosts (closeWindow);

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
    job.reset();
    pumpFor (50);

    EXPECT_EQ (modals->titleLabel.getText(), "Library Scan Results");
    EXPECT_EQ (modals->progress, 0.0);
}

} // namespace kavo::test
