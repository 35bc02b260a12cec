// A host restores saved states into the built VST3 and learns of what changed: that parameter
// values changed (the plug-in has no parameter of its own, so only the bypass, which its state
// carries too, can), and that the latency changed. The plug-in tells it through its component
// handler, and never from inside one of the host's own calls into it, where a host may hold a lock
// that its handler takes: with a plug-in window open, through the host's run loop after the call
// has returned; with none, from the plug-in's own thread. Nothing reaches a host that has let go.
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
#include <functional>
#include <memory>
#include <ostream>
#include <sys/file.h>
#include <unistd.h>

namespace
{

using namespace kavo::test::bare;

constexpr int rounds = 100;

/** Bound on waiting for a notice that must come. */
constexpr auto noticeBound = std::chrono::seconds (30);

/** The notices that carry the flag. */
std::vector<Notice> noticesOf (const RecordingHandler& handler, int32 flag)
{
    std::vector<Notice> notices;

    for (const auto& notice : handler.getNotices())
        if ((notice.flags & flag) != 0)
            notices.push_back (notice);

    return notices;
}

/** The notices that parameter values changed, which a state that changes the bypass brings. */
std::vector<Notice> valueNotices (const RecordingHandler& handler)
{
    return noticesOf (handler, Vst::kParamValuesChanged);
}

/** Waits until the condition holds, for at most the bound; true if it did. */
bool waitFor (const std::function<bool()>& condition)
{
    for (const auto giveUp = std::chrono::steady_clock::now() + noticeBound; ! condition();)
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

/** What the host met over all instances of a run. */
struct Tally
{
    int insideHostCalls = 0; // notices of any kind from inside one of its calls, on its thread
    int afterLetGo = 0;      // of any kind, after setComponentHandler (nullptr) had returned
    int waitedOnItself = 0;  // of any kind, on the thread holding the host's lock

    bool operator== (const Tally& other) const
    {
        return insideHostCalls == other.insideHostCalls && afterLetGo == other.afterLetGo
            && waitedOnItself == other.waitedOnItself;
    }
};

void PrintTo (const Tally& tally, std::ostream* out)
{
    *out << tally.insideHostCalls << " notices from inside a host call, " << tally.afterLetGo
         << " after the host let go, " << tally.waitedOnItself << " waiting on the host's own lock";
}

const RecordingHandler& handlerOf (const RecordingHandler& handler) { return handler; }
const RecordingHandler& handlerOf (const RecordingHandler* handler) { return *handler; }

template <typename Handlers>
Tally tally (const Handlers& handlers)
{
    Tally result;

    for (const auto& handler : handlers)
    {
        for (const auto& notice : handlerOf (handler).getNotices())
        {
            result.insideHostCalls += notice.insideHostCall ? 1 : 0;
            result.afterLetGo += notice.afterLetGo ? 1 : 0;
            result.waitedOnItself += notice.waitedOnItself ? 1 : 0;
        }
    }

    return result;
}

/** Loads the plug-in once for the tests of a suite. */
class BareHostTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = std::make_unique<Module> (KAVO_VST3_BINARY);
        tonePath = (std::filesystem::path (std::getenv ("HOME")) / "Tone.wav").string();
        toneWritten = writeToneWav (tonePath);
    }

    static void TearDownTestSuite() { module.reset(); }

    void SetUp() override
    {
        ASSERT_EQ (module->getError(), "");
        ASSERT_TRUE (toneWritten);
    }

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

    /** A project's state that plays a tone, straight or stretched to the host's tempo ("Sync to
        DAW"). */
    static std::vector<char> projectState (bool stretched)
    {
        const StateTree sampler { "SAMPLER", { { "midiPlaybackMode", "MIDI_MODE_LOOP" }, { "stretchMode", stretched ? "1" : "0" } }, {} };
        const StateTree selected { "SELECTED_SAMPLE", { { "samplePath", tonePath }, { "sampleId", "1" }, { "sampleSource", "1" } }, {} };
        return StateTree { "WAVE", { { "version", "2" } }, { sampler, selected } }.toBytes();
    }

    static inline std::unique_ptr<Module> module;
    static inline HostApplication host;
    static inline std::string tonePath;
    static inline bool toneWritten = false;
};

//==============================================================================
struct Restored
{
    const char* name;
    bool bypassed;  // in the saved state; every new instance starts with the bypass off
    bool keptAlive; // until it has been told; else taken down right after the restore
};

const Restored restoredStates[] {
    { "NoValueChangedTakenDownAtOnce", false, false },
    { "BypassChangedTakenDownAtOnce", true, false },
    { "NoValueChangedKeptUntilTold", false, true },
    { "BypassChangedKeptUntilTold", true, true },
};

void PrintTo (const Restored& restored, std::ostream* out) { *out << restored.name; }

class ComponentStateNoticeTest : public BareHostTest, public ::testing::WithParamInterface<Restored>
{
};

// 100 instances with no window, each restored and taken down as a host loading and closing a
// project does. Every restore changes the latency (a fresh instance reports none); a state that
// changes the bypass also changes parameter values. The plug-in's own thread tells the host, after
// its calls: nothing from inside one, nothing once it has let go. Kept alive, each instance tells
// it of the latency, and of changed values exactly where they changed.
TEST_P (ComponentStateNoticeTest, TheHostIsToldAfterItsCallsAndNeverOnceItHasLetGo)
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
        auto& handler = handlers.emplace_back();
        instance.setHandler (handler);

        const auto bypass = instance.findBypassParameter();
        ASSERT_TRUE (bypass);
        ASSERT_EQ (instance.getController().getParamNormalized (*bypass), 0.0);

        ASSERT_EQ (instance.restoreState (state), kResultTrue);
        EXPECT_EQ (instance.getController().getParamNormalized (*bypass), restored.bypassed ? 1.0 : 0.0);

        if (restored.keptAlive)
        {
            ASSERT_TRUE (waitFor ([&]
            {
                return ! noticesOf (handler, Vst::kLatencyChanged).empty() && (! restored.bypassed || ! valueNotices (handler).empty());
            })) << "round " << round << ": never told";
        }

        instance.takeDown();
    }

    // A notice posted to the plug-in's own thread could come after its instance has gone.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (tally (handlers), Tally {});

    int valueNoticesFromTheHostThread = 0, instancesToldOfValuesTwice = 0, instancesToldOfValues = 0;

    for (const auto& handler : handlers)
    {
        const auto notices = valueNotices (handler);
        instancesToldOfValues += notices.empty() ? 0 : 1;
        instancesToldOfValuesTwice += notices.size() > 1 ? 1 : 0;

        for (const auto& notice : notices)
            valueNoticesFromTheHostThread += notice.thread == hostThread ? 1 : 0;
    }

    EXPECT_EQ (valueNoticesFromTheHostThread, 0) << "with no window open, only the host's call leads to its thread";
    EXPECT_EQ (instancesToldOfValuesTwice, 0);

    if (! restored.bypassed)
    {
        EXPECT_EQ (instancesToldOfValues, 0);
    }
    else if (restored.keptAlive)
    {
        EXPECT_EQ (instancesToldOfValues, rounds);
    }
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

class WindowTest : public BareHostTest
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

    /** Runs the host's run loop until the handler holds a notice with each flag, for at most the
        bound, then as long again as the given time, for a notice that must not follow. */
    void dispatchUntilNoticesOf (std::initializer_list<int32> flags, std::chrono::milliseconds thenFor)
    {
        const auto haveAll = [&]
        {
            return std::all_of (flags.begin(), flags.end(), [&] (int32 flag) { return ! noticesOf (handler, flag).empty(); });
        };

        for (const auto giveUp = std::chrono::steady_clock::now() + noticeBound; ! haveAll() && std::chrono::steady_clock::now() < giveUp;)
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

class ComponentStateNoticeWindowTest : public WindowTest, public ::testing::WithParamInterface<WindowCase>
{
};

// With a window open, the host's run loop dispatches the plug-in's messages on the host's thread:
// the notice comes through it after setComponentState has returned. Once the window has closed,
// the plug-in's own thread dispatches them, and a notice still posted comes from there.
TEST_P (ComponentStateNoticeWindowTest, TheHostIsToldAfterItsCall)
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
        ASSERT_TRUE (waitFor ([this] { return ! valueNotices (handler).empty(); }));

        // A second notice would come soon after.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
    }
    else
    {
        // A second notice would come with the same messages.
        dispatchUntilNoticesOf ({ Vst::kParamValuesChanged }, std::chrono::milliseconds (300));
    }

    const auto notices = valueNotices (handler);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].flags & Vst::kParamValuesChanged, Vst::kParamValuesChanged);
    EXPECT_EQ (notices[0].thread == std::this_thread::get_id(), ! windowCase.closedBeforeDelivery);
    EXPECT_EQ (notices[0].throughRunLoop, ! windowCase.closedBeforeDelivery);
    EXPECT_FALSE (notices[0].insideHostCall);
    EXPECT_FALSE (notices[0].afterLetGo);

    instance->takeDown();
    EXPECT_EQ (valueNotices (handler).size(), 1u);
    EXPECT_EQ (tally (std::vector<const RecordingHandler*> { &handler }), Tally {});
}

INSTANTIATE_TEST_SUITE_P (WindowCases, ComponentStateNoticeWindowTest, ::testing::ValuesIn (windowCases),
                          [] (const auto& info) { return std::string (info.param.name); });

class LatencyNoticeWindowTest : public WindowTest
{
};

// The latency that a restore sets, with the window open: the framework's own notice of it comes
// through the host's run loop too, after setState has returned.
TEST_F (LatencyNoticeWindowTest, ALatencyChangeIsToldThroughTheRunLoopAfterTheCall)
{
    auto instance = makeInstance (true);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->restoreState (projectState (false)), kResultTrue);
    EXPECT_TRUE (handler.getNotices().empty()) << "told from inside the restore";

    dispatchUntilNoticesOf ({ Vst::kLatencyChanged }, std::chrono::milliseconds (0));
    const auto notices = noticesOf (handler, Vst::kLatencyChanged);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].thread, std::this_thread::get_id());
    EXPECT_TRUE (notices[0].throughRunLoop);
    EXPECT_FALSE (notices[0].insideHostCall);

    instance->takeDown();
    EXPECT_EQ (noticesOf (handler, Vst::kLatencyChanged).size(), 1u);
}

// Once the window that the user opened has closed, the plug-in's own thread takes the messages
// over again: a latency change comes from there, after the host's call.
TEST_F (LatencyNoticeWindowTest, ALatencyChangeAfterTheWindowClosedIsToldFromThePluginsOwnThread)
{
    auto instance = makeInstance (true);
    ASSERT_NE (instance, nullptr);
    instance->closeView();

    ASSERT_EQ (instance->restoreState (projectState (false)), kResultTrue);
    ASSERT_TRUE (waitFor ([this] { return ! noticesOf (handler, Vst::kLatencyChanged).empty(); }));
    const auto notices = noticesOf (handler, Vst::kLatencyChanged);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_NE (notices[0].thread, std::this_thread::get_id());
    EXPECT_FALSE (notices[0].throughRunLoop);
    EXPECT_FALSE (notices[0].insideHostCall);

    instance->takeDown();
    EXPECT_EQ (tally (std::vector<const RecordingHandler*> { &handler }), Tally {});
}

//==============================================================================
class HostLockTest : public WindowTest, public ::testing::WithParamInterface<bool>
{
};

// A host whose handler takes a lock that the host holds while it restores a state (setState,
// setComponentState), as Ardour 7.3 loading a preset does: the plug-in's notices, of the latency
// and of changed values, come, and none on the thread holding the lock, where it would wait on
// itself forever.
TEST_P (HostLockTest, NoNoticeWaitsForTheLockTheHostHoldsInItsCall)
{
    const bool withWindow = GetParam();
    HostLock hostLock;
    handler.hostLock = &hostLock;

    const auto state = savedState (true);
    ASSERT_FALSE (state.empty());
    auto instance = makeInstance (withWindow);
    ASSERT_NE (instance, nullptr);

    hostLock.lock();
    ASSERT_EQ (instance->restoreState (state), kResultTrue);
    hostLock.unlock();

    if (withWindow)
        dispatchUntilNoticesOf ({ Vst::kLatencyChanged, Vst::kParamValuesChanged }, std::chrono::milliseconds (0));
    else
        EXPECT_TRUE (waitFor ([this] { return ! noticesOf (handler, Vst::kLatencyChanged).empty() && ! valueNotices (handler).empty(); }));

    instance->takeDown();
    EXPECT_EQ (noticesOf (handler, Vst::kLatencyChanged).size(), 1u);
    EXPECT_EQ (valueNotices (handler).size(), 1u);

    EXPECT_EQ (tally (std::vector<const RecordingHandler*> { &handler }), Tally {});
}

INSTANTIATE_TEST_SUITE_P (Windows, HostLockTest, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "WindowOpen" : "NoWindow"); });

//==============================================================================
/** A host like a DAW, with no plug-in window: it reads the plug-in's latency as it activates it
    and keeps that until told the latency changed; a notice from another thread is handed to its
    UI thread, which then activates the plug-in again and reads the latency anew. Its audio
    thread plays blocks at the session's tempo meanwhile, except while the UI thread has the
    plug-in deactivated. */
class ActiveHost
{
public:
    ActiveHost (const Module& module, HostApplication& host) : instance (module, host)
    {
        handler.forwardTo = &uiQueue;

        if (instance.getError().empty())
            instance.setHandler (handler);
    }

    ~ActiveHost()
    {
        stopPlaying();
        instance.takeDown();
    }

    const std::string& getError() const noexcept { return instance.getError(); }

    bool activate()
    {
        const std::lock_guard<std::mutex> processing (processLock);

        if (! instance.activate (48000.0, 512))
            return false;

        latency = instance.getLatencySamples();
        return true;
    }

    void restore (const std::vector<char>& state) { instance.restoreState (state); }

    /** Starts the audio thread, its transport at the tempo given. */
    void play (double tempo)
    {
        playing = true;
        audioThread = std::thread ([this, tempo]
        {
            while (playing)
            {
                if (std::unique_lock<std::mutex> processing (processLock, std::try_to_lock); processing.owns_lock())
                    instance.process (tempo);

                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    void stopPlaying()
    {
        playing = false;

        if (audioThread.joinable())
            audioThread.join();
    }

    /** Runs the UI thread's loop until the condition holds, for at most the bound. */
    bool runUntil (const std::function<bool()>& condition)
    {
        for (const auto giveUp = std::chrono::steady_clock::now() + noticeBound; ! condition();)
        {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;

            if ((uiQueue.pop (20) & Vst::kLatencyChanged) != 0)
            {
                const std::lock_guard<std::mutex> processing (processLock);
                instance.deactivate();
                instance.activate (48000.0, 512);
                latency = instance.getLatencySamples();
            }
        }

        return true;
    }

    /** The latency the host compensates. */
    uint32 hostLatency() const { return latency.load(); }

    /** The latency the plug-in reports now. */
    uint32 pluginLatency() { return instance.getLatencySamples(); }

    RecordingHandler handler;

private:
    Instance instance;
    NoticeQueue uiQueue;
    std::mutex processLock;
    std::atomic<uint32> latency { 0 };
    std::atomic<bool> playing { false };
    std::thread audioThread;
};

class ActiveHostTest : public BareHostTest
{
};

constexpr uint32 latencyWithoutStretcher = 1025;

// A project or preset that switches to "Sync to DAW" while the plug-in is active and playing.
TEST_F (ActiveHostTest, AStretchedStateRestoredWhileActiveEndsWithTheHostCompensatingItsLatency)
{
    ActiveHost daw (*module, host);
    ASSERT_EQ (daw.getError(), "");
    daw.restore (projectState (false));
    ASSERT_TRUE (daw.activate());
    ASSERT_EQ (daw.hostLatency(), 0u);
    daw.play (120.0);

    daw.restore (projectState (true));
    EXPECT_TRUE (daw.runUntil ([&]
    {
        const auto latency = daw.pluginLatency();
        return latency != 0 && latency != latencyWithoutStretcher && daw.hostLatency() == latency;
    })) << "host " << daw.hostLatency() << ", plug-in " << daw.pluginLatency();

    daw.stopPlaying();
    EXPECT_EQ (tally (std::vector<const RecordingHandler*> { &daw.handler }), Tally {});
}

// A stretched project activated before the host has played a block: the plug-in knows no tempo
// but 120 BPM until the first block of the session's 60 BPM, which changes how far ahead the
// stretcher must run.
TEST_F (ActiveHostTest, PlayingAt60BpmAfterActivationEndsWithTheHostCompensatingTheNewLatency)
{
    ActiveHost daw (*module, host);
    ASSERT_EQ (daw.getError(), "");
    daw.restore (projectState (true));
    ASSERT_TRUE (daw.activate());
    const auto at120 = daw.hostLatency();
    ASSERT_NE (at120, 0u);
    ASSERT_NE (at120, latencyWithoutStretcher);
    daw.play (60.0);

    EXPECT_TRUE (daw.runUntil ([&]
    {
        const auto latency = daw.pluginLatency();
        return latency != at120 && daw.hostLatency() == latency;
    })) << "host " << daw.hostLatency() << ", plug-in " << daw.pluginLatency() << ", at 120 BPM " << at120;

    daw.stopPlaying();
    EXPECT_EQ (tally (std::vector<const RecordingHandler*> { &daw.handler }), Tally {});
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
