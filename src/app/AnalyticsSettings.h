#pragma once

#include <juce_core/juce_core.h>

namespace kavo
{

/** The one place that names where usage analytics go and how often they are tried.

    The defaults are the product's; tests replace the whole struct through
    `AppAnalytics::setDestinationSettings` to point the sender at a server on 127.0.0.1 and to
    shorten the periods. A change takes effect when the next destination is created. */
struct AnalyticsSettings
{
    /** Base address of the collection service; batches are POSTed to its "/batch" path. */
    static constexpr const char* defaultCollectionBaseUrl = "https://collect.kavoaudio.com";

    /** The analytics property the hits belong to: two upper-case letters, a hyphen, nine digits,
        a hyphen and one digit (14 characters). */
    static constexpr const char* defaultPropertyId = "UA-482915307-1";

    /** Path of the batch endpoint below the base address. */
    static constexpr const char* batchPath = "/batch";

    /** File of unsent hits in the app data folder. */
    static constexpr const char* unsentEventsFileName = "analytics_events.xml";

    juce::String collectionBaseUrl { defaultCollectionBaseUrl };
    juce::String propertyId { defaultPropertyId };

    /** Normal time between batch attempts, and the period after a delivered batch. */
    int basePeriodMs = 1000;

    /** The doubled retry period stops growing here (one hour). */
    int maxPeriodMs = 60 * 60 * 1000;

    /** Most hits held in memory; beyond it the oldest are dropped (and counted in the log). */
    int maxQueuedHits = 1000;

    /** Connection time-out of one request (also the time the transfer may stall). */
    int requestTimeoutMs = 10000;

    /** Hits in one request. */
    static constexpr int maxBatchSize = 20;

    /** The full address of the batch endpoint. */
    juce::String getBatchUrl() const { return collectionBaseUrl.trimCharactersAtEnd ("/") + batchPath; }
};

} // namespace kavo
