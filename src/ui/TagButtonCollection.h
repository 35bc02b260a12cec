#pragma once

#include "library/AudioLibraryItem.h"
#include "ui/TagButton.h"

#include <functional>
#include <memory>
#include <vector>

namespace kavo
{

class AppActions;
class TagNode;

/** A list of tags as one row of chips, left to right, cut off at the right edge. Chips are made
    afresh by every setTags. Owners set the callbacks, texts and margins; an owner that binds the
    collection to a sample gets the chips rebuilt on every change of that sample. */
class TagButtonCollection : public juce::Component,
                            public juce::ChangeListener,
                            public juce::SettableTooltipClient
{
public:
    using TagCallback = std::function<void (const std::shared_ptr<TagNode>&)>;

    TagButtonCollection();
    ~TagButtonCollection() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Shows the tags, sorted by name without regard to case when asked; the untagged marker
        (id 0) gets no chip. */
    void setTags (const std::vector<std::shared_ptr<TagNode>>& newTags, bool sort);

    void setRemovable (bool shouldBeRemovable);

    /** Follows the sample's tags from now on; an empty item follows none. */
    void bind (std::shared_ptr<AudioLibraryItem> newItem);

    /** What the chips take in a row: their preferred widths and one spacing each. */
    int getTotalChipWidth() const;

    TagCallback onTagClicked;
    TagCallback onTagRemoved;
    int spacing = 3;
    juce::String removeTooltip;
    juce::String removeHelpText;
    juce::String helpText;
    juce::String chipTooltip;
    AppActions* actions = nullptr;
    std::shared_ptr<AudioLibraryItem> item;
    std::vector<std::unique_ptr<TagButton>> buttons;
    juce::BorderSize<int> margins;
    bool removable = true;
    std::vector<std::shared_ptr<TagNode>> tags;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TagButtonCollection)
};

} // namespace kavo
