#include "audio/SampleLoadingThread.h"

#include <atomic>
#include <deque>
#include <utility>

namespace kavo
{

namespace
{

/** Loading threads alive in the process. Destroyed as the plug-in's code is unloaded, which must
    wait until none of them can return into it. */
class RunningThreads
{
public:
    ~RunningThreads()
    {
        while (count.load() > 0)
            ended.wait (20);
    }

    void started() noexcept { ++count; }

    /** The last thing a thread does. */
    void ending() noexcept
    {
        ended.signal();
        --count;
    }

private:
    std::atomic<int> count { 0 };
    juce::WaitableEvent ended;
};

RunningThreads& runningThreads()
{
    static RunningThreads threads;
    return threads;
}

} // namespace

struct SampleLoadingThread::Shared
{
    struct Entry
    {
        juce::uint32 generation;
        Job job;
    };

    SampleFormats formats; // the running thread's alone

    juce::CriticalSection lock;
    std::deque<Entry> jobs;
    bool running = false;
    std::atomic<juce::uint32> generation { 0 }; // raised by a cancel; older jobs are cancelled
};

SampleLoadingThread::SampleLoadingThread() : shared (std::make_shared<Shared>()) {}

SampleLoadingThread::~SampleLoadingThread()
{
    cancelJobs();
}

SampleFormats& SampleLoadingThread::getFormats() noexcept
{
    return shared->formats;
}

void SampleLoadingThread::addJob (Job job)
{
    {
        const juce::ScopedLock sl (shared->lock);
        shared->jobs.push_back ({ shared->generation.load(), std::move (job) });

        if (shared->running)
            return;

        shared->running = true;
    }

    runningThreads().started();

    if (! juce::Thread::launch ([s = shared] { run (s); }))
    {
        // Tried again with the next job.
        runningThreads().ending();
        const juce::ScopedLock sl (shared->lock);
        shared->running = false;
    }
}

void SampleLoadingThread::cancelJobs()
{
    std::deque<Shared::Entry> dropped;

    {
        const juce::ScopedLock sl (shared->lock);
        ++shared->generation;
        dropped.swap (shared->jobs);
    }

    // A dropped job's reader closes here, outside the lock.
}

void SampleLoadingThread::run (std::shared_ptr<Shared> shared)
{
    juce::Thread::setCurrentThreadName ("sample loading");

    for (;;)
    {
        Shared::Entry entry;

        {
            const juce::ScopedLock sl (shared->lock);

            if (shared->jobs.empty())
            {
                shared->running = false;
                break;
            }

            entry = std::move (shared->jobs.front());
            shared->jobs.pop_front();
        }

        const auto generation = entry.generation;
        entry.job (shared->formats, [&shared, generation] { return shared->generation.load() != generation; });
    }

    // With the owner gone this frees the formats, here rather than on the owner's thread.
    shared.reset();
    runningThreads().ending();
}

} // namespace kavo
