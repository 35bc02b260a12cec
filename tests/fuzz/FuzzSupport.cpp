#include "FuzzSupport.h"

#include "state/AppDataFolder.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace kavo::fuzz
{

void initialiseOnce()
{
    static bool done = [] {
        static juce::File home = juce::File::createTempFile ("kavo-fuzz-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        juce::initialiseJuce_GUI();
        AppDataFolder::showCreationError = [] {};
        return true;
    }();
    juce::ignoreUnused (done);
}

juce::File dataFolder()
{
    return AppDataFolder::getAppDataFolder();
}

} // namespace kavo::fuzz
