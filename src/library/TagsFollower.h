#pragma once

#include "library/TagsModel.h"
#include "tagging/TagMatcher.h"

#include <string>
#include <vector>

namespace SQLite
{
class Database;
}

namespace kavo
{

/** One row of the tags table with its match names from tag_names. */
struct StoredTag
{
    int id = 0;
    juce::String name;
    int parentId = -1;
    int useCount = 0;
    std::vector<std::string> names;
};

/** Brings the process's tag model and matcher in line with the tags as stored, which other hosts
    and other instances change too. The rows are read on a watching thread and applied on the
    message thread.

    Tags that are still stored stay the same objects (views and the search filter hold them) and
    are renamed, moved, renamed for matching and recounted in place; new ones are added with their
    match names as keywords; gone ones leave the model and the tree. "No Tag" and the root always
    stay. An empty tags table is a database whose tree is not saved yet: the model is left alone.
    Applying the same rows twice changes nothing the second time, so several instances of one
    process can each apply what they read. */
class TagsFollower
{
public:
    /** Every stored tag with its match names, in the caller's snapshot. Throws on a failed read. */
    static std::vector<StoredTag> read (SQLite::Database& database);

    /** Message thread. Tells the tag views through the root when anything changed (a
        tree-structure message only when tags came, went, moved, were renamed or came into or out
        of use; counts alone repaint), and returns whether anything did. */
    bool apply (const std::vector<StoredTag>& stored);

private:
    /** The rows whose parents lead to the root (as the load places them), parents first. */
    static std::vector<const StoredTag*> placeable (const std::vector<StoredTag>& stored);

    /** What bringing a tag in line with its row changed. */
    enum class Change { none, count, structure };

    /** Brings an existing tag in line with its row. */
    Change update (const std::shared_ptr<TagNode>& tag, const StoredTag& row, const std::shared_ptr<TagNode>& parent);

    void add (const StoredTag& row, const std::shared_ptr<TagNode>& parent);

    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<TagMatcher> tagMatcher;
};

} // namespace kavo
