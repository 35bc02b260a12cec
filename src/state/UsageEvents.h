#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kavo
{

/** The numbered usage events. Each sets the hit's event action `ea`; events 2 and 3
    also set `sc`, and events 4 and 6 to 10 carry their value text as `ev`. */
enum class AnalyticsEvent : int
{
    Startup = 0,
    Shutdown = 1,
    MainWindowOpened = 2,
    MainWindowClosed = 3,
    LibraryAdded = 4,
    LibraryRemoved = 5,
    SourcesAddedAtStartup = 6,
    FilesNotTagged = 7,
    FilesNotTaggedByParentFolder = 8,
    FilesNotTaggedOnFirstPass = 9,
    TaggingTimeMs = 10
};

/** What receives usage events and the user's choice to send them: the opt-in analytics client. */
class UsageEventReceiver
{
public:
    virtual ~UsageEventReceiver() = default;

    /** Reports one event with an optional value text; true when it was queued. Any thread. */
    virtual bool sendAnalytics (AnalyticsEvent event, const juce::String& value = {}) = 0;

    /** Switches sending on or off. Message thread. */
    virtual void setAnalyticsState (bool on) = 0;
};

/** The engine's way to the receiver, which the plug-in connects before its first instance is
    made. Until then, and in a program without the plug-in's own parts, events go nowhere. */
namespace UsageEvents
{
/** Gives the receiver, made on first use if need be. */
using Receiver = std::function<UsageEventReceiver*()>;

/** Connects the receiver unless one is connected already. */
void connect (Receiver receiver);

bool isConnected();

/** Reports an event to the receiver; false when none is connected or it did not queue it. Any thread. */
bool send (AnalyticsEvent event, const juce::String& value = {});

/** Passes the user's choice to the receiver. Message thread. */
void setEnabled (bool on);
} // namespace UsageEvents

} // namespace kavo
