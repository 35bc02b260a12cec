#include "app/AppActions.h"

#include "app/AppAnalytics.h"
#include "audio/SampleMeasure.h"
#include "library/UnreadableSample.h"
#include "plugin/PluginProcessor.h"
#include "state/AppDataFolder.h"
#include "state/Identifiers.h"
#include "state/StateBlob.h"
#include "ui/Modals.h"
#include "ui/SystemDialogs.h"

#include <map>

namespace kavo
{

namespace
{

juce::String onOff (bool on)
{
    return on ? "on" : "off";
}

} // namespace

//==============================================================================
AppActions::AppActions()
    : sampleListModel (std::make_unique<SampleListModel>()),
      model (std::make_shared<KavoModel> (sampleListModel.get())),
      localSearchService (std::make_unique<LocalSearchService> (model, sampleListModel.get())),
      analysisDataService (model, localDataService, *sampleListModel)
{
    localDataService.config.useRegex = AppDataFolder::isMarkerSet ("useRegex");
    localDataService.config.allParents = AppDataFolder::isMarkerSet ("allParents");

    libraryActions = std::make_unique<LibraryActions> (model, localDataService, [this]() -> JobHost* { return getModals(); });
    libraryActions->folderChooser = SystemDialogs::chooseFolder;

    analyser = std::make_unique<AudioFileAnalyser> (analysisThread, analysisDataService);
    analysisDataService.setAnalyser (analyser.get());

    libraryState->addActionListener (this);

    config.keepPreviewing = AppDataFolder::isMarkerSet ("keepPreviewing");
    log ("AppActions:: keep previewing setting : " + onOff (config.keepPreviewing));

    config.alwaysUpdateReady = AppDataFolder::isMarkerSet ("alwaysUpdateReady");
    log ("AppActions:: always show update available : " + onOff (config.alwaysUpdateReady));
}

AppActions::~AppActions()
{
    analyser->stopAnalysing();
    libraryState->removeActionListener (this);
    stopTimer();
}

void AppActions::log (const juce::String& message) const
{
    logger->logMessage (message);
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
void AppActions::loadState (const void* data, int sizeInBytes)
{
    log ("AppActions::Load State. Size in bytes : " + juce::String (sizeInBytes));

    const auto tree = data != nullptr && sizeInBytes > 0 ? readStateBlob (data, (size_t) sizeInBytes)
                                                         : juce::ValueTree();

    if (! tree.isValid())
    {
        log ("AppActions:: Value tree from loadState is not valid");
        model->createOrUpdateState();
        return;
    }

    model->stateRestored = true;
    model->setStateTree (tree);
    model->createOrUpdateState();

    const auto path = model->selectedSampleState->samplePath.get();

    if (path.isNotEmpty())
    {
        log ("AppActions:: Selected sample path from state " + path);

        if (juce::File::isAbsolutePath (path) && juce::File (path).exists())
            model->selectedSampleState->populateSampleFile (&selectedSample);
    }

    AppAnalytics::getInstance()->setAnalyticsState (model->settings->sendAnalytics.get());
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
        sampleListModel->setLibrarySize (localSearchService->countAllFiles());
        model->setSearchFilterTagsFromState();
        model->setDataLoaded();

        log (model->settings->autoCheckForUpdates.get() ? "auto check for updates" : "not checking...");

        // After the window's constructor has returned, and never on a controller deleted meanwhile.
        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<AppActions> (this)]
        {
            if (auto* self = weakThis.get())
                self->runStartupChecks();
        });
    }

    const auto path = model->selectedSampleState->samplePath.get();

    if (path.isEmpty())
    {
        restorePending = false;
    }
    else
    {
        const auto [found, sourceId] = localDataService.checkFileExists (path);

        if (! found || sourceId <= 0)
        {
            log ("AppActions:: Selected sample state has path, but path not in DB : " + path);
        }
        else if (const auto id = model->selectedSampleState->sampleId.get(); id > 0)
        {
            sampleListModel->selectedId = id;

            if (auto item = localSearchService->getItemById (id))
            {
                libraryItemSelected (item, false);
            }
            else if (processor != nullptr)
            {
                processor->selectItem (model->setupAudioLibraryItemFromState (path, id, sourceId));
            }
        }
    }

    localSearchService->getMatchingSamples (model->layoutState->firstVisibleRowInSampleList.get());
    analysisDataService.updateAnalysisStatus();
    startTimer (analysisTimerMs);
}

void AppActions::runStartupChecks()
{
    log ("AppActions:: Checking for missing libraries");
    libraryActions->checkFileSourcesExist();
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

    if (processor != nullptr)
        processor->selectItem (item);

    if ((lengthBefore == -1 || lengthBefore == -2) && storeLength && analyser->enabled.load())
        storeMeasuredLength (*item);
}

void AppActions::readStoredProperties (AudioLibraryItem& item)
{
    const auto properties = localDataService.getFileInfo (item.id);

    for (const auto& [key, value] : properties)
        if (key.equalsIgnoreCase (ID::startPoint.toString()))
            item.startPoint = value.getDoubleValue();

    item.propertiesLoaded = true;
    item.sendChangeMessage();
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
    localDataService.writeAnalysisResult (result);

    if (auto cached = sampleListModel->itemCache.getItemById (item.id))
    {
        cached->length = (int) result.lengthMs;
        cached->loop = result.isLoop;
        cached->tempo = result.tempo;
        cached->sendChangeMessage();
    }
}

//==============================================================================
void AppActions::removeSample (const juce::String& message, int fileId, int libraryId)
{
    const auto* library = libraryState->getFileSourceById (libraryId);

    // A library whose folder is gone keeps its samples; the library panel deals with it.
    if (library == nullptr || library->folder.getFullPathName().isEmpty() || ! library->folder.exists())
        return;

    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<AppActions> (this), message, fileId, libraryId]
    {
        if (auto* self = weakThis.get())
            self->showRemoveSampleDialog (message, fileId, libraryId);
    });
}

void AppActions::showRemoveSampleDialog (const juce::String& message, int fileId, int libraryId)
{
    JobHost* host = getModals();

    if (host == nullptr)
    {
        log ("AppActions:: No window open, removal offer dropped for file id " + juce::String (fileId));
        return;
    }

    host->ask (TRANS ("Error reading sample"), message, TRANS ("Keep"), TRANS ("Remove"), true,
               [weakThis = juce::WeakReference<AppActions> (this), fileId, libraryId] (bool keep)
               {
                   if (auto* self = weakThis.get(); self != nullptr && ! keep)
                       self->removeSampleFromDatabase (fileId, libraryId);
               });
}

void AppActions::removeSampleFromDatabase (int fileId, int libraryId)
{
    log ("AppActions:: remove sample from database");

    auto* library = libraryState->getFileSourceById (libraryId);

    // The library was removed while the question was open: its files went with it.
    if (library == nullptr)
        return;

    const auto remaining = library->fileCount.load() - 1;
    sampleListModel->setLibrarySize (sampleListModel->librarySize - 1);
    library->fileCount = remaining;
    library->sendChangeMessage();
    libraryState->sendChangeMessage();

    localDataService.writeSourceTotal (libraryId, remaining);
    localDataService.deleteFileById (fileId);
    localSearchService->getMatchingSamples (0);
}

Modals* AppActions::getModals() const
{
    return processor != nullptr ? processor->getModals() : nullptr;
}

//==============================================================================
void AppActions::actionListenerCallback (const juce::String& message)
{
    if (libraryState->refreshing.load())
        return;

    if (message.substring (0, 6) == "Source")
    {
        sampleListModel->setLibrarySize (localSearchService->countAllFiles());
        localSearchService->getMatchingSamples (0);

        if (! isTimerRunning())
            runAnalysisIfRequired();
    }

    if (message == "SourceAdded" && ! libraryState->getSources().empty())
        model->layoutState->leftPanelContent = ID::TagsView.toString();
}

void AppActions::timerCallback()
{
    stopTimer();
    runAnalysisIfRequired();
}

void AppActions::runAnalysisIfRequired()
{
    log ("AppActions::runAnalysisIfRequired");

    if (libraryState->refreshing.load())
    {
        stopTimer();
        analyser->stopAnalysing();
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
        analysisThread.stopThread (analysisThreadStopMs);
    }
}

} // namespace kavo
