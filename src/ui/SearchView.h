#pragma once

#include "library/LibraryState.h"
#include "ui/ActionComponent.h"
#include "ui/Logo.h"
#include "ui/TypeAheadDropdown.h"

namespace kavo
{

/** The search bar layer, covering the whole window above both panels: the top bar with the
    magnifier, the logo and the search field. It takes no clicks itself, only its children do,
    so the panels below stay usable while the suggestion list drops down over them. The field is
    usable only while at least one library exists. */
class SearchView : public ActionComponent,
                   public juce::ChangeListener
{
public:
    SearchView();
    ~SearchView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    static constexpr int barHeight = 54;
    static constexpr float disabledAlpha = 0.32f;

    /** The search field's top-left corner, and the magnifier's anchor. */
    int topMargin = 12;
    int leftMargin = 45;

    Logo logo;
    TypeAheadDropdown dropdown;
    juce::SharedResourcePointer<LibraryState> libraryState;

private:
    bool hasLibraries() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchView)
};

} // namespace kavo
