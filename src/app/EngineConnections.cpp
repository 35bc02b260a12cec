#include "app/EngineConnections.h"

#include "app/AppAnalytics.h"
#include "state/AppDataFolder.h"
#include "state/UsageEvents.h"
#include "ui/SystemDialogs.h"

namespace kavo
{

void connectEngine()
{
    // Made on first use, as the engine asked for it before it had a seam.
    UsageEvents::connect ([]() -> UsageEventReceiver* { return AppAnalytics::getInstance(); });

    AppDataFolder::connectCreationError (SystemDialogs::showDataFolderError);
}

} // namespace kavo
