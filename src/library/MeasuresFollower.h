#pragma once

#include "library/LibraryCountsWatcher.h"
#include "library/SampleListModel.h"

#include <vector>

namespace kavo
{

/** Keeps the rows of the loaded page whose sample had no stored measure when read (shown as
    unmeasured, or with only what this window's preview read of it), and the selected sample, in
    line with what other instances and other hosts store for them. While it follows (a window
    shows the list), the watcher is given the files of those rows and the selected file whenever
    a search or a page has been filled in or the selection changed, and each of them it reads as
    measured since shows its stored length, loop flag and tempo; the preview stretches from the
    selected sample's. The selected file is read unmeasured too: it shows the loop flag and tempo
    a user stored for it elsewhere before anyone measured it. Message thread. */
class MeasuresFollower : private juce::ChangeListener
{
public:
    MeasuresFollower (SampleListModel& list, LibraryCountsWatcher& watcher);
    ~MeasuresFollower() override;

    /** On while a window shows the list, from what the loaded page shows now; off, nothing is
        followed. */
    void setFollowing (bool shouldFollow);

    /** The list's selected file changed. */
    void selectionChanged() { followLoadedPage(); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { followLoadedPage(); }
    void followLoadedPage();
    void show (const std::vector<AnalysisResult>& measured);

    SampleListModel& list;
    LibraryCountsWatcher& watcher;
    bool following = false;

    JUCE_DECLARE_NON_COPYABLE (MeasuresFollower)
};

} // namespace kavo
