#include "tagging/ThreadWithModal.h"

namespace kavo
{

ThreadWithModal::ThreadWithModal (const juce::String& title, bool showProgressBar, bool canCancel, JobHost* jobHost,
                                  int timeoutMs, const juce::String& cancelText)
    : juce::Thread ("ThreadWithModal"),
      stopTimeoutMs (timeoutMs),
      host (jobHost),
      postTarget (std::make_shared<PostTarget> (PostTarget { host }))
{
    ++jobsUnderWay;

    if (host != nullptr)
        host->showJob (title, showProgressBar, canCancel, cancelText);
}

ThreadWithModal::~ThreadWithModal()
{
    stopTimer();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (dispatchAfterJobMs);
    waitForJobToEnd();
    postTarget.reset();
    --jobsUnderWay;
}

bool ThreadWithModal::runJob()
{
    if (host == nullptr)
        return false;

    startThread (juce::Thread::Priority::normal);
    startTimer (pollIntervalMs);

    while (isTimerRunning())
    {
        if (! juce::MessageManager::getInstance()->runDispatchLoopUntil (loopSliceMs))
        {
            // The host is quitting its message loop: nothing will poll any more.
            stopTimer();
            waitForJobToEnd();
            break;
        }
    }

    deliverPendingPosts();
    return true;
}

void ThreadWithModal::setProgress (double value)
{
    post ([value] (JobHost& target) { target.setJobProgress (value); });
}

void ThreadWithModal::setStatusMessage (const juce::String& text)
{
    post ([text] (JobHost& target) { target.setJobStatus (text); });
}

void ThreadWithModal::waitForJobToEnd()
{
    if (! isThreadRunning())
        return;

    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void ThreadWithModal::timerCallback()
{
    if (isThreadRunning())
    {
        if (exitRequested)
            return;

        if (host != nullptr && ! host->isJobCancelled())
            return;

        // Cancel closed the dialog, or the window holding it has gone.
        dialogClosed = true;
        exitRequested = true;
        signalThreadShouldExit();
        notify();

        if (! waitForThreadToExit (stopTimeoutMs))
        {
            logger->logMessage ("ThreadWithModal:: Job did not stop within " + juce::String (stopTimeoutMs)
                                + " ms; waiting for it to end.");
            return;
        }
    }

    stopTimer();
    signalThreadShouldExit();

    // Behind what the thread posted last, which may still be queued after this timer's message.
    if (! dialogClosed && hideModalWhenDone)
        post ([] (JobHost& target)
        {
            if (! target.isJobCancelled())
                target.hideJob();
        });
}

void ThreadWithModal::post (std::function<void (JobHost&)> apply)
{
    std::weak_ptr<PostTarget> target = postTarget;

    juce::MessageManager::callAsync ([target, apply = std::move (apply)]
    {
        if (const auto live = target.lock())
            if (auto* jobHost = live->host.get())
                apply (*jobHost);
    });
}

void ThreadWithModal::deliverPendingPosts()
{
    // The thread has ended, so everything it posted is queued ahead of this marker.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });

    while (! *delivered)
        if (! juce::MessageManager::getInstance()->runDispatchLoopUntil (loopSliceMs))
            break;

    postTarget.reset();
}

} // namespace kavo
