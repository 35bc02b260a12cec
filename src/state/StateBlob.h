#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace kavo
{

/** Reads a value tree from a host's state blob. JUCE's own reader trusts the counts in the data:
    a corrupt blob can make it loop for minutes or ask for gigabytes. This checks the whole blob
    against the stream format first and returns an invalid tree for anything JUCE did not write
    (truncated data, counts beyond the data, absurd nesting, text that is not UTF-8). */
juce::ValueTree readStateBlob (const void* data, size_t sizeInBytes);

} // namespace kavo
