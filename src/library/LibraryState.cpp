/*
 * Keeps the process's libraries as shared owners in creation order, with an id-to-pointer map
 * beside them, both under one lock. Edits that mirror what this process stored increment ownEdits,
 * and so do the start and end of each job on a library. followStoredSources drops any reading
 * taken at a different ownEdits count and skips libraries that have jobs running. This way a
 * reading made on another thread never sets back a newer value held in memory.
 */
#include "library/LibraryState.h"

#include <stdexcept>

namespace kavo
{

FileSource* LibraryState::createFileSource (int id, const juce::File& folder, juce::String name,
                                            int fileCount, int status, int taggedCount, int analysedCount)
{
    FileSource* created = nullptr;

    {
        const juce::ScopedLock sl (lock);

        // An existing id returns its library untouched; the other arguments are ignored and no
        // message is sent.
        if (const auto found = sourcesById.find (id); found != sourcesById.end())
            return found->second;

        auto source = std::make_shared<FileSource> (id, folder);
        source->setName (name);
        source->fileCount = fileCount;
        source->status = status;
        source->taggedCount = taggedCount;
        source->analysedCount = analysedCount;

        created = source.get();
        // The map's raw pointer stays valid only while the vector holds the shared owner, so both
        // are changed together under the lock.
        sourcesById[id] = created;
        sources.push_back (std::move (source));
    }

    sendChangeMessage();
    return created;
}

FileSource* LibraryState::getFileSourceById (int id) const
{
    const juce::ScopedLock sl (lock);
    const auto found = sourcesById.find (id);
    return found != sourcesById.end() ? found->second : nullptr;
}

juce::File LibraryState::getSourceFolderFromId (int id) const
{
    const juce::ScopedLock sl (lock);
    const auto found = sourcesById.find (id);

    if (found == sourcesById.end())
        throw std::out_of_range ("Source not found");

    return found->second->folder;
}

// This does not count as an own edit: followStoredSources never sets analysedCount, so a stored
// reading cannot undo this value.
void LibraryState::updateSourceAnalysedCount (int id, int count)
{
    {
        const juce::ScopedLock sl (lock);
        const auto found = sourcesById.find (id);

        if (found == sourcesById.end())
            return;

        found->second->analysedCount = count;
        found->second->sendChangeMessage();
    }

    sendChangeMessage();
}

void LibraryState::updateSourceStatus (int id, int status)
{
    {
        const juce::ScopedLock sl (lock);
        const auto found = sourcesById.find (id);

        if (found == sourcesById.end())
            return;

        found->second->status = status;
        ++ownEdits;
        found->second->sendChangeMessage();
    }

    sendChangeMessage();
}

void LibraryState::updateSourceCounts (int id, int fileCount, int taggedCount)
{
    {
        const juce::ScopedLock sl (lock);
        const auto found = sourcesById.find (id);

        if (found == sourcesById.end())
            return;

        auto& source = *found->second;

        // An unchanged call returns without counting an own edit. Otherwise each repeat would make
        // the watcher drop its reading and read the database again.
        if (source.fileCount == fileCount && source.taggedCount == taggedCount)
            return;

        source.fileCount = fileCount;
        source.taggedCount = taggedCount;
        ++ownEdits;
        source.sendChangeMessage();
    }

    sendChangeMessage();
}

void LibraryState::renameSource (int id, const juce::String& name)
{
    {
        const juce::ScopedLock sl (lock);
        const auto found = sourcesById.find (id);

        if (found == sourcesById.end())
            return;

        found->second->setName (name);
        ++ownEdits;
        found->second->sendChangeMessage();
    }

    sendChangeMessage();
}

void LibraryState::followStoredSources (const std::map<int, StoredSourceFields>& stored, juce::uint64 readAtOwnEdits)
{
    bool changed = false;

    {
        // Under the lock that own edits are made under, so none comes between the check and the
        // values followed.
        const juce::ScopedLock sl (lock);

        // For example, a reading taken when ownEdits was 7, followed by updateSourceStatus raising
        // it to 8 before this runs, is discarded whole. The next reading then carries the edit.
        if (ownEdits != readAtOwnEdits)
            return;

        for (const auto& [id, source] : sourcesById)
        {
            const auto row = stored.find (id);

            // A library missing from the reading keeps its values, and so does one that a job of
            // this process is writing.
            if (row == stored.end() || jobsOnSource.count (id) > 0)
                continue;

            const auto& fields = row->second;

            // Only libraries whose fields differ get a change message. The state's own message
            // goes out only if at least one library changed.
            if (source->fileCount == fields.fileCount && source->taggedCount == fields.taggedCount
                && source->status == fields.status && source->getName() == fields.name)
                continue;

            source->fileCount = fields.fileCount;
            source->taggedCount = fields.taggedCount;
            source->status = fields.status;
            source->setName (fields.name);
            source->sendChangeMessage();
            changed = true;
        }
    }

    if (changed)
        sendChangeMessage();
}

LibraryState::ScopedJobOnSource::ScopedJobOnSource (LibraryState& libraryState, int sourceId)
    : state (libraryState),
      id (sourceId)
{
    const juce::ScopedLock sl (state.lock);
    ++state.jobsOnSource[id];
    // Starting a job also counts as an edit, so a reading already under way is dropped rather than
    // applied just before the job's values arrive.
    ++state.ownEdits;
}

LibraryState::ScopedJobOnSource::~ScopedJobOnSource()
{
    const juce::ScopedLock sl (state.lock);

    // The entry is erased at zero, so the jobsOnSource.count test in followStoredSources no longer
    // skips the library.
    if (--state.jobsOnSource[id] <= 0)
        state.jobsOnSource.erase (id);

    ++state.ownEdits;
}

std::vector<int> LibraryState::getSourceIdsMarkedAsKeepMissing() const
{
    const juce::ScopedLock sl (lock);
    std::vector<int> ids;

    for (const auto& [id, source] : sourcesById)
        if ((source->status & KeepMissing) != 0)
            ids.push_back (id);

    return ids;
}

std::vector<std::shared_ptr<FileSource>> LibraryState::getSources() const
{
    const juce::ScopedLock sl (lock);
    return sources;
}

bool LibraryState::isItemSourceMarkedAsKeepMissing (int sourceId) const
{
    const juce::ScopedLock sl (lock);
    const auto found = sourcesById.find (sourceId);
    return found != sourcesById.end() && (found->second->status & KeepMissing) != 0;
}

void LibraryState::removeFileSource (int id, const juce::File& folder)
{
    logger->logMessage ("LibraryState:: Remove file source from library state " + folder.getFullPathName());

    // Records that nobody else holds are destroyed after the lock is released.
    std::vector<std::shared_ptr<FileSource>> removed;

    {
        const juce::ScopedLock sl (lock);
        sourcesById.erase (id);

        // Every entry with this id is taken out, although the map held only one of them. The
        // folder argument is used only for the log.
        for (auto it = sources.begin(); it != sources.end();)
        {
            if ((*it)->id == id)
            {
                removed.push_back (std::move (*it));
                it = sources.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    sendChangeMessage();
}

void LibraryState::clearFileSources()
{
    std::vector<std::shared_ptr<FileSource>> removed;

    {
        const juce::ScopedLock sl (lock);
        sourcesById.clear();
        // The swap moves all ownership into removed, which is destroyed after the lock is
        // released, as in removeFileSource.
        removed.swap (sources);
        refreshing = false;
    }

    sendChangeMessage();
}

void LibraryState::refreshStart()
{
    logger->logMessage ("LibraryState::refreshStart");
    // The flag is set before the messages go out, so listeners reacting to them already see
    // refreshing as true.
    refreshing = true;
    sendActionMessage ("RefreshSourcesStart");
    sendChangeMessage();
}

void LibraryState::refreshEnd()
{
    logger->logMessage ("LibraryState::refreshEnd");
    // The flag is cleared before "SourcesRefreshed" is sent, so listeners see the refresh as over.
    refreshing = false;
    sendChangeMessage();
    sendActionMessage ("SourcesRefreshed");
}

} // namespace kavo
