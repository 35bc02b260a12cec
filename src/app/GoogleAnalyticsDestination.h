#pragma once

#include "app/AnalyticsSettings.h"
#include "state/KavoLogger.h"

#include <juce_analytics/juce_analytics.h>

#include <atomic>
#include <deque>
#include <memory>

namespace kavo
{

/** Delivers analytics hits to the collection service in batches from its own thread,
    "GoogleAnalyticsThread".

    Hits are queued in memory (at most `AnalyticsSettings::maxQueuedHits`, the oldest dropped
    first). The thread sends at most 20 hits per request, one line per hit, as a POST to the
    service's "/batch" path, once per period: the period doubles after a failed attempt (up to
    `maxPeriodMs`) and returns to `basePeriodMs` after a delivered batch. A batch counts as
    delivered only when the service answers with a 2xx status; anything else keeps it queued.

    At start the thread reads back "analytics_events.xml" from the app data folder, queues its hits
    ahead of newer ones and deletes the file. When the destination stops, the hits it could not
    deliver are appended to that file, so that the next destination sends them.

    Unlike the framework's `juce::ThreadedAnalyticsDestination`, whose queue is private and has no
    limit, this class runs its own thread so that it can cap the queue and save it on every stop. */
class GoogleAnalyticsDestination : public juce::AnalyticsDestination,
                                   private juce::Thread
{
public:
    using Hit = juce::AnalyticsDestination::AnalyticsEvent;

    /** Starts the sending thread with a batch period of `settings.basePeriodMs`. */
    explicit GoogleAnalyticsDestination (const AnalyticsSettings& settings = {});

    /** Stops as `stop (false)` does, if that has not happened yet. */
    ~GoogleAnalyticsDestination() override;

    /** Queues one hit (any thread). Beyond the cap the oldest queued hit is dropped and counted. */
    void logEvent (const Hit& hit) override;

    /** Ends delivery for good: optionally lets the thread try for up to one base period to deliver
        what is queued (shut-down), then cancels any request under way, ends the thread and appends
        every hit not delivered to the unsent-events file. Later calls do nothing. */
    void stop (bool deliverQueuedFirst);

    /** Sets the stop flag, which aborts a request under way (within about a second) and makes
        attempts fail until resumed. Any thread. */
    void stopLoggingEvents();

    /** Clears the stop flag set by `stopLoggingEvents`. */
    void resumeLoggingEvents();

    /** One delivery attempt of the batch; true when the service answered with a 2xx status.
        Runs on the sending thread. */
    bool logBatchedEvents (const juce::Array<Hit>& batch);

    /** Appends the hits to the unsent-events file (root "events"); true when written. */
    bool saveUnloggedEvents (const std::deque<Hit>& hits);

    /** Reads the unsent-events file into `restored` and deletes it. A missing, unreadable or
        foreign file restores nothing and is left alone. */
    void restoreUnloggedEvents (std::deque<Hit>& restored);

    static constexpr int getMaximumBatchSize() noexcept { return AnalyticsSettings::maxBatchSize; }

    int getCurrentPeriodMs() const noexcept { return currentPeriodMs.load(); }
    int getNumQueuedHits() const;
    juce::File getUnsentEventsFile() const { return unsentEventsFile; }

    //==============================================================================
    /** The value escaped for a hit line: every UTF-8 byte other than ASCII letters, digits and
        _ - . ~ ( ) becomes '%' and two upper-case hexadecimal digits. */
    static juce::String escape (const juce::String& value);

    /** "v=1&aip=1&tid=<property>&<key=escaped value>...&cid=<user id>". */
    static juce::String buildHitLine (const Hit& hit, const juce::String& propertyId);

    /** The hit lines joined by "\n" (no line feed after the last). */
    static juce::String buildBatchBody (const juce::Array<Hit>& batch, const juce::String& propertyId);

    /** The period after an attempt: the base period after a delivery, otherwise the current one
        doubled, never above `maxMs` (and never overflowing). */
    static int nextPeriodMs (int currentMs, bool delivered, int baseMs, int maxMs) noexcept;

    /** True for the answers that count as delivered: 200 to 299. */
    static bool isDeliveredStatus (int statusCode) noexcept { return statusCode >= 200 && statusCode <= 299; }

    /** One "google_analytics_event" element of the unsent-events file, and back. */
    static std::unique_ptr<juce::XmlElement> hitToXml (const Hit& hit);
    static Hit hitFromXml (const juce::XmlElement& element);

private:
    void run() override;
    void dropOverflowLocked();
    void log (const juce::String& message) { logger->logMessage (message); }

    /** POSTs the body; the HTTP status, or 0 when no answer came (or the stop flag aborted it). */
    int post (const juce::String& url, const juce::String& body);

    const AnalyticsSettings settings;
    const juce::File unsentEventsFile;
    juce::SharedResourcePointer<KavoLogger> logger;

    mutable juce::CriticalSection queueLock;
    std::deque<Hit> queue;       // oldest first
    int hitsInFlight = 0;        // how many hits at the front of the queue the current attempt carries
    juce::int64 droppedHits = 0;
    bool closed = false;         // after stop(): nothing more is queued

    // Read by the request's progress callback, which aborts the transfer when it is set.
    std::atomic<bool> stopRequested { false };

    std::atomic<int> currentPeriodMs;
    std::atomic<bool> attemptNowRequested { false };
    juce::WaitableEvent attemptFinished;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GoogleAnalyticsDestination)
};

} // namespace kavo
