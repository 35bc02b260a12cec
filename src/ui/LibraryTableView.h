#pragma once

#include "ui/ActionComponent.h"

namespace kavo
{

/** The sample table of the search results. Empty for now: it holds its place and bounds in the
    window. */
class LibraryTableView : public ActionComponent
{
public:
    LibraryTableView() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryTableView)
};

} // namespace kavo
