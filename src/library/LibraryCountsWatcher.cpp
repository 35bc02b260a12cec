#include "library/LibraryCountsWatcher.h"

#include "library/MatchingFiles.h"
#include "library/SearchIndex.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>

namespace kavo
{

LibraryCountsWatcher::LibraryCountsWatcher()
    : juce::Thread ("LibraryCountsWatcher")
{
}

LibraryCountsWatcher::~LibraryCountsWatcher()
{
    stop();
}

void LibraryCountsWatcher::start (const juce::String& databasePath)
{
    stop();
    path = databasePath;
    startThread (juce::Thread::Priority::low);
}

void LibraryCountsWatcher::stop()
{
    stopThread (5000);
    cancelPendingUpdate();

    const std::lock_guard<std::mutex> guard (readMutex);
    readSources.clear();
    readTags.reset();
    followedFiles.clear();
    followedSelection = -1;
    readMeasured.reset();
    deletionUnfinished = false;
}

void LibraryCountsWatcher::followMeasures (std::vector<int> fileIds, int selectedFileId)
{
    {
        const std::lock_guard<std::mutex> guard (readMutex);

        if (fileIds == followedFiles && selectedFileId == followedSelection)
            return;

        followedFiles = std::move (fileIds);
        followedSelection = selectedFileId;
    }

    readMeasuresAgain = true;
    notify();
}

void LibraryCountsWatcher::run()
{
    std::unique_ptr<SQLite::Database> database;
    juce::int64 readAtVersion = -1;
    juce::uint64 readAtSourceEdits = 0;
    bool failed = false;
    bool tagsFailed = false;

    while (! threadShouldExit())
    {
        try
        {
            if (database == nullptr)
            {
                database = std::make_unique<SQLite::Database> (path.toStdString(), SQLite::OPEN_READONLY);
                database->setBusyTimeout (pollMs);
            }

            // Any commit of another connection moves it, this host's own writes included.
            const auto version = database->execAndGet ("PRAGMA data_version").getInt64();

            // Before the snapshot: an edit of this process after this point may be missing from
            // it. A reading older than an edit of the libraries is not followed, so the libraries
            // are read again once this process has edited them, also when no commit has come since.
            const auto sourceEdits = libraryState->getOwnEdits();

            if (version != readAtVersion)
                readMeasuresAgain = true;

            if (version != readAtVersion || readTagsAgain.exchange (false) || sourceEdits != readAtSourceEdits)
            {
                std::map<int, StoredSourceFields> sources;
                std::optional<std::vector<StoredTag>> tags;
                const auto ownEdits = tagsModel->getOwnEdits();

                {
                    // One snapshot: the tags and libraries of the same commits.
                    SQLite::Transaction snapshot (*database);
                    SQLite::Statement query (*database, "SELECT id, file_count, tagged_count, status, name FROM filesources");

                    while (query.executeStep())
                        sources[query.getColumn (0).getInt()] = { query.getColumn (1).getInt(), query.getColumn (2).getInt(),
                                                                  query.getColumn (3).getInt(),
                                                                  juce::String::fromUTF8 (query.getColumn (4).getText()) };

                    // The libraries go on being followed when the tags cannot be read.
                    try
                    {
                        auto stored = TagsFollower::read (*database);
                        countAwaitingMarker (*database, stored);
                        tags = std::move (stored);
                        tagsFailed = false;
                    }
                    catch (const std::exception& e)
                    {
                        if (! tagsFailed)
                            logger->logMessage ("LibraryCountsWatcher:: Exception reading the tags : " + juce::String (e.what()));

                        tagsFailed = true;
                    }

                    snapshot.commit();
                }

                {
                    const std::lock_guard<std::mutex> guard (readMutex);
                    readSources = std::move (sources);
                    readSourcesAtEdits = sourceEdits;
                    readTags = std::move (tags);
                    readTagsAtEdits = ownEdits;
                }

                readAtVersion = version;
                readAtSourceEdits = sourceEdits;
                triggerAsyncUpdate();
                ++snapshotsRead;
            }
            else if (deletionUnfinished)
            {
                // Told again while it lasts: a window busy at the last telling may be free now.
                triggerAsyncUpdate();
            }

            if (readMeasuresAgain.exchange (false))
            {
                try
                {
                    readMeasures (*database);
                }
                catch (...)
                {
                    readMeasuresAgain = true;
                    throw;
                }
            }

            failed = false;
        }
        catch (const std::exception& e)
        {
            // Tried again on the next round, on a new connection; logged once in a row.
            if (! failed)
                logger->logMessage ("LibraryCountsWatcher:: Exception reading the library counts : " + juce::String (e.what()));

            failed = true;
            database.reset();
        }

        wait (pollMs);
    }
}

void LibraryCountsWatcher::readMeasures (SQLite::Database& database)
{
    std::vector<int> files;
    int selection = -1;

    {
        const std::lock_guard<std::mutex> guard (readMutex);
        files = followedFiles;
        selection = followedSelection;
    }

    if (files.empty())
        return;

    // Before the reading: an edit here after this point may be missing from it.
    const auto edits = measureEdits.load();

    SQLite::Statement query (database, "SELECT files.id, files.length, files.loop, sample_meta.tempo FROM files "
                                       "LEFT JOIN sample_meta ON sample_meta.id = files.id "
                                       "WHERE files.id IN (SELECT value FROM json_each(?1)) AND (files.length <> -1 OR files.id = ?2)");
    query.bind (1, MatchingFiles::toJsonArray (files));
    query.bind (2, selection);
    std::vector<AnalysisResult> measured;

    while (query.executeStep())
        measured.push_back ({ query.getColumn (0).getInt(), query.getColumn (1).getDouble(), query.getColumn (2).getInt() != 0,
                              query.getColumn (3).isNull() ? 0.0 : query.getColumn (3).getDouble() });

    if (measured.empty())
        return;

    {
        const std::lock_guard<std::mutex> guard (readMutex);
        readMeasured = std::move (measured);
        readMeasuredAtEdits = edits;
    }

    triggerAsyncUpdate();
}

void LibraryCountsWatcher::handleAsyncUpdate()
{
    std::map<int, StoredSourceFields> sources;
    std::optional<std::vector<StoredTag>> tags;
    std::optional<std::vector<AnalysisResult>> measured;
    juce::uint64 sourcesAtEdits = 0;
    juce::uint64 tagsAtEdits = 0;
    juce::uint64 measuredAtEdits = 0;

    {
        const std::lock_guard<std::mutex> guard (readMutex);
        sources.swap (readSources);
        sourcesAtEdits = readSourcesAtEdits;
        tags.swap (readTags);
        tagsAtEdits = readTagsAtEdits;
        measured.swap (readMeasured);
        measuredAtEdits = readMeasuredAtEdits;
    }

    // Told now, a reading from before a loop flag or tempo was changed here would undo it in the
    // window until the next search.
    if (measured.has_value() && measureEdits.load() != measuredAtEdits)
    {
        measured.reset();
        readMeasuresAgain = true;
        notify();
    }

    // Read before an edit of this process was made: following them would undo it (a tag made
    // here would go, and with it from the samples that carry it), so they are read again.
    if (tags.has_value() && tagsModel->getOwnEdits() != tagsAtEdits)
    {
        tags.reset();
        readTagsAgain = true;
        notify();
    }

    // A reading older than an edit of the libraries here is left for the thread to read again.
    libraryState->followStoredSources (sources, sourcesAtEdits);

    if (tags.has_value())
        tagsFollower.apply (*tags);

    if (measured.has_value() && onMeasured != nullptr)
        onMeasured (*measured);

    if (deletionUnfinished && onUnfinishedTagDeletion != nullptr)
        onUnfinishedTagDeletion (snapshotsRead.load());
}

void LibraryCountsWatcher::countAwaitingMarker (SQLite::Database& database, std::vector<StoredTag>& tags)
{
    // The files a deletion under way has left without a stored tag are untagged before their
    // markers are written. A portion writes its markers and the marker's count in one commit,
    // and this is the snapshot of the count, so no file is counted twice or missed.
    const auto awaiting = SearchIndex::countFilesAwaitingMarker (database);

    for (auto& tag : tags)
        if (tag.id == 0 && awaiting.has_value())
            tag.useCount += *awaiting;

    deletionUnfinished = awaiting.has_value();
}

} // namespace kavo
