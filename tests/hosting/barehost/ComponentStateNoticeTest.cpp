// A host restores a saved state into the built VST3 with no plug-in window open, then takes the
// instance down at once, as a host closing a project does. The SDK has the host's component
// handler called on the host's UI thread only: with no window, the plug-in's only way there is the
// call the host is making. The plug-in has no parameter of its own, so a project's state changes
// no value but the bypass, which its state carries too.
#include <gtest/gtest.h>

#include "hosting/barehost/BareVst3Host.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <ostream>

namespace
{

using namespace kavo::test::bare;

constexpr int rounds = 100;

struct Restored
{
    const char* name;
    bool bypassed; // in the saved state; every new instance starts with the bypass off
};

const Restored restoredStates[] {
    { "NoValueChanged", false },
    { "BypassChanged", true },
};

void PrintTo (const Restored& restored, std::ostream* out) { *out << restored.name; }

/** What the host met over all instances of a run. */
struct Tally
{
    int instancesToldOnceInsideTheCall = 0; // one kParamValuesChanged, on the calling thread, inside setComponentState
    int instancesToldOtherwise = 0;
    int noticesFromOtherThreads = 0;
    int noticesAfterLetGo = 0;

    bool operator== (const Tally& other) const
    {
        return instancesToldOnceInsideTheCall == other.instancesToldOnceInsideTheCall
            && instancesToldOtherwise == other.instancesToldOtherwise
            && noticesFromOtherThreads == other.noticesFromOtherThreads
            && noticesAfterLetGo == other.noticesAfterLetGo;
    }
};

void PrintTo (const Tally& tally, std::ostream* out)
{
    *out << tally.instancesToldOnceInsideTheCall << " instances told once inside the call, "
         << tally.instancesToldOtherwise << " told otherwise, " << tally.noticesFromOtherThreads
         << " notices from other threads, " << tally.noticesAfterLetGo << " after the host let go";
}

/** Counts the notices that parameter values changed, the one setComponentState sends: the
    framework reports other changes, such as the latency a first restore sets, on its own. */
Tally tally (const std::deque<RecordingHandler>& handlers, std::thread::id hostThread)
{
    Tally result;

    for (const auto& handler : handlers)
    {
        std::vector<Notice> notices;

        for (const auto& notice : handler.getNotices())
            if ((notice.flags & Vst::kParamValuesChanged) != 0)
                notices.push_back (notice);

        for (const auto& notice : notices)
        {
            result.noticesFromOtherThreads += notice.thread != hostThread ? 1 : 0;
            result.noticesAfterLetGo += notice.afterLetGo ? 1 : 0;
        }

        if (notices.size() == 1 && notices[0].flags == Vst::kParamValuesChanged && notices[0].thread == hostThread
            && notices[0].insideSetComponentState && ! notices[0].afterLetGo)
            ++result.instancesToldOnceInsideTheCall;
        else if (! notices.empty())
            ++result.instancesToldOtherwise;
    }

    return result;
}

class ComponentStateNoticeTest : public ::testing::TestWithParam<Restored>
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<Module> (KAVO_VST3_BINARY); }
    static void TearDownTestSuite() { module.reset(); }

    void SetUp() override { ASSERT_EQ (module->getError(), ""); }

    /** A fresh instance's state, with its bypass switched on through the controller if asked. */
    static std::vector<char> savedState (bool bypassed)
    {
        Instance instance (*module, host);
        EXPECT_EQ (instance.getError(), "");
        const auto bypass = instance.findBypassParameter();

        if (! instance.getError().empty() || ! bypass)
            return {};

        if (bypassed)
            instance.getController().setParamNormalized (*bypass, 1.0);

        return instance.getState();
    }

    static inline std::unique_ptr<Module> module;
    static inline HostApplication host;
};

TEST_P (ComponentStateNoticeTest, HostIsToldOfChangedValuesOnlyFromInsideTheCall)
{
    const auto& restored = GetParam();
    const auto state = savedState (restored.bypassed);
    ASSERT_FALSE (state.empty());

    const auto hostThread = std::this_thread::get_id();
    std::deque<RecordingHandler> handlers; // past their instances: a late notice must find one

    for (int round = 0; round < rounds; ++round)
    {
        Instance instance (*module, host);
        ASSERT_EQ (instance.getError(), "");
        instance.setHandler (handlers.emplace_back());

        const auto bypass = instance.findBypassParameter();
        ASSERT_TRUE (bypass);
        ASSERT_EQ (instance.getController().getParamNormalized (*bypass), 0.0);

        ASSERT_EQ (instance.restoreState (state), kResultTrue);
        EXPECT_EQ (instance.getController().getParamNormalized (*bypass), restored.bypassed ? 1.0 : 0.0);
        instance.takeDown();
    }

    const auto expected = restored.bypassed ? Tally { rounds, 0, 0, 0 } : Tally {};
    EXPECT_EQ (tally (handlers, hostThread), expected);

    // A notice posted to the plug-in's own thread may come after its instance has gone.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (tally (handlers, hostThread), expected);
}

INSTANTIATE_TEST_SUITE_P (Restored, ComponentStateNoticeTest, ::testing::ValuesIn (restoredStates),
                          [] (const auto& info) { return std::string (info.param.name); });

/** HOME at a fresh folder for the life of the object, then back and the folder deleted. */
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* current = std::getenv ("HOME"))
            previousHome = current;

        auto pattern = (std::filesystem::temp_directory_path() / "kavo-home-XXXXXX").string();

        if (::mkdtemp (pattern.data()) != nullptr)
        {
            folder = pattern;
            ::setenv ("HOME", pattern.c_str(), 1);
        }
    }

    ~TemporaryHome()
    {
        if (previousHome.has_value())
            ::setenv ("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv ("HOME");

        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
    }

    bool isReady() const { return ! folder.empty(); }

private:
    std::optional<std::string> previousHome;
    std::filesystem::path folder;
};

} // namespace

int main (int argc, char** argv)
{
    // Before the plug-in is loaded: it keeps its data folder and log under HOME.
    const TemporaryHome home;

    if (! home.isReady())
        return 1;

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
