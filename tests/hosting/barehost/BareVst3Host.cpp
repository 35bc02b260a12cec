#include "hosting/barehost/BareVst3Host.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>

namespace kavo::test::bare
{

//==============================================================================
Module::Module (const std::string& path)
{
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        error = dlerror();
        return;
    }

    using ModuleEntry = bool (*) (void*);
    using GetPluginFactory = IPluginFactory* (PLUGIN_API*) ();
    const auto moduleEntry = reinterpret_cast<ModuleEntry> (dlsym (library, "ModuleEntry"));
    const auto getPluginFactory = reinterpret_cast<GetPluginFactory> (dlsym (library, "GetPluginFactory"));

    if (moduleEntry == nullptr || getPluginFactory == nullptr)
    {
        error = "no ModuleEntry or GetPluginFactory in " + path;
        return;
    }

    entered = moduleEntry (library);
    factory = entered ? getPluginFactory() : nullptr;

    if (factory == nullptr)
    {
        error = "no factory from " + path;
        return;
    }

    for (int32 index = 0; index < factory->countClasses(); ++index)
    {
        PClassInfo info;

        if (factory->getClassInfo (index, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (componentClass, info.cid, sizeof (TUID));
            return;
        }
    }

    error = "no audio component in " + path;
}

Module::~Module()
{
    if (factory != nullptr)
        factory->release();

    if (entered)
        if (const auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
            moduleExit();

    if (library != nullptr)
        dlclose (library);
}

//==============================================================================
tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
{
    const std::string text = "Bare test host";
    std::copy (text.begin(), text.end(), name);
    name[text.size()] = 0;
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
{
    *obj = nullptr;
    return kResultFalse;
}

tresult PLUGIN_API HostApplication::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IHostApplication)
    QUERY_INTERFACE (iid, obj, Vst::IHostApplication::iid, Vst::IHostApplication)
    *obj = nullptr;
    return kNoInterface;
}

//==============================================================================
tresult PLUGIN_API RunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    registered.emplace_back (handler, fd);
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    registered.erase (std::remove_if (registered.begin(), registered.end(),
                                      [handler] (const auto& entry) { return entry.first == handler; }),
                      registered.end());
    return kResultOk;
}

tresult PLUGIN_API RunLoop::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, Linux::IRunLoop)
    QUERY_INTERFACE (iid, obj, Linux::IRunLoop::iid, Linux::IRunLoop)
    *obj = nullptr;
    return kNoInterface;
}

void RunLoop::dispatch (int timeoutMs)
{
    std::vector<pollfd> fds;

    for (const auto& entry : registered)
        fds.push_back ({ entry.second, POLLIN, 0 });

    if (::poll (fds.data(), fds.size(), timeoutMs) <= 0)
        return;

    // A handler may change the registrations: each ready one is looked up again before its call.
    const auto ready = registered;

    for (size_t index = 0; index < ready.size(); ++index)
    {
        if ((fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0
            || std::find (registered.begin(), registered.end(), ready[index]) == registered.end())
            continue;

        dispatching = true;
        ready[index].first->onFDIsSet (ready[index].second);
        dispatching = false;
    }
}

//==============================================================================
tresult PLUGIN_API PlugFrame::resizeView (IPlugView* view, ViewRect* newSize)
{
    // The host's window takes any size: the view is told at once.
    return view->onSize (newSize);
}

tresult PLUGIN_API PlugFrame::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, IPlugFrame)
    QUERY_INTERFACE (iid, obj, IPlugFrame::iid, IPlugFrame)

    // Where a view on Linux finds the host's run loop.
    if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        return runLoop.queryInterface (iid, obj);

    *obj = nullptr;
    return kNoInterface;
}

//==============================================================================
tresult PLUGIN_API RecordingHandler::restartComponent (int32 flags)
{
    const std::lock_guard<std::mutex> guard (lock);
    notices.push_back ({ flags, std::this_thread::get_id(), settingComponentState.load(),
                         runLoop != nullptr && runLoop->isDispatching(), letGo.load() });
    return kResultOk;
}

tresult PLUGIN_API RecordingHandler::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IComponentHandler)
    QUERY_INTERFACE (iid, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)
    *obj = nullptr;
    return kNoInterface;
}

std::vector<Notice> RecordingHandler::getNotices() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return notices;
}

//==============================================================================
Instance::Instance (const Module& module, HostApplication& host)
{
    auto& factory = module.getFactory();

    if (factory.createInstance (module.getComponentClass(), Vst::IComponent::iid, (void**) &component) != kResultOk
        || component == nullptr)
    {
        error = "the factory made no component";
        return;
    }

    componentInitialised = component->initialize (&host) == kResultOk;
    TUID controllerClass {};

    if (! componentInitialised || component->getControllerClassId (controllerClass) != kResultOk)
    {
        error = "the component did not initialise or names no controller";
        return;
    }

    if (factory.createInstance (controllerClass, Vst::IEditController::iid, (void**) &controller) != kResultOk
        || controller == nullptr)
    {
        error = "the factory made no controller";
        return;
    }

    controllerInitialised = controller->initialize (&host) == kResultOk;

    if (! controllerInitialised)
    {
        error = "the controller did not initialise";
        return;
    }

    // The controller reaches its processor through this connection.
    component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
    controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);

    if (componentPoint == nullptr || controllerPoint == nullptr
        || componentPoint->connect (controllerPoint) != kResultOk
        || controllerPoint->connect (componentPoint) != kResultOk)
    {
        error = "the component and the controller did not connect";
        return;
    }

    connected = true;
}

Instance::~Instance()
{
    takeDown();
}

void Instance::setHandler (RecordingHandler& handlerToUse)
{
    handler = &handlerToUse;
    controller->setComponentHandler (handler);
}

std::vector<char> Instance::getState()
{
    MemoryStream stream;

    if (component->getState (&stream) != kResultOk)
        return {};

    return { stream.getData(), stream.getData() + stream.getSize() };
}

tresult Instance::restoreState (const std::vector<char>& state)
{
    auto copy = state;
    MemoryStream stream (copy.data(), (TSize) copy.size());
    const auto result = component->setState (&stream);

    stream.seek (0, IBStream::kIBSeekSet, nullptr);

    if (handler != nullptr)
        handler->settingComponentState = true;

    controller->setComponentState (&stream);

    if (handler != nullptr)
        handler->settingComponentState = false;

    return result;
}

std::optional<Vst::ParamID> Instance::findBypassParameter()
{
    for (int32 index = 0; index < controller->getParameterCount(); ++index)
    {
        Vst::ParameterInfo info {};

        if (controller->getParameterInfo (index, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsBypass) != 0)
            return info.id;
    }

    return std::nullopt;
}

bool Instance::openView (PlugFrame& frame, unsigned long window)
{
    view = controller->createView (Vst::ViewType::kEditor);

    if (view == nullptr)
        return false;

    view->setFrame (&frame);

    if (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID) == kResultOk)
        return true;

    view->setFrame (nullptr);
    std::exchange (view, nullptr)->release();
    return false;
}

void Instance::closeView()
{
    if (view == nullptr)
        return;

    view->removed();
    view->setFrame (nullptr);
    std::exchange (view, nullptr)->release();
}

void Instance::takeDown()
{
    closeView();

    if (handler != nullptr)
        handler->letGo = true;

    if (connected)
    {
        controllerPoint->disconnect (componentPoint);
        componentPoint->disconnect (controllerPoint);
        connected = false;
    }

    for (auto** point : { &componentPoint, &controllerPoint })
        if (*point != nullptr)
            std::exchange (*point, nullptr)->release();

    if (controller != nullptr)
    {
        if (handler != nullptr)
            controller->setComponentHandler (nullptr);

        if (controllerInitialised)
            controller->terminate();

        std::exchange (controller, nullptr)->release();
    }

    if (component != nullptr)
    {
        if (componentInitialised)
            component->terminate();

        std::exchange (component, nullptr)->release();
    }

    handler = nullptr;
}

} // namespace kavo::test::bare
