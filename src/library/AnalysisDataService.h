#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "library/AnalysisResult.h"
#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "library/SampleListModel.h"
#include "state/Config.h"
#include "state/KavoLogger.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kavo
{

class AudioFileAnalyser;
class KavoModel;

/** The message-thread side of the background analysis. It takes the analyser's results, shows
    them in the cached library items at once, writes them through the read-write service one at
    a time (one per change message, then one per retry tick) and keeps every library's analysed
    count and Analysing/UpToDate status in step with the database.

    It also owns a read-only connection with the queries that find files still to measure: its
    own hasUnanalysedFiles() and the analyser's fetch, which runs on the "analysis" thread. The
    connection and its statements are used under one mutex, so the two threads never share a
    cursor, and closeDb() cannot pull the connection from under a fetch.

    Nothing throws out of the service: a connection that cannot be opened is logged once and
    leaves the service unconnected, and every call that needs the connection then quietly
    answers false or nothing. */
class AnalysisDataService : public juce::ChangeListener,
                            public juce::Timer
{
public:
    AnalysisDataService (std::shared_ptr<KavoModel> model, LocalDataService& dataService, SampleListModel& listModel);
    ~AnalysisDataService() override;

    /** The analyser whose results are taken. */
    void setAnalyser (AudioFileAnalyser* analyser);

    /** Opens the database file read-only (busy time-out 100 ms), replacing any connection held,
        drops results not yet written and prepares the queries. */
    void open (const juce::String& path);

    /** True while a connection is open. */
    bool isOpen() const;

    /** Whether some file of a library not marked Keep-Missing still has length -1. */
    bool hasUnanalysedFiles();

    /** A stored file still to be measured. */
    struct UnanalysedFile
    {
        int id = -1;
        juce::File file; // no file when its library is not known
    };

    /** Up to analysisFetchLimit files of length -1, in order of library, outside the libraries
        marked Keep-Missing and without the ids in leaveOut. A row whose library is not known
        comes without a file, so that the caller can leave it out too. Runs on the "analysis"
        thread; failures end the fetch with what was read before them. */
    std::vector<UnanalysedFile> getUnanalysedFiles (const std::set<int>& leaveOut = {});

    /** Of these fetched files, the ones still of length -1: one measured since (at selection, by
        another instance or another host) is not measured again. Runs on the "analysis" thread. */
    std::set<int> stillUnanalysed (const std::vector<int>& ids);

    /** A change message of the analyser: results are waiting. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** One retry tick. */
    void timerCallback() override;

    /** Sets each library's analysed count, and its status to Analysing while it has files of
        length -1, else from Analysing to UpToDate. */
    void updateAnalysisStatus();

    /** Stops writing: the timer stops and results not written yet are dropped, here and in the
        analyser. Their files stay at length -1 and are measured again later. */
    void stop();

    /** Drops the queries, then the connection; open() makes them again. */
    void closeDb();

    /** Results taken from the analyser and not written yet; the last is written next. */
    const std::vector<AnalysisResult>& getPendingResults() const noexcept { return pending; }

    /** Called by an analyser that goes away before the service. */
    void analyserDestroyed (AudioFileAnalyser* gone);

    /** The service's own tuning: analysisFetchLimit, resultRetryMs and logAnalysis. */
    Config config;

private:
    /** Copies the analyser's waiting results into pending; false when there are none. */
    bool takeAnalyserResults();
    void writeOneResult();
    void emptyAnalyserResults();
    void trace (const juce::String& message) const;
    void log (const juce::String& message) const;

    /** Statement 1 for this number of Keep-Missing ids; made when the number changes. */
    SQLite::Statement& unanalysedQueryFor (size_t numKeepMissing);

    /** Statement 1 for these Keep-Missing ids, reset, with the ids and the row limit bound. */
    SQLite::Statement& unanalysedQueryBound (const std::vector<int>& keepMissing, int limit);

    mutable std::mutex connectionMutex;
    std::unique_ptr<SQLite::Database> database;
    std::unique_ptr<SQLite::Statement> unanalysedFilesQuery;
    size_t unanalysedQueryIds = 0;
    std::unique_ptr<SQLite::Statement> unanalysedCountsQuery;
    std::unique_ptr<SQLite::Statement> stillUnanalysedQuery;

    /** Libraries met in unanalysed rows that this host does not know; each is logged once. */
    std::set<int> unknownLibraries;

    std::shared_ptr<KavoModel> model;
    LocalDataService& dataService;
    SampleListModel& listModel;
    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::SharedResourcePointer<KavoLogger> logger;

    AudioFileAnalyser* analyser = nullptr;
    std::vector<AnalysisResult> pending;

    JUCE_DECLARE_NON_COPYABLE (AnalysisDataService)
};

} // namespace kavo
