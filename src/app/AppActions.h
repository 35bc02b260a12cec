#pragma once

#include <juce_events/juce_events.h>

#include "library/AnalysisDataService.h"
#include "library/FavouritesModel.h"
#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "library/LocalSearchService.h"
#include "library/SampleFile.h"
#include "library/SampleListModel.h"
#include "library/TagsModel.h"
#include "audio/TimeStretchSampler.h"
#include "state/Config.h"
#include "state/KavoLogger.h"
#include "state/KavoModel.h"
#include "tagging/AudioFileAnalyser.h"
#include "tagging/LibraryActions.h"

#include <memory>

class QuenzelAudioProcessor;

namespace kavo
{

class Modals;

/** The controller of one plug-in instance, made and deleted by the processor. It owns everything
    of the instance that is not audio: the state model, the list of search results, the three
    database services, the "analysis" thread with its analyser and the library actions. It opens
    the database at start-up, moves the state between the host and the model, loads the data a
    window shows, and starts or stops the background analysis.

    Message thread only. Code posted to the message loop holds a weak reference, so it never runs
    on a controller that was deleted meanwhile. */
class AppActions : public juce::Timer,
                   public juce::ActionListener
{
public:
    AppActions();
    ~AppActions() override;

    /** Opens the three connections on "kavo.db3" in the data folder; without a data folder it
        opens nothing. Never throws: a connection that cannot be opened is logged and that
        service stays unconnected. */
    void startup();

    /** Restores the state tree from a host's state blob (or keeps the current one when the blob
        is not a tree JUCE wrote, or carries no version), then fills selectedSample from
        SELECTED_SAMPLE. */
    void loadState (const void* data, int sizeInBytes);

    /** Appends the state tree to the block in the value tree stream format. */
    void saveState (juce::MemoryBlock& destData) const;

    /** Prepares the instance for its window: loads the shared models once per instance,
        re-selects the saved sample, runs the first search and arms the analysis timer. */
    void loadData();

    /** A library item becomes the selected sample and goes to the processor. With storeLength a
        length the load measured is written, by the analysing instance only. */
    void libraryItemSelected (const std::shared_ptr<AudioLibraryItem>& item, bool storeLength);

    /** Offers, in the window's overlay, to remove a sample that cannot be read. Nothing happens
        when its library or the library's folder is gone, or when no window is open. */
    void removeSample (const juce::String& message, int fileId, int libraryId);

    /** Starts the analyser and its thread when files wait to be measured, else stops the thread. */
    void runAnalysisIfRequired();

    void actionListenerCallback (const juce::String& message) override;
    void timerCallback() override;

    /** The open window's dialog overlay, or null while no window is open. */
    Modals* getModals() const;

    /** Posted by the first load of the instance: offers the removal of libraries whose folder
        has gone. */
    void runStartupChecks();

    // What views read and listen to. Views change nothing through these: they call operations.
    KavoModel& getModel() noexcept { return *model; }
    SampleListModel& getSampleListModel() noexcept { return *sampleListModel; }
    LibraryState& getLibraryState() noexcept { return *libraryState; }
    TagsModel& getTagsModel() noexcept { return *tagsModel; }
    FavouritesModel& getFavouritesModel() noexcept { return *favouritesModel; }

    static constexpr int analysisTimerMs = 2500;
    static constexpr int analysisThreadStopMs = 10000;

    const juce::String dbFileName { "kavo.db3" };

    /** Set by the window at the end of its construction; never cleared. */
    bool editorBuilt = false;

    /** The sample named by the restored host state. */
    SampleFile selectedSample;

    /** While set, the next item the processor loads does not auto-play. */
    bool restorePending = true;

    Config config;
    QuenzelAudioProcessor* processor = nullptr;
    TimeStretchSampler* sampler = nullptr;
    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<FavouritesModel> favouritesModel;
    juce::SharedResourcePointer<KavoLogger> logger;
    std::unique_ptr<SampleListModel> sampleListModel;
    std::shared_ptr<KavoModel> model;
    std::unique_ptr<LocalSearchService> localSearchService;
    std::unique_ptr<LibraryActions> libraryActions;
    juce::SharedResourcePointer<LibraryState> libraryState;
    LocalDataService localDataService;
    AnalysisDataService analysisDataService;
    juce::TimeSliceThread analysisThread { "analysis" };
    std::unique_ptr<AudioFileAnalyser> analyser;

private:
    void log (const juce::String& message) const;
    void showRemoveSampleDialog (const juce::String& message, int fileId, int libraryId);
    void removeSampleFromDatabase (int fileId, int libraryId);
    void readStoredProperties (AudioLibraryItem& item);
    void storeMeasuredLength (AudioLibraryItem& item);

    JUCE_DECLARE_WEAK_REFERENCEABLE (AppActions)
    JUCE_DECLARE_NON_COPYABLE (AppActions)
};

} // namespace kavo
