#pragma once
// A VST3 host of the tests' own, on the SDK's interfaces alone: no framework of its own shares the
// process with the plug-in's. It loads the plug-in's binary, makes instances as a host does and
// records what the plug-in tells it.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <atomic>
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

/** One restartComponent call as the host met it. */
struct Notice
{
    int32 flags = 0;
    std::thread::id thread;
    bool insideSetComponentState = false;
    bool throughRunLoop = false;
    bool afterLetGo = false;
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

    /** Set by the host: around its setComponentState call, and from when it starts taking the
        instance down. */
    std::atomic<bool> settingComponentState { false }, letGo { false };

private:
    const RunLoop* const runLoop;
    mutable std::mutex lock;
    std::vector<Notice> notices;
};

/** A component and its edit controller, initialised and connected to each other, as a host makes
    them; taken down (disconnected, terminated, released) by takeDown() or at the latest when the
    object goes. All calls come from the thread that made it. */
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

    /** The id of the parameter flagged as the bypass, if the controller has one. */
    std::optional<Vst::ParamID> findBypassParameter();

    Vst::IEditController& getController() const noexcept { return *controller; }

    /** Opens the controller's editor in an X window of the host's, in the frame given; false if
        it did not attach. */
    bool openView (PlugFrame& frame, unsigned long window);

    /** Closes the view opened, as a host closing the plug-in's window does. */
    void closeView();

    /** Closes the view, lets go of the handler, then disconnects, terminates and releases both
        parts. */
    void takeDown();

private:
    IPlugView* view = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    bool componentInitialised = false, controllerInitialised = false, connected = false;
    RecordingHandler* handler = nullptr;
    std::string error;

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;
};

} // namespace kavo::test::bare
