// Processors made and deleted on a host's own thread while the message thread runs beside it, as
// the LV2 wrapper does: what an instance shares with the message thread is connected and deleted
// there. The thread-sanitizer build checks that nothing of them is touched from both threads.
#include "app/InstanceTestSupport.h"
#include "plugin/ProcessorTestSupport.h"
#include "app/WaitForSearch.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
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

TEST_F (HostThreadInstancesTest, FourHostThreadsMakingAndDeletingInstancesAtOnceLeaveOneAnalysing)
{
    constexpr int hosts = 4;
    constexpr int rounds = 6;

    // The controllers of the processors alive, which the message thread looks at all along. A
    // controller leaves before its processor goes, as the host may delete it at once.
    std::mutex aliveLock;
    std::set<AppActions*> alive;
    std::atomic<bool> twoAnalysing { false };

    const auto countAnalysing = [&aliveLock, &alive]
    {
        const std::lock_guard<std::mutex> lock (aliveLock);
        return (int) std::count_if (alive.begin(), alive.end(), [] (AppActions* actions) { return actions->isAnalyserEnabled(); });
    };

    const auto make = [&aliveLock, &alive]
    {
        auto instance = std::make_unique<QuenzelAudioProcessor>();
        const std::lock_guard<std::mutex> lock (aliveLock);
        alive.insert (&instance->getAppActions());
        return instance;
    };

    const auto remove = [&aliveLock, &alive] (std::unique_ptr<QuenzelAudioProcessor>& instance)
    {
        if (instance == nullptr)
            return;

        {
            const std::lock_guard<std::mutex> lock (aliveLock);
            alive.erase (&instance->getAppActions());
        }

        instance.reset();
    };

    // The libraries' news reach every instance on the message thread all along.
    const juce::SharedResourcePointer<LibraryState> libraries;
    const Every news (2, [&libraries, &countAnalysing, &twoAnalysing]
    {
        libraries->sendActionMessage ("NothingNew");

        if (countAnalysing() > 1)
            twoAnalysing = true;
    });

    std::vector<std::unique_ptr<HostThread>> threads;
    std::vector<std::unique_ptr<QuenzelAudioProcessor>> kept (hosts);

    for (int i = 0; i < hosts; ++i)
        threads.push_back (std::make_unique<HostThread>());

    const auto allDone = [&threads]
    {
        return std::all_of (threads.begin(), threads.end(), [] (const auto& thread) { return thread->isDone(); });
    };

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));

        for (int i = 0; i < hosts; ++i)
        {
            // The instance kept from the round before goes between two new ones, so that the
            // instances of the threads overlap, and an instance goes while another is made.
            threads[(size_t) i]->start ([&make, &remove, &instance = kept[(size_t) i]]
            {
                auto passing = make();
                remove (instance);
                instance = make();
                remove (passing);
            });
        }

        ASSERT_TRUE (pumpUntil (allDone));

        // Once every deletion posted so far has run, one of the instances kept analyses.
        drainMessages();
        EXPECT_EQ (QuenzelAudioProcessor::getNumInstances(), hosts);
        EXPECT_EQ (countAnalysing(), 1);
    }

    for (int i = 0; i < hosts; ++i)
        threads[(size_t) i]->start ([&remove, &instance = kept[(size_t) i]] { remove (instance); });

    ASSERT_TRUE (pumpUntil (allDone));
    drainMessages();
    EXPECT_EQ (QuenzelAudioProcessor::getNumInstances(), 0);
    EXPECT_FALSE (twoAnalysing.load());
}

namespace
{

using HostThreadAnalysisTest = InstanceTest;

enum class Where { hostBeside, hostWhileWaiting, message };

/** What a host does in one go on one thread: "+a" makes the instance a, "-a" deletes it. */
struct HostStep
{
    Where where;
    const char* acts;
};

struct HostCase
{
    const char* name;
    std::vector<HostStep> steps;
};

using Instances = std::map<char, std::unique_ptr<QuenzelAudioProcessor>>;

void act (Instances& instances, const char* acts)
{
    for (auto* next = acts; next[0] != 0 && next[1] != 0; next += 2)
    {
        auto& instance = instances[next[1]];

        if (next[0] == '+')
            instance = std::make_unique<QuenzelAudioProcessor>();
        else
            instance.reset();
    }
}

} // namespace

TEST_F (HostThreadAnalysisTest, OneLiveInstanceAnalysesHoweverTheHostMakesAndDeletesThem)
{
    const HostCase cases[] = {
        { "deleted and made at once on a host thread, the message loop running beside",
          { { Where::hostBeside, "+a" }, { Where::hostBeside, "-a+b" }, { Where::hostBeside, "-b+c" } } },
        { "deleted and made at once on a host thread, the message thread waiting for it",
          { { Where::hostWhileWaiting, "+a" }, { Where::hostWhileWaiting, "-a+b" }, { Where::hostWhileWaiting, "-b+c" } } },
        { "A and B open, A removed on the message thread",
          { { Where::message, "+a" }, { Where::message, "+b" }, { Where::message, "-a" }, { Where::message, "+c" },
            { Where::message, "-b" } } },
        { "A and B open, A removed on a host thread",
          { { Where::hostBeside, "+a" }, { Where::hostBeside, "+b" }, { Where::hostBeside, "-a" }, { Where::hostBeside, "+c" },
            { Where::hostBeside, "-b" } } },
        { "A made on the message thread, B on a host thread, A removed on the message thread",
          { { Where::message, "+a" }, { Where::hostBeside, "+b" }, { Where::message, "-a" }, { Where::hostWhileWaiting, "+c-b" } } },
    };

    HostThread host;
    int libraryNumber = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instances instances;

        for (const auto& step : c.steps)
        {
            SCOPED_TRACE (step.acts);
            const auto acting = [&instances, acts = step.acts] { act (instances, acts); };

            switch (step.where)
            {
                case Where::hostBeside:       ASSERT_TRUE (host.perform (acting)); break;
                case Where::hostWhileWaiting: host.performWhileWaiting (acting); break;
                case Where::message:          acting(); break;
            }

            // Once the deletions posted so far have run, exactly one live instance analyses.
            drainMessages();
            int live = 0, analysing = 0;

            for (const auto& [name, instance] : instances)
            {
                if (instance == nullptr)
                    continue;

                ++live;

                if (instance->getAppActions().isAnalyserEnabled())
                    ++analysing;
            }

            ASSERT_EQ (analysing, live > 0 ? 1 : 0);
        }

        // A library added in the window of the instance left has its files measured.
        const auto left = std::find_if (instances.begin(), instances.end(), [] (const auto& entry) { return entry.second != nullptr; });
        ASSERT_NE (left, instances.end());
        auto& survivor = *left->second;
        auto& survivorActions = survivor.getAppActions();

        std::unique_ptr<juce::AudioProcessorEditor> window (survivor.createEditor());
        ASSERT_TRUE (waitForSearch (survivorActions));

        const auto folder = home->getHome().getChildFile ("Samples " + juce::String (++libraryNumber));
        writeTestWav (folder.getChildFile ("Kick.wav"), 0.5);
        writeTestWav (folder.getChildFile ("Loop.wav"), 1.5);
        Internals::libraryActions (survivorActions).folderChooser = [folder] (const juce::File&) { return folder; };
        survivorActions.addLibrary (false);

        if (auto* overlay = survivor.getModals())
            overlay->closeModal();

        EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 2 * libraryNumber);
        EXPECT_TRUE (pumpUntil ([] { return scalar ("SELECT count(*) FROM files WHERE length = -1") == 0; }));
        EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE loop = 1"), libraryNumber);

        window.reset();
        instances.clear();
        drainMessages();
    }
}

TEST_F (HostThreadAnalysisTest, InstancesMadeAtOnceOnFourHostThreadsOpenTheLibraryAsItIs)
{
    constexpr int hosts = 4;
    constexpr int rounds = 12;

    std::vector<std::unique_ptr<HostThread>> threads;

    for (int i = 0; i < hosts; ++i)
        threads.push_back (std::make_unique<HostThread>());

    const auto allDone = [&threads]
    {
        return std::all_of (threads.begin(), threads.end(), [] (const auto& thread) { return thread->isDone(); });
    };

    const auto expectWhole = [] (QuenzelAudioProcessor& instance)
    {
        auto& instanceActions = instance.getAppActions();
        EXPECT_TRUE (Internals::dataService (instanceActions).isUsable());
        EXPECT_TRUE (Internals::searchService (instanceActions).usesSearchIndex());
        EXPECT_FALSE (Internals::searchService (instanceActions).isBuildingSearchIndex());
    };

    const auto lockedLines = [] (const LogCapture& log)
    {
        juce::StringArray locked;

        for (const auto& line : log.lines())
            if (line.contains ("database is locked"))
                locked.add (line);

        return locked.joinIntoString ("\n");
    };

    std::vector<std::unique_ptr<QuenzelAudioProcessor>> instances (hosts);

    {
        SCOPED_TRACE ("a new library");

        for (int round = 0; round < rounds; ++round)
        {
            SCOPED_TRACE ("round " + juce::String (round));

            for (const auto* suffix : { "", "-wal", "-shm" })
                ASSERT_TRUE (juce::File (databaseFile().getFullPathName() + suffix).deleteFile());

            LogCapture log;

            // All at once, while the message thread runs nothing that the instances posted.
            for (int i = 0; i < hosts; ++i)
                threads[(size_t) i]->start ([&instance = instances[(size_t) i]] { instance = std::make_unique<QuenzelAudioProcessor>(); });

            for (auto& thread : threads)
                thread->waitForEnd();

            for (auto& instance : instances)
                expectWhole (*instance);

            EXPECT_EQ (text ("SELECT value FROM appmeta WHERE name = 'dbversion'"), "4");

            for (int i = 0; i < hosts; ++i)
                threads[(size_t) i]->start ([&instance = instances[(size_t) i]] { instance.reset(); });

            ASSERT_TRUE (pumpUntil (allDone));
            drainMessages();
            EXPECT_EQ (lockedLines (log), "");
        }
    }

    SCOPED_TRACE ("an existing library");
    makeInstance();
    openWindow();
    addLibrary();
    const auto files = (int) scalar ("SELECT count(*) FROM files");
    ASSERT_GT (files, 0);
    editor.reset();
    processor.reset();
    drainMessages();

    LogCapture log;

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));

        // Each host replaces its instance, the message thread closing the old ones meanwhile.
        for (int i = 0; i < hosts; ++i)
        {
            threads[(size_t) i]->start ([&instance = instances[(size_t) i]]
            {
                instance.reset();
                instance = std::make_unique<QuenzelAudioProcessor>();
            });
        }

        ASSERT_TRUE (pumpUntil (allDone));

        for (auto& instance : instances)
            expectWhole (*instance);
    }

    // Each finds the whole library.
    for (auto& instance : instances)
    {
        auto& instanceActions = instance->getAppActions();
        Internals::searchService (instanceActions).searchChangedInBackground (0);
        ASSERT_TRUE (waitForSearch (instanceActions));
        EXPECT_EQ (instanceActions.getSampleListModel().sampleListSize, files);
        EXPECT_EQ (instanceActions.getSampleListModel().librarySize, files);
    }

    for (int i = 0; i < hosts; ++i)
        threads[(size_t) i]->start ([&instance = instances[(size_t) i]] { instance.reset(); });

    ASSERT_TRUE (pumpUntil (allDone));
    drainMessages();
    EXPECT_EQ (lockedLines (log), "");
}

} // namespace kavo::test
