#pragma once

#include "library/AudioLibraryItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kavo
{

class AppActions;

/** A heart that shows and toggles a sample's favourite state: an outline for a sample that is
    not a favourite, a filled heart for one that is. The owner sets onClick. Programmatic clicks
    do nothing. */
class FavouriteButton : public juce::DrawableButton,
                        public juce::ChangeListener
{
public:
    FavouriteButton();
    ~FavouriteButton() override;

    /** Follows another sample and shows its state at once. */
    void bind (std::shared_ptr<AudioLibraryItem> newItem);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleCommandMessage (int) override {}

    std::unique_ptr<juce::Drawable> normalImage;
    std::unique_ptr<juce::Drawable> overImage;
    std::unique_ptr<juce::Drawable> normalOnImage;
    std::unique_ptr<juce::Drawable> overOnImage;
    std::shared_ptr<AudioLibraryItem> item;
    AppActions* actions = nullptr;

private:
    void showItemState();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavouriteButton)
};

} // namespace kavo
