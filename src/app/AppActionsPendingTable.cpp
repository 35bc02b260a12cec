/*
 * Table actions of the controller. They select a row, keep the sample list's loaded page covering
 * the visible rows, and reveal a row's file. They also write a sample's loop flag and favourite to
 * the local database, and apply a selected tag. Database writes hold the data service's statement
 * lock, and an exception is only logged. Menus and file reveals go through showPopupMenu and
 * revealFile. When a seam function is set, these call it instead of showing a real menu or file
 * browser.
 */
#include "app/AppActions.h"

#include "library/TagNode.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

//==============================================================================
void AppActions::selectItemAtRow (int row)
{
    if (! config.keepPreviewing && sampler != nullptr)
        sampler->stopPreview();

    auto item = sampleListModel->getItemAtRow (row);

    // A row not fetched yet has nothing to select.
    if (item == nullptr || item->id == -1)
        return;

    libraryItemSelected (item, true);
    model->layoutState->sampleRow = row;
}

void AppActions::setSampleListViewport (Paging page)
{
    // Before the editor is built, no page is fetched.
    if (! editorBuilt)
        return;

    const Paging loaded { sampleListModel->pageOffset, sampleListModel->pageSize };
    // Only a viewport wholly inside the loaded page skips the query. Loaded rows 100 to 199 cover
    // a viewport of 50 rows from row 120, since 100 <= 120 and 200 >= 170.
    const auto covered = loaded.firstRow <= page.firstRow
                      && loaded.firstRow + loaded.numRows >= page.firstRow + page.numRows;

    if (covered)
        return;

    // The requested page replaces the loaded one exactly, even when the two overlap.
    sampleListModel->pageOffset = page.firstRow;
    sampleListModel->pageSize = page.numRows;
    localSearchService->runQuery (localSearchService->paramsFromSearchFilter (page.firstRow, page.numRows, true));
    sampleListModel->pendingRows.clear();
}

int AppActions::showRevealMenu()
{
    juce::PopupMenu menu;
   #if JUCE_MAC
    menu.addItem (revealMenuItemId, "Reveal in finder");
   #else
    menu.addItem (revealMenuItemId, "Show in folder");
   #endif
    return showPopupMenu (menu);
}

void AppActions::showFileInFolderFromRow (int row)
{
    const auto item = sampleListModel->getItemAtRow (row);

    // A row without an item, or whose file is the default-constructed File, reveals nothing.
    if (item != nullptr && item->file != juce::File())
        revealFile (item->file);
}

void AppActions::updateItemLoopState (const std::shared_ptr<AudioLibraryItem>& item)
{
    if (item == nullptr)
        return;

    try
    {
        const auto lock = localDataService.lockStatements();

        // An unusable data service is left untouched and nothing is logged.
        if (! localDataService.isUsable())
            return;

        // One transaction so that all three tables get the flag together; an exception skips
        // commit, and the uncommitted transaction rolls back when destroyed.
        SQLite::Transaction transaction (*localDataService.database);

        for (auto* query : { localDataService.updateSampleLoopQuery.get(), localDataService.updateFileTagsLoopQuery.get(),
                             localDataService.updateFileLoopQuery.get() })
        {
            query->reset();
            // Every query takes the flag as 1 or 0 first and the item id second.
            query->bind (1, item->loop ? 1 : 0);
            query->bind (2, item->id);
            query->exec();
        }

        transaction.commit();
    }
    catch (const std::exception& e)
    {
        log ("LocalDataService:: Exception updating file loop " + juce::String (e.what()));
    }
}

//==============================================================================
void AppActions::toggleFavouriteForItem (int id)
{
    log ("AppActions:: Toggle favourite for item by id " + juce::String (id));

    const auto item = sampleListModel->itemCache.getItemById (id);

    // Without a cached item, nothing changes.
    if (item == nullptr)
        return;

    log ("AppActions:: Toggle favourite for item " + juce::String (id));

    if (favouritesModel->isFavourite (id))
        favouritesModel->removeFavouriteById (id);
    else
        favouritesModel->addFavouriteById (id);

    // Listeners of the item are told only after the favourites model has changed, so they read the
    // new state.
    item->sendChangeMessage();

    const auto isFavourite = favouritesModel->isFavourite (id);

    if (model->selectedSampleState->sampleId.get() == id)
        model->selectedSampleState->favourite = isFavourite;

    try
    {
        const auto lock = localDataService.lockStatements();
        // The replace query stores a favourite and the delete query removes one; each binds the id
        // as its single parameter.
        auto* query = isFavourite ? localDataService.replaceFavouriteQuery.get() : localDataService.deleteFavouriteQuery.get();

        if (query != nullptr)
        {
            query->reset();
            query->bind (1, id);
            query->exec();
        }
    }
    catch (const std::exception& e)
    {
        log ("LocalDataService:: Error setting favourite " + juce::String (e.what()));
    }

    // An empty favourites list under the favourites-only filter would show nothing, so the filter
    // is switched off.
    if (favouritesModel->getNumFavourites() == 0 && model->searchFilterState->onlyShowFavouriteSounds.get())
    {
        log ("AppActions:: Last favourite removed, turning off favourites filter");
        model->toggleShowFavourites();
        localSearchService->getMatchingSamples (0);
    }
}

void AppActions::tagSelected (const std::shared_ptr<TagNode>& tag)
{
    // A null tag changes neither the filter nor the results.
    if (tag == nullptr)
        return;

    log ("AppActions:: Tag Selected " + tag->name);
    model->addTagToSearchFilter (tag);
    localSearchService->getMatchingSamples (0);
}

//==============================================================================
int AppActions::showPopupMenu (const juce::PopupMenu& menu)
{
    // When a seam is set, it supplies the result and no menu appears.
    if (popupMenuSeam != nullptr)
        return popupMenuSeam (menu);

    // show() is not const, so a copy of the menu is shown.
    juce::PopupMenu shown (menu);
    return shown.show();
}

void AppActions::revealFile (const juce::File& file)
{
    if (revealSeam != nullptr)
        revealSeam (file);
    else
        file.revealToUser();
}

} // namespace kavo
