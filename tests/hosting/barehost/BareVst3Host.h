#pragma once
// A VST3 host of the tests' own, on the SDK's interfaces alone: no framework of its own shares the
// process with the plug-in's. It loads the plug-in's binary, makes instances as a host does and
// records what the plug-in tells it.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kavo::test::bare
{

using namespace Steinberg;

/** The plug-in's binary, loaded and entered as a host does, until the object goes. */
class Module
{
public:
    explicit Module (const std::string& path);
    ~Module();

    /** Empty when the binary loaded and has an audio component; else what went wrong. */
    const std::string& getError() const noexcept { return error; }

    IPluginFactory& getFactory() const noexcept { return *factory; }
    const TUID& getComponentClass() const noexcept { return componentClass; }

private:
    void* library = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
    TUID componentClass {};
    std::string error;

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;
};

/** The host's context: a name, and no objects to make for the plug-in. */
class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override;
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;

    // Owned by the test, which outlives every instance.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/** The host's run loop, which plug-in windows share: it calls the handlers of the plug-in's file
    descriptors from dispatch(), on the thread that calls that. */
class RunLoop final : public Linux::IRunLoop
{
public:
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override;
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override;

    // The plug-in asks for none.
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kNotImplemented; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kNotImplemented; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    /** Waits up to the time given for the registered descriptors, and calls the handlers of those
        that are ready. */
    void dispatch (int timeoutMs);

    /** True while dispatch() is calling a handler. */
    bool isDispatching() const noexcept { return dispatching.load(); }

private:
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> registered;
    std::atomic<bool> dispatching { false };
};

/** The frame of a plug-in view: it gives the view the host's run loop. */
class PlugFrame final : public IPlugFrame
{
public:
    explicit PlugFrame (RunLoop& loop) : runLoop (loop) {}

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    RunLoop& runLoop;
};

/** The host's calls into the plug-in under way on the calling thread: a call of the plug-in's
    that arrives while one is, came from inside it. */
class HostCalls
{
public:
    struct Scope
    {
        Scope() noexcept;
        ~Scope();
    };

    static bool isInsideOne() noexcept;
};

/** A lock the host holds during its own calls into the plug-in (setState, setComponentState), and
    which its component handler takes, as Ardour's does. A handler called on the thread that holds
    it would wait on itself forever: that is recorded instead. */
class HostLock
{
public:
    void lock();
    void unlock();

    /** From the handler: false where this thread holds the lock already; else waits for it. */
    bool takeForNotice();

private:
    std::mutex mutex;
    std::atomic<std::thread::id> owner {};
};

/** A queue of notices that reached the host on other threads, for its UI thread to act on. */
class NoticeQueue
{
public:
    void push (int32 flags);

    /** Waits up to the time given for a notice; 0 where none came. */
    int32 pop (int timeoutMs);

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<int32> queued;
};

/** One restartComponent call as the host met it. */
struct Notice
{
    int32 flags = 0;
    std::thread::id thread;
    bool insideHostCall = false; // on a thread inside one of the host's calls into the plug-in
    bool throughRunLoop = false;
    bool afterLetGo = false;     // after setComponentHandler (nullptr) had returned
    bool waitedOnItself = false; // would have waited for the host's lock on the thread holding it
};

/** The host's component handler for one instance: records every restartComponent. The test keeps
    it past the instance, so a late call still finds it and is seen. */
class RecordingHandler final : public Vst::IComponentHandler
{
public:
    /** The run loop whose dispatching it records, if any. */
    explicit RecordingHandler (const RunLoop* runLoopToWatch = nullptr) : runLoop (runLoopToWatch) {}

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::vector<Notice> getNotices() const;

    /** Set by the host once setComponentHandler (nullptr) has returned. */
    std::atomic<bool> letGo { false };

    /** Set by the test before the instance gets the handler: a lock the handler takes, and a
        queue that each notice is handed to after it is recorded. */
    HostLock* hostLock = nullptr;
    NoticeQueue* forwardTo = nullptr;

private:
    const RunLoop* const runLoop;
    mutable std::mutex lock;
    std::vector<Notice> notices;
};

/** A component and its edit controller, initialised and connected to each other, as a host makes
    them; taken down (disconnected, terminated, released) by takeDown() or at the latest when the
    object goes. All calls come from the thread that made it, but process(). Each call into the
    plug-in is one of the host's (HostCalls). */
class Instance
{
public:
    Instance (const Module& module, HostApplication& host);
    ~Instance();

    /** Empty when both parts were made, initialised and connected; else what went wrong. */
    const std::string& getError() const noexcept { return error; }

    /** Given to the controller until takeDown(). */
    void setHandler (RecordingHandler& handlerToUse);

    /** The component's state, as a host saves it. */
    std::vector<char> getState();

    /** Restores a saved state as a host does: into the component, then into the controller.
        Returns the component's result. */
    tresult restoreState (const std::vector<char>& state);

    /** The processing side, as a host drives it from its UI thread: set up at the rate and block
        size given, then activated; or deactivated. */
    bool activate (double sampleRate, int32 blockSize);
    void deactivate();

    /** One block of silence in, with the host's transport playing at the tempo given; true if
        the plug-in processed it. From the host's audio thread. */
    bool process (double tempo);

    /** The latency the plug-in reports now. */
    uint32 getLatencySamples();

    /** The id of the parameter flagged as the bypass, if the controller has one. */
    std::optional<Vst::ParamID> findBypassParameter();

    Vst::IEditController& getController() const noexcept { return *controller; }

    /** Opens the controller's editor in an X window of the host's, in the frame given; false if
        it did not attach. */
    bool openView (PlugFrame& frame, unsigned long window);

    /** Closes the view opened, as a host closing the plug-in's window does. */
    void closeView();

    /** Closes the view, deactivates, lets go of the handler, then disconnects, terminates and
        releases both parts. */
    void takeDown();

private:
    IPlugView* view = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    double rate = 48000.0;
    int32 block = 512;
    int64 position = 0;
    std::vector<std::vector<float>> channels;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    bool componentInitialised = false, controllerInitialised = false, connected = false;
    RecordingHandler* handler = nullptr;
    std::string error;

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;
};

/** A value tree as the framework writes one to a stream, the form of the plug-in's state: a
    type, properties that are text, children. */
struct StateTree
{
    std::string type;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<StateTree> children;

    std::vector<char> toBytes() const;
};

/** Writes one second of a 16-bit stereo tone at 44.1 kHz; false if it could not. */
bool writeToneWav (const std::string& path);

} // namespace kavo::test::bare
