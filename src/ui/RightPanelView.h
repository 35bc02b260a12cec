#pragma once

#include "ui/ActionComponent.h"
#include "ui/AttributeFilter.h"
#include "ui/LibraryTableView.h"
#include "ui/SampleView.h"

namespace kavo
{

/** The window's right part: the filter bar, the sample table and the selected sample's panel. */
class RightPanelView : public ActionComponent
{
public:
    RightPanelView();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;

    static constexpr int filterHeight = 38;
    static constexpr int filterGap = 7;
    static constexpr int sampleViewHeight = 208;

    LibraryTableView tableView;
    AttributeFilter attributeFilter;
    SampleView sampleView;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RightPanelView)
};

} // namespace kavo
