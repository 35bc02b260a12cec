/*
 * Shows a bound library item's favourite state as a heart: an outline while it is not a favourite,
 * a filled heart while it is. bind moves the change listener onto the new item and shows its state
 * at once, each change message from that item re-reads it, and the destructor unbinds so the item
 * stops calling back into this button.
 */
#include "ui/FavouriteButton.h"

#include "app/AppActions.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/ItemBinding.h"
#include "ui/Icons.h"

namespace kavo
{

FavouriteButton::FavouriteButton()
    : juce::DrawableButton ("Favourite", juce::DrawableButton::ImageFitted)
{
    normalImage = createIcon (Icon::heartOutline, findColour (iconColourId));
    overImage = createIcon (Icon::heartOutline, findColour (iconOverColourId));
    normalOnImage = createIcon (Icon::heart, findColour (iconOnColourId));
    overOnImage = createIcon (Icon::heart, findColour (iconOnOverColourId));

    // Only four of the six image slots are filled; both down images stay null.
    setImages (normalImage.get(), overImage.get(), nullptr, nullptr, normalOnImage.get(), overOnImage.get());

    onStateChange = [this]
    {
        if (getState() == juce::Button::buttonOver && actions != nullptr)
            actions->getModel().layoutState->tooltip = "Click the heart icon to add or remove a sample from your favorites list.";
    };
}

FavouriteButton::~FavouriteButton()
{
    rebindItem (*this, item, nullptr);
}

void FavouriteButton::bind (std::shared_ptr<AudioLibraryItem> newItem)
{
    rebindItem (*this, item, std::move (newItem));
    showItemState();
}

void FavouriteButton::showItemState()
{
    const auto isFavourite = item != nullptr && item->favourites->isFavourite (item->id);
    // dontSendNotification keeps this display refresh from firing onClick or the button's
    // listeners.
    setToggleState (isFavourite, juce::dontSendNotification);
    setTooltip (isFavourite ? TRANS ("Remove sample from favorites") : TRANS ("Mark sample as favorite"));
}

void FavouriteButton::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showItemState();
}

} // namespace kavo
