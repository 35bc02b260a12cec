#pragma once

#include "ui/DialogButtons.h"

#include <memory>

/** The search bar's chip that says the favourites filter is on, with a cross that turns it off.
    The search bar places it and wires the cross. */
class FavouriteTag : public juce::Component
{
public:
    FavouriteTag();
    ~FavouriteTag() override;

    void resized() override;

    std::unique_ptr<juce::Drawable> image;
    kavo::XButton removeButton;
    juce::RectanglePlacement placement { juce::RectanglePlacement::centred };
    juce::Rectangle<float> imageArea { 0.0f, 0.0f, 93.0f, 26.0f };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavouriteTag)
};
