#include "tagging/ThreadWithModal.h"

namespace kavo
{

ThreadWithModal::ThreadWithModal (const juce::String& title, bool showProgressBar, bool canCancel, JobHost* jobHost,
                                  int timeoutMs, const juce::String& cancelText)
    : juce::Thread ("ThreadWithModal"),
      stopTimeoutMs (timeoutMs),
      host (jobHost),
      dialogId (jobHost != nullptr ? jobHost->showJob (title, showProgressBar, canCancel, cancelText) : 0),
      postTarget (std::make_shared<PostTarget> (PostTarget { host }))
{
    ++jobsUnderWay;
}

ThreadWithModal::~ThreadWithModal()
{
    stopTimer();
    ++jobsEnding;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (dispatchAfterJobMs);
    --jobsEnding;
    waitForJobToEnd();
    postTarget.reset();

    // A dialog kept up after the job goes with it.
    if (auto* jobHost = host.get())
        jobHost->hideJob (dialogId);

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
    post ([value, id = dialogId] (JobHost& target) { target.setJobProgress (id, value); });
}

void ThreadWithModal::setStatusMessage (const juce::String& text)
{
    post ([text, id = dialogId] (JobHost& target) { target.setJobStatus (id, text); });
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

        if (host != nullptr && ! host->isJobCancelled (dialogId))
            return;

        // The job's own Cancel closed its dialog, or the window holding it has gone.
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
        post ([id = dialogId] (JobHost& target) { target.hideJob (id); });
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
