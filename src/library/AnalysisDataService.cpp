/*
 * Links the read-only analysis database to the analyser's results. open prepares three statements
 * on a read-only connection; all three and the connection are used only under connectionMutex.
 * getUnanalysedFiles hands the analyser rows whose length is -1, leaving out Keep-Missing
 * libraries. When the analyser reports a change, its result list is copied into pending. The
 * results are then written one per call through the data service: the first at once, the rest on
 * timer ticks. Once pending is empty, the analyser's list is cleared, and updateAnalysisStatus
 * recounts each library and sets or clears its Analysing bit.
 */
#include "library/AnalysisDataService.h"

#include "library/StoredPath.h"
#include "state/KavoModel.h"
#include "tagging/AudioFileAnalyser.h"

#include <algorithm>
#include <climits>
#include <map>
#include <stdexcept>

namespace kavo
{

namespace
{

/** Statement 1 with one placeholder per Keep-Missing library. Without any, the condition goes
    altogether: "NOT IN (NULL)" would leave out every row. */
std::string unanalysedFilesSql (size_t numKeepMissing)
{
    // A length of -1 marks a file not measured yet; ordering by source_id keeps one fetch's rows
    // grouped by library.
    std::string sql = "SELECT id, source_id, path, name FROM files WHERE length = -1";

    if (numKeepMissing > 0)
    {
        sql += " AND source_id NOT IN (";

        // Three Keep-Missing ids give "NOT IN (?, ?, ?)", so the LIMIT placeholder below becomes
        // index 4, as unanalysedQueryBound binds it.
        for (size_t i = 0; i < numKeepMissing; ++i)
            sql += i == 0 ? "?" : ", ?";

        sql += ")";
    }

    return sql + " ORDER BY source_id LIMIT ?";
}

constexpr const char* unanalysedCountsSql = "SELECT source_id, count(id) FROM files WHERE length = -1 GROUP BY source_id";
constexpr const char* stillUnanalysedSql = "SELECT 1 FROM files WHERE id = ? AND length = -1";

// Builds a readable list of the set status bits, used only in a trace; Tagging | Analysing gives
// "Tagging. Analysing. ".
juce::String statusWords (int status)
{
    juce::String words;

    for (const auto& [bit, word] : { std::pair { Scanning, "Scanning. " }, { Tagging, "Tagging. " },
                                     { KeepMissing, "Keep Missing. " }, { NeedsRefresh, "Needs Refresh. " },
                                     { Analysing, "Analysing. " }, { UpToDate, "Up To Date." } })
        if ((status & bit) != 0)
            words << word;

    return words;
}

} // namespace

//==================================================================================================
AnalysisDataService::AnalysisDataService (std::shared_ptr<KavoModel> kavoModel, LocalDataService& service,
                                          SampleListModel& sampleListModel)
    : model (std::move (kavoModel)),
      dataService (service),
      listModel (sampleListModel)
{
}

// The timer is stopped first so that no result tick runs once teardown has begun; the connection
// then closes under the mutex.
AnalysisDataService::~AnalysisDataService()
{
    stopTimer();
    closeDb();
}

void AnalysisDataService::setAnalyser (AudioFileAnalyser* newAnalyser)
{
    log ("AnalysisDataService::setAnalyser");
    analyser = newAnalyser;
}

// The analyser is forgotten only when it is the one held, so a notice about another analyser
// leaves the current one in place.
void AnalysisDataService::analyserDestroyed (AudioFileAnalyser* gone)
{
    if (analyser == gone)
        analyser = nullptr;
}

//==================================================================================================
void AnalysisDataService::open (const juce::String& path)
{
    log ("AnalysisDataService:: open");

    // This mutex guards the connection and all three statements; every method here that steps a
    // statement takes it first.
    const std::lock_guard<std::mutex> guard (connectionMutex);

    if (database != nullptr)
        log ("AnalysisDataService::  DB is already open");

    // The statements are destroyed before the database they were prepared on, here, in the catch
    // below and in closeDb.
    unanalysedFilesQuery.reset();
    unanalysedCountsQuery.reset();
    stillUnanalysedQuery.reset();
    database.reset();

    try
    {
        database = std::make_unique<SQLite::Database> (path.toStdString(), SQLite::OPEN_READONLY);
        // With this timeout, a step that finds the database locked waits up to 100 ms before it
        // fails with an exception.
        database->setBusyTimeout (100);
        pending.clear();

        // The files statement starts with no Keep-Missing placeholders; unanalysedQueryIds records
        // the count it was prepared for, so unanalysedQueryFor knows when to prepare it again.
        unanalysedFilesQuery = std::make_unique<SQLite::Statement> (*database, unanalysedFilesSql (0));
        unanalysedQueryIds = 0;
        unanalysedCountsQuery = std::make_unique<SQLite::Statement> (*database, unanalysedCountsSql);
        stillUnanalysedQuery = std::make_unique<SQLite::Statement> (*database, stillUnanalysedSql);
    }
    catch (const std::exception& e)
    {
        // Without this connection nothing is analysed, but the instance goes on.
        log ("AnalysisDataService:: Exception opening database " + juce::String (e.what()));
        unanalysedFilesQuery.reset();
        unanalysedCountsQuery.reset();
        stillUnanalysedQuery.reset();
        database.reset();
    }
}

bool AnalysisDataService::isOpen() const
{
    const std::lock_guard<std::mutex> guard (connectionMutex);
    return database != nullptr;
}

void AnalysisDataService::closeDb()
{
    const std::lock_guard<std::mutex> guard (connectionMutex);
    unanalysedFilesQuery.reset();
    unanalysedCountsQuery.reset();
    stillUnanalysedQuery.reset();
    database.reset();
}

// Caller holds connectionMutex and has checked that database is not null.
SQLite::Statement& AnalysisDataService::unanalysedQueryFor (size_t numKeepMissing)
{
    // The statement is prepared again only when the number of Keep-Missing ids changes; going from
    // 0 ids to 2 builds "NOT IN (?, ?)", while the same count reuses the old statement.
    if (unanalysedFilesQuery == nullptr || unanalysedQueryIds != numKeepMissing)
    {
        unanalysedFilesQuery.reset();
        unanalysedFilesQuery = std::make_unique<SQLite::Statement> (*database, unanalysedFilesSql (numKeepMissing));
        unanalysedQueryIds = numKeepMissing;
    }

    return *unanalysedFilesQuery;
}

SQLite::Statement& AnalysisDataService::unanalysedQueryBound (const std::vector<int>& keepMissing, int limit)
{
    auto& query = unanalysedQueryFor (keepMissing.size());
    // Resetting first lets a statement left part-way through an earlier read start over before its
    // values are bound.
    query.reset();

    int index = 1;
    for (const auto id : keepMissing)
        query.bind (index++, id);

    // The limit always takes the index after the last Keep-Missing id.
    query.bind (index, limit);
    return query;
}

//==================================================================================================
bool AnalysisDataService::hasUnanalysedFiles()
{
    const auto keepMissing = libraryState->getSourceIdsMarkedAsKeepMissing();
    const std::lock_guard<std::mutex> guard (connectionMutex);

    if (database == nullptr)
        return false;

    try
    {
        // A limit of 1 is enough, because only whether any row exists matters here.
        auto& query = unanalysedQueryBound (keepMissing, 1);
        const bool found = query.executeStep();
        query.reset(); // ends the read, so the connection holds no old snapshot
        return found;
    }
    catch (const std::exception& e)
    {
        // tryReset reports errors instead of throwing, so cleanup inside this catch cannot throw
        // again.
        if (unanalysedFilesQuery != nullptr)
            unanalysedFilesQuery->tryReset();

        log ("AnalysisDataService:: Has unanalysed files exception " + juce::String (e.what()));
        return false;
    }
}

std::vector<AnalysisDataService::UnanalysedFile> AnalysisDataService::getUnanalysedFiles (const std::set<int>& leaveOut)
{
    trace ("AnalysisDataService:: Get unanalysed files");

    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
        trace ("AnalysisDataService:: !!!Unanalysed files are being fetched in another thread");

    const auto keepMissing = libraryState->getSourceIdsMarkedAsKeepMissing();
    // A negative configured limit counts as 0; the loop below then never steps the query.
    const auto wanted = (size_t) juce::jmax (0, config.analysisFetchLimit);
    std::vector<UnanalysedFile> fetched;

    {
        const std::lock_guard<std::mutex> guard (connectionMutex);

        if (database == nullptr)
            return {};

        try
        {
            // Rows left out still count against the limit, so ask for that many more.
            auto& query = unanalysedQueryBound (keepMissing, (int) std::min<size_t> (INT_MAX, wanted + leaveOut.size()));

            // The loop stops at wanted entries even when the bound limit would allow more. For
            // example, wanted 20 with 5 ids left out binds a limit of 25 and keeps at most 20.
            while (fetched.size() < wanted && query.executeStep())
            {
                UnanalysedFile entry;
                entry.id = query.getColumn (0).getInt();

                // A left-out id is skipped without counting towards wanted.
                if (leaveOut.count (entry.id) != 0)
                    continue;

                const int sourceId = query.getColumn (1).getInt();
                const auto path = juce::String::fromUTF8 (query.getColumn (2).getText());
                const auto name = juce::String::fromUTF8 (query.getColumn (3).getText());

                // A row of a library that is gone is skipped, not the end of the fetch.
                try
                {
                    // An unknown library id makes this throw std::out_of_range. That is caught per
                    // row, so the fetch goes on with the next row.
                    entry.file = StoredPath::fileOf (libraryState->getSourceFolderFromId (sourceId), path, name);
                }
                catch (const std::out_of_range& e)
                {
                    // Another host's library, or one removed meanwhile: a line per library, not per file.
                    if (unknownLibraries.insert (sourceId).second)
                        log ("AnalysisDataService:: Cant get next unanalysed file " + juce::String (e.what()));
                }

                fetched.push_back (std::move (entry));
            }

            // Resetting ends the read, as in hasUnanalysedFiles, so the connection holds no old
            // snapshot.
            query.reset();
        }
        catch (const std::exception& e)
        {
            if (unanalysedFilesQuery != nullptr)
                unanalysedFilesQuery->tryReset();

            log ("AnalysisDataService:: Cant get next unanalysed file " + juce::String (e.what()));
        }
    }

    trace ("AnalysisDataService:: Got " + juce::String ((int) fetched.size()) + "unanalysed files ");
    return fetched;
}

std::set<int> AnalysisDataService::stillUnanalysed (const std::vector<int>& ids)
{
    // Without a connection, or after an error, every id asked about counts as still unmeasured.
    const std::set<int> all (ids.begin(), ids.end());
    const std::lock_guard<std::mutex> guard (connectionMutex);

    if (database == nullptr || stillUnanalysedQuery == nullptr)
        return all;

    try
    {
        std::set<int> unmeasured;
        auto& query = *stillUnanalysedQuery;

        for (const auto id : ids)
        {
            // Each id reruns the statement from the start; a returned row means the file still has
            // length -1.
            query.reset();
            query.bind (1, id);

            if (query.executeStep())
                unmeasured.insert (id);
        }

        query.reset(); // ends the read, so the connection holds no old snapshot
        return unmeasured;
    }
    catch (const std::exception& e)
    {
        stillUnanalysedQuery->tryReset();
        log ("AnalysisDataService:: Cant check unanalysed files " + juce::String (e.what()));
        return all; // the result's write lands only on a file still unmeasured anyway
    }
}

//==================================================================================================
void AnalysisDataService::changeListenerCallback (juce::ChangeBroadcaster*)
{
    trace ("AnalysisDataService:: Analysis change callback");

    // New results are taken only once the previous batch has been fully written. One result is
    // written at once; any rest is left to ticks every config.resultRetryMs.
    if (pending.empty() && takeAnalyserResults())
    {
        trace ("AnalysisDataService:: Analyser has results, writing to db. " + juce::String ((int) pending.size()));
        writeOneResult();

        if (! pending.empty())
        {
            trace ("AnalysisDataService:: Analysis results not yet empty. ");
            startTimer (config.resultRetryMs);
        }
        else
        {
            trace ("AnalysisDataService:: Analysis results all written. Clearing old set of results");
            // The analyser's list is cleared only after every copied result has been handled, so
            // the same results are not taken again.
            emptyAnalyserResults();
        }
    }

    updateAnalysisStatus();
}

void AnalysisDataService::timerCallback()
{
    // A tick started for results that still wait in the analyser takes them first.
    if (pending.empty() && ! takeAnalyserResults())
    {
        stopTimer();
        return;
    }

    writeOneResult();

    if (pending.empty())
    {
        trace ("AnalysisDataService:: Analysis results written. Clearing old set of results");
        emptyAnalyserResults();
        stopTimer();
        updateAnalysisStatus();
    }
}

// pending becomes a copy of the analyser's list, taken under the analyser's lock; the analyser's
// own list stays until emptyAnalyserResults clears it.
bool AnalysisDataService::takeAnalyserResults()
{
    if (analyser == nullptr)
        return false;

    const juce::ScopedLock sl (analyser->lock);
    pending = analyser->results;
    return ! pending.empty();
}

void AnalysisDataService::writeOneResult()
{
    // Results are handled from the back. A result leaves pending only when it was written, dropped
    // or failed, so a busy database keeps it for the next tick.
    const auto result = pending.back();
    AnalysisResult landed;

    // A busy database answers at once: waiting here would hold the message thread on every tick.
    switch (dataService.tryWriteAnalysisResult (result, false, &landed))
    {
        case LocalDataService::WriteOutcome::written:
        case LocalDataService::WriteOutcome::dropped:
            pending.pop_back();

            // The table shows what is stored: a loop flag or tempo the user set stays, and a file
            // measured meanwhile elsewhere shows that measure.
            if (auto item = listModel.itemCache.getItemById (result.fileId); item != nullptr && landed.fileId == result.fileId)
                item->showStored (landed);

            break;

        case LocalDataService::WriteOutcome::busy:
            break; // the same result on the next tick

        // A failing file is handed to the analyser's setAside, and its row keeps length -1.
        case LocalDataService::WriteOutcome::failed:
            // Trying again would fail the same way: the file stays at -1 and waits for the next run.
            pending.pop_back();

            if (analyser != nullptr)
                analyser->setAside (result.fileId);

            break;
    }
}

void AnalysisDataService::emptyAnalyserResults()
{
    if (analyser == nullptr)
        return;

    const juce::ScopedLock sl (analyser->lock);
    analyser->results.clear();
}

// Unwritten results are dropped here and in the analyser, so neither a tick nor a later change
// notice writes them.
void AnalysisDataService::stop()
{
    stopTimer();
    pending.clear();
    emptyAnalyserResults();
}

//==================================================================================================
void AnalysisDataService::updateAnalysisStatus()
{
    trace ("AnalysisDataService:: Update analysis status");

    try
    {
        // Libraries are keyed by id so that the per-library counts from the query can be matched
        // to them.
        std::map<int, std::shared_ptr<FileSource>> sources;

        for (auto& source : libraryState->getSources())
            sources[source->id] = source;

        std::map<int, int> unanalysed;

        {
            const std::lock_guard<std::mutex> guard (connectionMutex);

            if (database == nullptr)
                return;

            try
            {
                // On an error the statement is reset and the exception rethrown; unwinding
                // releases the mutex, and the outer catch logs it.
                auto& counts = *unanalysedCountsQuery;
                counts.reset();

                while (counts.executeStep())
                    unanalysed[counts.getColumn (0).getInt()] = counts.getColumn (1).getInt();

                counts.reset();
            }
            catch (const std::exception&)
            {
                unanalysedCountsQuery->tryReset();
                throw;
            }
        }

        // Starts with every library and loses each one that the count query names; the libraries
        // left have no unmeasured files.
        auto withoutUnanalysed = sources;

        for (const auto& [id, count] : unanalysed)
        {
            const auto found = sources.find (id);
            trace ("AnalysisDataService:: Status " + juce::String (id) + " has " + juce::String (count) + " unanalysed files");
            withoutUnanalysed.erase (id);

            if (found == sources.end())
            {
                trace ("AnalysisDataService:: Couldnt get source from id : " + juce::String (id));
                continue;
            }

            const auto& source = *found->second;
            // The analysed count is the file count minus the unmeasured files, never below 0. For
            // example, 120 files with 30 unmeasured gives 90, and a count above the file count
            // gives 0.
            libraryState->updateSourceAnalysedCount (id, juce::jmax (0, source.fileCount - count));

            // The bit alone: the status held here may be older than the one a job has stored.
            if ((source.status & Analysing) == 0)
                dataService.changeSourceStatus (id, Analysing, 0);
        }

        for (const auto& [id, source] : withoutUnanalysed)
        {
            trace ("AnalysisDataService:: set analysed count to total files for source " + juce::String (id));
            // Every file of this library is measured, so the analysed count equals its file count.
            libraryState->updateSourceAnalysedCount (id, juce::jmax (0, source->fileCount.load()));

            // The status is read once, so the check and the trace below see the same value.
            const int status = source->status;

            if ((status & Analysing) != 0)
            {
                trace ("AnalysisDataService:: source status was Analysing, changing to UpToDate " + juce::String (id));

                // Only the analysis is over: a Keep-Missing mark or an unfinished tagging stays.
                dataService.changeSourceStatus (id, UpToDate, Analysing);
            }
            else
            {
                trace ("AnalysisDataService:: !!! source status wasn't Analysing, leaving as is. " + juce::String (id)
                       + ". Status is " + statusWords (status));
            }
        }
    }
    catch (const std::exception& e)
    {
        log ("AnalysisDataService:: Exception updating analysis status " + juce::String (e.what()));
    }
}

//==================================================================================================
void AnalysisDataService::trace (const juce::String& message) const
{
    // Traces are written only when config.logAnalysis is set; log always writes.
    if (config.logAnalysis)
        logger->logMessage (message);
}

void AnalysisDataService::log (const juce::String& message) const
{
    logger->logMessage (message);
}

} // namespace kavo
