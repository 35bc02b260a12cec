/*
 * Keeps the tag tree and four lookups of it under one lock: tags in order of adding, tags sorted
 * case-blind by name, tags by id and tags by match name. loadTagTree reads the JSON tree from the
 * file or from the built-in data. It adds No Tag with id 0, then walks the objects depth first and
 * numbers each tag by the count of ids held so far. The other methods add, rename, recount and
 * remove single tags, and clearTags breaks the parent links so the shared nodes can be freed.
 */
#include "library/TagsModel.h"

#include "state/TextFile.h"

#include <KavoBinaryData.h>

#include <algorithm>

namespace kavo
{

namespace
{
/** Far above the built-in tree's 20 KB and its few levels; a user's tree of thousands of tags fits. */
constexpr juce::int64 maxTreeFileBytes = 4 * 1024 * 1024;
constexpr int maxTreeFileNesting = 64;

bool isBefore (const std::shared_ptr<TagNode>& a, const std::shared_ptr<TagNode>& b)
{
    return a->name.toLowerCase() < b->name.toLowerCase();
}
} // namespace

TagsModel::TagsModel()
    : root (std::make_shared<TagNode> ("Tags", -1, nullptr))
{
    tagsByName.max_load_factor (1.0f);
    // The root is held under id -1, the parent id of top-level tags, so a lookup of that parent
    // finds it.
    tagsById[-1] = root;
}

TagsModel::~TagsModel()
{
    clearTags();
}

std::shared_ptr<TagNode> TagsModel::getTagById (int id) const
{
    const juce::ScopedLock sl (lock);
    const auto found = tagsById.find (id);
    return found != tagsById.end() ? found->second : nullptr;
}

std::shared_ptr<TagNode> TagsModel::getTagByName (const std::string& name) const
{
    const juce::ScopedLock sl (lock);
    const auto found = tagsByName.find (name);
    return found != tagsByName.end() ? found->second : nullptr;
}

void TagsModel::addTag (const std::shared_ptr<TagNode>& tag)
{
    const juce::ScopedLock sl (lock);
    tagsById.emplace (tag->id, tag);
    tags.push_back (tag);

    // The list is always sorted, so putting the tag in its place is the same as re-sorting.
    sortedTags.insert (std::upper_bound (sortedTags.begin(), sortedTags.end(), tag, isBefore), tag);
}

void TagsModel::addNameToTag (const std::shared_ptr<TagNode>& tag, const std::string& name)
{
    const juce::ScopedLock sl (lock);
    tag->names.push_back (name);
    // A name another tag already holds keeps pointing to that tag.
    tagsByName.emplace (name, tag);
}

void TagsModel::replaceTagNames (const std::shared_ptr<TagNode>& tag, const std::vector<std::string>& names)
{
    const juce::ScopedLock sl (lock);

    // Only entries that point to this tag are removed, so a shared name stays with the tag that
    // owns it in the map.
    for (const auto& name : tag->names)
        if (const auto found = tagsByName.find (name); found != tagsByName.end() && found->second == tag)
            tagsByName.erase (found);

    tag->names = names;

    for (const auto& name : names)
        tagsByName.emplace (name, tag);
}

void TagsModel::renameTag (const std::shared_ptr<TagNode>& tag, const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    // Renaming can change the tag's rank, so it is taken out by identity and put back by its new
    // name.
    const auto found = std::find (sortedTags.begin(), sortedTags.end(), tag);
    const bool listed = found != sortedTags.end();

    if (listed)
        sortedTags.erase (found);

    tag->name = name;

    if (listed)
        sortedTags.insert (std::upper_bound (sortedTags.begin(), sortedTags.end(), tag, isBefore), tag);
}

bool TagsModel::addTagCount (int tagId, int amount)
{
    ++ownEdits;

    {
        const juce::ScopedLock sl (lock);
        const auto found = tagsById.find (tagId);

        if (found != tagsById.end())
        {
            auto& tag = *found->second;

            // A zero amount only asks whether the tag is in use.
            if (amount == 0)
                return tag.inUse;

            // More removals than links were counted is a caller's slip; a count never goes negative.
            const auto count = std::max (0, tag.useCount + amount);
            tag.useCount = count;
            tag.inUse = count > 0;
            return count > 0;
        }
    }

    // An unknown id is logged only for a real change; a zero query of it answers false without a
    // log line.
    if (amount != 0)
        logger->logMessage ("TagsModel:: Cant add tag count. Tag doesnt exist with id " + juce::String (tagId));

    return false;
}

void TagsModel::sortAlphabetical()
{
    const juce::ScopedLock sl (lock);

    // Each lower-cased key is made once rather than at every comparison; the tags are moved out
    // and then back in sorted order.
    std::vector<std::pair<juce::String, std::shared_ptr<TagNode>>> keyed;
    keyed.reserve (sortedTags.size());

    for (auto& tag : sortedTags)
        keyed.emplace_back (tag->name.toLowerCase(), std::move (tag));

    std::sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (size_t i = 0; i < keyed.size(); ++i)
        sortedTags[i] = std::move (keyed[i].second);
}

// Every property except the names key is a tag. An object value gives the tag's lower-cased match
// names and its child tags; any other value makes a leaf without names.
void TagsModel::processNode (juce::DynamicObject* node, const std::shared_ptr<TagNode>& parent)
{
    if (node == nullptr)
        return;

    for (const auto& property : node->getProperties())
    {
        if (property.name == namesId)
            continue;

        // With the root (-1) and No Tag (0) held, the tree {"A":{"B":{}},"C":{}} numbers A 2, B 3
        // and C 4, because a child is numbered right after its parent.
        auto tag = std::make_shared<TagNode> (property.name.toString(), getNumTagsById(), parent);

        if (parent != nullptr)
            parent->children.push_back (tag);

        auto* object = property.value.getDynamicObject();

        if (object != nullptr)
            if (const auto* matchNames = object->getProperty (namesId).getArray())
                for (const auto& matchName : *matchNames)
                    addNameToTag (tag, matchName.toString().toLowerCase().toStdString());

        addTag (tag);

        if (object != nullptr)
            processNode (object, tag);
    }
}

bool TagsModel::loadTagTree (const juce::File& treeFile)
{
    logger->logMessage ("TagsModel:: Load Tag Tree");

    juce::String text;
    auto parsed = juce::Result::ok();

    if (! treeFile.exists())
    {
        logger->logMessage ("TagsModel:: Can't find tagTree.json, using builtin.");
        text = juce::String::fromUTF8 (KavoBinaryData::tagTree_json, KavoBinaryData::tagTree_jsonSize);
    }
    else if (const auto fileText = readTextFile (treeFile, TextFormat::json, maxTreeFileBytes, maxTreeFileNesting))
    {
        text = *fileText;
    }
    else
    {
        // A damaged file never reaches the parser, which trusts its input to be UTF-8.
        parsed = juce::Result::fail ("damaged: not UTF-8 text, larger than " + juce::String (maxTreeFileBytes)
                                     + " bytes or nested deeper than " + juce::String (maxTreeFileNesting) + " levels");
    }

    juce::var tree;

    if (parsed.wasOk())
        parsed = juce::JSON::parse (text, tree);

    // JSON that parses but has no object at the top fails like a damaged file: it is logged, and
    // no tags but No Tag are made.
    if (parsed.wasOk() && (tree.isArray() || tree.getDynamicObject() == nullptr))
        parsed = juce::Result::fail ("the top level is not an object");

    if (parsed.failed())
        logger->logMessage ("TagsModel:: Couldn't parse " + treeFile.getFullPathName() + " : " + parsed.getErrorMessage());

    // No Tag is added whatever the outcome, so the model always has it beside the root; the return
    // value tells the caller whether the tree itself was read.
    addTag (std::make_shared<TagNode> ("No Tag", 0, root));

    if (parsed.wasOk())
        processNode (tree.getDynamicObject(), root);

    sortAlphabetical();
    logger->logMessage ("TagsModel:: Created " + juce::String ((int) getTags().size()) + " tags");
    root->sendChangeMessage();

    return parsed.wasOk();
}

// Only the lookups lose the tag; its tree links stay for TagNode::eraseTag to break.
void TagsModel::removeTag (const std::shared_ptr<TagNode>& tag)
{
    const juce::ScopedLock sl (lock);

    if (const auto found = tagsById.find (tag->id); found != tagsById.end() && found->second == tag)
        tagsById.erase (found);

    tags.erase (std::remove (tags.begin(), tags.end(), tag), tags.end());
    sortedTags.erase (std::remove (sortedTags.begin(), sortedTags.end(), tag), sortedTags.end());

    for (const auto& name : tag->names)
        tagsByName.erase (name);

    tagsByName.erase (tag->name.toStdString());
}

void TagsModel::clearTags()
{
    // Emptied under the lock, destroyed after it.
    std::vector<std::shared_ptr<TagNode>> oldTags, oldSorted, oldChildren;
    std::map<int, std::shared_ptr<TagNode>> oldById;
    std::unordered_map<std::string, std::shared_ptr<TagNode>> oldByName;

    const juce::ScopedLock sl (lock);

    // Dropping each parent link breaks the cycle between parent and child, so the tags can be
    // freed once nothing else holds them.
    for (auto& tag : tags)
        tag->parent.reset();

    oldTags.swap (tags);
    oldById.swap (tagsById);
    oldSorted.swap (sortedTags);
    oldByName.swap (tagsByName);

    // Without this the old top-level tags would survive a reset below the root.
    oldChildren.swap (root->children);
}

void TagsModel::clearTagsKeepingRoot()
{
    clearTags();

    const juce::ScopedLock sl (lock);
    // clearTags swaps the root's -1 entry away too; putting it back lets top-level parents resolve
    // again.
    tagsById[-1] = root;
}

// Each getter returns a copy taken under the lock, which the caller can walk while other threads
// change the model.
std::vector<std::shared_ptr<TagNode>> TagsModel::getTags() const
{
    const juce::ScopedLock sl (lock);
    return tags;
}

std::vector<std::shared_ptr<TagNode>> TagsModel::getSortedTags() const
{
    const juce::ScopedLock sl (lock);
    return sortedTags;
}

std::map<int, std::shared_ptr<TagNode>> TagsModel::getTagsById() const
{
    const juce::ScopedLock sl (lock);
    return tagsById;
}

std::unordered_map<std::string, std::shared_ptr<TagNode>> TagsModel::getTagsByName() const
{
    const juce::ScopedLock sl (lock);
    return tagsByName;
}

int TagsModel::getNumTagsById() const
{
    const juce::ScopedLock sl (lock);
    return (int) tagsById.size();
}

} // namespace kavo
