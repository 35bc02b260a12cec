#include "library/TagsFollower.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <set>

namespace kavo
{

namespace
{
std::vector<std::string> sorted (std::vector<std::string> names)
{
    std::sort (names.begin(), names.end());
    return names;
}
} // namespace

std::vector<StoredTag> TagsFollower::read (SQLite::Database& database)
{
    std::vector<StoredTag> tags;
    std::map<int, size_t> rowOfId;

    SQLite::Statement rows (database, "SELECT id, name, parent_id, use_count FROM tags");

    while (rows.executeStep())
    {
        StoredTag tag;
        tag.id = rows.getColumn (0).getInt();
        tag.name = juce::String::fromUTF8 (rows.getColumn (1).getText());
        tag.parentId = rows.getColumn (2).getInt();
        tag.useCount = rows.getColumn (3).getInt();
        rowOfId[tag.id] = tags.size();
        tags.push_back (std::move (tag));
    }

    SQLite::Statement names (database, "SELECT tag_id, name FROM tag_names ORDER BY rowid");

    while (names.executeStep())
        if (const auto found = rowOfId.find (names.getColumn (0).getInt()); found != rowOfId.end())
            tags[found->second].names.push_back (names.getColumn (1).getString());

    return tags;
}

std::vector<const StoredTag*> TagsFollower::placeable (const std::vector<StoredTag>& stored)
{
    std::map<int, const StoredTag*> rows;

    for (const auto& row : stored)
        if (row.id >= 0)
            rows.emplace (row.id, &row);

    // Depth below the root; a tag whose parents never reach it is not placed, as the load skips it.
    constexpr int notPlaced = -1;
    std::map<int, int> depths { { -1, 0 } };

    for (const auto& entry : rows)
    {
        std::vector<int> chain;
        int at = entry.first;
        int depth = notPlaced;

        for (;;)
        {
            if (const auto known = depths.find (at); known != depths.end())
            {
                depth = known->second;
                break;
            }

            const auto row = rows.find (at);

            // A parent that is not stored, or parents that go round in a loop.
            if (row == rows.end() || chain.size() > rows.size())
                break;

            chain.push_back (at);
            at = row->second->parentId;
        }

        for (auto id = chain.rbegin(); id != chain.rend(); ++id)
        {
            if (depth != notPlaced)
                ++depth;

            depths[*id] = depth;
        }
    }

    std::vector<std::pair<int, const StoredTag*>> byDepth;

    for (const auto& [id, row] : rows)
        if (depths[id] > 0)
            byDepth.emplace_back (depths[id], row);

    std::stable_sort (byDepth.begin(), byDepth.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<const StoredTag*> result;
    result.reserve (byDepth.size());

    for (const auto& entry : byDepth)
        result.push_back (entry.second);

    return result;
}

bool TagsFollower::apply (const std::vector<StoredTag>& stored)
{
    // A new database before the first host saved its tree, or one just reset.
    if (stored.empty())
        return false;

    const auto rows = placeable (stored);
    std::set<int> storedIds;

    for (const auto* row : rows)
        storedIds.insert (row->id);

    std::vector<std::shared_ptr<TagNode>> gone;

    for (const auto& tag : tagsModel->getTags())
        if (tag->id > 0 && storedIds.count (tag->id) == 0)
            gone.push_back (tag);

    // Out of the indexes first, so that a match name a gone tag held can be a stored tag's now.
    for (const auto& tag : gone)
        tagsModel->removeTag (tag);

    auto byId = tagsModel->getTagsById();
    bool structureChanged = ! gone.empty();
    bool countChanged = false;

    for (const auto* row : rows)
    {
        const auto parentFound = byId.find (row->parentId);
        const auto parent = row->parentId == -1 ? tagsModel->root : parentFound != byId.end() ? parentFound->second : nullptr;

        if (parent == nullptr)
            continue;

        // By id: a tag this host has just made is in the model already when its row is read.
        if (const auto found = byId.find (row->id); found != byId.end())
        {
            const auto change = update (found->second, *row, parent);
            structureChanged = structureChanged || change == Change::structure;
            countChanged = countChanged || change == Change::count;
        }
        else
        {
            add (*row, parent);
            byId[row->id] = tagsModel->getTagById (row->id);
            structureChanged = true;
        }
    }

    // Stored tags below a gone one have moved to their stored parents above, so only gone tags
    // leave the tree with it.
    for (const auto& tag : gone)
        TagNode::eraseTag (tag);

    if (! structureChanged && ! countChanged)
        return false;

    tagsModel->root->sendChangeMessage();

    // The tag browser rebuilds its rows on this; during another host's scan the counts move at
    // every commit, and only a repaint is due.
    if (structureChanged)
        tagsModel->root->sendTreeStructureMessage();

    return true;
}

TagsFollower::Change TagsFollower::update (const std::shared_ptr<TagNode>& tag, const StoredTag& row, const std::shared_ptr<TagNode>& parent)
{
    bool changed = false;
    bool counted = false;

    if (tag->name != row.name)
    {
        tagsModel->renameTag (tag, row.name);
        changed = true;
    }

    if (tag->parent != parent)
    {
        if (tag->parent != nullptr)
        {
            auto& siblings = tag->parent->children;
            siblings.erase (std::remove (siblings.begin(), siblings.end(), tag), siblings.end());
        }

        parent->children.push_back (tag);
        tag->parent = parent;
        changed = true;
    }

    if (sorted (tag->names) != sorted (row.names))
    {
        std::vector<std::string> added;

        for (const auto& name : row.names)
            if (std::find (tag->names.begin(), tag->names.end(), name) == tag->names.end())
                added.push_back (name);

        tagsModel->replaceTagNames (tag, row.names);

        for (const auto& name : added)
            tagMatcher->insertKeyword (name);

        changed = true;
    }

    // Coming into or out of use shows or hides the tag in the browser.
    if (tag->inUse != (row.useCount > 0))
        changed = true;
    else if (tag->useCount != row.useCount)
        counted = true;

    tag->useCount = row.useCount;
    tag->inUse = row.useCount > 0;
    tag->isUserTag = row.id > 9999;
    return changed ? Change::structure : counted ? Change::count : Change::none;
}

void TagsFollower::add (const StoredTag& row, const std::shared_ptr<TagNode>& parent)
{
    auto tag = std::make_shared<TagNode> (row.name, row.id, parent);
    tag->useCount = row.useCount;
    tag->inUse = row.useCount > 0;
    tag->isUserTag = row.id > 9999;
    parent->children.push_back (tag);

    // Registered before its names, so that a job thread matching one finds the tag by its id.
    tagsModel->addTag (tag);

    for (const auto& name : row.names)
    {
        tagsModel->addNameToTag (tag, name);
        tagMatcher->insertKeyword (name);
    }
}

} // namespace kavo
