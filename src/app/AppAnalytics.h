#pragma once

#include "app/AnalyticsSettings.h"
#include "state/KavoLogger.h"
#include "state/UsageEvents.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace kavo
{

class GoogleAnalyticsDestination;

/** The process-wide, opt-in usage analytics client.

    Reached through `AppAnalytics::singletonHolder` (or `getInstance()`); it starts with sending
    switched off, so nothing is sent until `setAnalyticsState (true)` — called when a host state is
    restored and when the setting is toggled. While on, `sendAnalytics` turns an event into the
    parameters of one hit and queues it on the destination, which the first event
    sent while on creates together with the user id. Switching off stops the destination at once:
    hits it could not deliver are appended to "analytics_events.xml" and sent first by the next
    destination. The framework deletes the client at shut-down (the last plug-in instance going),
    which gives the destination one base period to deliver, then saves what is left in the same way.

    Thread safety: `sendAnalytics` may be called from any thread. `enabled` is atomic, and one lock
    covers the set-up, the queueing of a hit and the tear-down, so a hit is either queued on a
    destination that later delivers or saves it, or dropped because sending is off. */
class AppAnalytics : public juce::DeletedAtShutdown,
                     public UsageEventReceiver
{
public:
    JUCE_DECLARE_SINGLETON (AppAnalytics, false)

    ~AppAnalytics() override;

    /** Reports one event with an optional value text (a decimal number for events 4 and 6 to 10).
        Does nothing while sending is off; otherwise queues one hit and returns without waiting for
        the network. Never fails towards the caller; the result (true when the hit was queued) is
        only of interest to tests. Any thread. */
    bool sendAnalytics (AnalyticsEvent event, const juce::String& value = {}) override;

    /** Switches sending on or off. Off stops and deletes the destination (saving its unsent hits);
        on lets an existing destination send again. Message thread. */
    void setAnalyticsState (bool on) override;

    /** True while sending is switched on. */
    bool isEnabled() const noexcept { return enabled.load(); }

    /** True while a destination exists (the first event sent while on creates it). */
    bool hasDestination() const;

    /** Hits the destination holds that are not delivered yet (0 without a destination). */
    int getNumQueuedHits() const;

    /** The user id of the destination's hits; empty until the first set-up. */
    juce::String getUserId() const;

    /** Where and how often the next destination sends; tests point it at 127.0.0.1. */
    void setDestinationSettings (const AnalyticsSettings& newSettings);
    AnalyticsSettings getDestinationSettings() const;

    /** The settings every client created from now on starts with (the product's defaults unless
        changed). The test program points them at a closed port on 127.0.0.1 before any test runs,
        so that no test can reach the real collection service. */
    static void setDefaultDestinationSettings (const AnalyticsSettings& newDefaults);
    static AnalyticsSettings getDefaultDestinationSettings();

    //==============================================================================
    /** The event action `ea` of an event; empty for a value outside 0 to 10. */
    static juce::String getEventAction (AnalyticsEvent event);

    /** The hit parameters t, ec, cd1, cd2, cd3, an, av, ea, [sc], [ev], in that order. */
    static juce::StringPairArray makeHitParameters (AnalyticsEvent event, const juce::String& value);

    /** Lower-case hexadecimal (no leading zeros) of the unsigned 64-bit hash of the identifiers
        joined with ":". */
    static juce::String makeUserId (const juce::StringArray& deviceIdentifiers);

    /** `cd1`: the framework's name of the operating system ("Linux" on Linux, "Mac OSX" and the
        system version on a Mac). */
    static juce::String getOperatingSystemDescription();

    /** `cd2`: the framework's description of the host, "Unknown" for a host it does not know. */
    static juce::String getHostDescription();

    static constexpr const char* productName = "KAVO Trovel";
    static constexpr const char* productVersion = "1.0.0";

private:
    AppAnalytics();
    void setUpLocked();

    std::atomic<bool> enabled { false };
    mutable juce::CriticalSection lock;
    std::unique_ptr<GoogleAnalyticsDestination> destination;
    AnalyticsSettings settings;
    juce::String userId;

    JUCE_DECLARE_NON_COPYABLE (AppAnalytics)
};

} // namespace kavo
