#pragma once

#include <juce_core/juce_core.h>

namespace kavo::fuzz
{

/** Starts JUCE's message manager once and points HOME at a temporary folder for the run. */
void initialiseOnce();

/** The temporary data folder of this run. */
juce::File dataFolder();

} // namespace kavo::fuzz
