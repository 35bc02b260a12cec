#pragma once

#include "state/KavoLogger.h"
#include "tagging/JobHost.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace kavo
{

/** Base of the library jobs: a worker thread behind its host's progress dialog.

    The constructor shows the dialog; runJob() starts the thread and a 100 ms poll and runs the
    message loop until the job has ended, so the starter reads like a synchronous call while the
    window stays responsive. The job's own Cancel, or the window going away, asks the thread to
    exit; other dialogs shown over the job's meanwhile leave it running. The dialog goes with the
    job at the latest. A thread that overruns its stop time-out is never killed (that could leave
    SQLite or heap locks held): it is asked to exit and waited for.

    setProgress() and setStatusMessage() may be called from the job thread; they post to the
    message thread and reach the host only while this job exists and the host does. */
class ThreadWithModal : public juce::Thread,
                        private juce::Timer
{
public:
    ThreadWithModal (const juce::String& title, bool showProgressBar, bool canCancel, JobHost* host,
                     int stopTimeoutMs, const juce::String& cancelText);
    ~ThreadWithModal() override;

    /** The job's work, on its own thread. Implementations test threadShouldExit() between units of
        work, often enough to return well within the stop time-out. */
    void run() override = 0;

    /** Starts the thread (priority 5 of 10) and the poll, and runs the message loop until the
        poll has seen the thread end. Every progress and status message the job posted has been
        applied when it returns. Returns false, having started nothing, when there is no host
        to show the job in. */
    bool runJob();

    /** Posts the dialog's progress value (0 to 1). Any thread. Virtual only so that a test can
        hold a job at a known point of its work. */
    virtual void setProgress (double value);

    /** Posts the text that replaces the dialog's title. Any thread. */
    void setStatusMessage (const juce::String& text);

    /** Asks the thread to exit and waits for it: for an owner that goes while the job runs. The
        job stops at its next check. */
    void stopNow() { waitForJobToEnd(); }

    /** Whether the poll hides the dialog when the job ends; a batch of jobs clears it to keep one
        dialog up between them, until the job is gone. */
    bool hideModalWhenDone = true;

    /** The id of the job's dialog in its host; 0 without a host. */
    int getDialogId() const noexcept { return dialogId; }

    /** Whether any job of the process exists, from its dialog shown until it is gone: any
        instance's, which may run the message loop below the caller. */
    static bool isAnyUnderWay() noexcept { return jobsUnderWay > 0; }

    /** Whether a job's end runs the message loop below the caller (dispatchAfterJobMs), so that
        what its starter does next has not begun. Message thread only. */
    static bool isAnyEnding() noexcept { return jobsEnding > 0; }

    static constexpr int pollIntervalMs = 25;
    static constexpr int loopSliceMs = 5;
    static constexpr int dispatchAfterJobMs = 250;

protected:
    /** Asks the thread to exit and waits for it without limit; a no-op once it has ended. Job
        destructors call it first, so the thread never outlives the members it uses. */
    void waitForJobToEnd();

    juce::SharedResourcePointer<KavoLogger> logger;
    const int stopTimeoutMs;
    /** The window's dialog overlay; becomes null when the window goes. */
    juce::WeakReference<JobHost> host;

private:
    const int dialogId;

    /** What posted messages reach: dropped with the job, so a message delivered later finds
        nothing. The host reference goes null by itself when the window closes. */
    struct PostTarget
    {
        juce::WeakReference<JobHost> host;
    };

    void timerCallback() override;
    void post (std::function<void (JobHost&)> apply);
    void deliverPendingPosts();

    std::shared_ptr<PostTarget> postTarget;
    bool exitRequested = false;
    bool dialogClosed = false;

    static inline std::atomic<int> jobsUnderWay { 0 };
    static inline int jobsEnding = 0;

    JUCE_DECLARE_NON_COPYABLE (ThreadWithModal)
};

/** The job an object runs behind its window, while it runs: the object can go from inside the
    job's message loop (its instance closed), and then stops the job before what it uses goes. */
class RunningJob
{
public:
    /** Covers the whole life of a job object: made before the job, it goes after it, so the message
        loop of the job's destructor counts as running too, and a stop asked in it is seen. owner
        refers to the object holding the RunningJob; once it has gone nothing of it is touched. */
    class Life
    {
    public:
        template <typename Owner>
        Life (RunningJob& job, const juce::WeakReference<Owner>& owner)
            : running (job), ownerIsThere ([owner] { return owner != nullptr; })
        {
            ++running.lives;
        }

        ~Life()
        {
            if (ownerIsThere())
                --running.lives;
        }

    private:
        RunningJob& running;
        std::function<bool()> ownerIsThere;

        JUCE_DECLARE_NON_COPYABLE (Life)
    };

    /** Runs the job (runJob), then whenDone: what follows from what the job stored, for the
        models every instance shares (and this one's views). owner refers to the object holding
        this: true when it is still there afterwards; when it is not, nothing of it, this
        included, is touched. whenDone runs once either way: here, or from stop() when the owner
        goes while the job runs, while the owner's parts are all still there. */
    template <typename Owner>
    bool run (ThreadWithModal& job, const juce::WeakReference<Owner>& owner, std::function<void()> whenDone = {})
    {
        current = &job;
        pendingWhenDone = std::move (whenDone);
        job.runJob();

        if (owner == nullptr)
            return false;

        current = nullptr;
        runWhenDone();
        return owner != nullptr;
    }

    /** Whether a job runs, or a job whose Life is held is still there. */
    bool isRunning() const noexcept { return current != nullptr || lives > 0; }

    /** Stops the running job, if any, and waits for its thread; what follows from it is done now,
        its owner being about to go. */
    void stop()
    {
        if (current == nullptr)
            return;

        current->stopNow();
        runWhenDone();
    }

private:
    void runWhenDone()
    {
        if (const auto whenDone = std::exchange (pendingWhenDone, nullptr))
            whenDone();
    }

    ThreadWithModal* current = nullptr;
    int lives = 0;
    std::function<void()> pendingWhenDone;
};

} // namespace kavo
