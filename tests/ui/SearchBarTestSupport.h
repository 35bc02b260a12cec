#pragma once
// Helpers of the search bar and tag field tests: the table tests' library and controller, and
// what the tests read back from them.

#include "ui/TableTestSupport.h"

#include "app/WaitForSearch.h"
#include "library/TagNode.h"

namespace kavo::test::searchbar
{

using namespace table;

/** Names of the tags joined with ",", in their order. */
inline juce::String namesOf (const std::vector<std::shared_ptr<TagNode>>& tags)
{
    juce::StringArray names;

    for (const auto& tag : tags)
        names.add (tag != nullptr ? tag->name : "?");

    return names.joinIntoString (",");
}

/** Names of the suggestions' tags joined with ",", in their order. */
inline juce::String namesOf (const std::vector<MatchResult>& matches)
{
    juce::StringArray names;

    for (const auto& match : matches)
        names.add (match.tag != nullptr ? match.tag->name : "?");

    return names.joinIntoString (",");
}

/** Searches started since the capture was made, at once or in the background. */
inline int searchesSince (const LogCapture& log)
{
    return log.count ("LocalSearchService::getMatchingSamples") + log.count ("LocalSearchService::searchInBackground");
}

/** The table tests' library and controller, and the search state read back. */
class SearchBarTest : public TableTest
{
protected:
    SearchFilterState& filter() { return *controller->getModel().searchFilterState; }
    TagsModel& tags() { return controller->getTagsModel(); }
    std::shared_ptr<TagNode> tag (const juce::String& name) { return tags().getTagByName (name.toLowerCase().toStdString()); }
    juce::String searchTags() { return namesOf (filter().getTags()); }

    /** Runs the message loop until the search typed has put its result in the list. */
    void waitForSearch() { ASSERT_TRUE (test::waitForSearch (*controller)); }

    /** Takes every tag out of the search and turns favourites-only off. */
    void clearSearch()
    {
        for (const auto& searchTag : filter().getTags())
            controller->tagSelected (searchTag);

        if (filter().onlyShowFavouriteSounds.get())
            controller->toggleShowFavourites();

        filter().searchText = juce::String();
        drainMessages();
    }
};

} // namespace kavo::test::searchbar
