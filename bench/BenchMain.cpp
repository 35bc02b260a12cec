// Benchmarks of the system. Each figure is printed beside a baseline timed in the same run, so
// the result to read is the ratio between the two, not the absolute time.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "BenchSupport.h"

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    kavo::bench::TemporaryHome home;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
