#include "FuzzSupport.h"

#include "state/AppDataFolder.h"
#include "support/TemporaryHome.h"

#include <juce_events/juce_events.h>

// Called by libFuzzer once, before the first input: the temporary HOME comes before anything of
// the system runs, so that its log and data folders never reach the user's. The folder lives
// until the process ends.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static kavo::test::TemporaryHome home;
    juce::initialiseJuce_GUI();
    kavo::AppDataFolder::setCreationError ([] {});
    return 0;
}

namespace kavo::fuzz
{

juce::File dataFolder()
{
    return AppDataFolder::getAppDataFolder();
}

} // namespace kavo::fuzz
