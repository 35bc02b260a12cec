#pragma once

// The process-wide models (tags, favourites, libraries) outlive a benchmark whenever a static
// holder keeps them, so a benchmark may find there what an earlier one left. Each benchmark that
// uses them first puts them in the state it expects with these.
#include "library/FavouritesModel.h"
#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "library/TagsModel.h"

#include <set>

namespace kavo::bench
{

/** Empties the shared library state and favourites, as a new database leaves them. */
inline void clearSharedLibraries()
{
    juce::SharedResourcePointer<kavo::LibraryState> libraries;
    juce::SharedResourcePointer<kavo::FavouritesModel> favourites;
    libraries->clearFileSources();
    favourites->clearFavourites();
}

/** Empties every shared model, as a new process finds them. */
inline void clearSharedModels()
{
    clearSharedLibraries();
    juce::SharedResourcePointer<kavo::TagsModel> tags;
    tags->clearTags();
}

/** True when the tag model holds the tags of the built-in tree and no others. */
inline bool holdsBuiltInTagTree (const kavo::TagsModel& model)
{
    const auto namesOf = [] (const kavo::TagsModel& tags)
    {
        std::multiset<juce::String> names;
        for (const auto& tag : tags.getTags())
            names.insert (tag->name);
        return names;
    };

    static const auto builtIn = [&namesOf]
    {
        kavo::TagsModel tree;
        tree.loadTagTree ({});
        return namesOf (tree);
    }();

    return namesOf (model) == builtIn;
}

/** Makes the shared tag model hold the built-in tree alone, unless it already does: read through
    the service, from its database, or from the tree (then stored) when the database has no tags.
    True when it was read. */
inline bool useBuiltInTagTree (kavo::LocalDataService& service)
{
    if (holdsBuiltInTagTree (*service.tagsModel))
        return false;

    service.tagsModel->clearTags();
    service.getAllTags();
    return true;
}

} // namespace kavo::bench
