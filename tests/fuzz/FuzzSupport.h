#pragma once

#include <juce_core/juce_core.h>

namespace kavo::fuzz
{

/** The data folder of this run, under the temporary HOME that FuzzSupport.cpp sets up before the
    first input. */
juce::File dataFolder();

} // namespace kavo::fuzz
