#pragma once

#include "ui/ActionComponent.h"

namespace kavo
{

/** The search bar layer, covering the whole window above both panels: search field, tag chips
    and filters. It lets clicks through everywhere outside its own children. Empty for now: it
    holds its place in the window. */
class SearchView : public ActionComponent
{
public:
    SearchView() { setInterceptsMouseClicks (false, true); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchView)
};

} // namespace kavo
