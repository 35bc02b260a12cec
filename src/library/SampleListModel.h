#pragma once

#include "library/AudioLibraryItem.h"
#include "library/LibraryState.h"
#include "state/KavoLogger.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kavo
{

/** The current search result behind the sample table: its size, the one loaded page of items,
    "Pending" placeholders for rows outside that page, the item cache and the selection.
    Message thread only. The change message is sent by the search service after a new search. */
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

    std::function<void (int row, bool loaded)> onSelectRow;
    AudioLibraryItemCache itemCache;
    int librarySize = 0;
    std::vector<std::shared_ptr<AudioLibraryItem>> rows;
    int sampleListSize = 0;
    std::map<int, std::shared_ptr<AudioLibraryItem>> pendingRows;
    int pageOffset = 0;
    int pageSize = 1000;
    int selectedRow = -1;
    int selectedId = -1;

private:
    juce::SharedResourcePointer<KavoLogger> logger;
    juce::SharedResourcePointer<LibraryState> libraryState;

    JUCE_DECLARE_NON_COPYABLE (SampleListModel)
};

} // namespace kavo
