#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace kavo::bench
{

/** Keeps the benchmarks' data and log folders out of the user's home. */
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* current = std::getenv ("HOME"))
            previous = current;

        home = juce::File::createTempFile ("kavo-bench-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        ::setenv ("HOME", previous.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::File getHome() const { return home; }

private:
    juce::String previous;
    juce::File home;
};

} // namespace kavo::bench
