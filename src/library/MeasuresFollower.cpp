#include "library/MeasuresFollower.h"

#include <algorithm>

namespace kavo
{

namespace
{
/** Whether what is stored differs from what the item shows; no stored tempo leaves the one it
    has (a preview's guess). */
bool differs (const AudioLibraryItem& item, const AnalysisResult& stored)
{
    return item.length != (int) stored.lengthMs || item.loop != stored.isLoop || (stored.tempo > 0.0 && item.tempo != stored.tempo);
}
} // namespace

MeasuresFollower::MeasuresFollower (SampleListModel& listToFollow, LibraryCountsWatcher& watcherToUse)
    : list (listToFollow),
      watcher (watcherToUse)
{
    watcher.onMeasured = [this] (const std::vector<AnalysisResult>& measured) { show (measured); };
    list.addChangeListener (this);
    list.pageLoaded.addChangeListener (this);
}

MeasuresFollower::~MeasuresFollower()
{
    list.pageLoaded.removeChangeListener (this);
    list.removeChangeListener (this);
    watcher.onMeasured = nullptr;
    watcher.followMeasures ({});
}

void MeasuresFollower::setFollowing (bool shouldFollow)
{
    following = shouldFollow;
    followLoadedPage();
}

void MeasuresFollower::followLoadedPage()
{
    std::vector<int> files;
    int selected = -1;

    if (following)
    {
        for (const auto& item : list.rows)
            if (item != nullptr && item->id >= 0 && ! item->measureStored)
                files.push_back (item->id);

        if (list.selectedId >= 0)
        {
            selected = list.selectedId;

            if (std::find (files.begin(), files.end(), selected) == files.end())
                files.push_back (selected);
        }
    }

    watcher.followMeasures (std::move (files), selected);
}

void MeasuresFollower::show (const std::vector<AnalysisResult>& measured)
{
    // A row with no stored measure here takes it, whatever a preview in this window read of it
    // meanwhile. The selected sample also takes what is stored for it since (another host's user
    // typed a tempo); a reading older than an edit here never comes this far.
    for (const auto& stored : measured)
    {
        auto item = list.itemCache.getItemById (stored.fileId);

        if (item == nullptr)
            continue;

        if (stored.lengthMs == -1.0)
        {
            // Only the selected file is read unmeasured: it takes what a user set for it
            // elsewhere, and keeps the length this window's preview read.
            if (item->loop != stored.isLoop || (stored.tempo > 0.0 && item->tempo != stored.tempo))
            {
                item->loop = stored.isLoop;
                item->tempo = stored.tempo > 0.0 ? stored.tempo : item->tempo;
                item->sendChangeMessage();
            }
        }
        else if (! item->measureStored || (item->id == list.selectedId && differs (*item, stored)))
        {
            item->showStored (stored);
        }
    }

    followLoadedPage();
}

} // namespace kavo
