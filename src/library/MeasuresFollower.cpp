#include "library/MeasuresFollower.h"

namespace kavo
{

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
    std::vector<int> unmeasured;

    if (following)
        for (const auto& item : list.rows)
            if (item != nullptr && item->id >= 0 && ! item->measureStored)
                unmeasured.push_back (item->id);

    watcher.followMeasures (std::move (unmeasured));
}

void MeasuresFollower::show (const std::vector<AnalysisResult>& measured)
{
    // Only a row with no stored measure here takes it, whatever a preview in this window read of
    // it meanwhile: any other shows what this instance stored or read itself since.
    for (const auto& stored : measured)
        if (auto item = list.itemCache.getItemById (stored.fileId); item != nullptr && ! item->measureStored)
            item->showStored (stored);

    followLoadedPage();
}

} // namespace kavo
