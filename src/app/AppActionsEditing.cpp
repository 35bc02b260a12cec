// The controller's favourite and tag operations.
#include "app/AppActions.h"

#include "tagging/DeleteTagsJob.h"

#include "ui/Modals.h"

#include <algorithm>

namespace kavo
{

namespace
{
bool carries (const AudioLibraryItem& item, const std::shared_ptr<TagNode>& tag)
{
    return std::find (item.tags.begin(), item.tags.end(), tag) != item.tags.end();
}

void removeFirst (std::vector<std::shared_ptr<TagNode>>& tags, const std::shared_ptr<TagNode>& tag)
{
    if (const auto found = std::find (tags.begin(), tags.end(), tag); found != tags.end())
        tags.erase (found);
}

/** The tag and every tag below it, parents before their children. */
void collectSubtree (const std::shared_ptr<TagNode>& tag, std::vector<std::shared_ptr<TagNode>>& subtree)
{
    subtree.push_back (tag);

    for (const auto& child : tag->children)
        collectSubtree (child, subtree);
}

void announceTagTreeChange (TagsModel& tagsModel)
{
    tagsModel.root->sendChangeMessage();
    tagsModel.root->sendTreeStructureMessage();
}
} // namespace

//==============================================================================
void AppActions::pauseAnalysis()
{
    stopTimer();
    analyser->stopAnalysing();
    analysisDataService.stop();
}

//==============================================================================
void AppActions::toggleFavouriteForItem (std::shared_ptr<AudioLibraryItem> item)
{
    if (item == nullptr || deferWrite ([this, item] { toggleFavouriteForItem (item); }))
        return;

    log ("AppActions:: Toggle favourite for item " + juce::String (item->id));

    const bool favourite = ! favouritesModel->isFavourite (item->id);

    // Stored first: the star follows the database. The write may wait behind the window's dialog,
    // and the instance may go meanwhile.
    const juce::WeakReference<AppActions> self (this);
    const bool stored = localDataService.setFavourite (item->id, favourite);

    if (self == nullptr)
        return;

    if (! stored)
    {
        log ("AppActions:: Favourite of item " + juce::String (item->id) + " not stored");
        item->sendChangeMessage();
        showMessage (TRANS ("Favourite Not Saved"), TRANS ("The favourite could not be saved: ") + notWrittenReason(),
                     Modals::okButtonFlag + Modals::warningIconFlag);
        return;
    }

    if (favourite)
        favouritesModel->addFavouriteById (item->id);
    else
        favouritesModel->removeFavouriteById (item->id);

    item->sendChangeMessage();

    if (model->selectionNames (*item))
        model->selectedSampleState->favourite = favourite;

    auto& filter = *model->searchFilterState;

    if (favouritesModel->getNumFavourites() == 0 && filter.onlyShowFavouriteSounds.get())
    {
        log ("AppActions:: Last favourite removed, turning off favourites filter");
        model->toggleShowFavourites();
        localSearchService->searchInBackground (0);
    }
}

void AppActions::toggleFavouriteForItem (int id)
{
    log ("AppActions:: Toggle favourite for item by id " + juce::String (id));

    if (auto item = sampleListModel->itemCache.getItemById (id))
        toggleFavouriteForItem (item);
}

void AppActions::addSelectedSampleToFavourites()
{
    const auto selected = model->selectedItemShown();

    if (selected == nullptr)
    {
        log ("AppActions:: Nothing selected to favourite");
        return;
    }

    toggleFavouriteForItem (selected);
}

void AppActions::toggleShowFavourites()
{
    log ("AppActions::toggleShowFavourites");
    model->toggleShowFavourites();
    localSearchService->searchInBackground (0);
}

void AppActions::tagSelected (const std::shared_ptr<TagNode>& tag)
{
    if (tag == nullptr)
        return;

    log ("AppActions:: Tag Selected " + tag->name);
    model->addTagToSearchFilter (tag);
    localSearchService->searchInBackground (0);
}

//==============================================================================
juce::String AppActions::notWrittenReason()
{
    return TRANS ("the library database stayed busy or could not be written. Please try again.");
}

std::optional<LocalDataService::TagLinkEdit> AppActions::storeTagLink (const AudioLibraryItem& item, int tagId, bool link)
{
    juce::String folder;

    try
    {
        // file_path: the folder holding the file, relative to its library's root.
        const auto root = libraryState->getSourceFolderFromId (item.sourceId);
        const auto parent = item.file.getParentDirectory();
        folder = parent == root ? juce::String (".") : parent.getRelativePathFrom (root);
    }
    catch (const std::exception& e)
    {
        log ("AppActions:: No library for item " + juce::String (item.id) + ": " + juce::String (e.what()));
        return {};
    }

    return link ? localDataService.linkTag (item, folder, tagId) : localDataService.unlinkTag (item, folder, tagId);
}

bool AppActions::isSearchTag (const std::shared_ptr<TagNode>& tag) const
{
    const auto searchTags = model->searchFilterState->getTags();
    return std::find (searchTags.begin(), searchTags.end(), tag) != searchTags.end();
}

void AppActions::addTagToLibraryItem (std::shared_ptr<AudioLibraryItem> item, std::shared_ptr<TagNode> tag)
{
    if (item == nullptr)
    {
        log ("AppActions::addTagToLibraryItem : !!!Audio Library Item is null");
        return;
    }

    if (tag == nullptr || deferWrite ([this, item, tag] { addTagToLibraryItem (item, tag); }))
        return;

    log ("AppActions:: Add tag from library item " + item->name + " : " + tag->name);

    // A tag the sample carries already costs no database work and changes no count.
    if (carries (*item, tag))
    {
        item->sendChangeMessage();
        return;
    }

    const juce::WeakReference<AppActions> self (this);
    const auto edit = storeTagLink (*item, tag->id, true);

    // The instance went while the write waited behind its window.
    if (self == nullptr)
        return;

    // Nothing was stored, so nothing changes in memory either.
    if (! edit)
    {
        item->sendChangeMessage();
        showMessage (TRANS ("Tag Not Saved"), TRANS ("The tag could not be added to the sample: ") + notWrittenReason(),
                     Modals::okButtonFlag + Modals::warningIconFlag);
        return;
    }

    localSearchService->readAgainAfterEdit();

    item->tags.push_back (tag);
    item->sendChangeMessage();
    tagsModel->addTagCount (tag->id, edit->linksAdded);

    if (tag->id != 0)
    {
        if (const auto marker = tagsModel->getTagById (0); marker != nullptr && (edit->markersRemoved > 0 || carries (*item, marker)))
        {
            log ("AppActions:: Remove tag from library item");
            removeFirst (item->tags, marker);
            item->sendChangeMessage();
            tagLeftItem (item, marker, tagsModel->addTagCount (0, -edit->markersRemoved));
        }
    }

    libraryItemTagAddedOrRemoved (item, tag);
}

void AppActions::removeTagFromLibraryItem (std::shared_ptr<AudioLibraryItem> item, std::shared_ptr<TagNode> tag)
{
    log ("AppActions:: Remove tag from library item");

    if (item == nullptr || tag == nullptr || deferWrite ([this, item, tag] { removeTagFromLibraryItem (item, tag); }))
        return;

    const juce::WeakReference<AppActions> self (this);
    const auto edit = storeTagLink (*item, tag->id, false);

    if (self == nullptr)
        return;

    if (! edit)
    {
        item->sendChangeMessage();
        showMessage (TRANS ("Tag Not Saved"), TRANS ("The tag could not be removed from the sample: ") + notWrittenReason(),
                     Modals::okButtonFlag + Modals::warningIconFlag);
        return;
    }

    localSearchService->readAgainAfterEdit();

    removeFirst (item->tags, tag);
    item->sendChangeMessage();
    const bool stillInUse = tagsModel->addTagCount (tag->id, -edit->linksRemoved);

    if (! stillInUse && isSearchTag (tag))
    {
        log ("AppActions:: Tag is no longer in use AND is in the search filter");
        tagSelected (tag);
    }

    if (edit->markersAdded > 0 || item->tags.empty())
    {
        log ("AppActions:: No more tags, adding the NoTag");

        if (const auto marker = tagsModel->getTagById (0))
        {
            if (! carries (*item, marker))
                item->tags.push_back (marker);

            item->sendChangeMessage();
            tagsModel->addTagCount (0, edit->markersAdded);
            libraryItemTagAddedOrRemoved (item, marker);
        }
    }

    libraryItemTagAddedOrRemoved (item, tag);
}

void AppActions::tagLeftItem (const std::shared_ptr<AudioLibraryItem>& item, const std::shared_ptr<TagNode>& tag, bool stillInUse)
{
    if (! stillInUse && isSearchTag (tag))
    {
        log ("AppActions:: Tag is no longer in use AND is in the search filter");
        tagSelected (tag);
    }

    libraryItemTagAddedOrRemoved (item, tag);
}

void AppActions::libraryItemTagAddedOrRemoved (const std::shared_ptr<AudioLibraryItem>& item, std::shared_ptr<TagNode> tag)
{
    if (item == nullptr)
        return;

    if (model->selectionNames (*item))
        model->selectedSampleState->setTags (item->tags);

    announceTagTreeChange (*tagsModel);

    if (isSearchTag (tag))
        localSearchService->searchChangedInBackground (0);
}

void AppActions::addTagToSelectedItem (const std::shared_ptr<TagNode>& tag)
{
    addTagToSample (model->selectedItemShown(), tag);
}

void AppActions::addTagToSample (std::shared_ptr<AudioLibraryItem> sample, const std::shared_ptr<TagNode>& tag)
{
    if (sample == nullptr)
    {
        log ("AppActions::addTagToSelectedItem No item selected, so can't add tag");
        return;
    }

    addTagToLibraryItem (std::move (sample), tag);
}

void AppActions::removeTagFromSelectedItem (const std::shared_ptr<TagNode>& tag)
{
    const auto selected = model->selectedItemShown();

    if (selected == nullptr)
    {
        log ("AppActions::No item selected, can't remove tag");
        return;
    }

    removeTagFromLibraryItem (selected, tag);
}

//==============================================================================
std::shared_ptr<TagNode> AppActions::findTagByNameOrSynonym (const juce::String& text) const
{
    const auto wanted = text.trim();

    if (wanted.isEmpty())
        return {};

    for (const auto& tag : tagsModel->getTags())
    {
        if (tag->name.equalsIgnoreCase (wanted))
            return tag;

        for (const auto& name : tag->names)
            if (juce::String (juce::CharPointer_UTF8 (name.c_str())).equalsIgnoreCase (wanted))
                return tag;
    }

    return {};
}

void AppActions::createUserTag (juce::String name, bool forSelectedSample)
{
    // The tag goes to the sample selected now, whatever is selected once it is stored.
    createUserTagFor (name, forSelectedSample, forSelectedSample ? model->selectedItemShown() : nullptr);
}

void AppActions::createUserTagFor (const juce::String& name, bool forSample, std::shared_ptr<AudioLibraryItem> sample)
{
    if (deferWrite ([this, name, forSample, sample] { createUserTagFor (name, forSample, sample); }))
        return;

    log ("AppActions:: Create user tag " + name);

    // A second tag of the same name could never be told apart from the first, by the user or by
    // the tagger: the sample gets the existing tag, the tags panel gets nothing.
    if (const auto existing = findTagByNameOrSynonym (name))
    {
        if (forSample && existing->id > 0)
        {
            log ("AppActions:: Tag " + existing->name + " exists, adding it to the selected sample");
            addTagToSample (sample, existing);
        }
        else
        {
            log ("AppActions:: Tag " + existing->name + " exists, no tag created");
        }

        return;
    }

    // The analysis writes nothing while the tag's links are made.
    pauseAnalysis();

    const juce::WeakReference<AppActions> self (this);
    const auto tag = localDataService.createUserTag (name, forSample);

    // The instance went while the tag waited behind its window.
    if (self == nullptr)
        return;

    if (tag == nullptr)
    {
        showMessage (TRANS ("Tag Not Created"), TRANS ("The tag \"[tagname]\" could not be created: ").replace ("[tagname]", name) + notWrittenReason(),
                     Modals::okButtonFlag + Modals::warningIconFlag);
    }
    else if (forSample)
    {
        addTagToSample (sample, tag);

        if (self == nullptr)
            return;
    }
    else
    {
        localSearchService->searchChangedInBackground (0);
        announceTagTreeChange (*tagsModel);
    }

    runAnalysisIfRequired();
}

void AppActions::deleteTag (std::shared_ptr<TagNode> tag)
{
    if (tag == nullptr)
        return;

    // The untagged marker and the root hold the tree together.
    if (tag->id <= 0)
    {
        log ("AppActions:: Tag id " + juce::String (tag->id) + " cannot be deleted");
        return;
    }

    askToConfirm (TRANS ("Remove tag?"),
                  TRANS ("Are you sure you want to remove the tag \"[tagname]\" from your available tag list?\n\n"
                         "This operation cannot be undone.")
                      .replace ("[tagname]", tag->name),
                  Modals::okButtonFlag + Modals::cancelButtonFlag,
                  [this, tag] { deleteTagConfirmed (tag); });
}

void AppActions::deleteTagConfirmed (const std::shared_ptr<TagNode>& tag)
{
    if (deferWrite ([this, tag] { deleteTagConfirmed (tag); }))
        return;

    log ("AppActions:: delete tag id " + juce::String (tag->id));

    // The tags below it go with it: left in the database they would come back without a parent.
    std::vector<std::shared_ptr<TagNode>> subtree;
    collectSubtree (tag, subtree);

    // With their names, so that an id another host has given to a tag of its own is left alone.
    std::vector<std::pair<int, juce::String>> seen;

    for (const auto& node : subtree)
        seen.emplace_back (node->id, node->name);

    const juce::WeakReference<AppActions> self (this);
    const auto deleted = localDataService.markTagsDeleted (seen);

    // Nothing was deleted (the tag stays everywhere), or the instance went meanwhile.
    if (self == nullptr || ! deleted.has_value())
        return;

    // The tags leave at once, so nothing links to them while their links are removed. Tags the
    // counts watcher read before the deletion must not bring them back.
    for (const auto& node : subtree)
        tagsModel->removeTag (node);

    tagsModel->noteOwnEdit();

    TagNode::eraseTag (tag);

    forgetTags (subtree);
    announceTagTreeChange (*tagsModel);
    localSearchService->searchChangedInBackground (0);

    removeDeletedTagLinks();
}

bool AppActions::removeDeletedTagLinks()
{
    // Without a window the links wait for the next one; the tags are gone already.
    auto* host = getModals();

    if (host == nullptr)
        return true;

    // Asked again from the message loop of this instance's own job: that job carries on.
    if (runningJob.isRunning())
        return true;

    log ("AppActions:: removing the links of deleted tags");

    const juce::WeakReference<AppActions> self (this);

    {
        DeleteTagsJob job (host, localDataService);

        // The untagged marker's count follows the database through the counts watcher.
        const bool ran = runningJob.run (job, self, [this, &job]
        {
            if (job.markersAdded.has_value())
                localSearchService->searchChangedInBackground (0);
            else
                log ("AppActions:: links of deleted tags left for later");
        });

        if (! ran)
            return false;
    }

    // The job's end ran the message loop too.
    return self != nullptr;
}

void AppActions::forgetTags (const std::vector<std::shared_ptr<TagNode>>& gone)
{
    for (const auto& node : gone)
        removeFirst (model->searchTags, node);

    model->searchFilterState->setTags (model->searchTags);

    // Samples in memory follow the database: without their last tag they carry the marker.
    const auto marker = tagsModel->getTagById (0);
    std::vector<std::shared_ptr<AudioLibraryItem>> changed;

    {
        const juce::ScopedLock sl (sampleListModel->itemCache.lock);

        for (const auto& [id, item] : sampleListModel->itemCache.items)
        {
            const auto before = item->tags.size();

            for (const auto& node : gone)
                removeFirst (item->tags, node);

            if (item->tags.size() == before)
                continue;

            if (item->tags.empty() && marker != nullptr)
                item->tags.push_back (marker);

            changed.push_back (item);
        }
    }

    for (const auto& item : changed)
        item->sendChangeMessage();

    if (const auto shown = model->selectedItemShown())
        model->selectedSampleState->setTags (shown->tags);
}

void AppActions::structureChanged()
{
    // Any instance's watcher may have applied the deletion to the shared model, so this one
    // looks for what it still holds of tags that are no longer there.
    std::vector<std::shared_ptr<TagNode>> gone;

    const auto collectGone = [this, &gone] (const std::vector<std::shared_ptr<TagNode>>& tags)
    {
        for (const auto& node : tags)
            if (node != nullptr && node->id > 0 && tagsModel->getTagById (node->id) != node
                && std::find (gone.begin(), gone.end(), node) == gone.end())
                gone.push_back (node);
    };

    collectGone (model->searchTags);

    {
        const juce::ScopedLock sl (sampleListModel->itemCache.lock);

        for (const auto& [id, item] : sampleListModel->itemCache.items)
            collectGone (item->tags);
    }

    if (gone.empty())
        return;

    log ("AppActions:: " + juce::String ((int) gone.size()) + " tags deleted elsewhere are forgotten");
    forgetTags (gone);
    localSearchService->searchChangedInBackground (0);
}

void AppActions::restoreFactoryTags() const
{
    log ("AppActions::restorFactoryTags");
}

} // namespace kavo
