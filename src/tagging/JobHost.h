#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kavo
{

/** Where the library jobs and operations show themselves to the user: the progress dialog of a
    running job, questions with two answers and plain messages. The window's dialog overlay is the
    one host; while no window is open there is none and callers get a null host.

    Message thread only. A job thread reaches its host through ThreadWithModal, which posts to
    the message thread. The host may go away at any time (the window closes): hold it through a
    juce::WeakReference<JobHost> across message loop turns. */
class JobHost
{
public:
    virtual ~JobHost() = default;

    /** Opens the progress dialog of a job: a progress bar, or else a spinner, and, when the job
        can be cancelled, a button labelled cancelText (empty: "Cancel"). Any open dialog goes. */
    virtual void showJob (const juce::String& title, bool progressBar, bool cancellable, const juce::String& cancelText) = 0;

    /** The progress bar's value, 0 to 1. */
    virtual void setJobProgress (double progress) = 0;

    /** Replaces the job dialog's title. */
    virtual void setJobStatus (const juce::String& text) = 0;

    /** Shows a text under the job dialog's title, such as the progress of a batch of jobs. */
    virtual void setJobDetail (const juce::String& text) = 0;

    /** What the cancel button of the open job dialog calls, after the dialog has closed. */
    virtual void onJobCancelled (std::function<void()> callback) = 0;

    /** True once the job's dialog is gone: closed by its cancel button or by the window. */
    virtual bool isJobCancelled() const = 0;

    /** Hides the job's dialog without calling anything. */
    virtual void hideJob() = 0;

    /** Asks a question with two answers; answer receives true for okText and false for
        cancelText. A question that another dialog replaces, or whose window closes, is never
        answered. */
    virtual void ask (const juce::String& title, const juce::String& body, const juce::String& okText,
                      const juce::String& cancelText, bool warning, std::function<void (bool ok)> answer) = 0;

    /** Shows a message with an OK button. */
    virtual void tell (const juce::String& title, const juce::String& body, bool warning = false) = 0;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (JobHost)
};

/** How the engine finds the host: null while no window is open. */
using JobHostAccessor = std::function<JobHost*()>;

} // namespace kavo
