#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kavo
{

/** Where the library jobs and operations show themselves to the user: the progress dialog of a
    running job, questions with two answers and plain messages. The window's dialog overlay is the
    one host; while no window is open there is none and callers get a null host.

    Each job's dialog is addressed by the id showJob gives it. Several may be open at once (a
    user's write waits behind its own dialog while a job runs): the latest shows, the others wait
    below it with what their jobs last posted, and each shows again once everything above it has
    gone. A question or message shown over a job's dialog covers it without closing it.

    Message thread only. A job thread reaches its host through ThreadWithModal, which posts to
    the message thread. The host may go away at any time (the window closes): hold it through a
    juce::WeakReference<JobHost> across message loop turns. */
class JobHost
{
public:
    virtual ~JobHost() = default;

    /** Opens the progress dialog of a job on top of the open ones: a progress bar, or else a
        spinner, and, when the job can be cancelled, a button labelled cancelText (empty:
        "Cancel"). An open question or message goes. Returns the dialog's id, never 0. */
    virtual int showJob (const juce::String& title, bool progressBar, bool cancellable, const juce::String& cancelText) = 0;

    /** The progress bar's value, 0 to 1. */
    virtual void setJobProgress (int job, double progress) = 0;

    /** Replaces the job dialog's title. */
    virtual void setJobStatus (int job, const juce::String& text) = 0;

    /** Shows a text under the job dialog's title, such as the progress of a batch of jobs. */
    virtual void setJobDetail (int job, const juce::String& text) = 0;

    /** What the cancel button of the job's dialog calls, after the dialog has closed. */
    virtual void onJobCancelled (int job, std::function<void()> callback) = 0;

    /** True once the job's dialog is gone: closed by its own cancel button, or hidden. */
    virtual bool isJobCancelled (int job) const = 0;

    /** Closes the job's dialog without calling anything; nothing when it is gone already. */
    virtual void hideJob (int job) = 0;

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
