#pragma once
// Usage hits and update checks of the programs that test or measure the system.

#include "app/AppAnalytics.h"
#include "app/UpdateCheck.h"

namespace kavo::test
{

/** Points usage hits and update checks at a port on 127.0.0.1 where nothing listens, so that they
    never reach the real services unless a test points them at a server of its own. */
inline void keepAwayFromRealServices()
{
    auto analyticsSettings = AppAnalytics::getDefaultDestinationSettings();
    analyticsSettings.collectionBaseUrl = "http://127.0.0.1:9";
    AppAnalytics::setDefaultDestinationSettings (analyticsSettings);

    auto updateServer = UpdateCheck::getDefaultSettings();
    updateServer.baseUrl = "http://127.0.0.1:9";
    UpdateCheck::setDefaultSettings (updateServer);
}

} // namespace kavo::test
