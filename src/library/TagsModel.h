#pragma once

#include "library/TagNode.h"
#include "state/KavoLogger.h"

#include <map>
#include <unordered_map>

namespace kavo
{

/** The tag tree of the host process, shared through juce::SharedResourcePointer.

    Holds every tag in the order added, the same tags sorted by lower-cased name, tags by id and
    the match-name index. One lock guards the collections because the tagger counts and matches
    on its job thread while the message thread reads; collections are handed out as copies. */
class TagsModel
{
public:
    TagsModel();
    ~TagsModel();

    /** The tag of this id, or an empty pointer; no entry is created. */
    std::shared_ptr<TagNode> getTagById (int id) const;

    /** The first tag that registered this match name, or an empty pointer; no entry is created. */
    std::shared_ptr<TagNode> getTagByName (const std::string& name) const;

    /** Registers the tag: by id unless the id is taken, and in both lists. */
    void addTag (const std::shared_ptr<TagNode>& tag);

    /** Appends the name to the tag's match names; the index keeps the first tag of each name. */
    void addNameToTag (const std::shared_ptr<TagNode>& tag, const std::string& name);

    /** Gives the tag these match names instead of its own; the index drops the old names that
        pointed to the tag, and keeps the first tag of each new one. */
    void replaceTagNames (const std::shared_ptr<TagNode>& tag, const std::vector<std::string>& names);

    /** Renames the tag in place, keeping the sorted list in order. */
    void renameTag (const std::shared_ptr<TagNode>& tag, const juce::String& name);

    /** Adds to the tag's use count (never below 0) and returns whether the tag is in use.
        An amount of 0 returns the flag as it is. Counts as an edit of this process's own. */
    bool addTagCount (int tagId, int amount);

    /** How many edits of its own this process has made to the tags after storing them: each
        addTagCount, which follows every stored change of tags, links or counts. Tags read from the
        database before the number moved may lack that change, so they are not followed. */
    juce::uint64 getOwnEdits() const { return ownEdits.load(); }

    /** Counts a stored change of this process's own that addTagCount does not follow, such as
        tags it deleted, once it is committed. */
    void noteOwnEdit() { ++ownEdits; }

    void sortAlphabetical();

    /** Builds the tags of one object level of a tag-tree document below the parent, recursively. */
    void processNode (juce::DynamicObject* node, const std::shared_ptr<TagNode>& parent);

    /** Builds the tree from the tree file, or from the built-in tree when no such file exists.
        Returns false when the file held no usable tree: then only "No Tag" was made, and that
        tree is not worth keeping. */
    bool loadTagTree (const juce::File& treeFile);

    /** Removes one tag from the id map, both lists and the name index (its match names and its
        name), whichever tag each index entry belonged to. */
    void removeTag (const std::shared_ptr<TagNode>& tag);

    /** Empties the model, root included, breaking the tree's ownership cycles. */
    void clearTags();

    /** Empties the model as clearTags does, then enters the root under id -1 again, so the model
        reads as holding no tag of its own and the next load fills it. */
    void clearTagsKeepingRoot();

    std::vector<std::shared_ptr<TagNode>> getTags() const;
    std::vector<std::shared_ptr<TagNode>> getSortedTags() const;
    std::map<int, std::shared_ptr<TagNode>> getTagsById() const;
    std::unordered_map<std::string, std::shared_ptr<TagNode>> getTagsByName() const;
    int getNumTagsById() const;

private:
    juce::CriticalSection lock;
    std::atomic<juce::uint64> ownEdits { 0 };
    std::vector<std::shared_ptr<TagNode>> tags;
    std::map<int, std::shared_ptr<TagNode>> tagsById;
    std::unordered_map<std::string, std::shared_ptr<TagNode>> tagsByName;
    std::vector<std::shared_ptr<TagNode>> sortedTags;
    juce::SharedResourcePointer<KavoLogger> logger;
    const juce::Identifier namesId { "names" };

public:
    /** Carries the change and tree-structure messages to the views; the same object for life. */
    const std::shared_ptr<TagNode> root;

private:
    JUCE_DECLARE_NON_COPYABLE (TagsModel)
};

} // namespace kavo
