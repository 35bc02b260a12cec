#pragma once

#include "library/AudioLibraryItem.h"
#include "library/LibraryState.h"
#include "state/KavoLogger.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kavo
{

/** A stretch of rows of the result list: the loaded page, or one the table asks for. */
struct Paging
{
    int firstRow = 0;
    int numRows = 1000;

    bool operator== (const Paging& other) const noexcept { return firstRow == other.firstRow && numRows == other.numRows; }
    bool operator!= (const Paging& other) const noexcept { return ! operator== (other); }

    /** True when every row of the other stretch lies in this one. */
    bool covers (const Paging& other) const noexcept
    {
        return firstRow <= other.firstRow && firstRow + numRows >= other.firstRow + other.numRows;
    }
};

/** The current search result behind the sample table: its size, the one loaded page of items,
    "Pending" placeholders for rows outside that page, the item cache and the selection.
    Message thread only. The change message is sent by the search service after a new search;
    pageLoaded's after a page read in the background. */
class SampleListModel : public juce::ChangeBroadcaster
{
public:
    SampleListModel();
    ~SampleListModel() override;

    void setSampleListSize (int size);
    void setLibrarySize (int size);

    /** Resizes the page's slots; new slots are empty. */
    void setResultSize (int size);

    /** The item of a row: the page's slot, or a "Pending" placeholder for rows outside the page
        and for in-page slots the page query left empty. Never an empty pointer. */
    std::shared_ptr<AudioLibraryItem> getItemAtRow (int row);

    /** Installed by the sample table: moves its selection to a row the controller picked, telling
        whether that row was loaded already. */
    std::function<void (int row, bool wasLoaded)> rowSelectedCallback;

    /** Installed by the sample table: the next result shows the rows from LAYOUT's first visible
        row on, as the window does when it opens (a restored state names them). */
    std::function<void()> savedRowsCallback;
    AudioLibraryItemCache itemCache;
    int librarySize = 0;
    std::vector<std::shared_ptr<AudioLibraryItem>> rows;
    int sampleListSize = 0;
    std::map<int, std::shared_ptr<AudioLibraryItem>> pendingRows;
    /** The loaded page; rows[0] is its firstRow. */
    Paging paging;
    /** The page being read in the background, until it is filled in or given up. */
    std::optional<Paging> loadingPage;
    /** Sends a synchronous change message when a page read in the background has been filled in
        (the result and its size are unchanged, only other rows are loaded). */
    juce::ChangeBroadcaster pageLoaded;
    /** Rows a new search loads around the row it must include. */
    int pageSize = 1000;
    int selectedRow = -1;
    int selectedId = -1;

private:
    juce::SharedResourcePointer<KavoLogger> logger;
    juce::SharedResourcePointer<LibraryState> libraryState;

    JUCE_DECLARE_NON_COPYABLE (SampleListModel)
};

} // namespace kavo
