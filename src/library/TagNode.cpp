#include "library/TagNode.h"

#include <algorithm>

namespace kavo
{

TagNode::TagNode (juce::String tagName, int tagId, std::shared_ptr<TagNode> tagParent)
    : name (std::move (tagName)),
      id (tagId),
      parent (std::move (tagParent))
{
}

void TagNode::eraseTag (const std::shared_ptr<TagNode>& tag)
{
    if (tag == nullptr)
        return;

    // The child list is detached before it is walked, so the walk never sees it shrink.
    const auto detachedChildren = std::move (tag->children);
    tag->children.clear();

    for (const auto& child : detachedChildren)
        eraseTag (child);

    if (const auto owner = tag->parent)
    {
        auto& siblings = owner->children;
        const auto found = std::find (siblings.begin(), siblings.end(), tag);

        if (found != siblings.end())
            siblings.erase (found);
    }
}

} // namespace kavo
