#pragma once

#include "state/StateWithTagList.h"
#include "ui/ActionComponent.h"
#include "ui/IconButton.h"

namespace kavo
{

/** The toolbar's heart: toggles the favourites-only filter and shows how many favourites exist.
    Disabled, and transparent to the mouse, while there is no favourite. */
class FavouritesToolbarButton : public ActionComponent,
                                public juce::SettableTooltipClient,
                                public juce::ChangeListener
{
public:
    FavouritesToolbarButton();
    ~FavouritesToolbarButton() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Refreshes the tooltips from the search filter state. */
    void setTooltips();

    /** The count as the button shows it: empty for 0, "1k+" above 999. */
    static juce::String formatCount (int count);

    IconSet heartIcons;
    IconButton button;
    int favouriteCount = 0;
    SearchFilterState* searchFilterState = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavouritesToolbarButton)
};

} // namespace kavo
