#include "tagging/RefreshLibraryJob.h"

#include "audio/SampleFormats.h"
#include "library/StoredPath.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace kavo
{

namespace
{
// Symbolic links are followed as the scan follows them, but not round in a cycle.
constexpr auto followLinks = juce::File::FollowSymlinks::noCycles;

std::vector<std::shared_ptr<FileSource>> sortedById (std::vector<std::shared_ptr<FileSource>> sources)
{
    std::sort (sources.begin(), sources.end(), [] (const auto& a, const auto& b) { return a->id < b->id; });
    return sources;
}

juce::String isoTime (juce::int64 ms)
{
    return juce::Time (ms).toISO8601 (true);
}
} // namespace

RefreshLibraryJob::RefreshLibraryJob (JobHost* host, LocalDataService& service)
    : ThreadWithModal (TRANS ("Refresh Libraries"), true, true, host, stopWaitMs, {}),
      dataService (service),
      tagger (&service)
{
}

RefreshLibraryJob::~RefreshLibraryJob()
{
    waitForJobToEnd();
}

juce::int64 RefreshLibraryJob::folderTimeMs (const juce::File& folder)
{
    const auto ms = folder.getLastModificationTime().toMilliseconds();
    return ms > 0 ? (ms / 1000) * 1000 : 0;
}

bool RefreshLibraryJob::isRootMissing (const FileSource& source)
{
    return source.folder.getFullPathName().isEmpty() || ! source.folder.exists();
}

void RefreshLibraryJob::run()
{
    try
    {
        setStatusMessage (TRANS ("Checking for incomplete libraries"));
        completeIncompleteSources();

        if (threadShouldExit())
            return;

        setStatusMessage (TRANS ("Checking for changed libraries"));
        const auto changes = checkSourcesForChanges (libraryState->getSources());

        if (threadShouldExit() || changes.empty())
            return;

        setStatusMessage (TRANS ("Updating changed libraries"));

        if (processSourceChanges (changes))
            changed = true;
    }
    catch (const std::exception& e)
    {
        logger->logMessage ("RefreshLibraryJob:: Exception refreshing libraries : " + juce::String (e.what()));
    }
}

//==================================================================================================
void RefreshLibraryJob::completeIncompleteSources()
{
    std::vector<std::shared_ptr<FileSource>> incomplete;

    for (const auto& source : sortedById (libraryState->getSources()))
    {
        const int status = source->status;

        if ((status & (Scanning | Tagging)) == 0 || (status & KeepMissing) != 0)
            continue;

        if (isRootMissing (*source))
        {
            logger->logMessage ("RefreshLibraryJob:: Incomplete source " + source->getName() + " is missing; left as it is");
            continue;
        }

        incomplete.push_back (source);
    }

    if (incomplete.empty())
        return;

    logger->logMessage ("RefreshLibraryJob:: There are " + juce::String ((int) incomplete.size()) + " incomplete sources");
    changed = true;

    const float share = 1.0f / (float) incomplete.size();

    for (size_t k = 0; k < incomplete.size(); ++k)
        if (! completeSource (*incomplete[k], (float) k * share, share))
            break;
}

bool RefreshLibraryJob::completeSource (FileSource& source, float base, float share)
{
    // The counts in memory run ahead of those stored until the tagger commits: what the counts
    // watcher reads of the library meanwhile is not followed.
    const LibraryState::ScopedJobOnSource jobOnSource (*libraryState, source.id);
    setStatusMessage ("Scanning " + source.getName());

    if (threadShouldExit())
        return false;

    std::vector<juce::File> folders;

    for (const auto& entry : juce::RangedDirectoryIterator (source.folder, true, "*", juce::File::findDirectories, followLinks))
    {
        folders.push_back (entry.getFile());
        setProgress (base + entry.getEstimatedProgress() * 0.2f * share);

        if (threadShouldExit())
            return false;
    }

    dataService.addUnscannedFolders (folders, source.id);

    // Read once: a lookup per file would grow with the square of the library's size.
    const auto stored = dataService.getStoredFileNames (source.id);

    if (! stored.has_value())
    {
        // Without them every file would count as new and be stored a second time.
        logger->logMessage ("RefreshLibraryJob:: Incomplete source " + source.getName() + " skipped: its stored files could not be read");
        return true;
    }

    std::vector<juce::File> newFiles;

    for (const auto& entry : juce::RangedDirectoryIterator (source.folder, true, "*", juce::File::findFiles, followLinks))
    {
        if (threadShouldExit())
            return false;

        const auto file = entry.getFile();

        if (SampleFormats::isLibraryFile (file))
        {
            const std::pair<std::string, std::string> key { StoredPath::folderOf (file, source.folder),
                                                            file.getFileName().toStdString() };
            if (stored->count (key) == 0)
                newFiles.push_back (file);
        }

        setProgress (base + 0.2f * share + entry.getEstimatedProgress() * 0.3f * share);
    }

    logger->logMessage ("RefreshLibraryJob:: Incomplete source " + source.getName() + " has " + juce::String ((int) newFiles.size())
                        + " new files to tag");

    // The library now holds what is stored and what is new: files gone since its scan no longer
    // count, so the pass ends its tagging once the files that remain are stored.
    takeStoredCounts (source, dataService.storeSourceCounts (source.id, (int) newFiles.size()));
    setStatusMessage ("Tagging " + source.getName());

    tagger.tagAndAddFiles (this, source, folders, newFiles, base + 0.5f * share, 0.5f * share);
    setProgress (base + share);
    return true;
}

//==================================================================================================
std::map<int, SourceFolderChanges> RefreshLibraryJob::checkSourcesForChanges (std::vector<std::shared_ptr<FileSource>> sources)
{
    std::map<int, SourceFolderChanges> changes;
    setProgress (0.0);

    if (sources.empty())
        return changes;

    const float share = 1.0f / (float) sources.size();
    int done = 0;

    for (const auto& source : sources)
    {
        if (isRootMissing (*source))
        {
            // Whether kept on purpose or not asked about, a missing library is never emptied.
            if ((source->status & KeepMissing) == 0)
                logger->logMessage ("RefreshLibraryJob:: Source " + juce::String (source->id) + " is missing; not examined.");

            continue;
        }

        if ((source->status & KeepMissing) != 0)
        {
            // Back again: only the mark goes, an unfinished scan stays unfinished.
            if (dataService.changeSourceStatus (source->id, 0, KeepMissing) == 0)
                dataService.changeSourceStatus (source->id, UpToDate, 0);
        }

        const auto stored = dataService.getStoredFolders (source->id);

        if (! stored.has_value())
            continue;

        changes[source->id] = compareFolders (*source, *stored, (float) done * share, share);

        ++done;
        setProgress ((float) done * share);
    }

    return changes;
}

SourceFolderChanges RefreshLibraryJob::compareFolders (const FileSource& source, const std::vector<LocalDataService::StoredFolder>& stored,
                                                      float base, float share)
{
    SourceFolderChanges change;
    std::set<std::string> storedPaths;

    for (const auto& folder : stored)
    {
        storedPaths.insert (folder.path.toStdString());

        if (folder.path.isEmpty())
        {
            change.deletedFolders.emplace_back();
            continue;
        }

        // Rows are written with absolute paths only; anything else names no folder.
        if (! juce::File::isAbsolutePath (folder.path))
            continue;

        const juce::File file (folder.path);

        if (! file.exists())
        {
            change.deletedFolders.push_back (file);
            continue;
        }

        const auto diskMs = folderTimeMs (file);

        if (diskMs > folder.lastModifiedMs)
        {
            logger->logMessage ("RefreshLibraryJob:: Folder modified " + folder.path + " : " + isoTime (folder.lastModifiedMs)
                                + " : " + isoTime (diskMs));
            change.modifiedFolders.push_back (file);
        }
    }

    std::set<std::string> diskPaths;

    // The stored folders (less the root, which is not listed) estimate how many there are; the
    // iterator's own estimate would list every folder a second time.
    const auto expected = (float) std::max<size_t> (1, stored.size() - std::min<size_t> (1, stored.size()));

    for (const auto& entry : juce::RangedDirectoryIterator (source.folder, true, "*", juce::File::findDirectories, followLinks))
    {
        diskPaths.insert (entry.getFile().getFullPathName().toStdString());
        setProgress (base + std::min (1.0f, (float) diskPaths.size() / expected) * share);
    }

    for (const auto& path : diskPaths)
        if (storedPaths.count (path) == 0)
            change.newFolders.emplace_back (juce::String::fromUTF8 (path.c_str()));

    change.hasChanges = ! change.modifiedFolders.empty() || ! change.deletedFolders.empty() || ! change.newFolders.empty();
    return change;
}

//==================================================================================================
bool RefreshLibraryJob::processSourceChanges (std::map<int, SourceFolderChanges> changes)
{
    logger->logMessage ("RefreshLibraryJob::processSourceChanges");
    setProgress (0.0);

    if (changes.empty())
        return false;

    const float count = (float) changes.size();
    const float share = 1.0f / count;
    float done = 0.0f;
    bool wrote = false;

    for (const auto& [id, change] : changes)
    {
        // What earlier libraries wrote still counts: the starter reloads the models for it.
        if (threadShouldExit())
            return wrote;

        auto* source = libraryState->getFileSourceById (id);

        if (source == nullptr)
            continue;

        if (! change.hasChanges)
        {
            logger->logMessage ("RefreshLibraryJob:: Source " + juce::String (id) + " not changed.");
            continue;
        }

        float progress = done * share;

        if (! updateSource (*source, change, progress, share, wrote))
            return wrote;

        done += 1.0f;
        setProgress (done / count);
    }

    return wrote;
}

bool RefreshLibraryJob::updateSource (FileSource& source, const SourceFolderChanges& change, float& progress, float share, bool& wrote)
{
    // Also a rolled-back folder may have moved the in-memory counts, which the reload puts right.
    wrote = true;
    SourceUpdate update;

    // As in completeSource: the counts watcher leaves the library to this job until it is done.
    const LibraryState::ScopedJobOnSource jobOnSource (*libraryState, source.id);

    // The counters follow what was committed, also when the job stops part-way.
    const auto stopped = [&]
    {
        settleCounters (source, update.deletedCount, 0);
        return false;
    };

    if (! removeDeletedFolders (source, change, update))
        return stopped();

    progress += 0.2f * share;
    setProgress (progress);

    if (! compareModifiedFolders (source, change, update))
        return stopped();

    progress += 0.1f * share;
    setProgress (progress);

    if (! listNewFolders (change, update))
        return stopped();

    return tagNewFiles (source, update, progress, share);
}

void RefreshLibraryJob::settleCounters (const FileSource& source, int deleted, int added)
{
    // The file and tagged counts of the deleted files were stored with their removal; the new
    // files are shown until the tagger's first portion stores the count. Through the library
    // state, so the counts watcher knows them as this host's own.
    libraryState->updateSourceCounts (source.id, source.fileCount + added, source.taggedCount);
    libraryState->updateSourceAnalysedCount (source.id, std::max (0, source.analysedCount - deleted));
}

void RefreshLibraryJob::takeStoredCounts (const FileSource& source, const std::optional<LocalDataService::SourceCounts>& counts)
{
    if (counts.has_value())
        libraryState->updateSourceCounts (source.id, counts->fileCount, counts->taggedCount);
}

bool RefreshLibraryJob::removeDeletedFolders (FileSource& source, const SourceFolderChanges& change, SourceUpdate& update)
{
    logger->logMessage ("RefreshLibraryJob:: Deleted folders " + juce::String ((int) change.deletedFolders.size()));

    if (change.deletedFolders.empty())
        return true;

    // The library's files are read once for every deleted folder.
    std::set<std::string> relativePaths;
    for (const auto& folder : change.deletedFolders)
        relativePaths.insert (folder.getRelativePathFrom (source.folder).toStdString());

    const auto stored = dataService.getFilesInSourceFolders (source.id, relativePaths);

    // Unread, the folders keep their rows and are found deleted again next time.
    if (! stored.has_value())
        return true;

    for (const auto& folder : change.deletedFolders)
    {
        if (threadShouldExit())
            return false;

        std::vector<int> ids;
        for (const auto& [name, idsOfName] : stored->at (folder.getRelativePathFrom (source.folder).toStdString()))
            ids.insert (ids.end(), idsOfName.begin(), idsOfName.end());

        const int removed = dataService.removeFolderFromSource (source.id, folder, ids);

        if (removed > 0)
            update.deletedCount += removed;
        else if (removed < 0)
            foldersNotStored.push_back (folder);
    }

    return true;
}

bool RefreshLibraryJob::compareModifiedFolders (FileSource& source, const SourceFolderChanges& change, SourceUpdate& update)
{
    logger->logMessage ("RefreshLibraryJob:: Modified folders " + juce::String ((int) change.modifiedFolders.size()));

    const auto root = source.folder;
    std::optional<std::map<std::string, std::map<std::string, std::vector<int>>>> storedByFolder;

    if (! change.modifiedFolders.empty())
    {
        std::set<std::string> relativePaths;
        for (const auto& folder : change.modifiedFolders)
            relativePaths.insert (folder.getRelativePathFrom (root).toStdString());

        storedByFolder = dataService.getFilesInSourceFolders (source.id, relativePaths);
    }

    for (const auto& folder : change.modifiedFolders)
    {
        const auto diskMs = folderTimeMs (folder);
        std::vector<juce::File> onDisk;

        if (! listAudioFiles (folder, onDisk))
            return false;

        try
        {
            logger->logMessage ("RefreshLibraryJob::compareSourceFiles");

            // Unread names would count as new and be stored twice; the folder keeps its time and
            // is compared again next time.
            if (! storedByFolder.has_value())
                continue;

            // A folder whose removals were not stored keeps its time: the next refresh drops them.
            if (compareFolder (source, folder, storedByFolder->at (folder.getRelativePathFrom (root).toStdString()), onDisk, update))
                update.compared.emplace_back (folder, diskMs);
            else
                foldersNotStored.push_back (folder);
        }
        catch (const std::exception& e)
        {
            logger->logMessage ("RefreshLibraryJob:: Exception comparing source files " + juce::String (e.what()));
        }
    }

    return true;
}

bool RefreshLibraryJob::compareFolder (FileSource& source, const juce::File& folder,
                                       const std::map<std::string, std::vector<int>>& stored,
                                       const std::vector<juce::File>& onDisk, SourceUpdate& update)
{
    std::set<std::string> storedNames, diskNames;

    for (const auto& entry : stored)
        storedNames.insert (entry.first);

    for (const auto& file : onDisk)
        diskNames.insert (file.getFileName().toStdString());

    if (storedNames == diskNames)
    {
        logger->logMessage ("RefreshLibraryJob:: DB and Disk have the same filenames in " + folder.getFullPathName());
        return true;
    }

    std::vector<std::string> removed, added;
    bool removalsStored = true;
    std::set_difference (storedNames.begin(), storedNames.end(), diskNames.begin(), diskNames.end(), std::back_inserter (removed));
    std::set_difference (diskNames.begin(), diskNames.end(), storedNames.begin(), storedNames.end(), std::back_inserter (added));

    if (! removed.empty())
    {
        logger->logMessage ("RefreshLibraryJob:: There are " + juce::String ((int) removed.size()) + " deleted files");

        // Every row of a name goes, also when it was stored twice.
        std::vector<int> ids;

        for (const auto& name : removed)
            for (const auto fileId : stored.at (name))
                ids.push_back (fileId);

        removalsStored = dataService.removeFilesFromSource (source.id, ids) >= 0;
    }

    if (! added.empty())
    {
        logger->logMessage ("RefreshLibraryJob:: There are " + juce::String ((int) added.size()) + " new files");

        for (const auto& name : added)
            update.newFiles.push_back (StoredPath::fileOf (folder, {}, juce::String::fromUTF8 (name.c_str())));
    }

    return removalsStored;
}

bool RefreshLibraryJob::listNewFolders (const SourceFolderChanges& change, SourceUpdate& update)
{
    logger->logMessage ("RefreshLibraryJob:: New folders " + juce::String ((int) change.newFolders.size()));

    for (const auto& folder : change.newFolders)
    {
        if (! listAudioFiles (folder, update.newFiles))
            return false;

        update.foldersToRegister.push_back (folder);
    }

    return true;
}

bool RefreshLibraryJob::tagNewFiles (FileSource& source, SourceUpdate& update, float progress, float share)
{
    const int added = (int) update.newFiles.size();
    settleCounters (source, update.deletedCount, added);

    tagger.results.source = nullptr;
    tagger.tagAndAddFiles (this, source, update.foldersToRegister, update.newFiles, progress, 0.6f * share);

    if (threadShouldExit())
        return false;

    if (tagger.results.source == nullptr)
    {
        // The pass was cut short, so the new folder times are not stored. The counts go back to
        // what is stored: with a stored portion that is the library as Tagging, with its full
        // count, for the next refresh to complete.
        takeStoredCounts (source, dataService.storeSourceCounts (source.id, std::nullopt));

        for (const auto& [folder, modifiedMs] : update.compared)
            foldersNotStored.push_back (folder);

        for (const auto& folder : update.foldersToRegister)
            foldersNotStored.push_back (folder);

        return true;
    }

    for (const auto& [folder, modifiedMs] : update.compared)
    {
        if (threadShouldExit())
            return false;

        if (! dataService.updateFolderLastModified (folder, modifiedMs))
            foldersNotStored.push_back (folder);
    }

    return true;
}

bool RefreshLibraryJob::listAudioFiles (const juce::File& folder, std::vector<juce::File>& files)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        if (threadShouldExit())
            return false;

        if (SampleFormats::isLibraryFile (entry.getFile()))
            files.push_back (entry.getFile());
    }

    return ! threadShouldExit();
}

} // namespace kavo
