/*
 * Implements the analytics singleton. Each event becomes a set of hit parameters, which is queued
 * on a destination under one lock. That destination is created lazily by the first event sent
 * while sending is on. setAnalyticsState switches sending on or off, and switching off stops and
 * deletes the destination. The default settings sit in a function-local static behind their own
 * lock and are copied into the client when it is constructed, so changing them later has no effect
 * on an existing client.
 */
#include "app/AppAnalytics.h"

#include "app/GoogleAnalyticsDestination.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

namespace kavo
{

JUCE_IMPLEMENT_SINGLETON (AppAnalytics)

namespace
{
// Function-local statics are built on first use, so the defaults exist before any client reads
// them, whatever the order of static initialisation.
juce::CriticalSection& defaultsLock()
{
    static juce::CriticalSection lock;
    return lock;
}

AnalyticsSettings& defaultSettings()
{
    static AnalyticsSettings settings;
    return settings;
}
} // namespace

AppAnalytics::AppAnalytics()
    : settings (getDefaultDestinationSettings())
{
}

void AppAnalytics::setDefaultDestinationSettings (const AnalyticsSettings& newDefaults)
{
    const juce::ScopedLock sl (defaultsLock());
    defaultSettings() = newDefaults;
}

AnalyticsSettings AppAnalytics::getDefaultDestinationSettings()
{
    const juce::ScopedLock sl (defaultsLock());
    return defaultSettings();
}

AppAnalytics::~AppAnalytics()
{
    {
        const juce::ScopedLock sl (lock);
        // Cleared under the lock, so a concurrent sendAnalytics has either queued its hit already
        // or will see false and drop it.
        enabled = false;

        // The last instance is going: give the destination one period to deliver, then save the rest.
        if (destination != nullptr)
        {
            // Passing true waits for delivery, unlike the false passed when the user switches
            // sending off.
            destination->stop (true);
            destination.reset();
        }
    }

    // Clears the singleton pointer so that a later getInstance creates a new client instead of
    // returning this deleted one.
    clearSingletonInstance();
}

//==============================================================================
bool AppAnalytics::sendAnalytics (AnalyticsEvent event, const juce::String& value)
{
    // Checked before building the parameters so a switched-off client does no work; checked again
    // once the lock is held.
    if (! enabled.load())
        return false;

    GoogleAnalyticsDestination::Hit hit;
    hit.name = "event";
    hit.eventType = 0;
    hit.parameters = makeHitParameters (event, value);

    const juce::ScopedLock sl (lock);

    // Switched off while the parameters were made: drop the event as if it came later.
    if (! enabled.load())
        return false;

    if (destination == nullptr)
        setUpLocked();

    // The timestamp and user id are filled in under the lock, and the id only after setUpLocked
    // has made it.
    hit.timestamp = juce::Time::getMillisecondCounter();
    hit.userID = userId;
    destination->logEvent (hit);
    return true;
}

void AppAnalytics::setAnalyticsState (bool on)
{
    const juce::ScopedLock sl (lock);

    // exchange returns the previous value, so only a real change is logged; setting the same state
    // again logs nothing.
    if (enabled.exchange (on) != on)
        juce::SharedResourcePointer<KavoLogger>()->logMessage (juce::String ("Analytics:: Sending switched ") + (on ? "on" : "off"));

    // Without a destination there is nothing to resume or stop; the next event sent while on
    // creates one.
    if (destination == nullptr)
        return;

    if (on)
    {
        destination->resumeLoggingEvents();
    }
    else
    {
        // Cancel at once (the user opted out) and keep what was not delivered for a later opt-in.
        destination->stop (false);
        destination.reset();
    }
}

// Called only from sendAnalytics, with the lock already held.
void AppAnalytics::setUpLocked()
{
    // The device identifiers (on Linux the home folder's file id) keep the id of existing users.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    userId = makeUserId (juce::SystemStats::getDeviceIdentifiers());
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    destination = std::make_unique<GoogleAnalyticsDestination> (settings);
}

bool AppAnalytics::hasDestination() const
{
    const juce::ScopedLock sl (lock);
    return destination != nullptr;
}

int AppAnalytics::getNumQueuedHits() const
{
    const juce::ScopedLock sl (lock);
    return destination != nullptr ? destination->getNumQueuedHits() : 0;
}

juce::String AppAnalytics::getUserId() const
{
    const juce::ScopedLock sl (lock);
    return userId;
}

void AppAnalytics::setDestinationSettings (const AnalyticsSettings& newSettings)
{
    const juce::ScopedLock sl (lock);
    settings = newSettings;
}

AnalyticsSettings AppAnalytics::getDestinationSettings() const
{
    const juce::ScopedLock sl (lock);
    return settings;
}

//==============================================================================
juce::String AppAnalytics::getEventAction (AnalyticsEvent event)
{
    switch (event)
    {
        case AnalyticsEvent::Startup:                      return "Startup";
        case AnalyticsEvent::Shutdown:                     return "Shutdown";
        case AnalyticsEvent::MainWindowOpened:             return "Main window opened";
        case AnalyticsEvent::MainWindowClosed:             return "Main window closed";
        case AnalyticsEvent::LibraryAdded:                 return "Library added";
        case AnalyticsEvent::LibraryRemoved:               return "Library removed";
        case AnalyticsEvent::SourcesAddedAtStartup:        return "Sources added at startup";
        case AnalyticsEvent::FilesNotTagged:               return "Files could not be tagged";
        case AnalyticsEvent::FilesNotTaggedByParentFolder: return "Files could not be tagged by parent folder";
        case AnalyticsEvent::FilesNotTaggedOnFirstPass:    return "Files could not be tagged on 1st pass";
        case AnalyticsEvent::TaggingTimeMs:                return "Milliseconds taken to complete tagging";
    }

    // A value outside the enumerators yields the empty string, and makeHitParameters then leaves
    // ea out.
    return {};
}

juce::StringPairArray AppAnalytics::makeHitParameters (AnalyticsEvent event, const juce::String& value)
{
    juce::StringPairArray p;
    p.set ("t", "event");
    p.set ("ec", "info");
    p.set ("cd1", getOperatingSystemDescription());
    p.set ("cd2", getHostDescription());
    p.set ("cd3", productVersion);
    p.set ("an", productName);
    p.set ("av", productVersion);

    const auto action = getEventAction (event);

    if (action.isNotEmpty())
        p.set ("ea", action);

    switch (event)
    {
        case AnalyticsEvent::MainWindowOpened:  p.set ("sc", "start"); break;
        case AnalyticsEvent::MainWindowClosed:  p.set ("sc", "end"); break;

        case AnalyticsEvent::LibraryAdded:
        case AnalyticsEvent::SourcesAddedAtStartup:
        case AnalyticsEvent::FilesNotTagged:
        case AnalyticsEvent::FilesNotTaggedByParentFolder:
        case AnalyticsEvent::FilesNotTaggedOnFirstPass:
        case AnalyticsEvent::TaggingTimeMs:
            // An empty value adds no ev parameter.
            if (value.isNotEmpty())
                p.set ("ev", value);
            break;

        case AnalyticsEvent::Startup:
        case AnalyticsEvent::Shutdown:
        case AnalyticsEvent::LibraryRemoved:
        default:
            break;
    }

    return p;
}

juce::String AppAnalytics::makeUserId (const juce::StringArray& deviceIdentifiers)
{
    // The signed 64-bit hash is read as unsigned so %llx never prints a minus sign: a hash of -1
    // prints as ffffffffffffffff.
    const auto hash = (unsigned long long) deviceIdentifiers.joinIntoString (":").hashCode64();
    // Twenty-four bytes hold the at most 16 hex digits plus the terminator.
    char text[24] = {};
    std::snprintf (text, sizeof (text), "%llx", hash);
    return juce::String (text);
}

juce::String AppAnalytics::getOperatingSystemDescription()
{
    // The framework's name alone: no kernel release or distribution that would help tell users apart.
    static const juce::String description { juce::SystemStats::getOperatingSystemName() };
    return description;
}

juce::String AppAnalytics::getHostDescription()
{
    // The host is asked once, on the first call, and the same text is returned afterwards.
    static const juce::String description { juce::PluginHostType().getHostDescription() };
    return description;
}

} // namespace kavo
