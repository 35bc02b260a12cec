/*
 * Keeps the locked set of favourite ids and delivers its changes on the message thread. Each edit
 * records a changed id, or a whole-set flag, in the pending fields under the lock, then triggers
 * one coalesced async update. handleAsyncUpdate moves the pending fields into the delivered ones,
 * sends the change message synchronously so that listeners can call hasChanged, and then clears
 * them.
 */
#include "library/FavouritesModel.h"

namespace kavo
{

FavouritesModel::~FavouritesModel()
{
    // Cancelled here, so that a queued delivery does not run once destruction has begun.
    cancelPendingUpdate();
}

void FavouritesModel::addFavouriteById (int id)
{
    {
        const juce::ScopedLock sl (lock);
        favourites.insert (id);
    }
    // The change is noted even when the id was already present or already absent, so a repeated
    // add still sends a message.
    noteChange (id);
}

void FavouritesModel::removeFavouriteById (int id)
{
    {
        const juce::ScopedLock sl (lock);
        favourites.erase (id);
    }
    noteChange (id);
}

void FavouritesModel::clearFavourites()
{
    {
        const juce::ScopedLock sl (lock);
        favourites.clear();
        lastChangedId = -1;
        // pendingAll makes hasChanged answer true for every id during the next delivery, because
        // any item may have lost its favourite.
        pendingAll = true;
    }
    triggerAsyncUpdate();
}

void FavouritesModel::replaceFavourites (std::set<int> ids)
{
    {
        const juce::ScopedLock sl (lock);
        // The swap moves the new set in without copying it; the old set leaves with the by-value
        // parameter.
        favourites.swap (ids);
        lastChangedId = -1;
        pendingAll = true;
    }
    triggerAsyncUpdate();
}

void FavouritesModel::noteChange (int id)
{
    {
        const juce::ScopedLock sl (lock);
        lastChangedId = id;
        pendingIds.insert (id);
    }
    triggerAsyncUpdate();
}

bool FavouritesModel::isFavourite (int id) const
{
    const juce::ScopedLock sl (lock);
    return favourites.count (id) > 0;
}

int FavouritesModel::getNumFavourites() const
{
    const juce::ScopedLock sl (lock);
    return (int) favourites.size();
}

std::set<int> FavouritesModel::getFavourites() const
{
    const juce::ScopedLock sl (lock);
    return favourites;
}

int FavouritesModel::getLastChangedId() const
{
    const juce::ScopedLock sl (lock);
    return lastChangedId;
}

bool FavouritesModel::hasChanged (int id) const
{
    const juce::ScopedLock sl (lock);
    return deliveredAll || deliveredIds.count (id) > 0;
}

void FavouritesModel::handleAsyncUpdate()
{
    {
        const juce::ScopedLock sl (lock);
        // Adds of 3 and 7 before one update give deliveredIds {3, 7}, so hasChanged(3) is true
        // during that callback. The swapped-out set is emptied by the following clear.
        deliveredIds.swap (pendingIds);
        pendingIds.clear();
        deliveredAll = pendingAll;
        pendingAll = false;
    }

    // The listeners run now, on the message thread, while the delivered ids are readable.
    sendSynchronousChangeMessage();

    // Once the listeners have returned, hasChanged answers false again; changes noted during the
    // callback stay pending for the next update.
    const juce::ScopedLock sl (lock);
    deliveredIds.clear();
    deliveredAll = false;
}

} // namespace kavo
