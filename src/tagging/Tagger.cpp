#include "tagging/Tagger.h"

#include "library/StoredPath.h"
#include "state/AppDataFolder.h"
#include "state/UsageEvents.h"
#include "tagging/ThreadWithModal.h"

#include <algorithm>
#include <stdexcept>

namespace kavo
{

Tagger::Tagger (LocalDataService* service)
    : dataService (service)
{
    config.useRegex = AppDataFolder::isMarkerSet ("useRegex");
    config.allParents = AppDataFolder::isMarkerSet ("allParents");
}

Tagger::~Tagger() = default;

std::vector<std::shared_ptr<TagNode>> Tagger::matchFolders (const juce::File& file, const juce::File& root, int& folderAttempts)
{
    std::vector<std::shared_ptr<TagNode>> tags;
    const auto rootPath = root.getFullPathName();
    auto folder = file.getParentDirectory();

    while (tags.empty() && folder.getFullPathName() != rootPath)
    {
        // The whole folder name: "Kicks.old" is a name, not a file with an extension.
        tags = matcher->match (folder.getFileName());
        ++folderAttempts;

        if (! config.allParents)
            break;

        const auto parent = folder.getParentDirectory();

        // The top of the file system: the file did not lie below the library root.
        if (parent == folder)
            break;

        folder = parent;
    }

    return tags;
}

void Tagger::tagAndAddFiles (ThreadWithModal* job, FileSource& source, std::vector<juce::File>& folders,
                             const std::vector<juce::File>& files, float start, float scale)
{
    TaggerJob link { job, {} };

    if (job != nullptr)
        link.setProgress = [job] (double value) { job->setProgress (value); };

    tagAndAddFiles (link, source, folders, files, start, scale);
}

void Tagger::tagAndAddFiles (const TaggerJob& job, FileSource& source, std::vector<juce::File>& folders,
                             const std::vector<juce::File>& files, float start, float scale)
{
    progressStart = start;
    progressScale = scale;

    // The library's status and counts in memory run ahead of those stored until each portion
    // commits: what the counts watcher reads of it meanwhile is not followed.
    const LibraryState::ScopedJobOnSource jobOnSource (*libraryState, source.id);

    // The pass commits in portions, so other hosts sharing the database get their turn to write
    // in between. Until the last portion the library is stored as Tagging: a pass cut short is
    // completed by the next refresh.
    Portion portion;

    if (! beginPortion (source, portion))
        return;

    registerFolders (source, folders);

    PassTally tally;
    tally.remaining = (int) files.size();

    if (! tagFiles (job, source, files, tally, portion) || ! commitPortion (source, tally, portion, true))
        return;

    results.source = &source;
    UsageEvents::send (AnalyticsEvent::LibraryAdded, juce::String (source.fileCount.load()));
}

bool Tagger::beginPortion (const FileSource& source, Portion& portion)
{
    try
    {
        portion.transaction = std::make_unique<LocalDataService::Transaction> (*dataService);
    }
    catch (const std::exception& e)
    {
        logger->logMessage ("Tagger:: Couldn't start tagging : " + juce::String (e.what()));
        return false;
    }

    // The transaction holds the write lock, so the library cannot go before it ends.
    if (! dataService->isLibraryStored (source.id))
    {
        logger->logMessage ("Tagger:: Library " + juce::String (source.id) + " is no longer stored; its files are not stored either");
        portion.transaction.reset();
        results.libraryRemoved = true;
        return false;
    }

    if (! dataService->readStoredFileNamesAfter (source.id, portion.lastFileId, portion.storedNames))
    {
        // Without them a file another host has stored meanwhile would be stored twice.
        portion.transaction.reset();
        return false;
    }

    portion.startMs = juce::Time::getMillisecondCounter();
    portion.taggedBefore = source.taggedCount;
    portion.filesHandled = 0;
    return true;
}

bool Tagger::Portion::isStored (const juce::File& file, const FileSource& source) const
{
    return ! storedNames.empty() && storedNames.count ({ StoredPath::folderOf (file, source.folder), file.getFileName().toStdString() }) > 0;
}

bool Tagger::isPortionDue (const Portion& portion)
{
    return portion.filesHandled >= portionFiles
        || juce::Time::getMillisecondCounter() - portion.startMs >= (juce::uint32) portionMs;
}

bool Tagger::commitPortion (FileSource& source, PassTally& tally, Portion& portion, bool last)
{
    // The model takes the use counts only once they are committed.
    const auto countsWritten = storeUseCounts (tally.tagCounts);
    tally.tagCounts.clear();

    std::optional<LocalDataService::SourceCounts> counts;

    try
    {
        // What the database holds now, with the files this pass has still to store (or that it
        // could not store): other hosts may have stored or removed files of the library meanwhile.
        counts = dataService->storeSourceCounts (source.id, tally.remaining + tally.failed);

        if (! counts.has_value())
            throw std::runtime_error ("the library's counts were not stored");

        if (last)
            storeLibraryStatus (source, *counts, tally.failed);

        portion.transaction->commit();
        portion.transaction.reset();
    }
    catch (const std::exception& e)
    {
        portion.transaction.reset();

        // Rolled back: those files are not stored.
        libraryState->updateSourceCounts (source.id, source.fileCount, portion.taggedBefore);
        logger->logMessage ("Tagger:: Exception storing tagged files : " + juce::String (e.what()));
        return false;
    }

    libraryState->updateSourceCounts (source.id, counts->fileCount, counts->taggedCount);

    for (const auto& [tagId, count] : countsWritten)
        tagsModel->addTagCount (tagId, count);

    return true;
}

bool Tagger::nextPortion (FileSource& source, PassTally& tally, Portion& portion)
{
    if (! commitPortion (source, tally, portion, false))
        return false;

    // A write of another host that waits for the lock takes it now.
    juce::Thread::sleep (portionPauseMs);
    return beginPortion (source, portion);
}

void Tagger::registerFolders (FileSource& source, std::vector<juce::File>& folders)
{
    folders.push_back (source.folder);

    for (const auto& folder : folders)
        dataService->addFolder (folder, source.id);

    // Stored with the first portion, so a pass cut short leaves the library to be completed.
    // Bits only, so a mark another host made meanwhile stays; the analysis marks the library
    // again once it finds its new files to measure.
    if ((source.status & Tagging) == 0)
        dataService->changeSourceStatus (source.id, Tagging, UpToDate | Analysing);

    logger->logMessage ("Tagger:: About to tag files. Source has " + juce::String (source.fileCount.load()) + " total. "
                        + juce::String (source.taggedCount.load()) + " are already tagged");
}

bool Tagger::tagFiles (const TaggerJob& job, FileSource& source, const std::vector<juce::File>& files, PassTally& tally,
                       Portion& portion)
{
    const auto numFiles = (float) files.size();
    const auto startMs = juce::Time::getMillisecondCounter();
    int processed = 0;

    try
    {
        for (const auto& file : files)
        {
            if (job.thread != nullptr && job.thread->threadShouldExit())
                break;

            if (portion.isStored (file, source))
                ++source.taggedCount;
            else
                tagFile (file, source, tally);

            // The share of this pass's files done, so a refresh slice never runs past its end.
            if (job.setProgress != nullptr)
                job.setProgress (progressStart + progressScale * ((float) processed / numFiles));

            ++processed;
            ++portion.filesHandled;
            --tally.remaining;
            source.sendChangeMessage();

            if (processed < (int) files.size() && isPortionDue (portion) && ! nextPortion (source, tally, portion))
                return false;
        }

        UsageEvents::send (AnalyticsEvent::FilesNotTagged, juce::String (tally.untagged));
        UsageEvents::send (AnalyticsEvent::FilesNotTaggedByParentFolder, juce::String (tally.folderAttempts));
        UsageEvents::send (AnalyticsEvent::FilesNotTaggedOnFirstPass, juce::String (tally.notTaggedOnFirstPass));
        UsageEvents::send (AnalyticsEvent::TaggingTimeMs, juce::String (juce::Time::getMillisecondCounter() - startMs));
    }
    catch (const std::exception& e)
    {
        logger->logMessage ("RefreshLibraryJob:: Exception in tagging : " + juce::String (e.what()));
    }

    logger->logMessage ("RefreshLibraryJob:: Matching complete.");
    return true;
}

void Tagger::tagFile (const juce::File& file, FileSource& source, PassTally& tally)
{
    const auto name = file.getFileNameWithoutExtension();
    std::vector<std::shared_ptr<TagNode>> tags;
    bool counted = false;

    // Names such as "01" say nothing: stored untagged, left out of every statistic.
    if (name.length() >= 3)
    {
        counted = true;
        tags = matcher->match (name);

        if (tags.empty())
        {
            ++tally.notTaggedOnFirstPass;
            tags = matchFolders (file, source.folder, tally.folderAttempts);
        }
    }

    std::vector<int> linked;

    if (! dataService->addNewTaggedFileFromDisk (file, source, tags, &linked))
    {
        // Not stored: neither tagged nor counted, so the library stays incomplete.
        results.failedFiles.push_back (file);
        ++tally.failed;
        return;
    }

    // Only the links stored count: a tag another host deleted meanwhile got none, and a file
    // left without any got the "No Tag" link, which counts like any other, so taking it off
    // later never lowers the marker's count below the links it has.
    for (const auto tagId : linked)
        ++tally.tagCounts[tagId];

    if (counted)
    {
        const auto tagsLinked = (int) std::count_if (linked.begin(), linked.end(), [] (int tagId) { return tagId != 0; });
        ++results.tagsPerFile[tagsLinked];

        if (tagsLinked == 0)
        {
            results.untaggedFiles.push_back (file);
            ++tally.untagged;
        }
    }

    ++source.taggedCount;
}

std::vector<std::pair<int, int>> Tagger::storeUseCounts (const std::map<int, int>& tagCounts)
{
    std::vector<std::pair<int, int>> countsWritten;

    for (const auto& [tagId, count] : tagCounts)
    {
        if (count <= 0)
            continue;

        // A failure is logged by the service and skips the remaining tags.
        if (! dataService->addTagUseCount (tagId, count))
            break;

        countsWritten.emplace_back (tagId, count);
    }

    return countsWritten;
}

void Tagger::storeLibraryStatus (FileSource& source, const LocalDataService::SourceCounts& counts, int failedInPass)
{
    const int tagged = counts.taggedCount;
    logger->logMessage ("Tagger:: File tagging complete : " + juce::String (tagged) + " tagged files in total.");

    // Files the database refused count as handled, but the library is not up to date with them;
    // its Tagging status lets the next refresh try them again.
    int setBits = Tagging;
    int clearBits = UpToDate | Analysing;

    if (tagged + failedInPass == counts.fileCount)
    {
        results.complete = true;

        if (failedInPass == 0)
        {
            setBits = source.analysedCount == tagged ? UpToDate : Analysing;
            clearBits = (Scanning | Tagging | UpToDate | Analysing) & ~setBits;
        }
    }

    // The bits this pass decides, in the stored status itself: the analysis may have changed
    // it since this library in memory was read, and writing a whole status from that copy
    // would bring back a bit another writer has cleared.
    dataService->changeSourceStatus (source.id, setBits, clearBits);
}

} // namespace kavo
