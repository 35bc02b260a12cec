// The process's analyser turn as users meet it: a library whose files an earlier session left
// unmeasured, and instances of one host whose windows open, close and go in many orders. While a
// window is open every file gets its length and loop flag stored, and two instances never measure
// at once.
#include "app/InstanceTestSupport.h"

#include <functional>
#include <map>

namespace kavo::test
{

namespace
{

/** One situation, acted out in one go on the message thread, before any timer can fire: "+a"
    makes instance a, "-a" deletes it, "oa" opens its window, "ca" closes it, "xa" cancels "Add
    Library" in its window and "sa" cancels "Add each sub-folder" there. */
struct TurnCase
{
    const char* name;
    const char* acts;
};

class AnalyserTurnTest : public InstanceTest
{
protected:
    struct Instance
    {
        std::unique_ptr<QuenzelAudioProcessor> processor;
        std::unique_ptr<juce::AudioProcessorEditor> window; // goes before its processor
    };

    /** A library whose three files an earlier session stored and never measured. */
    void SetUp() override
    {
        InstanceTest::SetUp();
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        addLibrary ("Samples", { { "Kick.wav", 0.5 }, { "Snare Loop.wav", 1.5 }, { "Pad Loop.wav", 2.0 } });
        editor.reset();
        processor.reset();
        drainMessages();
        ASSERT_EQ (unmeasured(), 3);
    }

    void TearDown() override
    {
        instances.clear();
        drainMessages();
        InstanceTest::TearDown();
    }

    static long long unmeasured() { return scalar ("SELECT count(*) FROM files WHERE length = -1"); }

    static void forgetLengths()
    {
        exec ("UPDATE files SET length = -1, loop = 0; UPDATE file_tags SET length = -1, loop = 0; DELETE FROM sample_meta");
    }

    void act (const char* acts)
    {
        for (auto* next = acts; next[0] != 0 && next[1] != 0; next += 2)
        {
            auto& instance = instances[next[1]];

            switch (next[0])
            {
                case '+': instance.processor = std::make_unique<QuenzelAudioProcessor>(); break;
                case '-': instance.window.reset(); instance.processor.reset(); break;
                case 'o': instance.window.reset (instance.processor->createEditor()); break;
                case 'c': instance.window.reset(); break;
                case 'x':
                case 's':
                {
                    auto& controller = instance.processor->getAppActions();
                    Internals::libraryActions (controller).folderChooser = [] (const juce::File&) { return juce::File(); };
                    controller.addLibrary (next[0] == 's');
                    break;
                }
                default: FAIL() << "no such act " << next[0];
            }
        }
    }

    /** Live instances for which the condition holds. */
    int count (const std::function<bool (QuenzelAudioProcessor&, bool windowOpen)>& condition)
    {
        int n = 0;

        for (auto& [name, instance] : instances)
            if (instance.processor != nullptr && condition (*instance.processor, instance.window != nullptr))
                ++n;

        return n;
    }

    /** Instances whose analyser is on its thread, and those allowed to measure. */
    int measuring()
    {
        return count ([] (auto& processor, bool) { return Internals::analysisThread (processor.getAppActions()).getNumClients() > 0; });
    }

    int enabled()
    {
        return count ([] (auto& processor, bool) { return processor.getAppActions().isAnalyserEnabled(); });
    }

    int openWindows() { return count ([] (auto&, bool windowOpen) { return windowOpen; }); }

    std::map<char, Instance> instances;
};

} // namespace

TEST_F (AnalyserTurnTest, WhileAWindowIsOpenTheUnmeasuredFilesGetMeasuredByOneInstanceAtATime)
{
    const TurnCase cases[] = {
        { "the holder's window open", "+aoa" },
        { "the holder gone while the other window is open", "+a+bob-a" },
        { "the holder's window never opened", "+a+bob" },
        { "the holder's window closed by the user", "+aoa+bobca" },
        { "the holder gone, an earlier instance without a window left", "+a+b+coc-a" },
        { "Add Library cancelled in the holder's window", "+aoaxa" },
        { "Add each sub-folder cancelled in the holder's window", "+aoasa" },
        { "Add Library cancelled in another window than the holder's", "+aoa+bobxb" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetLengths();

        bool twoAtOnce = false;
        const Every watch (1, [this, &twoAtOnce]
        {
            if (measuring() > 1 || enabled() > 1)
                twoAtOnce = true;
        });

        act (c.acts);
        ASSERT_GT (openWindows(), 0);

        // What the table shows once the files are measured: their lengths and which are loops.
        EXPECT_TRUE (pumpUntil ([] { return unmeasured() == 0; }));
        EXPECT_EQ (text ("SELECT group_concat (name || ' ' || length || ' ' || loop, ', ') FROM (SELECT name, length, loop FROM files ORDER BY name)"),
                   "Kick.wav 500 0, Pad Loop.wav 2000 1, Snare Loop.wav 1500 1");
        EXPECT_EQ (enabled(), 1);
        EXPECT_FALSE (twoAtOnce);

        instances.clear();
        drainMessages();
    }
}

} // namespace kavo::test
