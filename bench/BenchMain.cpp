// Benchmarks of the system. Each figure is printed beside a baseline timed in the same run, so
// the result to read is the ratio between the two, not the absolute time.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "support/NoRealServices.h"
#include "support/TemporaryHome.h"

int main (int argc, char** argv)
{
    // Before anything of the system runs, so that its log and data folders are temporary too; it
    // lives until the process ends, past objects that the benchmarks' static holders release.
    static kavo::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    // Instances send usage hits and a window's start-up checks for updates.
    kavo::test::keepAwayFromRealServices();

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
