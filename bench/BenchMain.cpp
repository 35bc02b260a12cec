// Benchmarks of the system. Each figure is printed beside a baseline timed in the same run, so
// the result to read is the ratio between the two, not the absolute time.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "app/AppAnalytics.h"
#include "app/UpdateCheck.h"
#include "support/TemporaryHome.h"

int main (int argc, char** argv)
{
    // Before anything of the system runs, so that its log and data folders are temporary too; it
    // lives until the process ends, past objects that the benchmarks' static holders release.
    static kavo::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    // Instances send usage hits and a window's start-up checks for updates: both go to a port on
    // 127.0.0.1 where nothing listens, never to the real services.
    auto analyticsSettings = kavo::AppAnalytics::getDefaultDestinationSettings();
    analyticsSettings.collectionBaseUrl = "http://127.0.0.1:9";
    kavo::AppAnalytics::setDefaultDestinationSettings (analyticsSettings);

    auto updateServer = kavo::UpdateCheck::getDefaultSettings();
    updateServer.baseUrl = "http://127.0.0.1:9";
    kavo::UpdateCheck::setDefaultSettings (updateServer);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
