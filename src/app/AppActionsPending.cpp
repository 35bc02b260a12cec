// Operations of the controller that other parts of the system complete; here in their simplest
// working form so that the start-up checks can call them.

#include "app/AppActions.h"

namespace kavo
{

void AppActions::checkForUpdates (bool interactive)
{
    log ("AppActions:: Update check " + juce::String (interactive ? "asked for" : "at start-up") + " not available");
}

} // namespace kavo
