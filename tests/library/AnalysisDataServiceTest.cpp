/*
 * Tests for the analysis data service, which takes results from the analyser on the message thread
 * and writes them to the database, the item cache and the library statuses. Most tests store a
 * library, then either queue results in the analyser by hand or run a real analysis until idle,
 * and read the rows back with the fixture's SQL helpers. On the analyser's change message the
 * service writes the last queued result at once and the rest one per timer tick; it retries busy
 * writes, drops other failed writes and clears whatever is pending on stop. Further tests cover
 * which files a fetch offers, how updateAnalysisStatus settles counts and status marks, and
 * opening, closing and failing to open the connection.
 */
#include "library/AnalysisTestSupport.h"

namespace kavo::test
{

using analysis::AnalysisTest;

class AnalysisDataServiceTest : public AnalysisTest
{
protected:
    /** Results as a slice leaves them, without a slice: the analyser's list, then its message. */
    void queueResults (const std::vector<AnalysisResult>& queued)
    {
        // Under the analyser's lock, so the list is not swapped while another thread is holding
        // it.
        const juce::ScopedLock sl (analyser->lock);
        analyser->results = queued;
    }

    // Results the service has taken from the analyser but not yet written.
    size_t pendingCount() const { return analysisService->getPendingResults().size(); }
};

//==================================================================================================
TEST_F (AnalysisDataServiceTest, AnAnalysisWritesLengthsToFilesFileTagsAndSampleMetaAndShowsThemInItems)
{
    const auto folder = root ("Loops");
    auto& library = makeLibrary (folder, 4);
    libraryIds.push_back (library.id);

    // Each expected length below is the frame count divided by 44.1: 88200 gives 2000, 26460 gives
    // 600, 441000 gives 10000 and 66150 gives 1500.
    const std::vector<std::pair<juce::String, int>> files { { "Drums 120.wav", 88200 }, { "Bass.aif", 26460 },
                                                            { "Pad.flac", 441000 }, { "Keys.ogg", 66150 } };
    std::vector<int> ids;

    for (const auto& [name, frames] : files)
    {
        const auto file = folder.getChildFile (name);
        analysis::writeAudio (file, frames);
        EXPECT_TRUE (service->addNewTaggedFileFromDisk (file, library, { tag ("Drums"), tag ("Loops") }));
        // The newest row's id is taken as this file's id, so the files must be added one at a
        // time.
        ids.push_back ((int) scalar ("SELECT max(id) FROM files"));
    }

    // The table shows the first file; its item is in the cache.
    const auto item = listModel->itemCache.getItem (ids[0], "Drums 120.wav", folder.getChildFile ("Drums 120.wav"), library.id);
    // -1 marks the cached item as unmeasured, so the checks below prove that the analysis wrote
    // into it.
    item->length = -1;

    const auto statusBefore = library.status.load();
    ASSERT_TRUE (analyseUntilIdle());

    // Each file's length reaches its files row, both of its tag rows and its sample_meta row; the
    // second field is 0 only for Bass.aif.
    EXPECT_EQ (fileRow (ids[0]), "2000|1");
    EXPECT_EQ (tagRows (ids[0]), "2000|1,2000|1");
    EXPECT_EQ (metaRow (ids[0]), "120.0|2000|1");
    EXPECT_EQ (fileRow (ids[1]), "600|0");
    EXPECT_EQ (tagRows (ids[1]), "600|0,600|0");
    EXPECT_EQ (metaRow (ids[1]), "100.0|600|0");
    EXPECT_EQ (fileRow (ids[2]), "10000|1");
    EXPECT_EQ (metaRow (ids[2]), "96.0|10000|1");
    EXPECT_EQ (fileRow (ids[3]), "1500|1");
    EXPECT_EQ (metaRow (ids[3]), "80.0|1500|1");

    EXPECT_EQ (item->length, 2000);
    EXPECT_TRUE (item->loop);
    EXPECT_DOUBLE_EQ (item->tempo, 120.0);

    // Analysing while files waited, then up to date with every file counted.
    EXPECT_EQ (statusBefore, (int) Tagging);
    EXPECT_EQ (library.analysedCount.load(), 4);
    EXPECT_EQ (sourceStatus (library.id), Tagging | UpToDate);
    EXPECT_EQ (library.status.load(), Tagging | UpToDate);
}

TEST_F (AnalysisDataServiceTest, SamplesNamedLikePathsAreMeasuredAndTheLibraryLeavesAnalysing)
{
    useShortIntervals();
    const auto folder = root ("Odd Names");
    const juce::StringArray paths { "~BELL LO-0986.wav", "~Pack/~Kick.wav", ".Hidden/.hidden.wav", "..Odd/..Dots.aiff" };
    auto& library = makeLibrary (folder, paths.size());
    libraryIds.push_back (library.id);

    for (const auto& path : paths)
    {
        // Joined as text: getChildFile would put the "~" names in a home folder.
        const juce::File file (folder.getFullPathName() + "/" + path);
        analysis::writeAudio (file, 22050);
        ASSERT_TRUE (file.existsAsFile()) << path;
        EXPECT_TRUE (service->addNewTaggedFileFromDisk (file, library, {}));
    }

    // Marks the library Analysing with all four files tagged, so the run has a mark to clear: it
    // ends as UpToDate alone.
    service->setSourceStatus (library.id, Analysing);
    library.taggedCount = paths.size();
    ASSERT_TRUE (analyseUntilIdle());

    EXPECT_EQ (unanalysedCount(), 0);
    // 22050 frames gives 500, so every oddly named file was read and measured, not only recorded.
    EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE length = 500"), paths.size());
    EXPECT_EQ (library.analysedCount.load(), paths.size());
    EXPECT_EQ (sourceStatus (library.id), UpToDate);
}

TEST_F (AnalysisDataServiceTest, ThreeResultsAreWrittenLastFirstOnePerMessageThenOnePerTick)
{
    const auto ids = storeLibrary (root ("Three"), { { "A.wav", 441 }, { "B.wav", 441 }, { "C.wav", 441 } });
    // Queued as A, B, C; the service writes from the back of the list.
    queueResults ({ { ids[0], 1000.0, false, 120.0 }, { ids[1], 2000.0, true, 120.0 }, { ids[2], 3000.0, true, 80.0 } });

    // Called directly, as the analyser's change message would call it: it writes only C, keeps A
    // and B pending and starts the timer.
    analysisService->changeListenerCallback (analyser.get());

    EXPECT_EQ (lengthOf (ids[2]), 3000.0);
    EXPECT_EQ (lengthOf (ids[1]), -1.0);
    EXPECT_EQ (lengthOf (ids[0]), -1.0);
    EXPECT_EQ (pendingCount(), 2u);
    EXPECT_TRUE (analysisService->isTimerRunning());
    EXPECT_TRUE (analyser->hasResults());

    // Each tick writes one more result from the back: B on this tick, A on the next.
    ASSERT_TRUE (pumpUntil ([this] { return pendingCount() < 2; }));
    EXPECT_EQ (lengthOf (ids[1]), 2000.0);
    EXPECT_EQ (lengthOf (ids[0]), -1.0);
    EXPECT_TRUE (analyser->hasResults());

    ASSERT_TRUE (pumpUntil ([this] { return pendingCount() == 0; }));
    EXPECT_EQ (lengthOf (ids[0]), 1000.0);
    EXPECT_FALSE (analyser->hasResults());
    // The timer stops itself once nothing is pending.
    EXPECT_FALSE (analysisService->isTimerRunning());

    // The statuses followed the last write: nothing left to measure.
    EXPECT_EQ (sourceStatus (libraryIds[0]), Tagging | UpToDate);
}

TEST_F (AnalysisDataServiceTest, AChangeMessageWhileResultsArePendingOnlyUpdatesTheStatuses)
{
    const auto ids = storeLibrary (root ("Busy"), { { "A.wav", 441 }, { "B.wav", 441 }, { "C.wav", 441 } });
    queueResults ({ { ids[0], 10.0, false, 0.0 }, { ids[1], 10.0, false, 0.0 } });
    analysisService->changeListenerCallback (analyser.get());
    // With the timer stopped, the one pending result stays put while the second message arrives.
    analysisService->stopTimer();
    ASSERT_EQ (pendingCount(), 1u);

    queueResults ({ { ids[2], 10.0, false, 0.0 } });
    // Because a result is still pending, this message writes nothing and takes nothing from the
    // analyser: C stays unmeasured and A remains the only pending result.
    analysisService->changeListenerCallback (analyser.get());

    EXPECT_EQ (pendingCount(), 1u);
    EXPECT_EQ (analysisService->getPendingResults()[0].fileId, ids[0]);
    EXPECT_EQ (lengthOf (ids[2]), -1.0);
    // Only the statuses move: the library is still Analysing, with one file counted.
    EXPECT_EQ (sourceStatus (libraryIds[0]), Tagging | Analysing);
    EXPECT_EQ (service->libraryState->getFileSourceById (libraryIds[0])->analysedCount.load(), 1);
}

TEST_F (AnalysisDataServiceTest, ABusyDatabaseMakesTheSameWriteRetryUntilItIsFree)
{
    const auto ids = storeLibrary (root ("Locked"), { { "A.wav", 441 }, { "B.wav", 441 } });
    queueResults ({ { ids[0], 10.0, false, 0.0 }, { ids[1], 20.0, false, 0.0 } });

    // The tries answer busy at once (the message thread never waits out the busy time-out), so
    // the ticks keep their own period.
    // Another connection holds the write lock.
    SQLite::Database other (db::pathOf (db::dataFile()), SQLite::OPEN_READWRITE);
    // Holds the write lock on a second connection until the ROLLBACK below.
    other.exec ("BEGIN IMMEDIATE");

    LogCapture log;
    // The first write fails as busy, so both results stay pending and the timer starts.
    analysisService->changeListenerCallback (analyser.get());
    EXPECT_EQ (pendingCount(), 2u);
    EXPECT_TRUE (analysisService->isTimerRunning());

    // Three busy lines mean at least three tries; B, at the back of the list, is still the result
    // being tried and nothing was dropped.
    ASSERT_TRUE (pumpUntil ([&] { return log.count ("LocalDataService:: Write analysis result : Database is busy.") >= 3; }));
    EXPECT_EQ (pendingCount(), 2u);
    EXPECT_EQ (analysisService->getPendingResults().back().fileId, ids[1]);

    // Once the lock is released, the same pending results are written in turn.
    other.exec ("ROLLBACK");
    ASSERT_TRUE (pumpUntil ([this] { return pendingCount() == 0; }));

    EXPECT_EQ (lengthOf (ids[0]), 10.0);
    EXPECT_EQ (lengthOf (ids[1]), 20.0);
    EXPECT_FALSE (analyser->hasResults());
    EXPECT_FALSE (analysisService->isTimerRunning());
}

TEST_F (AnalysisDataServiceTest, AWriteThatFailsOtherwiseIsDroppedOnceAndMeasuredInALaterRun)
{
    const auto ids = storeLibrary (root ("Broken"), { { "A.wav", 4410 } });

    // Without its sample_meta table the database refuses every result, and not because it is busy.
    exec ("ALTER TABLE sample_meta RENAME TO sample_meta_away");

    LogCapture log;
    // The run still finishes although every write fails.
    ASSERT_TRUE (analyseUntilIdle());

    // Exactly one SQLite error line: the result is dropped after one try, not retried like a busy
    // write.
    EXPECT_EQ (log.linesStartingWith ("LocalDataService:: Write analysis result : SQLITE error").size(), 1);
    EXPECT_EQ (lengthOf (ids[0]), -1.0);
    // The length stays -1, so the file still counts as unanalysed for the next run.
    EXPECT_EQ (fileRow (ids[0]), "-1|0");

    // The database mended, the next run measures the file again.
    exec ("ALTER TABLE sample_meta_away RENAME TO sample_meta");
    ASSERT_TRUE (analyseUntilIdle());
    EXPECT_EQ (fileRow (ids[0]), "100|0");
    // 4410 frames gives 100.
    EXPECT_EQ (metaRow (ids[0]), "150.0|100|0");
}

TEST_F (AnalysisDataServiceTest, StopDropsResultsNotWrittenAndALaterAnalysisMeasuresThemAgain)
{
    const auto ids = storeLibrary (root ("Stopped"), { { "A.wav", 4410 }, { "B.wav", 8820 }, { "C.wav", 13230 } });
    queueResults ({ { ids[0], 100.0, false, 0.0 }, { ids[1], 200.0, false, 0.0 }, { ids[2], 300.0, false, 0.0 } });

    analysisService->changeListenerCallback (analyser.get());
    // C was written by the message; A and B wait.
    ASSERT_EQ (pendingCount(), 2u);
    // stop empties the pending list and the analyser's results and stops the timer.
    analysisService->stop();

    EXPECT_EQ (pendingCount(), 0u);
    EXPECT_FALSE (analyser->hasResults());
    EXPECT_FALSE (analysisService->isTimerRunning());

    // Nothing queued before the stop is written afterwards.
    pumpFor (200);
    EXPECT_EQ (lengthOf (ids[0]), -1.0);
    EXPECT_EQ (lengthOf (ids[1]), -1.0);
    EXPECT_EQ (lengthOf (ids[2]), 300.0);

    useShortIntervals();
    // A fresh run measures A and B from their files: 4410 frames gives 100 and 8820 gives 200.
    ASSERT_TRUE (analyseUntilIdle());
    EXPECT_EQ (fileRow (ids[0]), "100|0");
    EXPECT_EQ (fileRow (ids[1]), "200|0");
}

TEST_F (AnalysisDataServiceTest, StopWhileTheAnalyserRunsLeavesEveryUnwrittenFileForLater)
{
    std::vector<std::pair<juce::String, int>> files;
    for (int i = 0; i < 60; ++i)
        files.emplace_back ("Hit " + juce::String (i) + ".wav", 441);

    storeLibrary (root ("Running"), files);
    useShortIntervals();
    runAnalysisIfRequired();

    // Waits until at least one file is written, so the stop lands in the middle of the run.
    ASSERT_TRUE (pumpUntil ([this] { return unanalysedCount() < 60; }));

    // As the editor closes: off the thread, then the service stops.
    analyser->stopAnalysing();
    analysisService->stop();
    const auto left = unanalysedCount();
    // Some files are left unmeasured, and pumping afterwards writes none of them.
    EXPECT_GT (left, 0);

    pumpFor (200);
    EXPECT_EQ (unanalysedCount(), left);

    ASSERT_TRUE (analyseUntilIdle());
    EXPECT_EQ (unanalysedCount(), 0);
}

TEST_F (AnalysisDataServiceTest, ATickStartedForWaitingResultsTakesAndWritesThem)
{
    const auto ids = storeLibrary (root ("Waiting"), { { "A.wav", 441 }, { "B.wav", 441 } });
    queueResults ({ { ids[0], 10.0, false, 0.0 }, { ids[1], 20.0, false, 0.0 } });

    // What the controller does when it finds results in the analyser that no message brought.
    analysisService->startTimer (analysisService->config.resultRetryMs);
    // The tick alone empties the analyser and writes both results; the timer then stops by itself.
    ASSERT_TRUE (pumpUntil ([this] { return ! analyser->hasResults(); }));

    EXPECT_EQ (lengthOf (ids[0]), 10.0);
    EXPECT_EQ (lengthOf (ids[1]), 20.0);
    ASSERT_TRUE (pumpUntil ([this] { return ! analysisService->isTimerRunning(); }));
}

TEST_F (AnalysisDataServiceTest, AResultUpdatesItsCachedItemTruncatedAndOthersAreWrittenAlone)
{
    const auto ids = storeLibrary (root ("Items"), { { "A.wav", 441 }, { "B.wav", 441 } });
    // Only A has a cache item; its file is left empty because the test needs only the id.
    const auto item = listModel->itemCache.getItem (ids[0], "A.wav", juce::File(), libraryIds[0]);

    // A is queued last, so the message writes it at once.
    queueResults ({ { ids[1], 700.0, false, 0.0 }, { ids[0], 1500.9, true, 80.0 } });
    analysisService->changeListenerCallback (analyser.get());

    // 1500.9 is truncated to 1500 in the item, not rounded.
    EXPECT_EQ (item->length, 1500);
    EXPECT_TRUE (item->loop);
    EXPECT_DOUBLE_EQ (item->tempo, 80.0);
    // Writing B does not create a cache item for it.
    EXPECT_EQ (listModel->itemCache.getItemById (ids[1]), nullptr);

    ASSERT_TRUE (pumpUntil ([this] { return pendingCount() == 0; }));
    EXPECT_EQ (lengthOf (ids[1]), 700.0);
    // B's later tick leaves A's item as it was.
    EXPECT_EQ (item->length, 1500);
}

TEST_F (AnalysisDataServiceTest, TheMessageThreadUsesTheConnectionWhileTheAnalysisThreadFetches)
{
    std::vector<std::pair<juce::String, int>> files;
    for (int i = 0; i < 150; ++i)
        files.emplace_back ("Hit " + juce::String (i) + ".wav", 441);

    storeLibrary (root ("Shared"), files);
    useShortIntervals();
    // With a zero interval the slices fetch back to back while the message thread works on the
    // same connection.
    analyser->config.analysisIntervalMs = 0;
    runAnalysisIfRequired();

    // Checks, fetches and a reconnection on the message thread, beside the slices' fetches.
    int rounds = 0;
    ASSERT_TRUE (pumpUntil ([&]
    {
        analysisService->hasUnanalysedFiles();
        // A fetch never offers more than 100 files, even though 150 wait.
        EXPECT_LE (analysisService->getUnanalysedFiles().size(), 100u);

        // Every 25th round closes and reopens the connection while the slices are running.
        if (++rounds % 25 == 0)
        {
            analysisService->closeDb();
            analysisService->open (db::dataFile().getFullPathName());
        }

        return unanalysedCount() == 0;
    }));

    ASSERT_TRUE (analyseUntilIdle());
    // 441 frames gives 10 for all 150 files, so no file was lost across the reconnections.
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta WHERE length = 10"), 150);
}

//==================================================================================================
TEST_F (AnalysisDataServiceTest, LibrariesMarkedKeepMissingAreLeftOutHoweverMany)
{
    const auto kept1 = storeLibrary (root ("Kept 1"), { { "A.wav", 441 } });
    const auto kept2 = storeLibrary (root ("Kept 2"), { { "B.wav", 441 } });
    const auto normal = storeLibrary (root ("Normal"), { { "C.wav", 441 } });

    // No library marked: nothing is left out.
    EXPECT_TRUE (analysisService->hasUnanalysedFiles());
    EXPECT_EQ (analysisService->getUnanalysedFiles().size(), 3u);

    // The KeepMissing mark keeps both libraries' files out of the fetch and out of the check.
    for (const int id : { libraryIds[0], libraryIds[1] })
        service->setSourceStatus (id, KeepMissing);

    const auto fetched = analysisService->getUnanalysedFiles();
    ASSERT_EQ (fetched.size(), 1u);
    EXPECT_EQ (fetched[0].id, normal[0]);
    EXPECT_TRUE (analysisService->hasUnanalysedFiles());

    ASSERT_TRUE (analyseUntilIdle());
    EXPECT_EQ (lengthOf (normal[0]), 10.0);
    EXPECT_EQ (lengthOf (kept1[0]), -1.0);
    EXPECT_EQ (lengthOf (kept2[0]), -1.0);
    // Only the normal library was measured; the kept files stay at -1, yet hasUnanalysedFiles
    // reports none.
    EXPECT_FALSE (analysisService->hasUnanalysedFiles());

    // One mark fewer: that library's file is found again.
    service->setSourceStatus (libraryIds[1], UpToDate);
    EXPECT_TRUE (analysisService->hasUnanalysedFiles());
    ASSERT_EQ (analysisService->getUnanalysedFiles().size(), 1u);
    // Only the unmarked library's file is found; the one still marked stays out.
    EXPECT_EQ (analysisService->getUnanalysedFiles()[0].id, kept2[0]);
}

TEST_F (AnalysisDataServiceTest, AFetchLeavesOutTheIdsItIsGivenAndStillFillsItsLimit)
{
    std::vector<std::pair<juce::String, int>> files;
    for (int i = 0; i < 130; ++i)
        files.emplace_back ("Hit " + juce::String (i) + ".wav", 441);

    const auto ids = storeLibrary (root ("Limit"), files);

    // 130 files wait, and the fetch is capped at 100.
    EXPECT_EQ (analysisService->getUnanalysedFiles().size(), 100u);

    const std::set<int> leaveOut (ids.begin(), ids.begin() + 50);
    const auto fetched = analysisService->getUnanalysedFiles (leaveOut);
    // Leaving out 50 of 130 leaves 80, below the cap, so all 80 come back; the left-out ids take
    // no places in the limit.
    ASSERT_EQ (fetched.size(), 80u);

    for (const auto& entry : fetched)
    {
        EXPECT_EQ (leaveOut.count (entry.id), 0u);
        EXPECT_TRUE (entry.file.existsAsFile()) << entry.file.getFullPathName();
    }
}

//==================================================================================================
TEST_F (AnalysisDataServiceTest, UpdateAnalysisStatusSetsCountsAndStatusesKeepingOtherMarks)
{
    // Plain SQL in the schema's shape: five libraries and their files.
    exec ("INSERT INTO filesources VALUES (1, 'Half', '/s/Half', 1, 3, 3, 0);"
          "INSERT INTO filesources VALUES (2, 'Kept', '/s/Kept', 48, 2, 2, 0);"
          "INSERT INTO filesources VALUES (3, 'Unfinished', '/s/Unfinished', 36, 1, 0, 0);"
          "INSERT INTO filesources VALUES (4, 'Short', '/s/Short', 1, 1, 1, 0);"
          "INSERT INTO filesources VALUES (5, 'Done', '/s/Done', 1, 2, 2, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 1, 'a.wav', 100, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 1, 'b.wav', 100, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 1, 'c.wav', -1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 2, 'd.wav', 100, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 3, 'e.wav', -2, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 4, 'f.wav', -1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 4, 'g.wav', -1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 4, 'h.wav', -1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 5, 'i.wav', 100, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 7, 'j.wav', -1, 0)");
    service->getAllFileSources();

    auto& state = *service->libraryState;
    LogCapture log;
    analysisService->updateAnalysisStatus();

    // Library 1 has three files, one with length -1: its count becomes 3 - 1 = 2, and it keeps
    // Analysing beside UpToDate.
    EXPECT_EQ (state.getFileSourceById (1)->analysedCount.load(), 2);
    EXPECT_EQ (sourceStatus (1), UpToDate | Analysing);
    EXPECT_EQ (state.getFileSourceById (1)->status.load(), UpToDate | Analysing);

    // Library 2 has no unanalysed file, so its count is set to its total; its KeepMissing mark
    // stays beside UpToDate.
    EXPECT_EQ (state.getFileSourceById (2)->analysedCount.load(), 2);
    EXPECT_EQ (sourceStatus (2), KeepMissing | UpToDate);
    // Library 3's only file has length -2, which does not count as unanalysed here: its count is 1
    // and UpToDate is set beside Tagging.
    EXPECT_EQ (state.getFileSourceById (3)->analysedCount.load(), 1);
    EXPECT_EQ (sourceStatus (3), Tagging | UpToDate);

    // More unanalysed files than the library counts: no negative count.
    EXPECT_EQ (state.getFileSourceById (4)->analysedCount.load(), 0);
    // 1 - 3 would give -2; the count stops at 0 and the library keeps Analysing.
    EXPECT_EQ (sourceStatus (4), UpToDate | Analysing);

    // Never analysing: left as it is.
    EXPECT_EQ (state.getFileSourceById (5)->analysedCount.load(), 2);
    EXPECT_EQ (sourceStatus (5), UpToDate);

    // Library 7 is not known; its row is passed over.
    EXPECT_TRUE (log.linesStartingWith ("AnalysisDataService::").isEmpty());
    EXPECT_EQ (state.getFileSourceById (7), nullptr);

    // The last file of library 1 is measured: it becomes up to date.
    exec ("UPDATE files SET length = 50 WHERE name = 'c.wav'");
    analysisService->updateAnalysisStatus();
    // With c.wav measured, library 1 counts all 3 files and drops Analysing.
    EXPECT_EQ (state.getFileSourceById (1)->analysedCount.load(), 3);
    EXPECT_EQ (sourceStatus (1), UpToDate);
}

TEST_F (AnalysisDataServiceTest, TraceLinesFollowTheServiceSwitch)
{
    exec ("INSERT INTO filesources VALUES (1, 'Kept', '/s/Kept', 16, 1, 1, 0);"
          "INSERT INTO filesources VALUES (2, 'Half', '/s/Half', 1, 1, 1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 2, 'c.wav', -1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 9, 'x.wav', -1, 0)");
    service->getAllFileSources();
    // With logAnalysis on, the same pass writes trace lines.
    analysisService->config.logAnalysis = true;

    LogCapture log;
    analysisService->updateAnalysisStatus();

    // The counts for each id that has unanalysed files come first (2 and 9), then the unknown id
    // 9, then library 1, which has none and is not Analysing, so its count is set to its total and
    // its status is left as it is.
    EXPECT_EQ (log.linesStartingWith ("AnalysisDataService::"),
               juce::StringArray ({ "AnalysisDataService:: Update analysis status",
                                    "AnalysisDataService:: Status 2 has 1 unanalysed files",
                                    "AnalysisDataService:: Status 9 has 1 unanalysed files",
                                    "AnalysisDataService:: Couldnt get source from id : 9",
                                    "AnalysisDataService:: set analysed count to total files for source 1",
                                    "AnalysisDataService:: !!! source status wasn't Analysing, leaving as is. 1. Status is Keep Missing. " }));
}

//==================================================================================================
TEST_F (AnalysisDataServiceTest, OpeningTwiceReplacesTheConnection)
{
    LogCapture log;
    // The fixture's service is already open; opening again logs this and leaves a working
    // connection.
    analysisService->open (db::dataFile().getFullPathName());

    EXPECT_EQ (log.linesStartingWith ("AnalysisDataService::"),
               juce::StringArray ({ "AnalysisDataService:: open", "AnalysisDataService::  DB is already open" }));
    EXPECT_TRUE (analysisService->isOpen());

    storeLibrary (root ("Again"), { { "A.wav", 441 } });
    // The connection still sees rows written after the second open.
    EXPECT_TRUE (analysisService->hasUnanalysedFiles());
}

TEST_F (AnalysisDataServiceTest, AServiceThatCannotOpenLogsOnceAndAnswersQuietly)
{
    storeLibrary (root ("Quiet"), { { "A.wav", 441 } });
    analysisService->closeDb();
    EXPECT_FALSE (analysisService->isOpen());

    LogCapture log;
    // A file inside a folder that does not exist, so opening it fails.
    const auto nowhere = home->getHome().getChildFile ("no such folder").getChildFile ("kavo.db3");
    // The failure is logged, not thrown.
    EXPECT_NO_THROW (analysisService->open (nowhere.getFullPathName()));

    const auto lines = log.linesStartingWith ("AnalysisDataService::");
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "AnalysisDataService:: open");
    EXPECT_TRUE (lines[1].startsWith ("AnalysisDataService:: Exception opening database ")) << lines[1];
    EXPECT_FALSE (analysisService->isOpen());

    LogCapture later;
    // After a failed open, each call gives an empty answer without logging: false, no files,
    // nothing done and -1 from a slice.
    EXPECT_FALSE (analysisService->hasUnanalysedFiles());
    EXPECT_TRUE (analysisService->getUnanalysedFiles().empty());
    analysisService->updateAnalysisStatus();
    EXPECT_EQ (analyser->useTimeSlice(), -1);
    analysisService->closeDb();
    EXPECT_TRUE (later.lines().isEmpty());

    // Opened again on the real file, it works.
    analysisService->open (db::dataFile().getFullPathName());
    EXPECT_TRUE (analysisService->hasUnanalysedFiles());
}

TEST_F (AnalysisDataServiceTest, ClosedForAResetAndOpenedAgain)
{
    storeLibrary (root ("Reset"), { { "A.wav", 441 } });
    analysisService->closeDb();
    // A closed service reports nothing to analyse, even though a file is waiting.
    EXPECT_FALSE (analysisService->hasUnanalysedFiles());

    analysisService->open (db::dataFile().getFullPathName());
    EXPECT_TRUE (analysisService->hasUnanalysedFiles());
    ASSERT_TRUE (analyseUntilIdle());
    EXPECT_EQ (unanalysedCount(), 0);
}

} // namespace kavo::test
