/*
 * Turns a vector of tag nodes into a row of TagButton chips that this component owns. setTags
 * rebuilds every chip from the collection's current texts, removable flag and actions, then lays
 * the chips out. Later changes to those fields reach existing chips only through setRemovable or
 * the next setTags. While an item is bound through rebindItem, its change messages call setTags
 * with the item's tags, sorted.
 */
#include "ui/TagButtonCollection.h"

#include "library/TagNode.h"
#include "ui/ItemBinding.h"

#include <algorithm>

namespace kavo
{

TagButtonCollection::TagButtonCollection() = default;

TagButtonCollection::~TagButtonCollection()
{
    // Passing null releases the bound item through rebindItem before the chips are destroyed.
    rebindItem (*this, item, nullptr);
    buttons.clear();
}

void TagButtonCollection::bind (std::shared_ptr<AudioLibraryItem> newItem)
{
    rebindItem (*this, item, std::move (newItem));
}

void TagButtonCollection::setTags (const std::vector<std::shared_ptr<TagNode>>& newTags, bool sort)
{
    // Old chips are dropped first, so every call builds from none.
    buttons.clear();

    // Passing the collection's own tags back skips the self-assignment, so they can be re-sorted
    // or rebuilt in place.
    if (&newTags != &tags)
        tags = newTags;

    if (sort)
        std::sort (tags.begin(), tags.end(), [] (const auto& a, const auto& b)
                   {
                       // The order ignores case, so "bass" comes before "Drums", and the sorted
                       // order stays in tags.
                       return a->name.toLowerCase() < b->name.toLowerCase();
                   });

    for (const auto& tag : tags)
    {
        // Null entries and ids of 0 or below get no chip but stay in tags.
        if (tag == nullptr || tag->id <= 0)
            continue;

        auto chip = std::make_unique<TagButton>();
        chip->setRemovable (removable);
        chip->tag = tag;
        chip->removeTooltip = removeTooltip;
        chip->removeButton.setTooltip (TRANS (removeTooltip));
        chip->setRemoveHelpText (removeHelpText);
        chip->helpText = helpText;
        chip->actions = actions;
        chip->setTooltip (chipTooltip);

        // The callbacks are read at the click, so the chips follow the collection's current ones.
        chip->onClick = [this] (TagButton* clicked)
        {
            if (onTagClicked != nullptr)
                onTagClicked (clicked->tag);
        };
        chip->onRemove = [this] (TagButton* clicked)
        {
            if (onTagRemoved != nullptr)
                onTagRemoved (clicked->tag);
        };

        addAndMakeVisible (*chip);
        buttons.push_back (std::move (chip));
    }

    // The chips are laid out right away, because the collection's size may not change and then no
    // resized call would come.
    resized();
}

void TagButtonCollection::setRemovable (bool shouldBeRemovable)
{
    removable = shouldBeRemovable;

    for (auto& chip : buttons)
        chip->setRemovable (removable);
}

int TagButtonCollection::getTotalChipWidth() const
{
    int width = 0;

    // The last chip's spacing is counted too: chips of 50 and 66 give 50 + 3 + 66 + 3 = 122.
    for (const auto& chip : buttons)
        width += chip->getPreferredWidth() + spacing;

    return width;
}

void TagButtonCollection::resized()
{
    if (! buttons.empty())
    {
        auto x = margins.getLeft();
        const auto y = margins.getTop();
        const auto h = getHeight() - margins.getTop() - margins.getBottom();

        for (auto& chip : buttons)
        {
            const auto w = chip->getPreferredWidth();
            chip->setBounds (x, y, w, h);
            // Chips are never wrapped or shrunk; any chip past the right edge is clipped.
            x += w + spacing;
        }
    }

    // Clicks between chips go to whatever lies behind the collection.
    setInterceptsMouseClicks (false, true);
}

void TagButtonCollection::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (item != nullptr)
        setTags (item->tags, true);
}

} // namespace kavo
