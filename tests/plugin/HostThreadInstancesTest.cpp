// Processors made and deleted on a host's own thread while the message thread runs beside it, as
// the LV2 wrapper does: the window parts they share are made and deleted on the message thread.
// The thread-sanitizer build checks that nothing of them is touched from both threads.
#include "plugin/ProcessorTestSupport.h"
#include "app/WaitForSearch.h"

#include <atomic>
#include <map>
#include <mutex>

namespace kavo::test
{

namespace
{

using HostThreadInstancesTest = KavoTest;

/** The shared look-and-feel is the framework's default exactly while the shared window parts
    live: it is made and deleted with the tooltip window. */
bool windowPartsLive()
{
    return dynamic_cast<KavoLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr;
}

/** A thread of the host's that runs the jobs it is handed, one at a time, while the caller keeps
    the message loop running. */
class HostThread : private juce::Thread
{
public:
    HostThread() : juce::Thread ("host") { startThread(); }

    ~HostThread() override
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (-1);
    }

    /** Runs the job on the host thread; returns once it has ended, the message loop running here
        meanwhile. */
    bool perform (std::function<void()> job)
    {
        hand (std::move (job));
        return pumpUntil ([this] { return done.load(); });
    }

    /** Runs the job on the host thread while this thread, the message thread, waits for it and
        runs nothing, as a host's window thread that calls into the plug-in on another thread. */
    void performWhileWaiting (std::function<void()> job)
    {
        hand (std::move (job));
        ended.wait (-1);
    }

private:
    void hand (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending = std::move (job);
            done = false;
            ended.reset();
        }

        wake.signal();
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            wake.wait (-1);
            std::function<void()> job;

            {
                const std::lock_guard<std::mutex> lock (mutex);
                job = std::exchange (pending, nullptr);
            }

            if (job != nullptr)
            {
                job();
                done = true;
                ended.signal();
            }
        }
    }

    juce::WaitableEvent wake, ended;
    std::mutex mutex;
    std::function<void()> pending;
    std::atomic<bool> done { false };
};

enum class On { host, message };

struct Step
{
    On on;
    char instance;
    bool make;
    bool partsAfter; // once the messages posted so far have run
};

struct Case
{
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST_F (HostThreadInstancesTest, WindowPartsLiveOnTheMessageThreadWhicheverThreadMakesTheInstances)
{
    // Off the message thread an instance leaves the making of the parts to the first window.
    const Case cases[] = {
        { "one instance on the host thread",
          { { On::host, 'a', true, false }, { On::host, 'a', false, false } } },
        { "two overlapping instances on the host thread",
          { { On::host, 'a', true, false }, { On::host, 'b', true, false },
            { On::host, 'a', false, false }, { On::host, 'b', false, false } } },
        { "an instance on the message thread outlived by one on the host thread",
          { { On::message, 'a', true, true }, { On::host, 'b', true, true },
            { On::message, 'a', false, true }, { On::host, 'b', false, false } } },
        { "an instance on the host thread outlived by one on the message thread",
          { { On::host, 'a', true, false }, { On::message, 'b', true, true },
            { On::host, 'a', false, true }, { On::message, 'b', false, false } } },
    };

    ASSERT_FALSE (windowPartsLive());
    HostThread host;

    for (int round = 0; round < 8; ++round)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", round " + juce::String (round));
            std::map<char, std::unique_ptr<QuenzelAudioProcessor>> instances;

            for (const auto& step : c.steps)
            {
                auto& instance = instances[step.instance];
                const auto act = [&instance, make = step.make]
                {
                    if (make)
                        instance = std::make_unique<QuenzelAudioProcessor>();
                    else
                        instance.reset();
                };

                if (step.on == On::host)
                {
                    ASSERT_TRUE (host.perform (act));
                }
                else
                {
                    act();
                }

                drainMessages();
                EXPECT_EQ (windowPartsLive(), step.partsAfter);
            }
        }
    }
}

TEST_F (HostThreadInstancesTest, AWindowOfAnInstanceMadeOnTheHostThreadMakesThePartsAndTheHostLeavesTheirDeletion)
{
    HostThread host;
    std::unique_ptr<QuenzelAudioProcessor> processor;

    // The message thread runs nothing meanwhile, as a host's window thread that waits for a call
    // into the plug-in on another thread.
    host.performWhileWaiting ([&processor] { processor = std::make_unique<QuenzelAudioProcessor>(); });
    EXPECT_FALSE (windowPartsLive());

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    EXPECT_TRUE (windowPartsLive());
    ASSERT_TRUE (waitForSearch (processor->getAppActions()));
    editor.reset();

    // The deletion is posted to the message thread, which goes on running the tooltip window's
    // timer until it gets there.
    host.performWhileWaiting ([&processor] { processor.reset(); });
    EXPECT_TRUE (windowPartsLive());

    drainMessages();
    EXPECT_FALSE (windowPartsLive());
}

} // namespace kavo::test
