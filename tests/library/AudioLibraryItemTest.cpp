/*
 * These tests cover the library item and its cache. Asking the cache again for an id returns the
 * item made first, with the later name, file and library id ignored. A placeholder built from an
 * id and a name alone keeps default fields. A favourites change gives one change message to each
 * item it concerns, or to every item on a clear. The shared favourites model goes away with the
 * last item that holds it.
 */
#include "support/TestSupport.h"

#include "library/AudioLibraryItem.h"

#include <map>

namespace kavo::test
{

using AudioLibraryItemTest = KavoTest;

TEST_F (AudioLibraryItemTest, CacheKeepsOneItemPerIdAndLeavesItsFieldsAlone)
{
    AudioLibraryItemCache cache;
    const auto folder = home->getHome();

    EXPECT_EQ (cache.getItemById (12), nullptr);
    EXPECT_TRUE (cache.items.empty());

    auto first = cache.getItem (12, "Kick 01.wav", folder.getChildFile ("Kick 01.wav"), 3);
    // The same id with a different name, file and library still gives back the first item, so the
    // later arguments are dropped and the existing fields stay as they were.
    auto second = cache.getItem (12, "Other.wav", folder.getChildFile ("Other.wav"), 4);

    EXPECT_EQ (first, second);
    EXPECT_EQ (cache.getItemById (12), first);
    EXPECT_EQ (first->id, 12);
    EXPECT_EQ (first->name, "Kick 01.wav");
    EXPECT_EQ (first->file, folder.getChildFile ("Kick 01.wav"));
    EXPECT_EQ (first->sourceId, 3);
    // A new item has no sample id and has not loaded its properties; getItem fills only the id,
    // name, file and library.
    EXPECT_EQ (first->sampleId, -1);
    EXPECT_FALSE (first->propertiesLoaded);
    EXPECT_EQ (cache.items.size(), 1u);

    // Names arrive from the database as UTF-8 bytes.
    auto accented = cache.getItem (13, "Caf\xc3\xa9 Snare.wav", {}, 3);
    // The name is decoded as UTF-8, so the two bytes C3 A9 become one accented character rather
    // than two Latin-1 ones.
    EXPECT_EQ (accented->name, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 Snare.wav")));
}

TEST_F (AudioLibraryItemTest, PlaceholderHasNoFileOrLibrary)
{
    auto placeholder = std::make_shared<AudioLibraryItem> (-1, "Pending");

    EXPECT_EQ (placeholder->id, -1);
    EXPECT_EQ (placeholder->name, "Pending");
    EXPECT_EQ (placeholder->file, juce::File());
    EXPECT_EQ (placeholder->sourceId, -1);
    EXPECT_EQ (placeholder->sampleId, -1);
    EXPECT_EQ (placeholder->length, 0);
    EXPECT_EQ (placeholder->startPoint, 0.0);
    EXPECT_FALSE (placeholder->loop);
    EXPECT_EQ (placeholder->tempo, 0.0);
    EXPECT_TRUE (placeholder->tags.empty());
}

TEST_F (AudioLibraryItemTest, FavouriteChangesReachEveryAffectedItem)
{
    struct Case
    {
        const char* name;
        std::function<void (FavouritesModel&)> change;
        std::set<int> expectedItems;
        int expectedLastId;
    };

    // Each case gives the change, the items that must get exactly one change message, and the id
    // getLastChangedId must report. For example, a clear followed by adding 3 and 7 still reaches
    // all five items once each, and the last id is 7.
    const std::vector<Case> cases {
        { "one id", [] (auto& f) { f.removeFavouriteById (7); }, { 7 }, 7 },
        { "unchanged set still notifies", [] (auto& f) { f.addFavouriteById (3); }, { 3 }, 3 },
        { "clear reaches all", [] (auto& f) { f.clearFavourites(); }, { -1, 3, 5, 7, 9 }, -1 },
        { "clear then adds before delivery", [] (auto& f) { f.clearFavourites(); f.addFavouriteById (3); f.addFavouriteById (7); }, { -1, 3, 5, 7, 9 }, 7 },
        { "a page re-announces its rows", [] (auto& f) { f.addFavouriteById (3); f.removeFavouriteById (9); f.addFavouriteById (7); }, { 3, 7, 9 }, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The model lives inside the loop, so each case starts from a fresh shared instance
        // holding only favourites 3 and 7.
        juce::SharedResourcePointer<FavouritesModel> favourites;
        favourites->addFavouriteById (3);
        favourites->addFavouriteById (7);
        // The messages from the two setup adds are delivered before any listener is attached, so
        // they are not counted.
        drainMessages();

        std::map<int, std::shared_ptr<AudioLibraryItem>> items;
        std::map<int, ChangeCount> counters;
        for (int id : { 3, 5, 7, 9 })
            items[id] = std::make_shared<AudioLibraryItem> (id, "Item", juce::File(), 1);
        items[-1] = std::make_shared<AudioLibraryItem> (-1, "Pending");

        for (auto& [id, item] : items)
            item->addChangeListener (&counters[id]);

        c.change (*favourites);
        EXPECT_EQ (favourites->getLastChangedId(), c.expectedLastId);

        // The test pumps until every expected item has been told, then drains again so that a late
        // or second message still shows in the exact counts below.
        pumpUntil ([&] {
            for (int id : c.expectedItems)
                if (counters[id].count == 0)
                    return false;
            return true;
        });
        drainMessages();

        for (auto& [id, counter] : counters)
            EXPECT_EQ (counter.count, c.expectedItems.count (id) > 0 ? 1 : 0) << "item " << id;

        // The listeners are removed before the counters they point to are destroyed.
        for (auto& [id, item] : items)
            item->removeChangeListener (&counters[id]);
    }
}

TEST_F (AudioLibraryItemTest, LastItemTakesTheFavouritesModelWithIt)
{
    {
        auto item = std::make_shared<AudioLibraryItem> (5, "Item", juce::File(), 1);
        // A count of 1 means this item holds the only reference, so destroying it deletes the
        // model and the favourite added to it.
        EXPECT_EQ (item->favourites.getReferenceCount(), 1);
        item->favourites->addFavouriteById (5);
    }

    juce::SharedResourcePointer<FavouritesModel> fresh;
    // The new instance knows neither favourite 5 nor any last change, so nothing outlived the
    // item.
    EXPECT_FALSE (fresh->isFavourite (5));
    EXPECT_EQ (fresh->getLastChangedId(), 0);
}

} // namespace kavo::test
