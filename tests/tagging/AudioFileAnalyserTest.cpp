/*
 * Tests how audio files are measured. The first group calls the analyser's pure functions, which
 * turn a length in milliseconds into a tempo and a loop flag. The fixture tests write real files
 * into a stored library and drive the analyser through single time slices or full runs. They then
 * read back its pending results (under its lock), the stored file rows and the log. Between them
 * they cover unreadable files, missing files and files of unknown libraries, slice sizes, and
 * starting, stopping and disabling the analyser.
 */
#include "library/AnalysisTestSupport.h"

#include "state/SettingsState.h"

#include <cmath>
#include <limits>

namespace kavo::test
{

using analysis::AnalysisTest;
using analysis::ResultCounter;
using analysis::writeAudio;

//==================================================================================================
TEST (AudioFileAnalyserTempo, OneBarOfFourBeatsFoldedIntoTheRange)
{
    // A length is taken as one bar of four beats and the tempo is halved or doubled until it falls
    // in the range. For example, 1000 ms gives 240 BPM, halved to 120. 8000 ms gives 30, doubled
    // twice to 120. 1600 ms gives exactly 150, which is kept. 3200 ms gives exactly 75, which is
    // outside the range and is doubled to 150.
    const std::vector<std::pair<double, double>> table { { 2000.0, 120.0 }, { 1000.0, 120.0 }, { 3000.0, 80.0 },
                                                         { 4000.0, 120.0 }, { 8000.0, 120.0 }, { 1500.0, 80.0 },
                                                         { 1600.0, 150.0 }, { 3200.0, 75.0 * 2.0 } };

    for (const auto& [length, tempo] : table)
        EXPECT_DOUBLE_EQ (AudioFileAnalyser::tempoForLength (length), tempo) << length;
}

TEST (AudioFileAnalyserTempo, EveryPositiveLengthEndsInTheRangeAndOthersGiveNoTempo)
{
    // The range is open at 75 and closed at 150. Every finite positive length, from a thousandth
    // of a millisecond to 1e300, must fold into it.
    for (const auto length : { 0.001, 0.5, 7.0, 333.3, 1999.9, 123456.0, 1.0e9, 1.0e300 })
    {
        const auto tempo = AudioFileAnalyser::tempoForLength (length);
        EXPECT_GT (tempo, 75.0) << length;
        EXPECT_LE (tempo, 150.0) << length;
    }

    // A length so small that the first quotient is infinite, and lengths that are no lengths.
    for (const auto length : { 1.0e-320, 0.0, -2.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
        EXPECT_EQ (AudioFileAnalyser::tempoForLength (length), 0.0) << length;
}

TEST (AudioFileAnalyserTempo, ALoopIsAtLeast1200Milliseconds)
{
    // The third argument is the shortest loop. A length equal to it is a loop, and one a tenth of
    // a millisecond shorter is not.
    EXPECT_TRUE (AudioFileAnalyser::resultForLength (1, 1200.0, 1200.0).isLoop);
    EXPECT_FALSE (AudioFileAnalyser::resultForLength (1, 1199.9, 1200.0).isLoop);
    EXPECT_TRUE (AudioFileAnalyser::resultForLength (1, 60000.0, 1200.0).isLoop);

    // The -2 written for an unreadable file passes through as the length, with no loop and no
    // tempo.
    const auto unreadable = AudioFileAnalyser::resultForLength (7, -2.0, 1200.0);
    EXPECT_EQ (unreadable.fileId, 7);
    EXPECT_EQ (unreadable.lengthMs, -2.0);
    EXPECT_FALSE (unreadable.isLoop);
    EXPECT_EQ (unreadable.tempo, 0.0);

    // A zero length is not a loop, even when the shortest loop is also zero.
    const auto empty = AudioFileAnalyser::resultForLength (8, 0.0, 0.0);
    EXPECT_FALSE (empty.isLoop);
    EXPECT_EQ (empty.tempo, 0.0);
}

//==================================================================================================
class AudioFileAnalyserTest : public AnalysisTest
{
};

TEST_F (AudioFileAnalyserTest, ASliceMeasuresHeadersOfEveryFormatByContent)
{
    const auto folder = root ("Formats");
    // Each pair is a file name and its sample count. The counts here give 2000, 4000, 3000 and
    // 1000 ms for the first four files. The MP3 comes from a fixture, so its count is 0, and
    // "Zero.wav" really has no samples.
    const auto ids = storeLibrary (folder, { { "Loop 2000.wav", 88200 },
                                             { "Aiff/Loop 4000.aif", 176400 },
                                             { "Loop 3000.flac", 132300 },
                                             { "Loop 1000.ogg", 44100 },
                                             { "Sine.mp3", 0 },
                                             { "Zero.wav", 0 } });

    // An AIFF named ".wav" is read by what it holds.
    const auto disguised = folder.getChildFile ("Disguised.wav");
    // 66150 samples is 1500 ms. The file keeps that length and its loop flag even under a ".wav"
    // name.
    writeAudio (folder.getChildFile ("Disguised.aif"), 66150);
    ASSERT_TRUE (folder.getChildFile ("Disguised.aif").moveFileTo (disguised));
    const int disguisedId = storeFileRow (*service->libraryState->getFileSourceById (libraryIds[0]), disguised);

    // One slice measures all seven files at once, and returns 1500 because work was found.
    ASSERT_EQ (analyser->useTimeSlice(), 1500);

    std::map<int, AnalysisResult> byId;
    {
        // The results are shared with the analyser's thread, so they are copied under its lock
        // before checking.
        const juce::ScopedLock sl (analyser->lock);
        for (const auto& r : analyser->results)
            byId[r.fileId] = r;
    }

    // Seven files: the six of the library plus the disguised one.
    ASSERT_EQ (byId.size(), 7u);
    EXPECT_DOUBLE_EQ (byId[ids[0]].lengthMs, 2000.0);
    EXPECT_TRUE (byId[ids[0]].isLoop);
    EXPECT_DOUBLE_EQ (byId[ids[0]].tempo, 120.0);
    EXPECT_DOUBLE_EQ (byId[ids[1]].lengthMs, 4000.0);
    EXPECT_DOUBLE_EQ (byId[ids[1]].tempo, 120.0);
    EXPECT_DOUBLE_EQ (byId[ids[2]].lengthMs, 3000.0);
    EXPECT_DOUBLE_EQ (byId[ids[2]].tempo, 80.0);
    EXPECT_DOUBLE_EQ (byId[ids[3]].lengthMs, 1000.0);
    EXPECT_FALSE (byId[ids[3]].isLoop);
    EXPECT_NEAR (byId[ids[4]].lengthMs, 1000.0, 60.0); // the MP3 fixture: one second, give or take a frame
    EXPECT_GT (byId[ids[4]].tempo, 75.0);
    EXPECT_EQ (byId[ids[5]].lengthMs, 0.0);
    EXPECT_EQ (byId[ids[5]].tempo, 0.0);
    EXPECT_FALSE (byId[ids[5]].isLoop);
    EXPECT_DOUBLE_EQ (byId[disguisedId].lengthMs, 1500.0);
    EXPECT_TRUE (byId[disguisedId].isLoop);
}

TEST_F (AudioFileAnalyserTest, The1200MillisecondLoopEdgeOnRealFiles)
{
    // The last argument is a sample rate of 10 kHz. At that rate, 12000 samples is exactly 1200 ms
    // and 11999 samples is 1199.9 ms.
    const auto ids = storeLibrary (root ("Edge"), { { "Exactly.wav", 12000 }, { "Short.wav", 11999 } }, 10000.0);

    ASSERT_EQ (analyser->useTimeSlice(), 1500);
    const juce::ScopedLock sl (analyser->lock);
    ASSERT_EQ (analyser->results.size(), 2u);

    for (const auto& r : analyser->results)
    {
        if (r.fileId == ids[0])
        {
            EXPECT_DOUBLE_EQ (r.lengthMs, 1200.0);
            EXPECT_TRUE (r.isLoop);
        }
        else
        {
            EXPECT_DOUBLE_EQ (r.lengthMs, 1199.9);
            EXPECT_FALSE (r.isLoop);
        }
    }
}

TEST_F (AudioFileAnalyserTest, TheLoopEdgeFollowsTheSettingsShortestLoop)
{
    // Lengths of 1199, 1200 and 1201 ms at 10 kHz; the settings' shortest loop unset (1200 ms),
    // then raised to 1201 ms.
    struct Case { int setting; std::vector<int> loops; };
    // Each case gives its setting and the loop flag it expects for the 1199, 1200 and 1201 ms
    // files. A setting of 0 leaves the default of 1200, so only the 1199 ms file is no loop. At
    // 1201 ms, only the 1201 ms file is a loop.
    const Case cases[] = { { 0, { 0, 1, 1 } }, { 1201, { 0, 0, 1 } } };
    const juce::SharedResourcePointer<SettingsState> settings;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting);

        if (c.setting > 0)
            settings->minimumLoopLengthMsecs = c.setting;

        // Each case gets its own root, so its rows do not mix with those of the case before.
        const auto ids = storeLibrary (root ("Edge " + juce::String (c.setting)),
                                       { { "Short.wav", 11990 }, { "Exactly.wav", 12000 }, { "Long.wav", 12010 } }, 10000.0);
        useShortIntervals();
        ASSERT_TRUE (analyseUntilIdle());

        const char* lengths[] = { "1199", "1200", "1201" };

        // A file row is shown as "length|loop flag".
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ (fileRow (ids[i]), std::string (lengths[i]) + "|" + std::to_string (c.loops[i])) << lengths[i];
    }

    // The shared settings are restored, so that later tests see the default shortest loop.
    settings->minimumLoopLengthMsecs.resetToDefault();
}

// A file no reader can open (text under an audio name, or an empty file) is logged once. It is
// stored with length -2 and no longer counts as unanalysed.
TEST_F (AudioFileAnalyserTest, AFileThatCannotBeReadGetsMinusTwoOnceAndIsNotFetchedAgain)
{
    const auto folder = root ("Broken");
    auto& library = makeLibrary (folder, 2);
    const auto text = folder.getChildFile ("Notes.wav");
    const auto empty = folder.getChildFile ("Empty.flac");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (text.replaceWithText ("these are not samples, just words about them"));
    ASSERT_TRUE (empty.create());
    const int textId = storeFileRow (library, text);
    const int emptyId = storeFileRow (library, empty);

    LogCapture log;
    ASSERT_TRUE (analyseUntilIdle());

    EXPECT_EQ (log.count ("AudioFileAnalyser:: Reader for " + text.getFullPathName() + " was nullptr"), 1);
    EXPECT_EQ (log.count ("AudioFileAnalyser:: Reader for " + empty.getFullPathName() + " was nullptr"), 1);
    EXPECT_EQ (fileRow (textId), "-2|0");
    EXPECT_EQ (fileRow (emptyId), "-2|0");
    EXPECT_EQ (metaRow (textId), "0.0|-2|0");
    // After a -2 is stored the file counts as done, so the service has nothing left to fetch.
    EXPECT_EQ (unanalysedCount(), 0);
    EXPECT_FALSE (analysisService->hasUnanalysedFiles());
}

TEST_F (AudioFileAnalyserTest, AMissingFileStaysUnmeasuredUntilItIsBack)
{
    const auto folder = root ("Drive");
    const auto ids = storeLibrary (folder, { { "Here.wav", 44100 }, { "Gone.wav", 44100 } });
    const auto gone = folder.getChildFile ("Gone.wav");
    const auto away = root ("Elsewhere.wav");
    ASSERT_TRUE (away.getParentDirectory().createDirectory());
    // The file is moved away after it was stored but before the run, so the analyser meets a row
    // whose file is missing.
    ASSERT_TRUE (gone.moveFileTo (away));

    LogCapture log;
    ASSERT_TRUE (analyseUntilIdle());

    EXPECT_EQ (fileRow (ids[0]), "1000|0");
    // The missing file keeps -1, gets no meta row and logs no reader line.
    EXPECT_EQ (lengthOf (ids[1]), -1.0);
    EXPECT_EQ (metaRow (ids[1]), "");
    EXPECT_TRUE (log.linesStartingWith ("AudioFileAnalyser:: Reader for").isEmpty());

    // Set aside: a slice in the same run finds nothing more to do.
    EXPECT_EQ (analyser->useTimeSlice(), -1);

    // The file comes back; the next run measures it.
    ASSERT_TRUE (away.moveFileTo (gone));
    ASSERT_TRUE (analyseUntilIdle());
    EXPECT_EQ (fileRow (ids[1]), "1000|0");
    EXPECT_EQ (unanalysedCount(), 0);
}

// Files whose library id matches no library in memory come back from the fetch without a file.
// They are logged once per unknown library id and stay unmeasured, while the known library's files
// are still measured.
TEST_F (AudioFileAnalyserTest, AFileOfALibraryThatIsNotKnownIsSkippedAndTheFetchGoesOn)
{
    const auto ids = storeLibrary (root ("Known"), { { "A.wav", 4410 }, { "B.wav", 4410 } });

    // Rows of a library id below and above the known one, that no library in memory has; the
    // one above with several files.
    exec ("INSERT INTO files VALUES (NULL, '', '.', 1, 0, 0, 'Orphan 1.wav', -1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 999, 'Orphan 2.wav', -1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 999, 'Orphan 3.wav', -1, 0);"
          "INSERT INTO files VALUES (NULL, '', '.', 1, 0, 999, 'Orphan 4.wav', -1, 0)");

    // One line per unknown library, however many of its files are met, and however often.
    LogCapture log;
    const auto fetched = analysisService->getUnanalysedFiles();
    ASSERT_EQ (fetched.size(), 6u);
    // There are two unknown ids (the one below and the one above), so there are two lines, even
    // though three orphan files share the upper id.
    EXPECT_EQ (log.count ("AnalysisDataService:: Cant get next unanalysed file Source not found"), 2);
    EXPECT_EQ (analysisService->getUnanalysedFiles().size(), 6u);
    // A second fetch over the same orphans adds no lines.
    EXPECT_EQ (log.count ("AnalysisDataService:: Cant get next unanalysed file Source not found"), 2);

    int withFiles = 0;
    for (const auto& entry : fetched)
        if (entry.file != juce::File())
            ++withFiles;

    // Only the two files of the known library come back with a file.
    EXPECT_EQ (withFiles, 2);

    ASSERT_TRUE (analyseUntilIdle());
    // 4410 samples at the default rate is 100 ms.
    EXPECT_EQ (fileRow (ids[0]), "100|0");
    EXPECT_EQ (fileRow (ids[1]), "100|0");
    EXPECT_EQ (unanalysedCount(), 4); // the orphans stay, unmeasured
}

// Each file is 441 samples, which is 10 ms. At twenty files a slice, 250 files give twelve batches
// of twenty and a last batch of ten.
TEST_F (AudioFileAnalyserTest, TwoHundredFiftyFilesAreMeasuredInSlicesOfTwenty)
{
    std::vector<std::pair<juce::String, int>> files;
    for (int i = 0; i < 250; ++i)
        files.emplace_back ("Folder " + juce::String (i / 50) + "/Hit " + juce::String (i) + ".wav", 441);

    storeLibrary (root ("Many"), files);
    useShortIntervals();

    ResultCounter counter (*analyser);
    ASSERT_TRUE (analyseUntilIdle());

    std::vector<int> expected (12, 20);
    expected.push_back (10);
    EXPECT_EQ (counter.sizes, expected);
    EXPECT_EQ (unanalysedCount(), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta WHERE length = 10"), 250);
}

// While earlier results still wait to be taken, a slice measures nothing new and still returns
// 1500. It posts no batch and leaves the queued result as it was.
TEST_F (AudioFileAnalyserTest, ASliceWithResultsWaitingMeasuresNothing)
{
    storeLibrary (root ("Wait"), { { "A.wav", 4410 } });

    {
        const juce::ScopedLock sl (analyser->lock);
        analyser->results.push_back ({ 12345, 10.0, false, 0.0 });
    }

    ResultCounter counter (*analyser);
    EXPECT_EQ (analyser->useTimeSlice(), 1500);
    pumpFor (50);

    EXPECT_TRUE (counter.sizes.empty());
    const juce::ScopedLock sl (analyser->lock);
    ASSERT_EQ (analyser->results.size(), 1u);
    EXPECT_EQ (analyser->results[0].fileId, 12345);
}

// With nothing stored, the slice returns -1. Once the analyser is registered on its thread and the
// thread runs, the thread drops it as a client, and no batch is posted.
TEST_F (AudioFileAnalyserTest, AFetchThatFindsNothingTakesTheAnalyserOffItsThread)
{
    ResultCounter counter (*analyser);
    EXPECT_EQ (analyser->useTimeSlice(), -1);

    analyser->startAnalysing();
    ASSERT_EQ (thread->getNumClients(), 1);
    thread->startThread (juce::Thread::Priority::low);
    ASSERT_TRUE (pumpUntil ([this] { return thread->getNumClients() == 0; }));

    pumpFor (50);
    EXPECT_TRUE (counter.sizes.empty());
}

// A disabled analyser still lets the run report success. But it logs only the refusal, is never
// added to the thread, and measures nothing.
TEST_F (AudioFileAnalyserTest, ADisabledAnalyserRefusesToStart)
{
    const auto ids = storeLibrary (root ("Second"), { { "A.wav", 4410 } });
    analyser->enabled = false;
    useShortIntervals();

    LogCapture log;
    ASSERT_TRUE (runAnalysisIfRequired());
    EXPECT_EQ (log.lines(), juce::StringArray ({ "AudioFileAnalyser:: !!! This analyser is not enabled" }));
    EXPECT_EQ (thread->getNumClients(), 0);

    pumpFor (200);
    EXPECT_EQ (lengthOf (ids[0]), -1.0);
    EXPECT_FALSE (analyser->hasResults());
}

// Stopping removes the analyser from the thread and is harmless when repeated. The pending results
// survive it, and only reset() clears them.
TEST_F (AudioFileAnalyserTest, StopAnalysingTakesItOffAndKeepsItsLists)
{
    storeLibrary (root ("Stop"), { { "A.wav", 4410 }, { "B.wav", 4410 } });

    ASSERT_EQ (analyser->useTimeSlice(), 1500);
    analyser->startAnalysing();
    EXPECT_EQ (thread->getNumClients(), 1);
    analyser->stopAnalysing();
    EXPECT_EQ (thread->getNumClients(), 0);
    analyser->stopAnalysing(); // harmless when off
    EXPECT_TRUE (analyser->hasResults());

    analyser->reset();
    EXPECT_FALSE (analyser->hasResults());
}

} // namespace kavo::test
