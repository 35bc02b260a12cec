#pragma once

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kavo::bench
{

/** The nearest-rank percentile (fraction 0 to 1) of the values; 0 for none. */
inline double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto rank = (size_t) std::ceil (fraction * (double) values.size());
    return values[std::min (values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

/** Whether the 1M-file library is wanted too: KAVO_BENCH_1M set to anything but "0". */
inline bool millionFilesWanted()
{
    const char* value = std::getenv ("KAVO_BENCH_1M");
    return value != nullptr && *value != '\0' && juce::String (value) != "0";
}

/** Arguments (library size, case) for every case at 100k files, and at 1M when wanted. */
inline void librarySizesByCase (benchmark::internal::Benchmark* benchmark, int numCases)
{
    for (const auto size : { 100000, 1000000 })
    {
        if (size > 100000 && ! millionFilesWanted())
            continue;

        for (int c = 0; c < numCases; ++c)
            benchmark->Args ({ size, c });
    }
}

} // namespace kavo::bench
