#pragma once

#include <juce_core/juce_core.h>

namespace kavo
{

/** A stored sample that cannot be read, offered to the user for removal from the library. */
struct UnreadableSample
{
    /** "Couldn't read " + the path, the reason when there is one, then the question whether to
        remove the sample from the library database. */
    static juce::String removalQuestion (const juce::String& path, const juce::String& reason = {})
    {
        return TRANS ("Couldn't read ") + path + reason + "\n\n"
             + TRANS ("Would you like to remove it from the library database?");
    }
};

} // namespace kavo
