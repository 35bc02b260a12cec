#pragma once

#include "ui/ActionComponent.h"

namespace kavo
{

/** The panel of the selected sample below the table. Empty for now: it holds its place and
    bounds in the window. */
class SampleView : public ActionComponent
{
public:
    SampleView() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleView)
};

} // namespace kavo
