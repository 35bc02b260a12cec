#pragma once

#include "audio/SampleFormats.h"

#include <functional>
#include <memory>

namespace kavo
{

/** The preview sampler's loading thread: runs the jobs given to it one at a time, in order, each
    with the formats that only the loading thread opens files with. The thread runs while there
    are jobs and ends when none is left; the next job starts another.

    Nobody waits for the thread or stops it from outside: a job may sit in a decoder for seconds
    while a slow disk answers, and stopping it there can take the host down. The owner's end
    cancels the job under way and drops those not started; the thread ends by itself when that
    job returns, and frees what it held (the job's reader, the formats once the owner is gone) on
    its way out. A job therefore keeps alive everything it uses, never its owner. Threads still
    running when the plug-in's code is unloaded are waited for, so none returns into code that is
    gone. */
class SampleLoadingThread
{
public:
    /** A job; cancelled turns true once the job is of no more use. */
    using Job = std::function<void (SampleFormats& formats, const std::function<bool()>& cancelled)>;

    SampleLoadingThread();

    /** Cancels the job under way and drops those waiting; never waits. */
    ~SampleLoadingThread();

    /** Queues the job behind those waiting; the thread starts with the first. Any thread. */
    void addJob (Job job);

    /** Cancels the job under way and drops those waiting. Any thread. */
    void cancelJobs();

    /** The formats the jobs open files with; a format registered before the first job is used by
        all of them. */
    SampleFormats& getFormats() noexcept;

private:
    struct Shared;

    static void run (std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE (SampleLoadingThread)
};

} // namespace kavo
