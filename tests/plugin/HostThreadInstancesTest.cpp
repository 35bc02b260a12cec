// Processors made and deleted on a host's own thread while the message thread runs beside it, as
// the LV2 wrapper does: what an instance shares with the message thread is connected and deleted
// there. The thread-sanitizer build checks that nothing of them is touched from both threads.
#include "app/InstanceTestSupport.h"
#include "plugin/ProcessorTestSupport.h"
#include "app/WaitForSearch.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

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
        start (std::move (job));
        return pumpUntil ([this] { return isDone(); });
    }

    /** Hands the job to the host thread and returns at once. */
    void start (std::function<void()> job) { hand (std::move (job)); }
    bool isDone() const noexcept { return done.load(); }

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

namespace
{

/** A host's transport at a tempo that moves the stretch path's delay. */
struct SlowerTempo : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (97.0);
        return info;
    }
};

class HostThreadInstanceCallbacksTest : public InstanceTest
{
protected:
    /** The other instance's item of the sample, from the result list. */
    std::shared_ptr<AudioLibraryItem> loadedItem (const juce::String& fileName)
    {
        const auto row = rowNamed (fileName);
        return row < 0 ? nullptr : list().rows[(size_t) (row - list().paging.firstRow)];
    }
};

} // namespace

TEST_F (HostThreadInstanceCallbacksTest, AnInstanceGoneFromTheHostThreadLeavesNothingItsCallbacksReach)
{
    // The other instance, whose window changes favourites all along.
    makeInstance();
    openWindow();
    addLibrary ("Samples", { { "Kick.wav", 0.5 }, { "Long.wav", TimeStretchSampler::backgroundLoadSeconds + 5.0 } });

    const auto kick = loadedItem ("Kick.wav");
    const auto longSample = loadedItem ("Long.wav");
    ASSERT_NE (kick, nullptr);
    ASSERT_NE (longSample, nullptr);

    // Each instance on the host thread restores a state that stretches to the host's tempo and
    // names the long sample, which it then reads in the background.
    actions().setStretchToHost (true);
    actions().libraryItemSelected (longSample, false);
    const auto blob = saveState (*processor);

    // Another host's commits, which the watchers of all instances read.
    SQLite::Database otherHost (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    otherHost.exec ("CREATE TABLE IF NOT EXISTS other_host_commits (n INTEGER)");
    int commits = 0;

    const Every otherHosts (3, [this, &kick, &otherHost, &commits]
    {
        actions().toggleFavouriteForItem (kick);

        // A commit that finds the database busy comes at a later tick.
        try
        {
            otherHost.exec ("INSERT INTO other_host_commits VALUES (" + std::to_string (++commits) + ")");
        }
        catch (const SQLite::Exception&)
        {
        }
    });

    HostThread host;
    SlowerTempo tempo;

    for (int round = 0; round < 24; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        std::atomic<bool> reading { false };

        std::unique_ptr<QuenzelAudioProcessor> instance;

        // In the order of the LV2 wrapper: made and prepared, then its state restored. A restore
        // runs while the message thread waits, as the framework has no way to keep the message
        // thread off an instance while the host's thread restores it.
        ASSERT_TRUE (host.perform ([&instance, &tempo]
        {
            instance = std::make_unique<QuenzelAudioProcessor>();
            instance->setPlayHead (&tempo);
            instance->prepareToPlay (44100.0, 512);
        }));

        host.performWhileWaiting ([&instance, &blob, &reading]
        {
            restoreState (*instance, blob);
            reading = instance->getSampler().isLoadingInBackground();
        });

        ASSERT_TRUE (host.perform ([&instance, round]
        {
            renderPeak (*instance, 2);

            // Half of them go at once, the others once the message thread had the time to begin
            // on their callbacks.
            if (round % 2 == 1)
                juce::Thread::sleep (20);

            instance.reset();
        }));

        EXPECT_TRUE (reading.load());
    }

    drainMessages();
    EXPECT_EQ (QuenzelAudioProcessor::getNumInstances(), 1);
}

TEST_F (HostThreadInstancesTest, FourHostThreadsMakingInstancesAtOnceNeverHaveTwoAnalysing)
{
    constexpr int hosts = 4;
    constexpr int rounds = 6;

    std::atomic<int> analysingAlive { 0 }, analysingMade { 0 };
    std::atomic<bool> twoAnalysing { false };

    // The libraries' news reach every instance on the message thread all along.
    const juce::SharedResourcePointer<LibraryState> libraries;
    const Every news (2, [&libraries] { libraries->sendActionMessage ("NothingNew"); });

    std::vector<std::unique_ptr<HostThread>> threads;

    for (int i = 0; i < hosts; ++i)
        threads.push_back (std::make_unique<HostThread>());

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));

        for (auto& thread : threads)
        {
            thread->start ([&]
            {
                // Two at a time on each thread, so that the instances of the threads overlap.
                std::unique_ptr<QuenzelAudioProcessor> instances[2];

                for (auto& instance : instances)
                {
                    instance = std::make_unique<QuenzelAudioProcessor>();

                    if (instance->getAppActions().isAnalyserEnabled())
                    {
                        ++analysingMade;

                        if (++analysingAlive > 1)
                            twoAnalysing = true;
                    }
                }

                for (auto& instance : instances)
                {
                    if (instance->getAppActions().isAnalyserEnabled())
                        --analysingAlive;

                    instance.reset();
                }
            });
        }

        ASSERT_TRUE (pumpUntil ([&threads]
        {
            return std::all_of (threads.begin(), threads.end(), [] (const auto& thread) { return thread->isDone(); });
        }));

        // Every deletion posted so far has run: the next round starts with none alive, so its
        // first instance analyses.
        drainMessages();
        EXPECT_EQ (QuenzelAudioProcessor::getNumInstances(), 0);
    }

    EXPECT_FALSE (twoAnalysing.load());
    EXPECT_GE (analysingMade.load(), rounds);
}

} // namespace kavo::test
