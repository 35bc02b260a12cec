#include "app/AppActions.h"

#include "app/AppAnalytics.h"
#include "audio/SampleMeasure.h"
#include "library/UnreadableSample.h"
#include "plugin/InstanceSide.h"
#include "state/AppDataFolder.h"
#include "state/Identifiers.h"
#include "state/StateBlob.h"
#include "ui/Modals.h"
#include "ui/SystemDialogs.h"

#include <map>
#include <optional>
#include <string>

namespace kavo
{

namespace
{

juce::String onOff (bool on)
{
    return on ? "on" : "off";
}

/** The whole text read as a number; nothing for a text that is not one, which then changes
    nothing (only this controller writes stored properties, so such a value is damage). */
std::optional<double> parseNumber (const juce::String& text)
{
    // The framework's reader, which does not follow the host's locale as strtod would.
    const auto trimmed = text.trim();
    auto rest = trimmed.getCharPointer();
    const auto value = juce::CharacterFunctions::readDoubleValue (rest);

    if (trimmed.isEmpty() || ! rest.isEmpty())
        return std::nullopt;

    return value;
}

} // namespace

//==============================================================================
AppActions::AppActions()
    : sampleListModel (std::make_unique<SampleListModel>()),
      model (std::make_shared<KavoModel> (sampleListModel.get())),
      localSearchService (std::make_unique<LocalSearchService> (model, sampleListModel.get())),
      analysisDataService (model, localDataService, *sampleListModel),
      platformActions (std::make_unique<PlatformActions>())
{
    localDataService.config.useRegex = AppDataFolder::isMarkerSet ("useRegex");
    localDataService.config.allParents = AppDataFolder::isMarkerSet ("allParents");

    libraryActions = std::make_unique<LibraryActions> (model, localDataService, [this]() -> JobHost* { return getModals(); });
    localDataService.setJobHost ([this]() -> JobHost* { return getModals(); });
    libraryActions->folderChooser = [this] (const juce::File& start) { return platformActions->chooseFolder (start); };

    // The scan writes the files the analyser measures.
    libraryActions->beforeScan = [this]
    {
        stopTimer();
        analyser->stopAnalysing();
    };

    analyser = std::make_unique<AudioFileAnalyser> (analysisThread, analysisDataService);
    analysisDataService.setAnalyser (analyser.get());

    libraryCountsWatcher.onUnfinishedTagDeletion = [this] (juce::uint64 reading) { tagDeletionUnfinished (reading); };

    sampleListModel->addChangeListener (this);
    sampleListModel->pageLoaded.addChangeListener (this);

    config.keepPreviewing = AppDataFolder::isMarkerSet ("keepPreviewing");
    log ("AppActions:: keep previewing setting : " + onOff (config.keepPreviewing));

    config.alwaysUpdateReady = AppDataFolder::isMarkerSet ("alwaysUpdateReady");
    log ("AppActions:: always show update available : " + onOff (config.alwaysUpdateReady));

    // Made on a host's thread, the controller joins once its owner has set it up.
    if (MessageThreadSubscription::mayTouchMessageThreadParts())
        joinSharedModels();
}

void AppActions::joinSharedModels()
{
    if (! sharedModelsListening.empty())
        return;

    sharedModelsListening.emplace_back (std::make_unique<MessageThreadSubscription> (
        [this] { libraryState->addActionListener (this); }, [this] { libraryState->removeActionListener (this); }));
    sharedModelsListening.emplace_back (std::make_unique<MessageThreadSubscription> (
        [this] { tagsModel->root->addTreeStructureListener (this); },
        [this] { tagsModel->root->removeTreeStructureListener (this); }));
}

AppActions::~AppActions()
{
    stopRunningJob();
    analyser->stopAnalysing();
    sharedModelsListening.clear();
    sampleListModel->pageLoaded.removeChangeListener (this);
    sampleListModel->removeChangeListener (this);
    stopTimer();
}

void AppActions::log (const juce::String& message) const
{
    logger->logMessage (message);
}

//==============================================================================
void AppActions::takeAnalyserTurn()
{
    analyser->enabled = true;
    log ("AppActions:: This instance analyses the library's files");

    // Taken over from an instance that went or has no window open: files left unmeasured wait no
    // longer than they would when this window opens.
    if (getModals() != nullptr && ! isTimerRunning())
        startTimer (analysisTimerMs);
}

void AppActions::giveUpAnalyserTurn()
{
    pauseAnalysis();

    // What it fetched is measured by the next holder, or by this one afresh when the turn comes
    // back: a list kept till then would name files measured, or edited, meanwhile.
    analyser->reset();
    analyser->enabled = false;
    log ("AppActions:: Another instance analyses the library's files");
}

bool AppActions::isAnalyserEnabled() const noexcept
{
    return analyser->enabled.load();
}

bool AppActions::takeAutoPlayForSelection()
{
    if (restorePending)
    {
        restorePending = false;
        return false;
    }

    return model->settings->autoPlay.get();
}

void AppActions::selectedSampleLoadFailed()
{
    if (auto* selected = model->selectedSampleState.get())
        selected->resetToDefault();
}

void AppActions::processorClosing()
{
    // The instance goes from inside the job's message loop: its thread must not outlive it. A
    // write waiting behind the window stops too, and is not stored.
    stopRunningJob();
    localDataService.stopWaitingBehindWindow();
    stopTimer();
    analyser->stopAnalysing();
    analysisThread.stopThread (-1);
    analyser->enabled = false;
}

bool AppActions::finishTagDeletion()
{
    return ! localDataService.hasDeletedTags() || removeDeletedTagLinks();
}

void AppActions::tagDeletionUnfinished (juce::uint64 reading)
{
    if (reading == deletionTriedAtReading || ! canFinishTagDeletion())
        return;

    // Off the watcher's call, which the job's message loop would otherwise run inside, and which
    // this instance may not outlive.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<AppActions> (this), reading]
    {
        auto* self = weakThis.get();

        // Tried once per reading, so that a job that failed is not started over and over on the
        // same data.
        if (self == nullptr || reading == self->deletionTriedAtReading || ! self->canFinishTagDeletion())
            return;

        self->deletionTriedAtReading = reading;
        self->finishTagDeletion();
    });
}

bool AppActions::canFinishTagDeletion() const
{
    // Behind an open window that shows nothing else, with no job or write of the process under
    // way: never a second job beside one in this process (the instances share the models), nor
    // a dialog replaced. The checks posted with the window's load finish it themselves.
    const auto* overlay = getModals();

    return overlay != nullptr && ! overlay->isVisible() && model->dataLoaded && ! windowChecksPending
        && ! WriteTurn::isTaken() && ! ThreadWithModal::isAnyUnderWay();
}

void AppActions::stopRunningJob()
{
    runningJob.stop();

    if (libraryActions != nullptr)
        libraryActions->stopRunningJob();
}

void AppActions::setEditorBuilt()
{
    editorBuilt = true;
    measuresFollower.setFollowing (true);
}

void AppActions::editorClosing()
{
    // A write waiting behind the window has nowhere left to wait: it is not stored.
    localDataService.stopWaitingBehindWindow();
    measuresFollower.setFollowing (false);
    stopTimer();
    analyser->stopAnalysing();
    analysisDataService.stop();
}

void AppActions::setPlatformActions (std::unique_ptr<PlatformActions> actions)
{
    jassert (actions != nullptr);
    platformActions = std::move (actions);
}

//==============================================================================
void AppActions::startup()
{
    log ("AppActions::Startup");

    const auto folder = AppDataFolder::getAppDataFolder();

    if (folder.getFullPathName().isEmpty() || ! folder.exists())
    {
        log ("AppActions::No AppData folder!");
        return;
    }

    const auto path = folder.getChildFile (dbFileName).getFullPathName();

    // Logs and swallows its own failures.
    localDataService.startup (path);

    // Other hosts write the libraries' counts too.
    if (localDataService.isUsable())
        libraryCountsWatcher.start (path);

    // A connection that cannot be opened must not reach the host: the instance then works
    // without that service, whose operations answer empty.
    try
    {
        localSearchService->open (path);
    }
    catch (const std::exception& e)
    {
        log ("AppActions:: Search connection not opened: " + juce::String (e.what()));
        localSearchService->close();
    }

    try
    {
        analysisDataService.open (path);
    }
    catch (const std::exception& e)
    {
        log ("AppActions:: Analysis connection not opened: " + juce::String (e.what()));
        analysisDataService.closeDb();
    }
}

//==============================================================================
bool AppActions::loadState (const void* data, int sizeInBytes)
{
    log ("AppActions::Load State. Size in bytes : " + juce::String (sizeInBytes));

    const auto tree = data != nullptr && sizeInBytes > 0 ? readStateBlob (data, (size_t) sizeInBytes)
                                                         : juce::ValueTree();

    if (! tree.isValid())
    {
        log ("AppActions:: Value tree from loadState is not valid");
        model->createOrUpdateState();
        return false;
    }

    // Said before the tree is taken over: the search field shows the restored search even where
    // its text equals the field's own last one, and a pause of the field that ends meanwhile (a
    // host restores on a thread of its own) searches nothing typed before.
    if (tree.hasProperty (ID::version) && model->searchFilterState != nullptr)
        model->searchFilterState->searchReplaced();

    model->stateRestored = true;
    model->setStateTree (tree);
    model->createOrUpdateState();

    // A tree without a version is ignored: the state, and so the sound, stay as they were.
    const bool restored = tree.hasProperty (ID::version);

    if (restored)
        fillSelectedSampleFromState();

    AppAnalytics::getInstance()->setAnalyticsState (model->settings->sendAnalytics.get());
    return restored;
}

void AppActions::fillSelectedSampleFromState()
{
    auto& state = *model->selectedSampleState;
    const auto path = state.samplePath.get();

    if (path.isNotEmpty())
        log ("AppActions:: Selected sample path from state " + path);

    // Nothing of an earlier restore stays: a state that names no file there plays nothing.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).exists())
    {
        selectedSample.clear();
        selectedSample.sendChangeMessage();
        return;
    }

    // The state's path names the file: where the database was made anew (another computer, the
    // libraries added again) its id may name another file now.
    const auto stored = localDataService.checkFileExists (path, state.sampleId.get());

    if (stored.found)
    {
        state.sampleId = stored.measure.fileId;
        state.sampleSource = stored.sourceId;

        // A state saved without a start point starts where the database says, and keeps it.
        if (state.startPoint.isUsingDefault())
            if (const auto start = readStoredStartPoint (stored.measure.fileId))
                state.startPoint = (float) *start;
    }

    state.populateSampleFile (&selectedSample);

    // The state keeps no tempo: the preview stretches from what is stored for the file.
    if (stored.found)
    {
        selectedSample.takeStored (stored.measure);
        selectedSample.sendChangeMessage();
    }
}

void AppActions::saveState (juce::MemoryBlock& destData) const
{
    log ("AppActions:: Saving state tree");

    juce::MemoryOutputStream stream (destData, true);
    const auto root = model->getStateTree();
    log ("AppActions:: Writing state " + root.getProperty (ID::version).toString());
    root.writeToStream (stream);
}

//==============================================================================
void AppActions::loadData()
{
    log ("AppActions:: Load Data");

    // A controller made on a host's thread may open its window before its posted joining of
    // the shared models has run.
    joinSharedModels();

    for (auto& listening : sharedModelsListening)
        listening->subscribeNow();

    if (! model->state.hasProperty (ID::version))
        model->createOrUpdateState();

    if (! model->dataLoaded)
    {
        log ("AppActions:: Data is not loaded, get tags, sources etc..");

        // The tag tree is shared by the process: only the first window of the process loads it.
        if (tagsModel->getTagsById().size() <= 1)
            localDataService.getAllTags();

        localDataService.getAllFileSources();

        if (libraryState->getSources().empty())
            model->layoutState->leftPanelContent = ID::LibrariesView.toString();

        localDataService.getFavourites();
        model->setSearchFilterTagsFromState();
        model->setDataLoaded();

        log (model->settings->autoCheckForUpdates.get() ? "auto check for updates" : "not checking...");

        // After the window's constructor has returned, and never on a controller deleted meanwhile.
        windowChecksPending = true;
        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<AppActions> (this)]
        {
            if (auto* self = weakThis.get())
            {
                self->windowChecksPending = false;
                self->runStartupChecks();
            }
        });
    }
    else
    {
        // A window of this instance closed during a tag deletion: the new one finishes it.
        windowChecksPending = true;
        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<AppActions> (this)]
        {
            if (auto* self = weakThis.get())
            {
                self->windowChecksPending = false;
                self->finishTagDeletion();
            }
        });
    }

    // With no saved sample the user's first selection plays as usual.
    if (model->selectedSampleState->samplePath.get().isEmpty())
        restorePending = false;

    selectSampleOfState();

    // The window opens at once; the table fills in, scrolled to where it was, when the page is read,
    // and the library's size is counted with it (at a million files the count alone takes longer
    // than a frame).
    localSearchService->searchChangedInBackground (model->layoutState->firstVisibleRowInSampleList.get());
    analysisDataService.updateAnalysisStatus();
    startTimer (analysisTimerMs);
}

void AppActions::selectSampleOfState()
{
    auto& state = *model->selectedSampleState;
    const auto path = state.samplePath.get();

    // What the window showed before goes first: no edit may reach a file the state no longer names.
    model->forgetSelectedItem();
    sampleListModel->selectedId = -1;
    lengthToStore.reset();

    if (path.isNotEmpty())
    {
        // The file stored at the state's path, whatever id the state kept for it.
        const auto stored = localDataService.checkFileExists (path, state.sampleId.get());

        if (! stored.found || stored.sourceId <= 0)
        {
            log ("AppActions:: Selected sample state has path, but path not in DB : " + path);
        }
        else
        {
            const auto id = stored.measure.fileId;
            sampleListModel->selectedId = id;

            // The state's start point is where its sample played when it was saved; a database
            // made anew holds none for the file. The state plays it without a window too.
            const auto savedStart = state.startPoint.isUsingDefault() ? std::optional<double>()
                                                                       : SampleFile::clampStartPoint (state.startPoint.get());

            if (auto item = localSearchService->getItemById (id))
            {
                if (! item->propertiesLoaded)
                    readStoredProperties (*item);

                // Compared as the state keeps it, a float.
                const bool projectsOwn = savedStart.has_value() && (float) *savedStart != (float) item->startPoint;

                if (projectsOwn)
                {
                    item->startPoint = *savedStart;
                    item->sendChangeMessage();
                }

                libraryItemSelected (item, false);

                // The project's own point lasts until the sample is selected again, which reads
                // the stored one.
                if (projectsOwn)
                    item->propertiesLoaded = false;
            }
            else if (instance != nullptr)
            {
                auto item = model->setupAudioLibraryItemFromState (path, id, stored.sourceId);
                item->showStored (stored.measure);
                instance->selectItem (item);
            }
        }
    }

    measuresFollower.selectionChanged();
}

void AppActions::stateRestored()
{
    // Without a window there is nothing to follow: loadData shows the state when one opens.
    if (getModals() == nullptr || ! model->dataLoaded)
        return;

    log ("AppActions:: The window follows the restored state");

    // As a window opening on it would: the search, the rows where they were, and the sample, which
    // starts no preview.
    const juce::ScopedValueSetter<bool> noAutoPlay (restorePending, true);
    model->setSearchFilterTagsFromState();
    selectSampleOfState();

    if (sampleListModel->savedRowsCallback != nullptr)
        sampleListModel->savedRowsCallback();

    localSearchService->searchChangedInBackground (model->layoutState->firstVisibleRowInSampleList.get());
}

void AppActions::runStartupChecks()
{
    // A tag deletion cut short (window or host closed) is finished first.
    if (! finishTagDeletion())
        return;

    log ("AppActions:: Checking for missing libraries");
    const juce::WeakReference<AppActions> self (this);
    libraryActions->checkFileSourcesExist();

    // A refresh waiting for it runs its job there, in whose message loops the instance may go.
    if (self == nullptr)
        return;

    // Read now, not when the call was posted: the user may have switched it off meanwhile.
    if (model->settings->autoCheckForUpdates.get())
    {
        log ("AppActions:: Checking for updates at start-up");
        checkForUpdates (false);
    }
}

//==============================================================================
void AppActions::libraryItemSelected (const std::shared_ptr<AudioLibraryItem>& item, bool storeLength)
{
    if (item == nullptr)
    {
        log ("AppActions:: Trying to select null library item");
        return;
    }

    if (! item->propertiesLoaded)
        readStoredProperties (*item);

    const auto lengthBefore = item->length;

    if (lengthBefore == -2)
    {
        log ("AppActions::libraryItemSelected broken sample. " + item->file.getFullPathName());

        if (! item->file.existsAsFile())
        {
            removeSample (UnreadableSample::removalQuestion (item->file.getFullPathName()), item->id, item->sourceId);
            model->selectItem (item);
            return;
        }
    }

    model->selectItem (item);
    measuresFollower.selectionChanged();
    lengthToStore.reset();

    if (instance != nullptr)
        instance->selectItem (item);

    if ((lengthBefore == -1 || lengthBefore == -2) && storeLength && analyser->enabled.load())
    {
        // A file the sampler opens in the background has no length yet.
        if (sampler != nullptr && sampler->isOpeningInBackground (item.get()))
            lengthToStore = item;
        else
            storeMeasuredLength (*item);
    }
}

void AppActions::sampleOpened (const SampleFile& item)
{
    const auto waiting = lengthToStore.lock();

    if (waiting == nullptr || waiting.get() != &item)
        return;

    lengthToStore.reset();
    storeMeasuredLength (*waiting);
}

void AppActions::readStoredProperties (AudioLibraryItem& item)
{
    // Without a stored one it starts at 0, also an item that a new search read again.
    item.startPoint = readStoredStartPoint (item.id).value_or (0.0);
    item.propertiesLoaded = true;
    item.sendChangeMessage();
}

std::optional<double> AppActions::readStoredStartPoint (int fileId) const
{
    for (const auto& [key, value] : localDataService.getFileInfo (fileId))
        if (key.equalsIgnoreCase (ID::startPoint.toString()))
            if (const auto start = parseNumber (value))
                return SampleFile::clampStartPoint (*start);

    return {};
}

void AppActions::putBackStoredStartPoint (int fileId)
{
    // A sample without a stored start point starts at 0, as when it is first selected.
    const auto stored = readStoredStartPoint (fileId).value_or (0.0);
    log ("AppActions:: Start point of " + juce::String (fileId) + " not stored, back to " + juce::String (stored));

    const auto selected = model->selectedItemShown();

    if (selected != nullptr && selected->id == fileId)
        setSelectedItemStartPoint (stored);

    if (auto cached = sampleListModel->itemCache.getItemById (fileId); cached != nullptr && cached != selected)
    {
        cached->startPoint = stored;
        cached->sendChangeMessage();
    }
}

void AppActions::storeMeasuredLength (AudioLibraryItem& item)
{
    log ("AppActions:: Getting item length from processor");
    log ("AppActions:: Processor set length to " + juce::String (item.length));

    AnalysisResult result;
    result.fileId = item.id;
    result.lengthMs = (double) item.length;
    result.isLoop = SampleMeasure::isLoop (result.lengthMs, model->settings->getMinimumLoopLengthMs());
    result.tempo = item.tempo;

    // Stored only on a file still unmeasured; a loop flag or tempo the user set stays, and the
    // table shows what is stored.
    // A file measured meanwhile elsewhere keeps that measure, which is shown instead of the
    // preview's.
    AnalysisResult landed;
    const auto outcome = localDataService.tryWriteAnalysisResult (result, true, &landed, true);

    if ((outcome != LocalDataService::WriteOutcome::written && outcome != LocalDataService::WriteOutcome::dropped)
        || landed.fileId != item.id)
        return;

    item.showStored (landed);

    if (auto cached = sampleListModel->itemCache.getItemById (item.id); cached != nullptr && cached.get() != &item)
        cached->showStored (landed);
}

//==============================================================================
void AppActions::removeSample (const juce::String& message, int fileId, int sourceId)
{
    const auto* library = libraryState->getFileSourceById (sourceId);

    // A library whose folder is gone keeps its samples; the library panel deals with it.
    if (library == nullptr || library->folder.getFullPathName().isEmpty() || ! library->folder.exists())
        return;

    // Without a window there is nobody to ask, now or when the call would run.
    if (getModals() == nullptr)
    {
        log ("AppActions:: No window open, removal offer dropped for file id " + juce::String (fileId));
        return;
    }

    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<AppActions> (this), message, fileId, sourceId]
    {
        if (auto* self = weakThis.get())
            self->showRemoveSampleDialog (message, fileId, sourceId);
    });
}

void AppActions::showRemoveSampleDialog (const juce::String& message, int fileId, int sourceId)
{
    JobHost* host = getModals();

    if (host == nullptr)
    {
        log ("AppActions:: No window open, removal offer dropped for file id " + juce::String (fileId));
        return;
    }

    host->ask (TRANS ("Error reading sample"), message, TRANS ("Keep"), TRANS ("Remove"), true,
               [weakThis = juce::WeakReference<AppActions> (this), fileId, sourceId] (bool keep)
               {
                   if (auto* self = weakThis.get(); self != nullptr && ! keep)
                       self->removeSampleFromDatabase (fileId, sourceId);
               });
}

void AppActions::removeSampleFromDatabase (int fileId, int sourceId)
{
    if (deferWrite ([this, fileId, sourceId] { removeSampleFromDatabase (fileId, sourceId); }))
        return;

    log ("AppActions:: remove sample from database");

    // The library was removed while the question was open: its files went with it.
    if (libraryState->getFileSourceById (sourceId) == nullptr)
    {
        log ("AppActions:: Library " + juce::String (sourceId) + " is gone, nothing to remove");
        return;
    }

    // The library's counts are stored with the removal and reach the library in memory from there.
    const juce::WeakReference<AppActions> self (this);
    const int removed = localDataService.removeFilesFromSource (sourceId, { fileId });

    // The instance went while the removal waited behind its window.
    if (self == nullptr)
        return;

    if (removed < 0)
    {
        log ("AppActions:: Sample " + juce::String (fileId) + " not removed");
        showMessage (TRANS ("Sample Not Removed"),
                     TRANS ("The sample could not be removed from your library: the library database stayed busy or could not be "
                            "written. Please try again."),
                     Modals::okButtonFlag + Modals::warningIconFlag);
        return;
    }

    // Another host removed it meanwhile.
    if (removed == 0)
    {
        log ("AppActions:: Sample " + juce::String (fileId) + " was removed already");
        localSearchService->searchChangedInBackground (0);
        return;
    }

    sampleListModel->setLibrarySize (juce::jmax (0, sampleListModel->librarySize - 1));

    localSearchService->searchChangedInBackground (0);
}

//==============================================================================
void AppActions::selectItemAtRow (int row)
{
    if (! config.keepPreviewing && sampler != nullptr)
        sampler->stopPreview();

    const auto item = sampleListModel->getItemAtRow (row);

    // A row whose page is not loaded yet has nothing to select.
    if (item->id == -1)
        return;

    libraryItemSelected (item, true);

    if (auto* layout = model->layoutState.get())
        layout->sampleRow = row;
}

bool AppActions::playSelectedSample (bool toggle) const
{
    if (model->selectedItem == nullptr)
        log ("AppActions:: Nothing selected to play, sending note on anyway");

    if (sampler == nullptr)
        return false;

    if (toggle && sampler->isPreviewSounding())
    {
        sampler->stopPreview();
        return false;
    }

    sampler->playPreview();
    return true;
}

void AppActions::selectRandomSample()
{
    const auto size = sampleListModel->sampleListSize;

    if (size <= 0)
        return;

    juce::Random random (1);
    random.setSeedRandomly();
    const auto row = random.nextInt (size);

    const auto isLoaded = [this, row]
    {
        const auto slot = row - sampleListModel->paging.firstRow;
        return slot >= 0 && slot < (int) sampleListModel->rows.size();
    };

    randomRowWanted.reset();

    if (isLoaded())
    {
        selectLoadedRow (row, true);
        return;
    }

    // The page is read in the background; the row is selected when it has landed.
    const auto isComing = [this, row]
    {
        return sampleListModel->loadingPage.has_value() && sampleListModel->loadingPage->covers ({ row, 1 });
    };

    if (! isComing())
        localSearchService->loadPage ({ row >= 500 ? row - 500 : 0, sampleListModel->pageSize });

    // No page is read while a new search is on its way: the pick is dropped.
    if (isComing())
        randomRowWanted = row;
}

void AppActions::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (! randomRowWanted.has_value())
        return;

    const auto row = *randomRowWanted;
    const auto slot = row - sampleListModel->paging.firstRow;
    const auto pageLanded = source == &sampleListModel->pageLoaded;

    if (pageLanded && slot >= 0 && slot < (int) sampleListModel->rows.size())
    {
        randomRowWanted.reset();
        selectLoadedRow (row, true);
        return;
    }

    // A new search, or another page asked for, took the page's place.
    if (! (sampleListModel->loadingPage.has_value() && sampleListModel->loadingPage->covers ({ row, 1 })))
        randomRowWanted.reset();
}

void AppActions::selectLoadedRow (int row, bool wasLoaded)
{
    selectItemAtRow (row);
    sampleListModel->selectedRow = row;

    if (sampleListModel->rowSelectedCallback != nullptr)
        sampleListModel->rowSelectedCallback (row, wasLoaded);
}

void AppActions::setSampleListViewport (Paging page)
{
    // Until the window is built the table's layout asks for pages that nobody shows.
    if (! editorBuilt)
        return;

    // The loaded page serves: a page still on its way would only take it away again, unless it
    // brings a random row to select.
    if (sampleListModel->paging.covers (page))
    {
        if (! randomRowWanted.has_value())
            localSearchService->cancelPageLoad();

        return;
    }

    if (sampleListModel->loadingPage.has_value() && sampleListModel->loadingPage->covers (page))
        return;

    localSearchService->loadPage (page);
}

void AppActions::setSelectedItemStartPoint (double start)
{
    const auto clamped = SampleFile::clampStartPoint (start);

    if (auto* selected = model->selectedSampleState.get())
        selected->startPoint = (float) clamped;

    if (auto item = model->selectedItemShown())
    {
        // Not stored by this: the sample's next selection reads what is (a marker's release
        // stores this one first; a Command-click never does).
        item->startPoint = clamped;
        item->propertiesLoaded = false;
        item->sendChangeMessage();
    }
    else
    {
        log ("AppActions:: Model has no selected item. This needs fixing.");
    }

    if (sampler != nullptr)
        sampler->setStartPoint (clamped);
}

bool AppActions::saveSelectedItemStartPoint()
{
    // A selection known only from a restored state names no stored file by a sure id.
    const auto item = model->selectedItemShown();

    if (item == nullptr)
    {
        log ("AppActions:: No library item selected, start point not stored");
        return false;
    }

    return saveSampleStart (item->id, item->startPoint);
}

bool AppActions::saveSampleStart (int fileId, double start)
{
    if (deferWrite ([this, fileId, start] { saveSampleStart (fileId, start); }))
        return false;

    const auto clamped = SampleFile::clampStartPoint (start);
    log ("AppActions:: Save sample start " + juce::String (fileId) + " -> " + juce::String (std::to_string (clamped)));

    // The framework's shortest form with six significant digits: 0.25 stays 0.25.
    const juce::WeakReference<AppActions> self (this);
    const bool stored = localDataService.setSampleProperty (fileId, ID::startPoint.toString(), juce::String (clamped));

    // The write may wait behind the window's dialog, and the instance may go meanwhile.
    if (self == nullptr)
        return false;

    // The marker was moved in memory while it was dragged: it goes back to what is stored.
    if (! stored)
        putBackStoredStartPoint (fileId);

    return stored;
}

bool AppActions::saveSampleTempo (std::shared_ptr<AudioLibraryItem> item, double tempo)
{
    if (item == nullptr || deferWrite ([this, item, tempo] { saveSampleTempo (item, tempo); }))
        return false;

    // writeSampleTempo stores nothing, and says nothing, on a service that is not usable.
    if (! localDataService.isUsable())
    {
        log ("BpmCell:: Tempo not stored, the library database is not open");
        return false;
    }

    // Called from mouse and key callbacks: a database failure must end here, not in the host.
    const juce::WeakReference<AppActions> self (this);

    try
    {
        localDataService.writeSampleTempo (item->id, tempo);
    }
    catch (const std::exception& e)
    {
        // Unless the instance went while the write waited behind its window.
        if (self != nullptr)
            log ("BpmCell:: Exception storing tempo " + juce::String (e.what()));

        return false;
    }

    if (self == nullptr)
        return false;

    // Only a stored tempo reaches memory, and the sample asked about, whatever is selected now.
    measuresEditedHere();
    item->tempo = tempo;
    item->sendChangeMessage();
    return true;
}

void AppActions::addLibrary (bool eachSubFolder)
{
    // The analysis pauses only once a scan begins: a chooser that chose nothing leaves it be.
    if (eachSubFolder)
        libraryActions->chooseFolderAndCreateSources();
    else
        libraryActions->chooseFolderAndCreateSource();
}

void AppActions::dragFilesFromApp() const
{
    const auto item = model->selectedItemShown();

    if (item == nullptr || item->file.getFullPathName().isEmpty())
        return;

    platformActions->dragFiles (juce::StringArray (item->file.getFullPathName()));
}

void AppActions::showCurrentFileInFolder() const
{
    if (const auto item = model->selectedItemShown(); item != nullptr && item->file.getFullPathName().isNotEmpty())
        platformActions->revealToUser (item->file);
}

void AppActions::showFileInFolderFromRow (int row)
{
    if (const auto item = sampleListModel->getItemAtRow (row); item->file.getFullPathName().isNotEmpty())
        platformActions->revealToUser (item->file);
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

int AppActions::showPopupMenu (juce::PopupMenu& menu)
{
    // The menu runs a message loop, in which the instance may go: then nothing was chosen, and
    // the caller leaves the controller alone.
    const juce::WeakReference<AppActions> self (this);
    const int chosen = platformActions->showMenu (menu);
    return self != nullptr ? chosen : 0;
}

const PreviewPosition* AppActions::getPreviewPosition() const noexcept
{
    return sampler != nullptr ? &sampler->getPreviewPosition() : nullptr;
}

void AppActions::seekPreview (double fraction)
{
    if (sampler != nullptr && sampler->getPreviewPosition().isNotePlaying())
        sampler->seekPlayhead (fraction);
}

void AppActions::nextMidiPlaybackMode()
{
    stepMidiPlaybackMode (1);
}

void AppActions::previousMidiPlaybackMode()
{
    stepMidiPlaybackMode (-1);
}

void AppActions::stepMidiPlaybackMode (int step)
{
    if (sampler == nullptr)
        return;

    // Loop, full and stop in a ring; any mode but loop and full counts as stop.
    const auto mode = sampler->getMidiPlaybackMode();
    const auto current = mode == TimeStretchSampler::midiModeLoop || mode == TimeStretchSampler::midiModeFull
                             ? mode : TimeStretchSampler::midiModeStop;
    const auto next = (current + step + 3) % 3;

    sampler->setMidiPlaybackMode (next);

    if (auto* samplerState = model->samplerState.get())
        samplerState->midiPlaybackMode = SamplerState::textOfMode (next);
}

void AppActions::setStretchToHost (bool on)
{
    log ("AppActions::setStretchToHost " + juce::String (on ? " yes." : " no."));

    if (auto* samplerState = model->samplerState.get())
        samplerState->stretchMode = on;

    if (sampler != nullptr)
        sampler->setStretchToHost (on);

    if (instance != nullptr)
        instance->updateLatency();
}

void AppActions::showLoopState (LoopOneShotFilter filter)
{
    const auto number = juce::String ((int) filter);
    log ("AppActions::showLoopState " + number);
    log ("Model:: Model: show loop state " + number);

    if (auto* searchFilter = model->searchFilterState.get())
        searchFilter->showLoops = (int) filter;

    localSearchService->searchInBackground (0);
}

void AppActions::refreshSearch()
{
    // Typing never waits for the database: the result comes when it is read.
    localSearchService->searchInBackground (0);
}

bool AppActions::isSearching() const
{
    return localSearchService->isSearching();
}

bool AppActions::updateItemLoopState (std::shared_ptr<AudioLibraryItem> item, bool loop)
{
    if (item == nullptr || deferWrite ([this, item, loop] { updateItemLoopState (item, loop); }))
        return false;

    const juce::WeakReference<AppActions> self (this);

    if (! localDataService.updateFileLoop (item->id, loop) || self == nullptr)
        return false;

    // Only a stored flag reaches memory, and the sample asked about.
    measuresEditedHere();
    item->loop = loop;
    item->sendChangeMessage();
    return true;
}

void AppActions::measuresEditedHere()
{
    libraryCountsWatcher.measuresEditedHere();
    localSearchService->readAgainAfterEdit();
}

//==============================================================================
std::vector<MatchResult> AppActions::matchTags (const juce::String& text, std::vector<std::shared_ptr<TagNode>> excluded,
                                                MatchOptions options) const
{
    return localDataService.tagMatcher->complete (text, excluded, options);
}

//==============================================================================
bool AppActions::deferWrite (std::function<void()> write) const
{
    if (! WriteTurn::isTaken())
        return false;

    log ("AppActions:: Another write of this host is under way, this one follows it");

    WriteTurn::run ([weakThis = juce::WeakReference<AppActions> (const_cast<AppActions*> (this)), write = std::move (write)]
    {
        if (weakThis != nullptr)
            write();
    });

    return true;
}

Modals* AppActions::getModals() const
{
    return instance != nullptr ? instance->getModals() : nullptr;
}

//==============================================================================
void AppActions::actionListenerCallback (const juce::String& message)
{
    // A rescan writes to the files the analyser measures and the results it would store.
    if (message == "RefreshSourcesStart")
    {
        pauseAnalysisForRefresh();
        return;
    }

    if (libraryState->refreshing.load())
        return;

    if (message.substring (0, 6) == "Source")
    {
        // An instance whose window never opened counts and searches when loadData runs.
        if (model->dataLoaded)
            localSearchService->searchChangedInBackground (0);

        if (! isTimerRunning())
            runAnalysisIfRequired();
    }

    // Without a state tree there is no panel to switch yet: loadData picks it when the window opens.
    if (message == "SourceAdded" && model->layoutState != nullptr && ! libraryState->getSources().empty())
        model->layoutState->leftPanelContent = ID::TagsView.toString();
}

void AppActions::pauseAnalysisForRefresh()
{
    stopTimer();
    analyser->stopAnalysing();

    // Results not written yet are dropped: their files are measured again after the refresh.
    analysisDataService.stop();
    log ("AppActions:: Libraries are being refreshed, analysis paused");
}

void AppActions::timerCallback()
{
    stopTimer();
    runAnalysisIfRequired();
}

void AppActions::runAnalysisIfRequired()
{
    log ("AppActions::runAnalysisIfRequired");

    // The refresh writes to the same files: the analysis waits for "SourcesRefreshed", which runs
    // this check again.
    if (libraryState->refreshing.load())
    {
        pauseAnalysisForRefresh();
        return;
    }

    if (analyser->hasResults())
    {
        log ("AppActions:: analyser has results.");
        localDataService.createAnalysisQueries();
        analysisDataService.startTimer (analysisDataService.config.resultRetryMs);
    }

    log ("AppActions:: Checking for unanalysed files");

    if (analysisDataService.hasUnanalysedFiles())
    {
        log ("AppActions:: Starting analysis thread");
        analyser->startAnalysing();
        analysisThread.startThread (juce::Thread::Priority::low);
    }
    else
    {
        log ("AppActions:: No files for analysis");

        // An analyser still on the thread (files fetched before another instance or host measured
        // them, its next slice not due yet) comes off first: left on a stopped thread it would
        // never run the slice that ends its analysis.
        analyser->stopAnalysing();
        analysisThread.stopThread (analysisThreadStopMs);
    }
}

} // namespace kavo
