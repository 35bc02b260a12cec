#pragma once

#include "library/TreeStructureBroadcaster.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kavo
{

/** One tag of the tag tree. Always made as a shared object. Parent and children are both owning
    links; TagsModel::clearTags breaks the cycles.

    A change message on the model's root means counts or flags changed; a tree-structure message
    means tags were added or removed. The counts are atomic because the tagger adds to them from
    its job thread while views read them. */
class TagNode : public juce::ChangeBroadcaster,
                public TreeStructureBroadcaster
{
public:
    TagNode (juce::String name, int id, std::shared_ptr<TagNode> parent);
    ~TagNode() override = default;

    /** Takes the tag out of the tree: its child tags first, then the tag from its parent's
        children. The erased tags keep their own parent links. */
    static void eraseTag (const std::shared_ptr<TagNode>& tag);

    juce::String name;
    int id;
    std::shared_ptr<TagNode> parent;
    std::vector<std::string> names; // match names, lower case
    std::vector<std::shared_ptr<TagNode>> children;
    juce::Colour colour { juce::Colours::white };
    std::atomic<int> useCount { 0 };
    std::atomic<bool> inUse { false };
    bool isUserTag = false;

private:
    JUCE_DECLARE_NON_COPYABLE (TagNode)
};

} // namespace kavo
