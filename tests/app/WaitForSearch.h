#pragma once
// Searches started by the window's actions are read in the background: the tests that look at
// their result first let the message loop run until it is in the list.

#include "app/AppActionsTestAccess.h"
#include "support/TestSupport.h"

namespace kavo::test
{

/** Runs the message loop until no search is on its way; false when one still is after 5 s. */
inline bool waitForSearch (AppActions& actions)
{
    auto& service = AppActionsTestAccess::searchService (actions);
    return pumpUntil ([&service] { return ! service.isSearching(); });
}

} // namespace kavo::test
