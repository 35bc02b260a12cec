#include "tagging/LibraryActions.h"

#include "state/UsageEvents.h"
#include "tagging/RefreshLibraryJob.h"
#include "tagging/RemoveLibraryTask.h"
#include "tagging/ScanAndTagJob.h"

#include <algorithm>
#include <iostream>

namespace kavo
{

namespace
{
/** Library roots are compared without case on every system, so one folder cannot become two
    libraries by a change of letter case. */
bool isSameOrInside (const juce::File& folder, const juce::File& root)
{
    const auto folderPath = folder.getFullPathName();
    const auto rootPath = root.getFullPathName();
    return folderPath.equalsIgnoreCase (rootPath)
        || folderPath.startsWithIgnoreCase (juce::File::addTrailingSeparator (rootPath));
}

void trace (const juce::String& line)
{
    std::cerr << line.toRawUTF8() << "\n" << std::flush;
}

void appendFileCount (juce::String& text, int count, const char* one, const char* many)
{
    text << count << (count == 1 ? one : many);
}

/** The histogram lines shared by both summaries. */
juce::String tagLines (const std::map<int, int>& tagsPerFile)
{
    juce::String text;

    for (const auto& [tags, files] : tagsPerFile)
    {
        if (tags == 1)
            text << "1 Tag:     ";
        else if (tags >= 2)
            text << tags << " Tags:   ";
        else
            continue;

        appendFileCount (text, files, " file\n", " files\n");
    }

    return text + "\n";
}
} // namespace

//==================================================================================================
LibraryActions::LibraryActions (std::shared_ptr<KavoModel> kavoModel, LocalDataService& service, JobHostAccessor accessor)
    : model (std::move (kavoModel)),
      dataService (service),
      modalsAccessor (std::move (accessor))
{
}

LibraryActions::~LibraryActions() = default;

void LibraryActions::stopRunningJob()
{
    runningJob.stop();
}

JobHost* LibraryActions::getHost() const
{
    return modalsAccessor != nullptr ? modalsAccessor() : nullptr;
}

juce::File LibraryActions::chooseFolder()
{
    const juce::String last = model->layoutState->lastChosenDirectory.get();
    const auto start = juce::File::isAbsolutePath (last) ? juce::File (last)
                                                         : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return folderChooser != nullptr ? folderChooser (start) : juce::File();
}

bool LibraryActions::chooseFolderAndCreateSource()
{
    // The chooser and the scan run message loops, in which the instance may go.
    const juce::WeakReference<LibraryActions> self (this);
    const auto chosen = chooseFolder();

    if (self == nullptr || chosen == juce::File())
        return false;

    model->layoutState->lastChosenDirectory = chosen.getFullPathName();
    batchSummary.reset();
    addSource (chosen);

    if (self == nullptr)
        return true;

    libraryState->sendActionMessage ("SourceAdded");
    return true;
}

bool LibraryActions::chooseFolderAndCreateSources()
{
    // The chooser and each scan run message loops, in which the instance may go.
    const juce::WeakReference<LibraryActions> self (this);
    const auto chosen = chooseFolder();

    if (self == nullptr || chosen == juce::File())
        return false;

    const auto subFolders = chosen.findChildFiles (juce::File::findDirectories, false, "*");
    const int count = (int) subFolders.size();
    batchSummary = std::make_unique<BatchScanSummary>();

    for (int i = 0; i < count; ++i)
    {
        const auto& subFolder = subFolders.getReference (i);
        model->layoutState->lastChosenDirectory = subFolder.getFullPathName();

        if (getHost() == nullptr)
        {
            // The window has gone: there is nowhere to show the rest of the batch.
            batchSummary->cancelled = true;
            break;
        }

        noteBatchProgress (i + 1, count, subFolder);
        addSource (subFolder);

        // No further sub-folder once the instance has gone.
        if (self == nullptr)
            return true;

        if (batchSummary->cancelled)
            break;
    }

    if (auto* host = getHost())
    {
        auto body = formatBatchSummary (*batchSummary);

        if (! batchSummary->notStored.isEmpty())
            body << TRANS ("These libraries could not be stored completely, the library database stayed busy. "
                           "Add or refresh them again:")
                 << "\n" << batchSummary->notStored.joinIntoString ("\n");

        host->tell ("Library Scan Results", body);
    }

    libraryState->sendActionMessage ("SourceAdded");
    return true;
}

void LibraryActions::noteBatchProgress (int index, int count, const juce::File& subFolder)
{
    batchProgress = "\n\nAdding Library " + juce::String (index) + " of " + juce::String (count) + ".\n" + subFolder.getFileName();
}

void LibraryActions::addSource (const juce::File& folder)
{
    trace ("LibraryActions:: Add source " + folder.getFullPathName());

    auto libraries = libraryState->getSources();
    std::sort (libraries.begin(), libraries.end(), [] (const auto& a, const auto& b) { return a->id < b->id; });

    for (const auto& library : libraries)
    {
        if (isSameOrInside (folder, library->folder))
        {
            refuse (TRANS ("This folder is already part of your library."));
            return;
        }

        // Adding it would store the inner library's files twice and move its folders over.
        if (isSameOrInside (library->folder, folder))
        {
            refuse (TRANS ("This folder contains a library that is already part of your library."));
            return;
        }
    }

    scanAndAddFolder (folder);
}

void LibraryActions::refuse (const juce::String& body)
{
    if (auto* host = getHost())
        host->tell (TRANS ("Source Exists"), body);
}

void LibraryActions::tellNotStored (bool nothingStored)
{
    auto* host = getHost();

    if (host == nullptr)
        return;

    if (nothingStored)
        host->tell (TRANS ("Library Not Added"),
                    TRANS ("The library could not be stored: the library database stayed busy or could not be written. "
                           "Please add it again."), true);
    else
        host->tell (TRANS ("Library Not Complete"),
                    TRANS ("Not every file of the library could be stored: the library database stayed busy or could not be "
                           "written. Refresh your libraries to complete it."), true);
}

void LibraryActions::scanAndAddFolder (const juce::File& folder)
{
    auto* host = getHost();

    if (host == nullptr)
        return;

    trace ("LibraryActions:: Chose DIR : " + folder.getFullPathName());

    if (beforeScan != nullptr)
        beforeScan();

    const auto startMs = juce::Time::currentTimeMillis();
    const juce::WeakReference<LibraryActions> self (this);

    {
        ScanAndTagJob job (host, &dataService);

        host->onJobCancelled (job.getDialogId(), [self]
        {
            if (self != nullptr && self->batchSummary != nullptr)
                self->batchSummary->cancelled = true;
        });

        if (batchSummary != nullptr)
        {
            job.hideModalWhenDone = false;
            host->setJobDetail (job.getDialogId(), batchProgress);
        }

        job.folder = folder;

        // Also when the instance goes while the job runs: the models every instance shares
        // follow what it stored.
        runningJob.run (job, self, [this, &job, folder, startMs]
        {
            const auto& results = job.tagger.results;
            const int fileCount = results.source != nullptr ? results.source->fileCount.load() : 0;

            if (job.libraryExists)
            {
                // Another host may have added it: this one shows it from now on.
                dataService.syncFileSources();
                refuse (TRANS ("This folder is already part of your library."));
            }
            else if ((job.notStored || job.incomplete) && batchSummary != nullptr)
            {
                batchSummary->notStored.add (folder.getFullPathName());
            }
            else if (job.notStored || job.incomplete)
            {
                tellNotStored (job.notStored);
            }
            else if (batchSummary != nullptr)
            {
                batchSummary->filesScanned += fileCount;
                batchSummary->libraries += 1;
                batchSummary->duplicates += (int) results.failedFiles.size();

                for (const auto& [tags, files] : results.tagsPerFile)
                    batchSummary->tagsPerFile[tags] += files;

                if (getHost() == nullptr)
                    batchSummary->cancelled = true;
            }
            else if (results.complete && results.source != nullptr)
            {
                if (auto* current = getHost())
                    current->tell ("Library Scan Results", formatScanSummary (results, fileCount));
            }

            trace ("LibraryActions:: Scan and add complete in : " + juce::String (juce::Time::currentTimeMillis() - startMs) + " ms.");

            // The tagger gave the model each portion's tag counts on the job's thread as it
            // committed them: counting every link here held the message thread for as long as the
            // scan of a large library. The tag views only need telling; other hosts' counts follow
            // through the watcher.
            dataService.tagsModel->root->sendChangeMessage();
            dataService.tagsModel->root->sendTreeStructureMessage();
            dataService.getFavourites();
        });
    }

    // The job's end ran the message loop: the caller asks whether this object is still there.
}

juce::String LibraryActions::formatScanSummary (const ScanningResults& results, int fileCount)
{
    return formatSummary (results.tagsPerFile, (int) results.failedFiles.size(), fileCount, std::nullopt);
}

juce::String LibraryActions::formatBatchSummary (const BatchScanSummary& summary)
{
    return formatSummary (summary.tagsPerFile, summary.duplicates, summary.filesScanned, summary.libraries);
}

juce::String LibraryActions::formatSummary (const std::map<int, int>& tagsPerFile, int duplicates, int filesScanned,
                                            std::optional<int> libraries)
{
    auto text = tagLines (tagsPerFile);

    if (const auto untagged = tagsPerFile.find (0); untagged != tagsPerFile.end())
    {
        // A batch's line has a blank more before its unit.
        text << untagged->second << " untagged " << (libraries.has_value() ? " " : "");
        text << (untagged->second == 1 ? "file\n" : "files\n\n");
    }

    text << duplicates << " duplicates" << "\n\n";
    text << filesScanned << " files scanned";

    if (libraries.has_value())
        text << " in " << *libraries << " libraries";

    return text + "\n\n";
}

//==================================================================================================
void LibraryActions::removeSource (int id)
{
    trace ("LibraryActions:: Remove source " + juce::String (id));

    if (libraryState->getFileSourceById (id) == nullptr)
    {
        trace ("LibraryActions:: No library with id " + juce::String (id));
        return;
    }

    const auto folder = libraryState->getSourceFolderFromId (id);
    auto* host = getHost();

    if (host == nullptr)
        return;

    const juce::WeakReference<LibraryActions> self (this);
    RemoveLibraryTask job (host, dataService);
    job.sourceId = id;

    // Also when the instance goes while the job runs: the models every instance shares follow
    // what it stored.
    runningJob.run (job, self, [this, &job, id, folder]
    {
        // The removal lowered the model's tag counts on its own thread: counting every link here
        // held the message thread for as long as the scan of a large library. The tag views only
        // need telling; what other hosts change follows through the counts watcher.
        dataService.tagsModel->root->sendChangeMessage();
        dataService.tagsModel->root->sendTreeStructureMessage();
        dataService.getFavourites();

        if (! job.removed)
        {
            // The database still holds the library, so the views keep showing it.
            if (auto* current = getHost())
                current->tell (TRANS ("Library Not Removed"),
                               TRANS ("The library could not be removed. Its files stay in your library."), true);
            return;
        }

        libraryState->removeFileSource (id, folder);
        libraryState->sendActionMessage ("SourceRemoved");
        UsageEvents::send (AnalyticsEvent::LibraryRemoved);
    });

    // The job's end runs the message loop as this returns: the caller asks whether this object
    // is still there.
}

//==================================================================================================
void LibraryActions::refresh()
{
    if (libraryState->refreshing)
    {
        trace ("LibraryActions:: Already refreshing");
        return;
    }

    trace ("LibraryActions:: Refresh Sources");
    dataService.syncFileSources();
    libraryState->refreshStart();
    checkFileSourcesExist();
}

/** The missing-library question while it is open. A question that goes away unanswered (its window
    closed, or another dialog took the overlay) counts as "Keep": nothing is removed without the
    user's word, and a refresh waiting for the answer still ends. */
struct LibraryActions::MissingLibraryQuestion
{
    MissingLibraryQuestion (LibraryActions& owner, std::vector<std::shared_ptr<FileSource>> libraries)
        : actions (&owner),
          missing (std::move (libraries)),
          refreshWaiting (state->refreshing)
    {
    }

    ~MissingLibraryQuestion()
    {
        if (answered)
            return;

        // Not from inside the overlay that is letting this go.
        juce::MessageManager::callAsync ([owner = actions, libraries = missing, waiting = refreshWaiting]
        {
            if (auto* live = owner.get())
            {
                live->answerMissingLibraries (libraries, true, waiting);
            }
            else if (waiting)
            {
                const juce::SharedResourcePointer<LibraryState> libraries;
                if (libraries->refreshing)
                    libraries->refreshEnd();
            }
        });
    }

    void answer (bool keep)
    {
        if (answered)
            return;

        answered = true;

        if (auto* owner = actions.get())
            owner->answerMissingLibraries (missing, keep, refreshWaiting);
    }

    juce::SharedResourcePointer<LibraryState> state;
    juce::WeakReference<LibraryActions> actions;
    const std::vector<std::shared_ptr<FileSource>> missing;
    /** Whether the question holds up a refresh of this object's. */
    const bool refreshWaiting;
    bool answered = false;
};

void LibraryActions::checkFileSourcesExist()
{
    auto libraries = libraryState->getSources();
    std::sort (libraries.begin(), libraries.end(), [] (const auto& a, const auto& b) { return a->id < b->id; });

    std::vector<std::shared_ptr<FileSource>> missing;

    for (const auto& library : libraries)
        if ((library->status & KeepMissing) == 0 && RefreshLibraryJob::isRootMissing (*library))
            missing.push_back (library);

    if (missing.empty())
    {
        if (libraryState->refreshing)
            continueRefresh();

        return;
    }

    juce::String list;
    for (const auto& library : missing)
        list << library->folder.getFullPathName() << "\n";

    const bool one = missing.size() == 1;
    const auto title = one ? TRANS ("Missing Library") : TRANS ("Missing Libraries");
    const auto body = (one ? TRANS ("A library source is missing. The files will not be available\n")
                           : TRANS ("Multiple library sources are missing, their files will not be available\n"))
                    + list
                    + (one ? TRANS ("\nRemove this source?") : TRANS ("\nRemove these sources?"));

    auto question = std::make_shared<MissingLibraryQuestion> (*this, std::move (missing));

    // Without a window the question goes unanswered, which keeps the libraries.
    if (auto* host = getHost())
        host->ask (title, body, TRANS ("Keep"), TRANS ("Remove"), true, [question] (bool keep) { question->answer (keep); });
}

void LibraryActions::answerMissingLibraries (const std::vector<std::shared_ptr<FileSource>>& missing, bool keep, bool refreshWaiting)
{
    if (missing.empty())
        return;

    const juce::SharedResourcePointer<LibraryState> state;
    const juce::WeakReference<LibraryActions> self (this);

    for (const auto& library : missing)
    {
        if (keep)
        {
            trace ("LibraryActions::Marking file source as Keep Missing");
            dataService.changeSourceStatus (library->id, KeepMissing, 0);
        }
        else
        {
            removeSource (library->id);

            if (self == nullptr)
                break;
        }
    }

    // Only the refresh that asked goes on; a question from opening the window starts none.
    if (! refreshWaiting || ! state->refreshing)
        return;

    if (self != nullptr)
        continueRefresh();
    else
        state->refreshEnd();
}

void LibraryActions::tellFoldersNotStored (const std::vector<juce::File>& folders)
{
    constexpr int listedAtMost = 10;
    juce::StringArray paths;

    for (const auto& folder : folders)
        paths.addIfNotAlreadyThere (folder.getFullPathName());

    trace ("LibraryActions:: Refresh could not store the changes of " + juce::String (paths.size()) + " folders: "
           + paths.joinIntoString (", "));

    auto list = paths;
    if (list.size() > listedAtMost)
    {
        list.removeRange (listedAtMost, list.size());
        list.add (TRANS ("and [count] more").replace ("[count]", juce::String (paths.size() - listedAtMost)));
    }

    if (auto* host = getHost())
        host->tell (TRANS ("Refresh Libraries"),
                    TRANS ("The changes in these folders could not be stored: the library database stayed busy or could not "
                           "be written. The next refresh stores them.")
                        + "\n\n" + list.joinIntoString ("\n"),
                    true);
}

void LibraryActions::continueRefresh()
{
    // Held here, so the refresh ends even if this object goes while the job runs.
    const juce::SharedResourcePointer<LibraryState> state;
    const juce::WeakReference<LibraryActions> self (this);
    std::unique_ptr<RefreshLibraryJob> job;

    if (auto* host = getHost())
    {
        job = std::make_unique<RefreshLibraryJob> (host, dataService);

        // Also when the instance goes while the job runs: the models every instance shares
        // follow what it stored.
        runningJob.run (*job, self, [this, refreshed = job.get()]
        {
            if (refreshed->changed)
            {
                // The model's tag counts followed each write of the job as it was committed, and
                // follow other hosts' through the counts watcher; the tag views only need telling.
                dataService.tagsModel->root->sendChangeMessage();
                dataService.tagsModel->root->sendTreeStructureMessage();
                dataService.getFavourites();
            }

            // A library another host removed while the job ran goes from this host too.
            if (refreshed->tagger.results.libraryRemoved)
                dataService.syncFileSources();

            if (! refreshed->foldersNotStored.empty())
                tellFoldersNotStored (refreshed->foldersNotStored);
        });
    }

    state->refreshEnd();
}

} // namespace kavo
