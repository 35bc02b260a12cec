#include "ui/FavouriteButton.h"

#include "app/AppActions.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/ItemBinding.h"

#include <KavoBinaryData.h>

namespace kavo
{

namespace
{

std::unique_ptr<juce::Drawable> heart (const char* data, int size, juce::Colour colour)
{
    auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);
    drawable->replaceColour (juce::Colours::black, colour);
    return drawable;
}

} // namespace

FavouriteButton::FavouriteButton()
    : juce::DrawableButton ("Favourite", juce::DrawableButton::ImageFitted)
{
    using namespace KavoBinaryData;
    normalImage = heart (heart_outline_svg, heart_outline_svgSize, findColour (iconColourId));
    overImage = heart (heart_outline_svg, heart_outline_svgSize, findColour (iconOverColourId));
    normalOnImage = heart (heart_svg, heart_svgSize, findColour (iconOnColourId));
    overOnImage = heart (heart_svg, heart_svgSize, findColour (iconOnOverColourId));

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
    setToggleState (isFavourite, juce::dontSendNotification);
    setTooltip (isFavourite ? TRANS ("Remove sample from favorites") : TRANS ("Mark sample as favorite"));
}

void FavouriteButton::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showItemState();
}

} // namespace kavo
