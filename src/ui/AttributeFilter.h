#pragma once

#include "ui/ActionComponent.h"

namespace kavo
{

/** The filter bar above the sample table. Empty for now: it holds its place and bounds in the
    window. */
class AttributeFilter : public ActionComponent
{
public:
    AttributeFilter() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttributeFilter)
};

} // namespace kavo
