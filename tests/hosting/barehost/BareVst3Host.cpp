/*
 * A minimal VST3 host for tests on Linux. Module loads a plug-in library with dlopen, calls its
 * entry point and finds its first audio-effect class. Instance builds a component and a controller
 * from that factory, connects them, and drives setup, processing, state and the editor view.
 * RecordingHandler records each restartComponent call: on which thread, whether a HostCalls::Scope
 * or a RunLoop dispatch was under way, and whether the calling thread already held the HostLock.
 * It can also forward the flags to a NoticeQueue that another thread pops. StateTree turns a tree
 * into bytes, and writeToneWav writes a test tone.
 */
#include "hosting/barehost/BareVst3Host.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <dlfcn.h>
#include <poll.h>

namespace kavo::test::bare
{

//==============================================================================
Module::Module (const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at its first
    // call; RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded later.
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

    // The entry point runs before the factory is asked for. entered records its success, so the
    // destructor calls ModuleExit only to balance a ModuleEntry that succeeded.
    entered = moduleEntry (library);
    factory = entered ? getPluginFactory() : nullptr;

    if (factory == nullptr)
    {
        error = "no factory from " + path;
        return;
    }

    // The first class whose category is kVstAudioEffectClass wins, and any later audio classes are
    // ignored. If none is found, componentClass is never written and error names the path.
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

// Tear-down runs in the reverse order of construction: the factory is released and ModuleExit runs
// while the library is still mapped, because their code lives in it.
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
    // Each ASCII char widens exactly into one UTF-16 unit of String128, and the terminator lands
    // at index 14, well inside the 128 units.
    const std::string text = "Bare test host";
    std::copy (text.begin(), text.end(), name);
    name[text.size()] = 0;
    return kResultOk;
}

// The host creates no objects (such as messages or attribute lists) for the plug-in: every request
// gets a null pointer and kResultFalse.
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
    // The same handler may be registered for several descriptors; unregisterEventHandler then
    // drops all of its entries at once.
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

// Waits at most timeoutMs for input on any registered descriptor. On a timeout or a poll error it
// returns without calling any handler.
void RunLoop::dispatch (int timeoutMs)
{
    std::vector<pollfd> fds;

    for (const auto& entry : registered)
        fds.push_back ({ entry.second, POLLIN, 0 });

    if (::poll (fds.data(), fds.size(), timeoutMs) <= 0)
        return;

    // A handler may change the registrations: each ready one is looked up again before its call.
    const auto ready = registered;

    // Index i of fds and of ready name the same entry, because both were built from registered,
    // which has not changed since the poll. POLLHUP and POLLERR also wake a handler, so it can
    // notice a closed descriptor.
    for (size_t index = 0; index < ready.size(); ++index)
    {
        if ((fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0
            || std::find (registered.begin(), registered.end(), ready[index]) == registered.end())
            continue;

        // While this flag is set, restartComponent records that the notice came from inside a
        // run-loop dispatch.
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
    // Answers only FUnknown and IPlugFrame itself; IRunLoop is handed to the embedded run loop
    // below.
    QUERY_INTERFACE (iid, obj, FUnknown::iid, IPlugFrame)
    QUERY_INTERFACE (iid, obj, IPlugFrame::iid, IPlugFrame)

    // Where a view on Linux finds the host's run loop.
    if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        return runLoop.queryInterface (iid, obj);

    *obj = nullptr;
    return kNoInterface;
}

//==============================================================================
namespace
{
// Thread-local, so a host call under way on one thread does not count for another. It is a counter
// rather than a flag, so nested scopes still read as inside until the outermost one ends.
thread_local int hostCallsUnderWay = 0;
}

HostCalls::Scope::Scope() noexcept { ++hostCallsUnderWay; }
HostCalls::Scope::~Scope() { --hostCallsUnderWay; }

bool HostCalls::isInsideOne() noexcept
{
    return hostCallsUnderWay > 0;
}

//==============================================================================
void HostLock::lock()
{
    // owner is set only after the mutex is taken and cleared before it is released, so it names a
    // thread only while that thread holds the lock.
    mutex.lock();
    owner = std::this_thread::get_id();
}

void HostLock::unlock()
{
    owner = std::thread::id();
    mutex.unlock();
}

// Returns false at once when the calling thread already holds the lock, since locking it again
// would deadlock. Otherwise it waits until any other holder lets go, then returns true.
bool HostLock::takeForNotice()
{
    if (owner.load() == std::this_thread::get_id())
        return false;

    lock();
    unlock();
    return true;
}

//==============================================================================
void NoticeQueue::push (int32 flags)
{
    {
        const std::lock_guard<std::mutex> guard (mutex);
        queued.push_back (flags);
    }

    // Notifies after the guard is released, so a woken waiter can take the mutex at once.
    arrived.notify_all();
}

int32 NoticeQueue::pop (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (mutex);

    // A return of 0 means nothing arrived within timeoutMs. Flags come out in the order they were
    // pushed.
    if (! arrived.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this] { return ! queued.empty(); }))
        return 0;

    const auto flags = queued.front();
    queued.pop_front();
    return flags;
}

//==============================================================================
tresult PLUGIN_API RecordingHandler::restartComponent (int32 flags)
{
    // Records the flags, the calling thread, whether a host call or a run-loop dispatch was under
    // way, and whether the instance had already let go of this handler. waitedOnItself is filled
    // in below.
    Notice notice { flags, std::this_thread::get_id(), HostCalls::isInsideOne(),
                    runLoop != nullptr && runLoop->isDispatching(), letGo.load(), false };

    // takeForNotice may block until another thread releases the host lock. It comes back false
    // only when this thread holds the lock itself, which marks the notice as one that would have
    // waited on itself.
    if (hostLock != nullptr)
        notice.waitedOnItself = ! hostLock->takeForNotice();

    {
        const std::lock_guard<std::mutex> guard (lock);
        notices.push_back (notice);
    }

    // The flags are pushed only after the notice is stored, so a thread woken by the queue already
    // finds the notice in getNotices.
    if (forwardTo != nullptr)
        forwardTo->push (flags);

    return kResultOk;
}

tresult PLUGIN_API RecordingHandler::queryInterface (const TUID iid, void** obj)
{
    QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IComponentHandler)
    QUERY_INTERFACE (iid, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)
    *obj = nullptr;
    return kNoInterface;
}

// Returns a copy taken under the lock, so the caller can read it while the plug-in goes on calling
// restartComponent.
std::vector<Notice> RecordingHandler::getNotices() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return notices;
}

//==============================================================================
Instance::Instance (const Module& module, HostApplication& host)
{
    auto& factory = module.getFactory();

    // Each step below sets error and returns at its first failure. The initialised and connected
    // flags let takeDown undo only the steps that succeeded.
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
    // Each side is connected to the other, and both connections must succeed before the instance
    // counts as connected.
    controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);

    if (componentPoint == nullptr || controllerPoint == nullptr
        || componentPoint->connect (controllerPoint) != kResultOk
        || controllerPoint->connect (componentPoint) != kResultOk)
    {
        error = "the component and the controller did not connect";
        return;
    }

    component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);

    if (processor == nullptr)
    {
        error = "the component has no audio processor";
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
    // MemoryStream takes a non-const buffer, so it reads from a copy rather than from the caller's
    // const vector.
    auto copy = state;
    MemoryStream stream (copy.data(), (TSize) copy.size());
    tresult result;

    {
        const HostCalls::Scope call;
        result = component->setState (&stream);
    }

    // The stream is rewound so the controller reads the same bytes from the start. Only the
    // component's result is returned; the controller's is ignored.
    stream.seek (0, IBStream::kIBSeekSet, nullptr);

    {
        const HostCalls::Scope call;
        controller->setComponentState (&stream);
    }

    return result;
}

bool Instance::activate (double sampleRate, int32 blockSize)
{
    rate = sampleRate;
    block = blockSize;
    // Four buffers of one block each: indices 0 and 1 are the stereo input, 2 and 3 the stereo
    // output used by process.
    channels.assign (4, std::vector<float> ((size_t) block));

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, rate };
    const HostCalls::Scope call;

    if (processor->setupProcessing (setup) != kResultOk)
        return false;

    // Every audio bus in both directions and every event input bus is switched on, and each result
    // is ignored.
    for (const auto direction : { Vst::kInput, Vst::kOutput })
        for (int32 index = 0; index < component->getBusCount (Vst::kAudio, direction); ++index)
            component->activateBus (Vst::kAudio, direction, index, true);

    for (int32 index = 0; index < component->getBusCount (Vst::kEvent, Vst::kInput); ++index)
        component->activateBus (Vst::kEvent, Vst::kInput, index, true);

    // setProcessing is only tried once setActive has succeeded, because of the short-circuit.
    return component->setActive (true) == kResultOk && processor->setProcessing (true) == kResultOk;
}

void Instance::deactivate()
{
    const HostCalls::Scope call;
    processor->setProcessing (false);
    component->setActive (false);
}

bool Instance::process (double tempo)
{
    // All four buffers are zeroed, so the input is silence and no output from the previous block
    // can show through.
    for (auto& channel : channels)
        std::fill (channel.begin(), channel.end(), 0.0f);

    float* in[] = { channels[0].data(), channels[1].data() };
    float* out[] = { channels[2].data(), channels[3].data() };
    Vst::AudioBusBuffers input, output;
    input.numChannels = 2;
    input.channelBuffers32 = in;
    output.numChannels = 2;
    output.channelBuffers32 = out;

    // The context is zero-initialised, and only the playing and tempo-valid bits are set.
    Vst::ProcessContext context {};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
    context.sampleRate = rate;
    context.projectTimeSamples = position;
    context.tempo = tempo;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = block;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.processContext = &context;

    const HostCalls::Scope call;
    // The context already holds the old position, so successive calls with a block of 512 report
    // 0, 512, 1024. The position advances whether or not process succeeds.
    position += block;
    return processor->process (data) == kResultOk;
}

uint32 Instance::getLatencySamples()
{
    return processor->getLatencySamples();
}

// Returns the id of the first parameter flagged kIsBypass, or nullopt if no parameter has that
// flag.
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

    // The frame is set before attached, so the view can reach the run loop through it while it
    // attaches. On failure the frame is cleared and the view released.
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

// Tears down in order: the view, then processing, the connection, the connection points, the
// controller and finally the component. letGo is set after the handler is detached, so any later
// restartComponent calls are marked.
void Instance::takeDown()
{
    closeView();

    if (processor != nullptr)
    {
        deactivate();
        std::exchange (processor, nullptr)->release();
    }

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
        {
            controller->setComponentHandler (nullptr);
            handler->letGo = true;
        }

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

//==============================================================================
namespace
{

// The first byte is the count of value bytes, followed by those bytes least significant first. For
// example, 300 (0x012C) gives 2, 0x2C, 0x01, and 0 gives the single byte 0. A uint32 needs at most
// four value bytes, so five bytes always fit.
void writeCompressedInt (std::vector<char>& out, uint32 value)
{
    char bytes[5] {};
    int count = 0;

    for (; value > 0; value >>= 8)
        bytes[++count] = (char) (value & 0xff);

    bytes[0] = (char) count;
    out.insert (out.end(), bytes, bytes + count + 1);
}

void writeText (std::vector<char>& out, const std::string& text)
{
    out.insert (out.end(), text.begin(), text.end());
    out.push_back (0);
}

} // namespace

// Writes the type, the property count, each property as name, size, marker 5 and text, then the
// child count and each child written recursively. Every property value is written as text.
std::vector<char> StateTree::toBytes() const
{
    constexpr char textMarker = 5;
    std::vector<char> out;
    writeText (out, type);
    writeCompressedInt (out, (uint32) properties.size());

    for (const auto& [name, value] : properties)
    {
        writeText (out, name);
        // For example, the value "abc" gets a size of 5.
        writeCompressedInt (out, (uint32) value.size() + 2); // the marker, the text and its end
        out.push_back (textMarker);
        writeText (out, value);
    }

    writeCompressedInt (out, (uint32) children.size());

    for (const auto& child : children)
    {
        const auto bytes = child.toBytes();
        out.insert (out.end(), bytes.begin(), bytes.end());
    }

    return out;
}

bool writeToneWav (const std::string& path)
{
    // One second of audio: frames equals rate, and each stereo 16-bit frame takes 4 bytes.
    constexpr uint32 rate = 44100, frames = rate, channels = 2, bytesPerFrame = channels * 2;
    std::ofstream file (path, std::ios::binary);

    const auto write32 = [&file] (uint32 value) { file.write (reinterpret_cast<const char*> (&value), 4); };
    const auto write16 = [&file] (uint16_t value) { file.write (reinterpret_cast<const char*> (&value), 2); };

    file.write ("RIFF", 4);
    // 36 header bytes follow the size field, plus 44100 × 4 = 176400 data bytes, which gives
    // 176436.
    write32 (36 + frames * bytesPerFrame);
    file.write ("WAVEfmt ", 8);
    write32 (16);
    write16 (1);
    write16 ((uint16_t) channels);
    write32 (rate);
    write32 (rate * bytesPerFrame);
    write16 ((uint16_t) bytesPerFrame);
    write16 (16);
    file.write ("data", 4);
    write32 (frames * bytesPerFrame);

    for (uint32 frame = 0; frame < frames; ++frame)
    {
        // A 440 Hz sine at an amplitude of 16000 out of 32767, with the same value written to both
        // channels.
        const auto value = (int16_t) (16000.0 * std::sin (2.0 * 3.14159265358979 * 440.0 * frame / rate));

        for (uint32 channel = 0; channel < channels; ++channel)
            write16 ((uint16_t) value);
    }

    return file.good();
}

} // namespace kavo::test::bare
