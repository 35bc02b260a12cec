// analytics_events.xml as found on disk: restored by the destination (which deletes a file it
// read), then appended to by a save and restored again.
#include "FuzzSupport.h"

#include "app/GoogleAnalyticsDestination.h"

namespace
{
kavo::AnalyticsSettings sendingNowhere()
{
    kavo::AnalyticsSettings settings;
    settings.collectionBaseUrl = "http://127.0.0.1:9";
    return settings;
}

/** A destination whose sending thread has stopped, so that only these calls touch the file. */
kavo::GoogleAnalyticsDestination& destination()
{
    static kavo::GoogleAnalyticsDestination instance (sendingNowhere());
    static const bool stopped = [] { instance.stop (false); return true; }();
    juce::ignoreUnused (stopped);
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& events = destination();
    const auto file = events.getUnsentEventsFile();

    file.replaceWithData (data, size);
    std::deque<kavo::GoogleAnalyticsDestination::Hit> restored;
    events.restoreUnloggedEvents (restored);

    file.replaceWithData (data, size);
    kavo::GoogleAnalyticsDestination::Hit hit;
    hit.name = "event";
    hit.userID = "fuzz";
    hit.parameters.set ("ea", "Startup");
    events.saveUnloggedEvents ({ hit });

    restored.clear();
    events.restoreUnloggedEvents (restored);
    return 0;
}
