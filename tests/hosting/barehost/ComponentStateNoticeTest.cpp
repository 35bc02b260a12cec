// A host restores a saved state into the built VST3 and learns whether parameter values changed.
// The SDK has the host's component handler called on the host's UI thread only. With no plug-in
// window open, the plug-in's only way there is the call the host is making; with one open, the
// host's run loop. The plug-in has no parameter of its own, so a project's state changes no value
// but the bypass, which its state carries too. The first restore also changes the latency, which
// the framework reports on its own: with no window open, that notice waits for one.
#include <gtest/gtest.h>

#include "hosting/barehost/BareVst3Host.h"
#include "support/DisplayErrors.h"
#include "support/TestDisplay.h"

#include <X11/Xlib.h>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sys/file.h>
#include <unistd.h>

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
    int noticesFromOtherThreads = 0; // of any kind
    int noticesAfterLetGo = 0;       // of any kind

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

/** The notices that carry the flag. */
std::vector<Notice> noticesOf (const RecordingHandler& handler, int32 flag)
{
    std::vector<Notice> notices;

    for (const auto& notice : handler.getNotices())
        if ((notice.flags & flag) != 0)
            notices.push_back (notice);

    return notices;
}

/** The notices that parameter values changed, the one setComponentState sends. */
std::vector<Notice> valueNotices (const RecordingHandler& handler)
{
    return noticesOf (handler, Vst::kParamValuesChanged);
}

Tally tally (const std::deque<RecordingHandler>& handlers, std::thread::id hostThread)
{
    Tally result;

    for (const auto& handler : handlers)
    {
        for (const auto& notice : handler.getNotices())
        {
            result.noticesFromOtherThreads += notice.thread != hostThread ? 1 : 0;
            result.noticesAfterLetGo += notice.afterLetGo ? 1 : 0;
        }

        const auto notices = valueNotices (handler);

        if (notices.size() == 1 && notices[0].flags == Vst::kParamValuesChanged && notices[0].thread == hostThread
            && notices[0].insideSetComponentState && ! notices[0].afterLetGo)
            ++result.instancesToldOnceInsideTheCall;
        else if (! notices.empty())
            ++result.instancesToldOtherwise;
    }

    return result;
}

/** Loads the plug-in once for the tests of a suite. */
class BareHostTest : public ::testing::Test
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

class ComponentStateNoticeTest : public BareHostTest, public ::testing::WithParamInterface<Restored>
{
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

//==============================================================================
/** Held while the test has a window on the shared test display, as the other display tests hold
    it (DisplayLock in support/TestSupport.h, on the same file). */
class DisplayLock
{
public:
    DisplayLock()
    {
        fd = ::open (kavo::test::displayLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);

        if (fd >= 0)
            ::flock (fd, LOCK_EX);
    }

    ~DisplayLock()
    {
        if (fd >= 0)
            ::close (fd);
    }

private:
    int fd = -1;
};

/** The host's window on the test display, for the plug-in's view to go in. Its connection also
    makes the atoms that a bare display lacks and the framework assumes when it makes a window
    (BareDisplayAtoms in support/TestSupport.h), and keeps them while it lives: make it before the
    plug-in opens the display. */
class HostWindow
{
public:
    HostWindow()
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        for (const auto* name : kavo::test::bareDisplayAtomNames)
            XInternAtom (display, name, False);

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 800, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display == nullptr)
            return;

        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }
    unsigned long getId() const noexcept { return window; }

private:
    Display* display = nullptr;
    Window window = 0;
};

struct WindowCase
{
    const char* name;
    bool closedBeforeDelivery; // the host closes the window right after restoring the state
};

const WindowCase windowCases[] {
    { "LeftOpen", false },
    { "ClosedBeforeDelivery", true },
};

void PrintTo (const WindowCase& windowCase, std::ostream* out) { *out << windowCase.name; }

class ComponentStateNoticeWindowTest : public BareHostTest, public ::testing::WithParamInterface<WindowCase>
{
protected:
    void SetUp() override
    {
        BareHostTest::SetUp();

        if (HasFatalFailure())
            return;

        ASSERT_TRUE (window.isOpen()) << "no display";

        // No update check from the plug-in's window: it would reach the maker's server.
        const auto data = std::filesystem::path (std::getenv ("HOME")) / ".config" / "KAVO";
        std::filesystem::create_directories (data);
        std::ofstream (data / "settings.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SETTINGS autoCheckForUpdates=\"0\"/>\n";
    }

    /** A fresh instance given the handler, its view open in the host's window if asked. */
    std::unique_ptr<Instance> makeInstance (bool withView)
    {
        auto instance = std::make_unique<Instance> (*module, host);

        if (! instance->getError().empty())
        {
            ADD_FAILURE() << instance->getError();
            return nullptr;
        }

        instance->setHandler (handler);

        if (withView && ! instance->openView (frame, window.getId()))
        {
            ADD_FAILURE() << "the plug-in's view did not open";
            return nullptr;
        }

        return instance;
    }

    /** Runs the host's run loop until the handler holds a notice with the flag, for at most 30 s,
        then as long again as the given time, for a notice that must not follow. */
    void dispatchUntilNoticeOf (int32 flag, std::chrono::milliseconds thenFor)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (noticesOf (handler, flag).empty() && std::chrono::steady_clock::now() < giveUp)
            runLoop.dispatch (50);

        for (const auto end = std::chrono::steady_clock::now() + thenFor; std::chrono::steady_clock::now() < end;)
            runLoop.dispatch (50);
    }

    DisplayLock displayLock;
    kavo::test::IgnoredDisplayErrors ignoredDisplayErrors;
    HostWindow window;
    RunLoop runLoop;
    PlugFrame frame { runLoop };
    RecordingHandler handler { &runLoop };
};

// With a window open, the host's run loop dispatches the plug-in's messages on the host's thread:
// the notice comes through it after setComponentState has returned. Once the window has closed,
// the plug-in's own thread dispatches them, and a notice still posted must not come at all.
TEST_P (ComponentStateNoticeWindowTest, HostIsToldThroughItsRunLoopOnly)
{
    const auto& windowCase = GetParam();
    const auto state = savedState (true);
    ASSERT_FALSE (state.empty());

    auto instance = makeInstance (true);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->restoreState (state), kResultTrue);
    EXPECT_TRUE (valueNotices (handler).empty()) << "told from inside setComponentState";

    if (windowCase.closedBeforeDelivery)
    {
        instance->closeView();

        // Bounded: the plug-in's own thread has the notice by now, and must keep it.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        EXPECT_TRUE (valueNotices (handler).empty()) << "told from the plug-in's own thread";
    }
    else
    {
        // A second notice would come with the same messages.
        dispatchUntilNoticeOf (Vst::kParamValuesChanged, std::chrono::milliseconds (300));

        const auto notices = valueNotices (handler);
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].flags, Vst::kParamValuesChanged);
        EXPECT_EQ (notices[0].thread, std::this_thread::get_id());
        EXPECT_TRUE (notices[0].throughRunLoop);
        EXPECT_FALSE (notices[0].insideSetComponentState);
        EXPECT_FALSE (notices[0].afterLetGo);
    }

    instance->takeDown();
    EXPECT_EQ (valueNotices (handler).size(), windowCase.closedBeforeDelivery ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P (WindowCases, ComponentStateNoticeWindowTest, ::testing::ValuesIn (windowCases),
                          [] (const auto& info) { return std::string (info.param.name); });

class KeptNoticeWindowTest : public ComponentStateNoticeWindowTest
{
};

// The latency that a first restore sets, reported by the framework on the plug-in's own thread
// while no window is open, reaches the host once a window opens, through the host's run loop.
TEST_F (KeptNoticeWindowTest, ALatencyChangeWithoutAWindowIsToldThroughTheRunLoopOfTheNextWindow)
{
    const auto state = savedState (false);
    ASSERT_FALSE (state.empty());

    auto instance = makeInstance (false);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->restoreState (state), kResultTrue);

    // Bounded: the plug-in's own thread has the framework's notice by now, and keeps it.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_TRUE (handler.getNotices().empty());

    ASSERT_TRUE (instance->openView (frame, window.getId()));
    dispatchUntilNoticeOf (Vst::kLatencyChanged, std::chrono::milliseconds (0));

    const auto notices = noticesOf (handler, Vst::kLatencyChanged);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].thread, std::this_thread::get_id());
    EXPECT_TRUE (notices[0].throughRunLoop);
    EXPECT_FALSE (notices[0].afterLetGo);

    instance->takeDown();
    EXPECT_EQ (noticesOf (handler, Vst::kLatencyChanged).size(), 1u);
}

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

    // The window tests' display going away under them is named as the cause.
    const kavo::test::ReportedDisplayLoss reportedDisplayLoss;
    return RUN_ALL_TESTS();
}
