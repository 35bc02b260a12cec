#pragma once

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/UpdateCheck.h"

#include "app/PlatformActions.h"
#include "library/AnalysisDataService.h"
#include "library/FavouritesModel.h"
#include "library/LibraryState.h"
#include "library/LibraryCountsWatcher.h"
#include "library/LocalDataService.h"
#include "library/LocalSearchService.h"
#include "library/MeasuresFollower.h"
#include "library/QueryParams.h"
#include "library/SampleFile.h"
#include "library/SampleListModel.h"
#include "library/TagsModel.h"
#include "audio/TimeStretchSampler.h"
#include "state/Config.h"
#include "state/KavoLogger.h"
#include "state/KavoModel.h"
#include "state/MessageThreadSubscription.h"
#include "tagging/AudioFileAnalyser.h"
#include "tagging/LibraryActions.h"
#include "tagging/TagMatcher.h"
#include "tagging/ThreadWithModal.h"
#include "ui/AboutWindow.h"
#include "ui/UpdateWindow.h"

#include <memory>
#include <vector>
#include <optional>

namespace kavo
{

class InstanceSide;
class Modals;

namespace test
{
struct AppActionsTestAccess;
}

/** The controller of one plug-in instance, made and deleted by the instance's InstanceSide. It
    owns everything of the instance that is not audio: the state model, the list of search
    results, the three database services, the "analysis" thread with its analyser and the library
    actions. It opens the database at start-up, moves the state between the host and the model,
    loads the data a window shows, starts or stops the background analysis, and carries out what
    the user does in the window: selecting and previewing samples, paging the results, the start
    point, the loop filter, the MIDI mode and host-tempo stretching, dragging and revealing files,
    tag completion.

    Views and the processor reach it only through the operations and accessors below; its members
    are its own. Message thread only, but for its making, which may happen on a host's thread: it
    joins the shared models on the message thread. Code posted to the message loop holds a weak
    reference, so it never runs on a controller that was deleted meanwhile. */
class AppActions : public juce::Timer,
                   public juce::ActionListener,
                   public juce::ChangeListener,
                   public juce::KeyListener,
                   private TreeStructureListener
{
public:
    AppActions();
    ~AppActions() override;

    //==============================================================================================
    // Life of the instance.

    /** Opens the three connections on "kavo.db3" in the data folder; without a data folder it
        opens nothing. Never throws: a connection that cannot be opened is logged and that
        service stays unconnected. */
    void startup();

    /** Restores the state tree from a host's state blob, then fills the selected sample from
        SELECTED_SAMPLE: the file stored at its path, or no file where it names none that exists.
        False, keeping the current state, when the blob is not a tree JUCE wrote or carries no
        version. */
    bool loadState (const void* data, int sizeInBytes);

    /** Appends the state tree to the block in the value tree stream format. */
    void saveState (juce::MemoryBlock& destData) const;

    /** Prepares the instance for its window: loads the shared models once per instance,
        re-selects the saved sample, starts the first search in the background (the list's change
        message tells when it is in) and arms the analysis timer. */
    void loadData();

    /** Starts the analyser and its thread when files wait to be measured, else stops the thread.
        While libraries are being refreshed it only pauses the analysis: the end of the refresh
        ("SourcesRefreshed") runs the check again. */
    void runAnalysisIfRequired();

    void actionListenerCallback (const juce::String& message) override;
    void timerCallback() override;

    /** A page or a new result landed in the list model: a random row waiting for its page is
        selected once that page is in, and forgotten when another page or result came instead. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Posted by the first load of the instance: offers the removal of libraries whose folder
        has gone, then checks for updates when SETTINGS asks for it at that moment. */
    void runStartupChecks();

    //==============================================================================================
    // What the processor calls.

    /** The instance's side, which owns the controller; set before startup. */
    void setInstance (InstanceSide* owner) noexcept { instance = owner; }

    /** The processor's preview sampler; set right after startup. */
    void setSampler (TimeStretchSampler* previewSampler) noexcept { sampler = previewSampler; }

    /** Registers the controller with the models the instances share, on the message thread
        (posted when called elsewhere); once only. A controller made on the message thread does
        it in its constructor, one made on a host's thread when its owner has set it up: the
        message thread may call it from then on. */
    void joinSharedModels();

    /** This instance's analyser measures files from now on: the instance holds the process's
        analyser turn (see AnalyserTurn). With its window open the analysis starts as the
        window's does. Message thread only. */
    void takeAnalyserTurn();

    /** Another instance's analyser measures files from now on: this one's analysis stops (results
        not written yet are dropped, their files are measured again) before that one's starts.
        Message thread only. */
    void giveUpAnalyserTurn();
    bool isAnalyserEnabled() const noexcept;

    /** The processor has restored a host state and loaded its sample: an open window shows that
        state as a window opening on it would (its search, its rows and its sample selected, with
        the state's start point), and its edits reach that sample. Message thread. */
    void stateRestored();

    /** The sample named by the restored host state, which the processor loads after a restore. */
    SampleFile& getSelectedSample() noexcept { return selectedSample; }

    /** Whether the sample the processor is about to load starts the preview: never the first one
        after construction (which ends that restore), else as SETTINGS autoPlay says. */
    bool takeAutoPlayForSelection();

    /** True until the first sample reaches the processor, or a load finds no saved sample. */
    bool isRestorePending() const noexcept { return restorePending; }

    /** The processor could not load the selected sample: SELECTED_SAMPLE goes back to defaults. */
    void selectedSampleLoadFailed();

    /** The sampler has opened an item's file in the background and given the item its length:
        a user selection waiting for that length has it written now. */
    void sampleOpened (const SampleFile& item);

    /** The processor goes: the jobs, a write waiting behind the window, the timer, the analyser
        and the "analysis" thread stop for good, and the analyser no longer counts as enabled. */
    void processorClosing();

    //==============================================================================================
    // What the window calls.

    /** Set by the window at the end of its construction; page requests count from then on, and
        the rows shown as unmeasured follow what other instances and hosts store for them. */
    void setEditorBuilt();
    bool isEditorBuilt() const noexcept { return editorBuilt; }

    /** The window closes: a write waiting behind it stops (not stored), and the analysis pauses
        (results not written yet are dropped) until the next window or library change starts it
        again. */
    void editorClosing();

    /** The open window's dialog overlay, or null while no window is open. */
    Modals* getModals() const;

    //==============================================================================================
    // Selection and preview.

    /** A library item becomes the selected sample and goes to the processor. With storeLength a
        length the load measured is written, by the analysing instance only. */
    void libraryItemSelected (const std::shared_ptr<AudioLibraryItem>& item, bool storeLength);

    /** Selects the item of a result row (a row not loaded yet selects nothing), stopping the
        preview first unless the keepPreviewing switch is on. */
    void selectItemAtRow (int row);

    /** Starts the preview of the loaded sample; with toggle, a sounding preview is stopped
        instead. True when it started the preview. */
    bool playSelectedSample (bool toggle) const;

    /** Selects a random row of the whole result; a row whose page is not loaded is selected
        when the page, read in the background, has landed. */
    void selectRandomSample();

    /** Offers, in the window's overlay, to remove a sample that cannot be read. Nothing happens
        when its library or the library's folder is gone, or when no window is open. */
    void removeSample (const juce::String& message, int fileId, int sourceId);

    /** The sample table's request for a page of rows, read in the background and filled in
        later (the list model's pageLoaded message); ignored before the window is built and when
        the page on its way holds it. When the loaded page holds it, a page on its way is
        dropped. */
    void setSampleListViewport (Paging page);

    /** Moves the selected sample's start point (clamped to 0..1) in the state, the item and the
        sampler. Nothing is stored: the sample's next selection reads the stored start point. */
    void setSelectedItemStartPoint (double start);

    /** Stores the start point the selected sample has now, as saveSampleStart does; nothing
        while no library item is selected. */
    bool saveSelectedItemStartPoint();

    /** Stores a sample's start point (clamped to 0..1) in the database; true when it was stored.
        After a refused write (logged) the sample in memory, and the selection and the sampler
        while it is selected, go back to the stored start point. A write queued behind another of
        this host's reports false and does the same once it has run. */
    bool saveSampleStart (int fileId, double start);

    /** Stores the tempo the user gave the item's sample, then sets it on the item, which tells
        its views; true when it was stored. After a refused write (logged) the item keeps the
        stored tempo. A write queued behind another of this host's reports false and sets the
        tempo once it is stored. */
    bool saveSampleTempo (std::shared_ptr<AudioLibraryItem> item, double tempo);

    /** Adds a library from the folder chooser (each sub-folder its own library with
        eachSubFolder). The analysis pauses while a scan runs; a chooser that chose nothing leaves
        it as it was. */
    void addLibrary (bool eachSubFolder);

    /** Drags the selected sample's file out to the host (copy only); nothing without one. */
    void dragFilesFromApp() const;

    /** Shows the selected sample's file in the system file browser. */
    void showCurrentFileInFolder() const;

    /** Shows a result row's file in the system file browser. */
    void showFileInFolderFromRow (int row);

    /** The one-item menu that offers to show a file in the system file browser, at the mouse:
        revealMenuItemId when chosen, 0 when dismissed. */
    int showRevealMenu();

    /** Shows a menu at the mouse through the desktop actions: the chosen id, 0 when dismissed or
        when the controller went while the menu was open (a caller then touches nothing of it). */
    int showPopupMenu (juce::PopupMenu& menu);

    /** What the audio thread last published about the preview, or null before the sampler is
        known. Views read only this, never the sampler's voices. */
    const PreviewPosition* getPreviewPosition() const noexcept;

    /** Moves the sounding note's playhead to a fraction of the sample; nothing while no note
        plays. */
    void seekPreview (double fraction);

    /** Steps the MIDI playback mode loop -> full -> stop -> loop, or back. */
    void nextMidiPlaybackMode();
    void previousMidiPlaybackMode();

    /** Switches stretching to the host tempo and reports the latency that follows. */
    void setStretchToHost (bool on);

    /** Shows all files, one-shots or loops, and searches again in the background. */
    void showLoopState (LoopOneShotFilter filter);

    /** Searches again from the first row with SEARCH_FILTER as it is (the search field has
        written its text), in the background: the table shows the result when it is read. */
    void refreshSearch();

    /** True while a search is read in the background; the list's change message follows when
        its result is in. */
    bool isSearching() const;

    /** Stores the loop flag of the item's sample, then sets it on the item, which tells its
        views; true when it was stored. After a refused write (logged) the item keeps the stored
        flag. A write queued behind another of this host's reports false and sets the flag once
        it is stored. */
    bool updateItemLoopState (std::shared_ptr<AudioLibraryItem> item, bool loop);

    //==============================================================================================
    // Tag completion.

    /** Suggestions for a typed text from all tags but the excluded ones (see TagMatcher::complete). */
    std::vector<MatchResult> matchTags (const juce::String& text, std::vector<std::shared_ptr<TagNode>> excluded,
                                        MatchOptions options) const;

    /** The options of the three fields that complete tags: the search field (tags in use, each
        word, synonyms), the tag entry of the sample panel (leaf and user tags, synonyms) and the
        create-tag button (each word, names only). */
    static constexpr MatchOptions searchFieldMatch { true, false, true, true };
    static constexpr MatchOptions tagEntryMatch { false, true, false, true };
    static constexpr MatchOptions createTagMatch { false, false, true, false };

    //==============================================================================================
    // Operations of the window's views.

    /** Shows the About dialog in the window's overlay. */
    void showAbout();

    /** Opens a web page in the browser, or a "mailto:" link in the mail program. */
    void openLink (const juce::URL& url);

    /** Puts the text on the system clipboard. */
    void copyToClipboard (const juce::String& text);

    /** The plug-in format the host loaded; undefined without a processor. */
    juce::AudioProcessor::WrapperType getWrapperType() const noexcept;

    /** Queues a change of the preview stretcher's options; nothing before the sampler is known. */
    void setStretcherOptions (StretcherOptions change);

    /** The preview stretcher's option word (see TimeStretchSampler); 0 before the sampler is known. */
    int getStretcherOptions() const noexcept;

    // What views read and listen to. Views change nothing through these: they call operations.
    KavoModel& getModel() noexcept { return *model; }
    SampleListModel& getSampleListModel() noexcept { return *sampleListModel; }
    LibraryState& getLibraryState() noexcept { return *libraryState; }
    TagsModel& getTagsModel() noexcept { return *tagsModel; }
    FavouritesModel& getFavouritesModel() noexcept { return *favouritesModel; }
    const Config& getConfig() const noexcept { return config; }

    /** Replaces the desktop actions (drag, reveal, menus); the controller starts with the real ones. */
    void setPlatformActions (std::unique_ptr<PlatformActions> actions);

    static constexpr int analysisTimerMs = 2500;
    static constexpr int analysisThreadStopMs = 10000;
    static constexpr int revealMenuItemId = 1001;

private:
    friend struct test::AppActionsTestAccess;

    void log (const juce::String& message) const;
    void showRemoveSampleDialog (const juce::String& message, int fileId, int sourceId);
    void removeSampleFromDatabase (int fileId, int sourceId);
    void readStoredProperties (AudioLibraryItem& item);

    /** The selected sample of a restored SELECTED_SAMPLE: the stored file of its path with its
        stored measure (and stored start point where the state keeps none), or no file. Any
        thread the host restores on. */
    void fillSelectedSampleFromState();

    /** Selects in the window the stored file of SELECTED_SAMPLE's path, starting where the state
        says; nothing, and no item of the file shown before, when the path is not stored. */
    void selectSampleOfState();
    std::optional<double> readStoredStartPoint (int fileId) const;
    void putBackStoredStartPoint (int fileId);
    void storeMeasuredLength (AudioLibraryItem& item);
    void selectLoadedRow (int row, bool wasLoaded);
    void stepMidiPlaybackMode (int step);
    void pauseAnalysisForRefresh();

    const juce::String dbFileName { "kavo.db3" };

    /** Set by the window at the end of its construction; never cleared. */
    bool editorBuilt = false;

    /** The random row whose page is on its way. */
    std::optional<int> randomRowWanted;

    /** The sample named by the restored host state. */
    SampleFile selectedSample;

    /** The user's selection whose length is written once the sampler has opened its file. */
    std::weak_ptr<AudioLibraryItem> lengthToStore;

    /** While set, the next item the processor loads does not auto-play. */
    bool restorePending = true;

    Config config;
    InstanceSide* instance = nullptr;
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
    LibraryCountsWatcher libraryCountsWatcher;
    MeasuresFollower measuresFollower { *sampleListModel, libraryCountsWatcher };
    juce::TimeSliceThread analysisThread { "analysis" };
    std::unique_ptr<AudioFileAnalyser> analyser;
    std::unique_ptr<PlatformActions> platformActions;

    /** This controller's registrations with the models the instances share. */
    std::vector<std::unique_ptr<MessageThreadSubscription>> sharedModelsListening;

    //==============================================================================================
    // The user's operations: favourites and tags, libraries and reset, keyboard shortcuts and the
    // update check. Message thread only.
public:
    /** The window's shortcuts; true when the key was used here. Every key is logged. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    // The writes below hold the item they are given (the selected one: as it was at the call). A
    // write may wait behind the window's dialog while the user selects another sample; the
    // database and memory change for the item asked about all the same.

    /** Flips the item's favourite in the database, then in the models and SELECTED_SAMPLE; the
        last favourite gone turns the favourites-only filter off (searching again in the
        background). A favourite that was not stored changes nothing, and the window says so. */
    void toggleFavouriteForItem (std::shared_ptr<AudioLibraryItem> item);
    void toggleFavouriteForItem (int id);
    void addSelectedSampleToFavourites();
    void toggleShowFavourites();

    /** Adds the tag to the search, or takes it out, and searches again in the background. */
    void tagSelected (const std::shared_ptr<TagNode>& tag);

    /** Link or unlink a tag, keeping the untagged marker on samples without any other tag. The
        models change only with what was stored; the window says when nothing was. */
    void addTagToLibraryItem (std::shared_ptr<AudioLibraryItem> item, std::shared_ptr<TagNode> tag);
    void removeTagFromLibraryItem (std::shared_ptr<AudioLibraryItem> item, std::shared_ptr<TagNode> tag);
    void libraryItemTagAddedOrRemoved (const std::shared_ptr<AudioLibraryItem>& item, std::shared_ptr<TagNode> tag);
    void addTagToSelectedItem (const std::shared_ptr<TagNode>& tag);
    void removeTagFromSelectedItem (const std::shared_ptr<TagNode>& tag);

    /** Makes a user tag for the sample selected at the call, or for every stored sample whose
        name holds it. A name that a tag has already, as its name or a synonym in any letter
        case, makes no new tag: that sample gets that tag instead, and the tags panel's request is
        refused. A tag that could not be stored is not made, and the window says so. */
    void createUserTag (juce::String name, bool forSelectedSample);

    /** The tag whose name or one of whose synonyms is the text, ignoring case and the white
        space around the text; null when none is. */
    std::shared_ptr<TagNode> findTagByNameOrSynonym (const juce::String& text) const;

    /** Asks, then deletes the tag with the tags below it. The marker and the root are refused. */
    void deleteTag (std::shared_ptr<TagNode> tag);
    void restoreFactoryTags() const;

    /** Asks, then removes the library's records (nothing on disk). */
    void removeSource (int id);
    void renameSource (int id, const juce::String name);

    /** Rescans every library, pausing the analysis first; a rescan under way is not started again. */
    void refreshLibraries();

    /** Shows the library's root folder in the system file browser; nothing for an unknown id. */
    void revealLibraryFolder (int id);

    /** Asks, then forgets every library, tag, favourite and the instance's state; keeps SETTINGS. */
    void resetEverything();
    void showSettings() const;

    /** Asks the update server for the current version off the message thread; an interactive
        check reports what it found. */
    void checkForUpdates (bool interactive);

    /** Shows the update dialog, after a check when no version is known yet. */
    void downloadUpdate();


    UpdateCheck updateCheck;
    UpdateWindow updateWindow;
    AboutWindow aboutWindow;

    /** The version of the last answered update check; empty until one was answered. */
    juce::String latestVersion;

private:
    /** True when a write of another instance of the process holds the database turn (it waits,
        or works, behind its window's dialog): the write is then queued to run once the turn is
        free, and the caller returns. */
    bool deferWrite (std::function<void()> write) const;

    void pauseAnalysis();

    /** A loop flag or tempo was stored here: what was read before it is read again. */
    void measuresEditedHere();

    /** Why a write of the user's was not stored, for the window's message. */
    static juce::String notWrittenReason();

    std::optional<LocalDataService::TagLinkEdit> storeTagLink (const AudioLibraryItem& item, int tagId, bool link);
    void addTagToSample (std::shared_ptr<AudioLibraryItem> sample, const std::shared_ptr<TagNode>& tag);
    void createUserTagFor (const juce::String& name, bool forSample, std::shared_ptr<AudioLibraryItem> sample);
    bool isSearchTag (const std::shared_ptr<TagNode>& tag) const;
    void tagLeftItem (const std::shared_ptr<AudioLibraryItem>& item, const std::shared_ptr<TagNode>& tag, bool stillInUse);
    void deleteTagConfirmed (const std::shared_ptr<TagNode>& tag);

    /** Removes the links of deleted tags behind the window's progress dialog; an edit cut short
        before is finished too. Nothing without a window. False when the controller went
        meanwhile. */
    bool removeDeletedTagLinks();

    /** Removes the links a tag deletion cut short left, if any; false when the controller went
        meanwhile. */
    bool finishTagDeletion();

    /** The counts watcher's reading found a tag deletion unfinished (this host's or another's):
        finished here when the window is open and free for it. A host without a window leaves it
        for the next one that has one. */
    void tagDeletionUnfinished (juce::uint64 reading);
    bool canFinishTagDeletion() const;

    /** Set from the window's load until the checks it posted have run, which finish a deletion
        themselves. */
    bool windowChecksPending = false;

    /** The watcher's reading at which this instance last set out to finish a deletion. */
    juce::uint64 deletionTriedAtReading = 0;

    /** Stops the job this controller runs behind its window, if any, and waits for its thread. */
    void stopRunningJob();

    RunningJob runningJob;

    /** Takes deleted tags out of the search and out of the samples in memory, which get the
        marker when no tag is left. */
    void forgetTags (const std::vector<std::shared_ptr<TagNode>>& gone);

    /** The tag tree changed: tags another host deleted, which the watcher took out of the shared
        model, are forgotten here too, and the search runs again without them. */
    void structureChanged() override;

    void resetEverythingConfirmed();

    /** Empties the database, or starts a new one; the shared models forget what it held. */
    bool clearLibraryDatabase (juce::String& failure);

    /** Empties the database in place, behind the window's dialog when there is one. */
    bool emptyLibraryData();

    /** The models every instance shares follow an emptied database: no favourites, no
        libraries. The tags follow through the counts watcher, and this instance's load. */
    void forgetLibraryData();

    /** This instance's own models, and the tags, back to a new start. */
    void resetModels();
    void showMessage (const juce::String& title, const juce::String& body, int flags);
    void askToConfirm (const juce::String& title, const juce::String& body, int flags, std::function<void()> onConfirmed);
    void updateCheckFinished (const UpdateCheck::Result& result, bool interactive);
    void showUpdateDialog();
    void showUpdateCheckFailed();

    JUCE_DECLARE_WEAK_REFERENCEABLE (AppActions)
    JUCE_DECLARE_NON_COPYABLE (AppActions)
};

} // namespace kavo
