#pragma once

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

} // namespace kavo::bench
