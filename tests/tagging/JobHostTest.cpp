/*
 * Runs ThreadWithModal jobs against a host that has no window. The host writes each call it
 * receives as a line of text, and each job runs a body supplied by the test. The tests check the
 * order of show, status, progress and hide calls. They also check that a cancel from the host
 * stops the job without a hide, and that a host destroyed mid-job counts as a cancel.
 */
#include "support/TestSupport.h"

#include "tagging/JobHost.h"
#include "tagging/ThreadWithModal.h"

#include <atomic>

namespace kavo::test
{

namespace
{
/** A host without a window: it records what the job asks of it. */
class RecordingHost : public JobHost
{
public:
    // Writes the title, whether a bar or a spinner is shown, and any cancel text. It always
    // returns the fixed id, so the test can compare it with the job's dialog id.
    int showJob (const juce::String& title, bool progressBar, bool cancellable, const juce::String& cancelText) override
    {
        calls.add ("show " + title + (progressBar ? " bar" : " spinner") + (cancellable ? " cancel:" + cancelText : juce::String()));
        open = true;
        return id;
    }

    void setJobProgress (int job, double value) override { calls.add (tagged (job, "progress " + juce::String (value))); }
    void setJobStatus (int job, const juce::String& text) override { calls.add (tagged (job, "status " + text)); }
    void setJobDetail (int job, const juce::String& text) override { calls.add (tagged (job, "detail " + text)); }
    void onJobCancelled (int, std::function<void()> callback) override { cancelled = std::move (callback); }
    // A job counts as cancelled for any id other than this host's, or once its dialog is closed.
    bool isJobCancelled (int job) const override { return job != id || ! open; }

    // "hide" is written only for this host's own open dialog. Either way the dialog is marked
    // closed, so a second hide writes nothing.
    void hideJob (int job) override
    {
        if (job == id && open)
            calls.add ("hide");

        open = false;
    }

    void ask (const juce::String& title, const juce::String&, const juce::String&, const juce::String&, bool,
              std::function<void (bool)>) override
    {
        calls.add ("ask " + title);
    }

    void tell (const juce::String& title, const juce::String&, bool) override { calls.add ("tell " + title); }

    /** As a cancel button does: the dialog closes, then the callback runs. */
    void cancel()
    {
        // The dialog is closed first, so the job already reads as cancelled when the callback
        // runs.
        open = false;
        if (cancelled)
            cancelled();
    }

    /** A call about another dialog than the one shown is marked. */
    juce::String tagged (int job, const juce::String& call) const { return job == id ? call : call + " (dialog " + juce::String (job) + ")"; }

    /** The id of the one dialog this host shows. */
    const int id = 7;
    juce::StringArray calls;
    bool open = false;
    std::function<void()> cancelled;
};

class ScriptedJob : public ThreadWithModal
{
public:
    ScriptedJob (JobHost* host, std::function<void (ScriptedJob&)> bodyToRun)
        : ThreadWithModal ("Job", true, true, host, 1000, "Stop"),
          body (std::move (bodyToRun))
    {
    }

    // Waits for the job before the body and the locals it captured from the test go away.
    ~ScriptedJob() override { waitForJobToEnd(); }

    void run() override { body (*this); }

    std::function<void (ScriptedJob&)> body;
};
} // namespace

TEST (JobHost, AJobShowsItselfInAnyHostAndHidesItsDialogAtTheEnd)
{
    RecordingHost host;
    ScriptedJob job (&host, [] (ScriptedJob& self)
    {
        self.setStatusMessage ("Scanning");
        self.setProgress (0.5);
    });

    ASSERT_TRUE (job.runJob());
    EXPECT_EQ (job.getDialogId(), host.id);
    EXPECT_EQ (host.calls, juce::StringArray ({ "show Job bar cancel:Stop", "status Scanning", "progress 0.5", "hide" }));
}

TEST (JobHost, ACancelledHostStopsTheJobAndKeepsItsDialogAsTheHostLeftIt)
{
    RecordingHost host;
    bool cancelSeen = false;
    std::atomic<bool> sawExitRequest { false };

    ScriptedJob job (&host, [&] (ScriptedJob& self)
    {
        // The cancel is posted to the message thread while the job keeps polling for an exit
        // request.
        juce::MessageManager::callAsync ([&host] { host.cancel(); });

        while (! self.threadShouldExit())
            juce::Thread::sleep (1);

        sawExitRequest = true;
    });
    host.onJobCancelled (job.getDialogId(), [&] { cancelSeen = true; });

    ASSERT_TRUE (job.runJob());
    EXPECT_TRUE (sawExitRequest);
    EXPECT_TRUE (cancelSeen);
    // The host had closed the dialog itself, so the job's end leaves it alone and writes no hide.
    EXPECT_FALSE (host.calls.contains ("hide"));
}

TEST (JobHost, AHostThatGoesAwayCountsAsCancelAndGetsNothingMore)
{
    auto host = std::make_unique<RecordingHost>();
    std::atomic<bool> sawExitRequest { false };

    ScriptedJob job (host.get(), [&] (ScriptedJob& self)
    {
        // The host is destroyed on the message thread while the job keeps reporting progress. The
        // job must see this as a request to stop and make no further calls on the gone host.
        juce::MessageManager::callAsync ([&host] { host.reset(); });

        while (! self.threadShouldExit())
        {
            self.setProgress (0.25);
            juce::Thread::sleep (1);
        }

        sawExitRequest = true;
    });

    ASSERT_TRUE (job.runJob());
    EXPECT_TRUE (sawExitRequest);
    EXPECT_EQ (host, nullptr);
}

} // namespace kavo::test
