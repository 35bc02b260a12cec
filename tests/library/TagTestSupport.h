#pragma once
// Helpers of the tag tree, tag model and matcher tests: the tag tree file in the test's data folder,
// and the names of a list of tags.

#include "support/TestSupport.h"

#include "library/TagsModel.h"

#include <memory>
#include <vector>

namespace kavo::test::tags
{

/** The names of the tags, in their order. */
inline juce::StringArray namesOf (const std::vector<std::shared_ptr<TagNode>>& tags)
{
    juce::StringArray names;
    for (const auto& tag : tags)
        names.add (tag->name);
    return names;
}

/** A test with its own data folder, where the tag tree file is read from. */
class TagTreeTest : public KavoTest
{
protected:
    juce::File treeFile() const { return home->getDataFolder().getChildFile ("tagTree.json"); }

    void writeTree (const juce::String& json) const
    {
        home->getDataFolder().createDirectory();
        ASSERT_TRUE (treeFile().replaceWithText (json));
    }
};

} // namespace kavo::test::tags
