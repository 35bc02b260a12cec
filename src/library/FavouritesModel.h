#pragma once

#include <juce_events/juce_events.h>

#include <set>

namespace kavo
{

/** The process-wide set of favourite file ids, shared through juce::SharedResourcePointer.

    Every add, remove or clear sends one coalesced change message. Because several changes can be
    delivered as one message, the model also keeps every id changed since the previous delivery:
    a listener asks hasChanged() in its callback instead of trusting the last id alone.
    The set is locked because the refresh job removes favourites from its own thread. */
class FavouritesModel : public juce::ChangeBroadcaster,
                        private juce::AsyncUpdater
{
public:
    FavouritesModel() = default;
    ~FavouritesModel() override;

    void addFavouriteById (int id);
    void removeFavouriteById (int id);
    void clearFavourites();

    /** The whole set at once, as clearFavourites followed by adds would leave it. */
    void replaceFavourites (std::set<int> ids);

    bool isFavourite (int id) const;
    int getNumFavourites() const;
    std::set<int> getFavourites() const;

    /** The id passed to the latest add or remove; -1 after clearFavourites, 0 when new. */
    int getLastChangedId() const;

    /** For listeners during a change callback: whether this id was added or removed since the
        previous message, or the set was cleared. */
    bool hasChanged (int id) const;

private:
    void noteChange (int id);
    void handleAsyncUpdate() override;

    juce::CriticalSection lock;
    int lastChangedId = 0;
    std::set<int> favourites;

    // Ids changed since the last delivery, and the ids of the delivery in progress.
    std::set<int> pendingIds;
    bool pendingAll = false;
    std::set<int> deliveredIds;
    bool deliveredAll = false;

    JUCE_DECLARE_NON_COPYABLE (FavouritesModel)
};

} // namespace kavo
