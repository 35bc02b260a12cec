/*
 * Lays out the favourites chip: the tag image is fitted into imageArea, skipped while that area is
 * empty, and the cross sits near the right edge.
 */
#include "ui/FavouriteTag.h"

#include "ui/Icons.h"

FavouriteTag::FavouriteTag()
    : image (kavo::createIcon (kavo::Icon::favouriteTag))
{
    addAndMakeVisible (*image);
    addAndMakeVisible (removeButton);
}

FavouriteTag::~FavouriteTag() = default;

void FavouriteTag::resized()
{
    if (imageArea.getWidth() > 0.0f && imageArea.getHeight() > 0.0f)
        image->setTransformToFit (imageArea, placement);

    removeButton.setBounds (getWidth() - 17, 10, 7, 7);
}
