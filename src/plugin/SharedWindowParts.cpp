#include "plugin/SharedWindowParts.h"

#include "state/MessageThreadSubscription.h"
#include "ui/KavoLookAndFeel.h"

#include <atomic>
#include <utility>

namespace kavo
{

namespace
{

struct Parts
{
    ~Parts()
    {
        // The framework must not keep a deleted look-and-feel as its default.
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    KavoLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { nullptr, 700 };
};

/** The parts while they live. Registered for the framework's shutdown only once the parts are
    made, so after the desktop and the timer thread they need, which the shutdown deletes later. */
class LiveParts : private juce::DeletedAtShutdown
{
public:
    explicit LiveParts (std::unique_ptr<Parts> made) : parts (std::move (made)) {}
    ~LiveParts() override;

    Parts& get() noexcept { return *parts; }

private:
    std::unique_ptr<Parts> parts;
};

struct Shared
{
    std::atomic<int> holds { 0 };

    /** Only on the message thread, on a thread holding its lock, or in the framework's shutdown
        (after the message loop has stopped). */
    LiveParts* live = nullptr;
};

Shared& shared()
{
    static Shared instance;
    return instance;
}

LiveParts::~LiveParts()
{
    if (shared().live == this)
        shared().live = nullptr;
}

bool mayTouchWindows()
{
    return MessageThreadSubscription::mayTouchMessageThreadParts();
}

/** Makes the parts if they are missing; the look-and-feel becomes the default again. */
Parts& makeParts()
{
    auto& s = shared();

    if (s.live == nullptr)
        s.live = new LiveParts (std::make_unique<Parts>());

    juce::LookAndFeel::setDefaultLookAndFeel (&s.live->get().lookAndFeel);
    return s.live->get();
}

/** Deletes the parts unless a hold has come meanwhile. */
void deletePartsIfUnheld()
{
    auto& s = shared();

    if (s.holds.load() == 0)
        delete std::exchange (s.live, nullptr);
}

} // namespace

SharedWindowParts::SharedWindowParts()
{
    ++shared().holds;

    if (mayTouchWindows())
        makeParts();
}

SharedWindowParts::~SharedWindowParts()
{
    if (--shared().holds > 0)
        return;

    if (mayTouchWindows())
        deletePartsIfUnheld();
    else
        juce::MessageManager::callAsync (deletePartsIfUnheld);
}

juce::TooltipWindow& SharedWindowParts::getTooltipWindow()
{
    jassert (mayTouchWindows());

    if (auto* live = shared().live)
        return live->get().tooltipWindow;

    return makeParts().tooltipWindow;
}

} // namespace kavo
