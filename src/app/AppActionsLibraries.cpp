// The controller's library, reset and panel operations.
#include "app/AppActions.h"

#include "tagging/DeleteTagsJob.h"

#include "plugin/PluginProcessor.h"
#include "state/AppDataFolder.h"
#include "state/Identifiers.h"
#include "ui/Modals.h"

#include <stdexcept>

namespace kavo
{

void AppActions::showMessage (const juce::String& title, const juce::String& body, int flags)
{
    if (auto* modals = getModals())
        modals->showModal (title, body, flags, true, {}, {}, Modals::dialogWidth, Modals::dialogMinHeight);
}

void AppActions::askToConfirm (const juce::String& title, const juce::String& body, int flags, std::function<void()> onConfirmed)
{
    auto* modals = getModals();

    if (modals == nullptr)
    {
        log ("AppActions:: No window open to ask: " + title);
        return;
    }

    modals->showModal (title, body, flags, true, {}, {}, Modals::dialogWidth, Modals::dialogMinHeight);

    // The answer may come after the instance has gone.
    modals->resultCallback = [weakThis = juce::WeakReference<AppActions> (this), onConfirmed = std::move (onConfirmed)] (bool ok)
    {
        if (weakThis != nullptr && ok)
            onConfirmed();
    };
}

//==============================================================================
void AppActions::removeSource (int id)
{
    askToConfirm (TRANS ("Removing Library Source."),
                  TRANS ("Nothing will be removed from your hard disk, but you will lose any tags previously associated.\n\n"
                         "Are you sure you want to remove this library source?"),
                  Modals::okButtonFlag + Modals::cancelButtonFlag + Modals::warningIconFlag,
                  [this, id]
                  {
                      // "SourceRemoved" brings the analysis back.
                      pauseAnalysis();
                      libraryActions->removeSource (id);
                  });
}

void AppActions::renameSource (int id, const juce::String name)
{
    if (deferWrite ([this, id, name] { renameSource (id, name); }))
        return;

    // Stored first: the library's name follows the database. The write may wait behind the
    // window's dialog, and the instance may go meanwhile.
    const juce::WeakReference<AppActions> self (this);
    const bool stored = localDataService.writeSourceName (id, name);

    if (self == nullptr)
        return;

    if (! stored)
    {
        // The library keeps its stored name; the views that showed the typed one take it back.
        if (auto* library = libraryState->getFileSourceById (id))
            library->sendChangeMessage();

        showMessage (TRANS ("Library Not Renamed"), TRANS ("The library could not be renamed: ") + notWrittenReason(),
                     Modals::okButtonFlag + Modals::warningIconFlag);
        return;
    }

    libraryState->renameSource (id, name);
}

void AppActions::refreshLibraries()
{
    // "SourcesRefreshed" brings the analysis back.
    stopTimer();
    analyser->stopAnalysing();
    libraryActions->refresh();
}

void AppActions::revealLibraryFolder (int id)
{
    try
    {
        platformActions->revealToUser (libraryState->getSourceFolderFromId (id));
    }
    catch (const std::out_of_range&)
    {
        log ("AppActions:: No library to reveal with id " + juce::String (id));
    }
}

void AppActions::showSettings() const
{
    log ("AppActions::showSettings");
    model->layoutState->leftPanelContent = ID::SettingsView.toString();
}

void AppActions::showAbout()
{
    aboutWindow.modals = getModals();
    aboutWindow.show (getWrapperType());
}

//==============================================================================
void AppActions::resetEverything()
{
    askToConfirm (TRANS ("Reset Everything."),
                  TRANS ("This will delete all library location references, reset all settings and delete all custom tags.\n\n"
                         "This cannot be undone. Are you sure?"),
                  Modals::okButtonFlag + Modals::cancelButtonFlag + Modals::warningIconFlag,
                  [this] { resetEverythingConfirmed(); });
}

void AppActions::resetEverythingConfirmed()
{
    if (deferWrite ([this] { resetEverythingConfirmed(); }))
        return;

    log ("AppActions::resetEverything");

    // No result measured in the old library may be written from here on.
    pauseAnalysis();
    analyser->reset();

    juce::String failure;
    const juce::WeakReference<AppActions> self (this);
    const bool cleared = clearLibraryDatabase (failure);

    // The instance went while the reset ran behind its window.
    if (self == nullptr)
        return;

    if (! cleared)
    {
        log ("AppActions:: Reset failed: " + failure);
        showMessage (TRANS ("Reset Failed"), TRANS ("Nothing was reset.") + "\n\n" + failure,
                     Modals::okButtonFlag + Modals::warningIconFlag);
        runAnalysisIfRequired();
        return;
    }

    localDataService.close();
    analysisDataService.closeDb();
    libraryCountsWatcher.stop();
    localSearchService->close();

    resetModels();

    startup();
    loadData();

    tagsModel->root->sendChangeMessage();
    tagsModel->root->sendTreeStructureMessage();
}

bool AppActions::emptyLibraryData()
{
    auto* host = getModals();

    // The writes of the process's other instances follow the reset, never inside it.
    const WriteTurn::Scope turn;

    if (host == nullptr)
    {
        const bool cleared = localDataService.clearLibraryData (localDataService.readTagTreeRows());

        if (cleared)
            forgetLibraryData();

        return cleared;
    }

    // On a job thread: at a million files the reset takes seconds. Also when the instance goes
    // while the job runs, the models every instance shares follow what it stored.
    const juce::WeakReference<AppActions> self (this);
    ResetLibraryJob job (host, localDataService);

    runningJob.run (job, self, [this, &job]
    {
        if (job.cleared)
            forgetLibraryData();
    });

    return job.cleared;
}

void AppActions::forgetLibraryData()
{
    favouritesModel->clearFavourites();
    libraryState->clearFileSources();
    libraryState->sendActionMessage ("SourceRemoved");
}

bool AppActions::clearLibraryDatabase (juce::String& failure)
{
    const juce::WeakReference<AppActions> self (this);

    // Emptied in place: other instances keep valid connections to the same file.
    if (emptyLibraryData())
        return true;

    if (self == nullptr)
        return false;

    if (localDataService.isUsable())
    {
        failure = TRANS ("The library database stayed busy or could not be written. Please wait until other work on your libraries "
                         "has finished, then try again.");
        return false;
    }

    // The file cannot be opened as a library: start a new one, but never under another
    // instance's connections.
    if (QuenzelAudioProcessor::getNumInstances() > 1)
    {
        failure = TRANS ("The library database cannot be read. Please close every other instance of KAVO Trovel, then try again.");
        return false;
    }

    localDataService.close();
    analysisDataService.closeDb();
    libraryCountsWatcher.stop();
    localSearchService->close();

    const auto folder = AppDataFolder::getAppDataFolder();

    if (folder.getFullPathName().isEmpty())
    {
        forgetLibraryData();
        return true;
    }

    for (const auto& file : { folder.getChildFile (dbFileName), folder.getChildFile (dbFileName + "-wal"),
                              folder.getChildFile (dbFileName + "-shm") })
    {
        if (file.exists() && ! file.deleteRecursively())
        {
            failure = TRANS ("The library database could not be deleted: ") + file.getFullPathName();
            startup();
            return false;
        }
    }

    forgetLibraryData();
    return true;
}

void AppActions::resetModels()
{
    model->stateItem.reset();
    model->forgetSelectedItem();

    model->searchTags.clear();

    model->layoutState->resetToDefault();
    model->selectedSampleState->resetToDefault();

    model->midiState->midiReceived.resetToDefault();

    model->samplerState->resetToDefault();
    model->searchFilterState->resetToDefault();

    model->stateRestored = false;
    model->dataLoaded = false;

    tagsModel->clearTagsKeepingRoot();

    // No change message: the search that loadData runs sends one.
    sampleListModel->rows.clear();
    sampleListModel->pendingRows.clear();

    {
        const juce::ScopedLock sl (sampleListModel->itemCache.lock);
        sampleListModel->itemCache.items.clear();
    }

    sampleListModel->sampleListSize = 0;
    sampleListModel->selectedRow = -1;

    analyser->reset();
}

} // namespace kavo
