#pragma once

#include "ui/ActionComponent.h"

namespace kavo
{

/** The left panel's content: tags, libraries, settings or the debug panel. Empty for now: it
    holds its place and bounds in the window. */
class LeftPanelContentSelector : public ActionComponent
{
public:
    LeftPanelContentSelector() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LeftPanelContentSelector)
};

} // namespace kavo
