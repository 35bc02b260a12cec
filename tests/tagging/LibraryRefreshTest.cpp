/*
 * Tests of the library refresh, run either as the library panel starts it or as a bare
 * RefreshLibraryJob on the test thread. Each test builds a tree of empty audio files, sets the
 * folder times and adds the tree through the scan job. It then changes the disk, the database or
 * the stored status, runs the refresh, and compares database rows, in-memory counts, log lines,
 * the library state's action messages and the overlay. Database failures are forced with renamed
 * tables and aborting triggers, which are removed again before the next step.
 */
#include "tagging/LibraryJobTestSupport.h"

#include "tagging/RefreshLibraryJob.h"

#include "app/BeforeJobStatement.h"

namespace kavo::test
{

namespace
{
using LibraryRefreshTest = jobs::LibraryJobTest;

/** Reports the first change message of the library after the tagger has marked it Tagging. */
struct TaggingWatcher : public juce::ChangeListener
{
    // Calls onTagging once, on the first change broadcast that finds the source with status
    // Tagging; later broadcasts while it is still Tagging do nothing.
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        // The seen flag makes this one-shot, so a callback that stops a job is not repeated for
        // every change the tagger sends.
        if (! seen && source->status == Tagging)
        {
            seen = true;
            onTagging();
        }
    }

    // The library whose status is checked; it must be set before the watcher is added as a
    // listener.
    std::shared_ptr<FileSource> source;
    // Runs on whichever thread broadcasts the change, so it should only do thread-safe things such
    // as signalling the job to exit.
    std::function<void()> onTagging;
    // Read by the test afterwards to prove the Tagging state was reached at all.
    bool seen = false;
};
} // namespace

// A refresh whose stored folder times all match the disk must log that the source is unchanged and
// leave every table exactly as it was.
TEST_F (LibraryRefreshTest, AnUnchangedLibraryWritesNothing)
{
    const auto root = folder ("Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav", "Snares/Snare 01.wav", "Bass One.wav" })
        makeFile (root.getChildFile (name));
    // Setting every folder to time 0 before the scan means the stored times and the disk times
    // agree when the refresh runs.
    setTreeTime (root, 0);

    const auto library = addLibrary (root);
    ASSERT_NE (library, nullptr);
    ASSERT_EQ (scalar ("SELECT count(*) FROM files"), 4);
    // The stored time is the ISO 8601 text of timeAt (0), the same text storedTime (0) produces.
    EXPECT_EQ (rows ("SELECT last_modified FROM folders WHERE path = '" + root.getChildFile ("Kicks").getFullPathName().toStdString() + "'"),
               juce::StringArray (jobs::storedTime (0)));

    // The snapshot covers every table the refresh or the removal may write, so any stray write
    // shows up as a difference.
    const auto before = dump();
    // Clearing the log drops the scan's messages, leaving only what the refresh sends.
    actionMessages.messages.clear();
    LogCapture log;

    refreshAndWait();

    // The source id in the expected line is taken from the stored record, not assumed to be 1.
    EXPECT_TRUE (log.contains ("RefreshLibraryJob:: Source " + juce::String (library->id) + " not changed."));
    EXPECT_TRUE (log.linesStartingWith ("RefreshLibraryJob:: Folder modified").isEmpty());
    EXPECT_EQ (dump(), before);
    // Exactly the start and end messages, in that order; no other action message may appear.
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("RefreshSourcesStart", "SourcesRefreshed"));
    EXPECT_FALSE (modals->isVisible());
}

// A folder whose time changed but whose file names did not must get only its new time; no file,
// tag or favourite row may change.
TEST_F (LibraryRefreshTest, ATouchedFolderWithTheSameNamesOnlyGetsItsNewTime)
{
    const auto root = folder ("Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav", "Snares/Snare 01.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    addLibrary (root);

    const auto kicks = root.getChildFile ("Kicks");
    const auto before = dump();
    // Only Kicks moves to time 100; Snares and the root stay at 0, so only one folder is compared.
    setTime (kicks, 100);
    LogCapture log;

    refreshAndWait();

    EXPECT_TRUE (log.contains ("RefreshLibraryJob:: Folder modified " + kicks.getFullPathName() + " : " + jobs::storedTime (0)
                               + " : " + jobs::storedTime (100)));
    EXPECT_TRUE (log.contains ("RefreshLibraryJob:: DB and Disk have the same filenames in " + kicks.getFullPathName()));

    auto expected = before;
    // A folders row as dump prints it, with its columns joined by "|"; only the last column, the
    // time, is expected to change.
    const auto oldRow = kicks.getFullPathName() + "|1|" + jobs::storedTime (0);
    ASSERT_TRUE (expected.contains (oldRow));
    // The expected dump is the old one with that single row replaced in place, so the row order of
    // the folders query must not change either.
    expected.set (expected.indexOf (oldRow), kicks.getFullPathName() + "|1|" + jobs::storedTime (100));
    EXPECT_EQ (dump(), expected);
}

// A rename looks like one file gone and one file new; the old row's hand-added tag and favourite
// must go with it, and the new file is tagged from its name alone.
TEST_F (LibraryRefreshTest, ARenamedFileLosesItsOldRowTagsAndFavouriteAndIsTaggedByItsNewName)
{
    const auto root = folder ("Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav", "Bass One.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);

    // The favourite and the Bass tag are put on the old row so the test can see them removed; Bass
    // One's favourite checks that other files keep theirs.
    const int oldId = fileId ("Kick 01.wav");
    addFavourite (oldId);
    addTagToFile (oldId, tagId ("Bass"));
    addFavourite (fileId ("Bass One.wav"));

    const auto kicks = root.getChildFile ("Kicks");
    // The Kicks folder keeps its other file, so this is a modified folder, not a deleted one.
    ASSERT_TRUE (kicks.getChildFile ("Kick 01.wav").moveFileTo (kicks.getChildFile ("Snare Thing.wav")));
    setTime (kicks, 100);

    refreshAndWait();

    EXPECT_EQ (fileId ("Kick 01.wav"), -1);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id = " + std::to_string (oldId)), 0);
    EXPECT_FALSE (service->favouritesModel->isFavourite (oldId));
    // Only Bass One's favourite survives, in the database and, through isFavourite, in the
    // favourites model.
    EXPECT_EQ (rows ("SELECT file_id FROM favourites"), juce::StringArray (juce::String (fileId ("Bass One.wav"))));

    const int newId = fileId ("Snare Thing.wav");
    ASSERT_GT (newId, 0);
    EXPECT_EQ (rows ("SELECT path FROM files WHERE id = " + std::to_string (newId)), juce::StringArray ("Kicks"));
    // The new name holds "Snare", so the new row carries only the Snare tag; the Bass tag added by
    // hand to the old row is not moved over.
    EXPECT_EQ (rows ("SELECT tag_id FROM file_tags WHERE file_id = " + std::to_string (newId)),
               juce::StringArray (juce::String (tagId ("Snare"))));
    expectUseCountsMatchLinks();

    // 3 files: Kick 02, Bass One and the renamed file, all counted as tagged.
    EXPECT_EQ (library->fileCount.load(), 3);
    EXPECT_EQ (library->taggedCount.load(), 3);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 3);
    EXPECT_EQ (rows ("SELECT last_modified FROM folders WHERE path = '" + kicks.getFullPathName().toStdString() + "'"),
               juce::StringArray (jobs::storedTime (100)));
}

// Names starting with "~", "." or "..", and .aiff files, must be stored under the folder that
// holds them.
TEST_F (LibraryRefreshTest, FilesNamedLikePathsAndAiffFilesAreStoredInTheirFolder)
{
    const auto root = folder ("Lib");
    // Joined as text: getChildFile and getSiblingFile would put the "~" names in a home folder.
    const auto at = [&root] (const juce::String& path) { return juce::File (root.getFullPathName() + "/" + path); };

    for (const auto* path : { "Kicks/Kick 01.wav", "Kicks/Snare 01.aiff", "~Pack/~Bass.wav" })
        makeFile (at (path));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);

    // These names are added after the scan, so only the refresh's comparison of the changed Kicks
    // folder can find them.
    for (const auto* name : { "~BELL LO-0986.wav", ".hidden Kick.wav", "..Dots Snare.aiff" })
        makeFile (at ("Kicks/" + juce::String (name)));
    makeFile (at ("~Pack/~Kick 02.wav"));
    setTime (at ("Kicks"), 100);
    setTime (at ("~Pack"), 100);

    refreshAndWait();

    // Rows are sorted by SQLite's text order, which puts "." and uppercase before "~"; the list
    // must hold every name exactly once under its own folder.
    EXPECT_EQ (rows ("SELECT path || '/' || name FROM files ORDER BY path, name").joinIntoString (", "),
               "Kicks/..Dots Snare.aiff, Kicks/.hidden Kick.wav, Kicks/Kick 01.wav, Kicks/Snare 01.aiff, Kicks/~BELL LO-0986.wav, "
               "~Pack/~Bass.wav, ~Pack/~Kick 02.wav");
    // 3 files from the scan plus 4 found by the refresh gives 7.
    EXPECT_EQ (library->fileCount.load(), 7);
    EXPECT_EQ (library->taggedCount.load(), 7);
}

// One refresh must apply a deleted folder, a modified folder and new nested folders together, and
// keep the file counts right.
TEST_F (LibraryRefreshTest, DeletedModifiedAndNewFoldersAreAppliedAndCounted)
{
    const auto root = folder ("Lib");
    // Kick_Drums, Kick Drums and kick_drums differ only by underscore, space or letter case; only
    // Kick_Drums is deleted, so the other two folders and their files must stay.
    for (const auto* name : { "Kick_Drums/Kick A.wav", "Kick_Drums/Kick B.wav", "Kick Drums/Kick C.wav",
                              "kick_drums/Kick D.wav", "Loops/Loop 1.wav", "Loops/Loop 2.wav", "Loops/Loop 3.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);
    ASSERT_EQ (library->fileCount.load(), 7);

    // 2 files go with their folder, 1 from a modified folder, 2 come into it and 3 in new folders.
    ASSERT_TRUE (root.getChildFile ("Kick_Drums").deleteRecursively());
    const auto loops = root.getChildFile ("Loops");
    ASSERT_TRUE (loops.getChildFile ("Loop 1.wav").deleteFile());
    makeFile (loops.getChildFile ("Loop 4.wav"));
    // An uppercase extension is still stored as audio, while notes.txt below is left out of the
    // files table.
    makeFile (loops.getChildFile ("Loop 5.WAV"));
    for (const auto* name : { "New/Snare X.wav", "New/Deeper/Snare Y.wav", "New/Deeper/Bass Z.aif", "New/notes.txt" })
        makeFile (root.getChildFile (name));
    setTime (loops, 100);
    // The root's time changes because a folder was deleted from it and New was added, so the root
    // and Loops are the 2 modified folders in the log.
    setTime (root, 100);
    LogCapture log;

    refreshAndWait();

    // 1 deleted folder (Kick_Drums), 2 modified (root, Loops), 1 file gone and 2 new in Loops, 2
    // new folders (New, New/Deeper).
    for (const auto* line : { "RefreshLibraryJob:: Deleted folders 1", "RefreshLibraryJob:: Modified folders 2",
                              "RefreshLibraryJob:: There are 1 deleted files", "RefreshLibraryJob:: There are 2 new files",
                              "RefreshLibraryJob:: New folders 2" })
        EXPECT_TRUE (log.contains (line)) << line;

    EXPECT_EQ (rows ("SELECT path || '/' || name FROM files ORDER BY path, name"),
               juce::StringArray ({ "Kick Drums/Kick C.wav", "Loops/Loop 2.wav", "Loops/Loop 3.wav", "Loops/Loop 4.wav",
                                    "Loops/Loop 5.WAV", "New/Snare X.wav", "New/Deeper/Bass Z.aif", "New/Deeper/Snare Y.wav",
                                    "kick_drums/Kick D.wav" }));

    const auto rootPath = root.getFullPathName() + "/";
    EXPECT_EQ (rows ("SELECT path FROM folders ORDER BY path"),
               juce::StringArray (root.getFullPathName(), rootPath + "Kick Drums", rootPath + "Loops", rootPath + "New",
                                  rootPath + "New/Deeper", rootPath + "kick_drums"));

    // 7 stored, minus 2 in Kick_Drums, minus Loop 1, plus Loop 4, Loop 5, Snare X, Snare Y and
    // Bass Z gives 9.
    EXPECT_EQ (library->fileCount.load(), 7 - 2 - 1 + 5);
    EXPECT_EQ (library->taggedCount.load(), 9);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 9);
    EXPECT_EQ (scalar ("SELECT tagged_count FROM filesources"), 9);
    expectUseCountsMatchLinks();

    // Nothing is left to find: the next refresh changes nothing.
    const auto after = dump();
    // Once the new times are stored, every folder matches the disk again, so a second refresh must
    // not write anything.
    refreshAndWait();
    EXPECT_EQ (dump(), after);
}

// A rename that only changes letter case must be handled as one folder deleted and one new, even
// on a file system that ignores case.
TEST_F (LibraryRefreshTest, AFolderRenamedOnlyInLetterCaseIsDeletedAndNew)
{
    const auto root = folder ("Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);

    // Only the root's time is changed by the test, so the refresh sees the change at the root that
    // holds the renamed folder.
    ASSERT_TRUE (root.getChildFile ("Kicks").moveFileTo (root.getChildFile ("KICKS")));
    setTime (root, 100);

    refreshAndWait();

    // Both files are stored again under KICKS and no row is left under Kicks; the folder rows hold
    // only the root and KICKS.
    EXPECT_EQ (rows ("SELECT path || '/' || name FROM files ORDER BY name"), juce::StringArray ({ "KICKS/Kick 01.wav", "KICKS/Kick 02.wav" }));
    EXPECT_EQ (rows ("SELECT path FROM folders ORDER BY path"),
               juce::StringArray (root.getFullPathName(), root.getChildFile ("KICKS").getFullPathName()));
    EXPECT_EQ (library->fileCount.load(), 2);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 2);
    expectUseCountsMatchLinks();
}

// Stopping the job while it is tagging must keep the old folder times, so the next refresh
// compares those folders again and stores every file.
TEST_F (LibraryRefreshTest, AStopDuringTaggingKeepsTheOldFolderTimesAndTheNextRefreshFinishes)
{
    const auto root = folder ("Lib");
    const auto kicks = root.getChildFile ("Kicks");
    makeFile (kicks.getChildFile ("Kick 0000.wav"));
    makeFile (root.getChildFile ("Snares/Snare 1.wav"));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);

    // With 3000 new files, tagging runs long enough for the exit signal to land before all of them
    // are stored, which the check on stored files below depends on.
    constexpr int added = 3000;
    for (int i = 1; i <= added; ++i)
        makeFile (kicks.getChildFile ("Kick " + juce::String (i).paddedLeft ('0', 4) + ".wav"));
    setTime (kicks, 100);
    setTime (root.getChildFile ("Snares"), 100);

    {
        // The job runs on the test thread without the library actions, so the test can stop it
        // directly and inspect its changed flag.
        RefreshLibraryJob job (modals.get(), *service);

        TaggingWatcher watcher;
        watcher.source = library;
        // Signalling exit from the listener stops the job while the source is in the Tagging
        // state.
        watcher.onTagging = [&job] { job.signalThreadShouldExit(); };
        library->addChangeListener (&watcher);

        // runJob still returns true after a stop; the stop shows only in the stored rows and times
        // checked below.
        ASSERT_TRUE (job.runJob());
        library->removeChangeListener (&watcher);

        ASSERT_TRUE (watcher.seen);
        // Files were already added before the stop, so the job reports that it changed something.
        EXPECT_TRUE (job.changed);
    }

    const auto stored = scalar ("SELECT count(*) FROM files");
    EXPECT_LT (stored, added + 2);
    // Both modified folders keep time 0, which is why the next refresh compares them again instead
    // of treating them as unchanged.
    EXPECT_EQ (rows ("SELECT last_modified FROM folders WHERE path LIKE '%/Kicks' OR path LIKE '%/Snares' ORDER BY path"),
               juce::StringArray (jobs::storedTime (0), jobs::storedTime (0)));

    // The follow-up refresh goes through the actions, just as the panel's button starts one.
    refreshAndWait();

    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), added + 2);
    // Distinct names equal the row count, so the resumed run stored no file twice.
    EXPECT_EQ (scalar ("SELECT count(DISTINCT name) FROM files"), added + 2);
    EXPECT_EQ (library->fileCount.load(), added + 2);
    EXPECT_EQ (library->taggedCount.load(), added + 2);
    EXPECT_EQ (rows ("SELECT last_modified FROM folders WHERE path LIKE '%/Kicks' OR path LIKE '%/Snares' ORDER BY path"),
               juce::StringArray (jobs::storedTime (100), jobs::storedTime (100)));
    expectUseCountsMatchLinks();
}

// A library left in Tagging with rows missing must be completed from the files on disk that have
// no row, even though its folder times are unchanged.
TEST_F (LibraryRefreshTest, AnUnfinishedLibraryIsCompletedFromTheFilesNotStored)
{
    const auto root = folder ("Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav", "Bass One.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);

    // As if the first scan had stopped after one file.
    const int kick02 = fileId ("Kick 02.wav");
    // Removing two rows and setting Tagging with a tagged count of 1 reproduces a first scan that
    // stopped after one file.
    service->deleteFileById (kick02);
    service->deleteFileById (fileId ("Bass One.wav"));
    service->setSourceStatus (library->id, Tagging);
    library->taggedCount = 1;
    LogCapture log;

    refreshAndWait();

    EXPECT_TRUE (log.contains ("RefreshLibraryJob:: There are 1 incomplete sources"));
    EXPECT_TRUE (log.contains ("RefreshLibraryJob:: Incomplete source Lib has 2 new files to tag"));
    EXPECT_EQ (rows ("SELECT path || '/' || name FROM files ORDER BY name"),
               juce::StringArray ({ "./Bass One.wav", "Kicks/Kick 01.wav", "Kicks/Kick 02.wav" }));
    EXPECT_EQ (library->taggedCount.load(), 3);
    // Both the Scanning and Tagging bits must be clear once the missing files are stored.
    EXPECT_EQ (library->status & (Scanning | Tagging), 0);
    expectUseCountsMatchLinks();
}

// Each case stops a scan after some files and then deletes files from disk; the refresh must
// always leave Tagging and store counts that match its rows.
TEST_F (LibraryRefreshTest, AnUnfinishedLibraryLeavesTaggingOnceItsRemainingFilesAreStored)
{
    // storedByTheScan lists the names whose rows are kept, goneSince lists the paths deleted from
    // disk afterwards, and files is the expected count.
    struct Case
    {
        const char* label;
        std::vector<const char*> storedByTheScan, goneSince;
        int files;
    };

    const std::vector<const char*> onDisk { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav", "Bass One.wav" };
    int round = 0;

    // Each round uses its own root, Lib1 to Lib5. For example, "a file not stored gone" keeps only
    // Kick 01 and deletes Kick 02 from disk, so completion adds Bass One and the count is 2.
    for (const auto& c : { Case { "nothing gone", { "Kick 01.wav" }, {}, 3 },
                           Case { "a file not stored gone", { "Kick 01.wav" }, { "Kicks/Kick 02.wav" }, 2 },
                           Case { "the files not stored gone", { "Kick 01.wav", "Kick 02.wav" }, { "Bass One.wav" }, 2 },
                           Case { "a stored file gone too", { "Kick 01.wav", "Kick 02.wav" }, { "Bass One.wav", "Kicks/Kick 02.wav" }, 2 },
                           Case { "every file gone", { "Kick 01.wav" }, { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav", "Bass One.wav" }, 1 } })
    {
        const auto root = folder ("Lib" + juce::String (++round));
        for (const auto* name : onDisk)
            makeFile (root.getChildFile (name));
        setTreeTime (root, 0);
        const auto library = addLibrary (root);

        // As if the first scan had stopped after storing some of the files; then files went.
        for (const auto* name : { "Kick 01.wav", "Kick 02.wav", "Bass One.wav" })
            if (std::find_if (c.storedByTheScan.begin(), c.storedByTheScan.end(), [name] (auto stored) { return juce::String (stored) == name; })
                == c.storedByTheScan.end())
                service->deleteFileById ((int) scalar ("SELECT id FROM files WHERE source_id = " + std::to_string (library->id)
                                                       + " AND name = '" + name + "'"));

        // The scan set its own status, so Tagging is forced here after it has finished.
        service->setSourceStatus (library->id, Tagging);
        // The tagged count is made to match the rows that were kept.
        library->taggedCount = (int) c.storedByTheScan.size();

        for (const auto* name : c.goneSince)
            ASSERT_TRUE (root.getChildFile (name).deleteFile());
        // Setting the folder times back to 0 makes the folders look unchanged, so only the
        // completion acts. A stored file deleted from disk keeps its row, which is why "a stored
        // file gone too" expects 2 with one file left on disk.
        setTreeTime (root, 0);

        refreshAndWait();

        // In every case, Tagging must be cleared in memory as well as in the stored status checked
        // below.
        EXPECT_EQ (library->status & (Scanning | Tagging), 0) << c.label;
        EXPECT_EQ (library->fileCount.load(), c.files) << c.label;
        EXPECT_EQ (library->taggedCount.load(), c.files) << c.label;
        // The stored file_count, tagged_count and Scanning/Tagging bits are joined into one text
        // value, and "2/2/0" is expected for the 2-file cases.
        EXPECT_EQ (rows ("SELECT file_count || '/' || tagged_count || '/' || (status & " + std::to_string (Scanning | Tagging)
                         + ") FROM filesources WHERE id = " + std::to_string (library->id)).joinIntoString (","),
                   juce::String (c.files) + "/" + juce::String (c.files) + "/0") << c.label;
    }
}

// A library marked KeepMissing whose folder is present again must lose only that mark and keep its
// other status bits.
TEST_F (LibraryRefreshTest, AKeptLibraryThatIsBackLosesOnlyItsKeepMark)
{
    struct Case
    {
        int status, expected;
    };

    // KeepMissing alone becomes UpToDate; combined with UpToDate or Tagging, only the KeepMissing
    // bit is removed.
    for (const auto& c : { Case { UpToDate | KeepMissing, UpToDate }, Case { Tagging | KeepMissing, Tagging },
                           Case { KeepMissing, UpToDate } })
    {
        // The status number is put into the folder name, so each case gets its own root.
        const auto root = folder ("Lib" + juce::String (c.status));
        makeFile (root.getChildFile ("Kicks/Kick 01.wav"));
        setTreeTime (root, 0);
        const auto library = addLibrary (root);
        service->setSourceStatus (library->id, c.status);

        refreshAndWait();

        EXPECT_EQ (library->status.load(), c.expected) << c.status;
        EXPECT_EQ (scalar ("SELECT status FROM filesources WHERE id = " + std::to_string (library->id)), c.expected) << c.status;
        // The library is removed so the next case's refresh sees only its own library.
        libraryState->removeFileSource (library->id, root);
    }
}

// When the library root and its parent are gone, the job run alone must not delete the library's
// rows, whatever its status.
TEST_F (LibraryRefreshTest, TheJobNeverEmptiesALibraryWhoseFolderIsGone)
{
    // The root sits under Drive, so deleting Drive removes the parent folder as well as the root.
    const auto root = folder ("Drive/Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Snare 01.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);

    ASSERT_TRUE (folder ("Drive").deleteRecursively());

    // Neither marked nor asked about: the job alone must leave it be.
    for (const int status : { (int) Analysing, (int) Tagging })
    {
        // Analysing and Tagging are each forced, and the job must leave the data untouched in
        // both.
        service->setSourceStatus (library->id, status);
        const auto stored = dump();

        RefreshLibraryJob job (modals.get(), *service);
        // The bare job is used, so only the job's own decision is tested.
        ASSERT_TRUE (job.runJob());

        EXPECT_EQ (dump(), stored);
        // Nothing was written, so the job reports no change.
        EXPECT_FALSE (job.changed);
    }

    // Both file rows and the in-memory count survive both runs.
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 2);
    EXPECT_EQ (library->fileCount.load(), 2);
}

// When a name was stored twice, deleting the file from disk must remove every row with that name,
// along with their tags.
TEST_F (LibraryRefreshTest, EveryRowOfARemovedNameGoes)
{
    const auto root = folder ("Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);

    // The same name stored twice, as an interrupted compare once could leave it.
    const int first = fileId ("Kick 01.wav");
    // Copies every column but id, giving a second row with the same folder and name and a new id.
    db::exec (db::dataFile(), "INSERT INTO files (hash, path, status, timestamp, source_id, name, length, loop) "
                              "SELECT hash, path, status, timestamp, source_id, name, length, loop FROM files WHERE id = " + std::to_string (first));
    const auto second = scalar ("SELECT max(id) FROM files");
    // The duplicate gets its own tag link, so the test can check that links to removed rows go as
    // well.
    addTagToFile ((int) second, tagId ("Kick"));
    // The counts are set to 3 to match the three rows that now exist.
    library->fileCount = 3;
    library->taggedCount = 3;

    ASSERT_TRUE (root.getChildFile ("Kicks/Kick 01.wav").deleteFile());
    setTime (root.getChildFile ("Kicks"), 100);

    refreshAndWait();

    EXPECT_EQ (rows ("SELECT name FROM files"), juce::StringArray ("Kick 02.wav"));
    // No tag link may point at a file row that no longer exists.
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id NOT IN (SELECT id FROM files)"), 0);
    EXPECT_EQ (library->fileCount.load(), 1);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 1);
    expectUseCountsMatchLinks();
}

// Each broken table or trigger must be logged once, must still end the refresh with its usual
// messages, and must leave the Kicks folder to be compared again next time.
TEST_F (LibraryRefreshTest, DatabaseFailuresAreLoggedLeaveTheFoldersToBeFoundAgainAndTheRefreshEnds)
{
    const auto root = folder ("Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Snares/Snare 01.wav", "Snares/Snare 02.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);
    // Read again after each phase to see whether the Kicks time was stored.
    const auto kicksTime = [&] { return rows ("SELECT last_modified FROM folders WHERE path LIKE '%/Kicks'"); };

    struct Phase
    {
        const char* breakIt;
        const char* mendIt;
        const char* logged;
    };

    // Kicks is changed once, before all phases, so every refresh has the same folder to compare.
    setTime (root.getChildFile ("Kicks"), 100);

    // Each phase breaks a different step (reading the folders, reading the files, storing the
    // folder time) and names the log line that step must write.
    const Phase phases[] = {
        { "ALTER TABLE folders RENAME TO folders_away", "ALTER TABLE folders_away RENAME TO folders",
          "LocalDataService:: Exception reading the folders of source " },
        { "ALTER TABLE files RENAME TO files_away", "ALTER TABLE files_away RENAME TO files",
          "LocalDataService:: Exception in getFilesInSourceFolder " },
        { "CREATE TRIGGER stay BEFORE UPDATE ON folders BEGIN SELECT RAISE(ABORT, 'stay'); END", "DROP TRIGGER stay",
          "LocalDataService:: Exception updating folder time " },
    };

    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.logged);
        // The fault is added before the refresh and removed after it, so each phase starts from a
        // working database apart from its own fault.
        db::exec (db::dataFile(), phase.breakIt);
        actionMessages.messages.clear();
        LogCapture log;

        refreshAndWait();

        // The failure is logged exactly once, not once per folder or per retry.
        EXPECT_EQ (log.linesStartingWith (phase.logged).size(), 1);
        // The refresh still sends both the start and the end message, so the panel does not stay
        // in its refreshing state.
        EXPECT_EQ (actionMessages.messages, juce::StringArray ("RefreshSourcesStart", "SourcesRefreshed"));
        db::exec (db::dataFile(), phase.mendIt);

        // Not compared, or not stored: the next refresh compares the folder again.
        EXPECT_EQ (kicksTime(), juce::StringArray (jobs::storedTime (0)));
        EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 3);
        EXPECT_EQ (library->fileCount.load(), 3);
    }

    // A deleted folder whose rows cannot be dropped keeps its files and its count.
    ASSERT_TRUE (root.getChildFile ("Snares").deleteRecursively());
    // Snares is deleted on disk, but the trigger makes removing its folder row abort.
    db::exec (db::dataFile(), "CREATE TRIGGER keep BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'kept'); END");
    {
        LogCapture log;
        refreshAndWait();
        EXPECT_TRUE (log.contains ("LocalDataService:: Exception removing folder from source : kept"));
    }
    db::exec (db::dataFile(), "DROP TRIGGER keep");

    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 3);
    EXPECT_EQ (library->fileCount.load(), 3);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 3);

    // With the trigger gone, this refresh drops Snares and its two files and also stores the Kicks
    // time that has been pending since the first phase.
    refreshAndWait();

    EXPECT_EQ (rows ("SELECT name FROM files"), juce::StringArray ("Kick 01.wav"));
    EXPECT_EQ (library->fileCount.load(), 1);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 1);
    EXPECT_EQ (kicksTime(), juce::StringArray (jobs::storedTime (100)));
    expectUseCountsMatchLinks();
}

// When the rows of files deleted from a folder that still exists cannot be removed, the folder
// keeps its old time and the user is told; the next refresh finishes the removal.
TEST_F (LibraryRefreshTest, FilesGoneFromAFolderThatStaysAreDroppedOrTheirFolderIsComparedAgainAndTheUserIsTold)
{
    const auto root = folder ("Lib");
    for (const auto* name : { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav", "Snares/Snare 01.wav" })
        makeFile (root.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);
    const auto kicks = root.getChildFile ("Kicks");
    const auto kicksTime = [&] { return rows ("SELECT last_modified FROM folders WHERE path = '" + kicks.getFullPathName().toStdString() + "'"); };

    ASSERT_TRUE (kicks.getChildFile ("Kick 01.wav").deleteFile());
    setTime (kicks, 100);

    // The removal cannot be stored: the folder keeps its time and its files, and the user hears of it.
    db::exec (db::dataFile(), "CREATE TRIGGER keep BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'kept'); END");
    {
        // The log names the library by its id and carries the trigger's message.
        LogCapture log;
        refreshAndWait();
        EXPECT_TRUE (log.contains ("LocalDataService:: Exception removing files from library " + juce::String (library->id) + " : kept"));
    }
    db::exec (db::dataFile(), "DROP TRIGGER keep");

    // No file row, tag link or stored count changed, and Kicks stays at time 0 so it will be
    // compared again.
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 3);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags"), 3);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 3);
    EXPECT_EQ (kicksTime(), juce::StringArray (jobs::storedTime (0)));
    // The overlay shows the refresh's message, and the failed folder's path is named in its body.
    EXPECT_EQ (modals->titleLabel.getText(), "Refresh Libraries");
    EXPECT_TRUE (modals->bodyLabel.getText().contains (kicks.getFullPathName())) << modals->bodyLabel.getText();
    // Closing the overlay lets the check below see whether the next refresh opens it again.
    modals->closeModal();

    // The next refresh drops them and stores the folder's time.
    refreshAndWait();

    // Kick 01's row is gone now, together with its tag link.
    EXPECT_EQ (rows ("SELECT name FROM files ORDER BY name"), juce::StringArray ("Kick 02.wav", "Snare 01.wav"));
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id NOT IN (SELECT id FROM files)"), 0);
    EXPECT_EQ (library->fileCount.load(), 2);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 2);
    EXPECT_EQ (kicksTime(), juce::StringArray (jobs::storedTime (100)));
    // A refresh that succeeds does not show the refresh message again.
    EXPECT_NE (modals->titleLabel.getText(), "Refresh Libraries");
    expectUseCountsMatchLinks();
}

// Counts that the refresh stores and puts in memory must not be overwritten by a reading of the
// stored fields taken before that write.
TEST_F (LibraryRefreshTest, CountsTheRefreshPutsInMemoryAreNotSetBackByAReadingTakenBeforeThem)
{
    const auto root = folder ("Lib");
    const auto kicks = root.getChildFile ("Kicks");
    for (const auto* name : { "Kick 01.wav", "Kick 02.wav" })
        makeFile (kicks.getChildFile (name));
    setTreeTime (root, 0);
    const auto library = addLibrary (root);
    const auto id = std::to_string (library->id);

    // Counts another host left wrong, followed here; then a new file on disk.
    db::exec (db::dataFile(), "UPDATE filesources SET file_count = 7, tagged_count = 5 WHERE id = " + id);
    // The in-memory counts follow the stored 7 and 5, as if the watcher had already read them.
    libraryState->updateSourceCounts (library->id, 7, 5);
    // One new file in a changed folder gives the tagger something to store.
    makeFile (kicks.getChildFile ("Kick 03.wav"));
    setTime (kicks, 100);

    // The tagger's portion with the new file cannot store its counts and rolls back, so the
    // refresh stores the counts of the files that are stored and puts them in memory itself.
    db::exec (db::dataFile(), "CREATE TRIGGER refuse BEFORE UPDATE OF file_count ON filesources "
                              "WHEN (SELECT count(*) FROM files) > 2 BEGIN SELECT RAISE (ABORT, 'refused'); END");

    // The counts watcher's reading, taken as it takes one (its own edits first, then the stored
    // fields) before each write of the counts: the last is taken just before the refresh stores
    // the counts it then puts in memory.
    SQLite::Database reader (db::pathOf (db::dataFile()), SQLite::OPEN_READONLY);
    // The stored fields as read before the last count write, keyed by source id.
    std::map<int, StoredSourceFields> reading;
    // The library state's own-edits counter at the moment of that reading, handed to
    // followStoredSources with it.
    juce::uint64 readAtOwnEdits = 0;

    {
        // The hook sees each statement the job runs. Before every count update it records the
        // own-edits counter and reads the row through a separate read-only connection, which sees
        // only committed data.
        BeforeJobStatement beforeCountWrites (*service, [&] (const juce::String& sql)
        {
            if (sql.startsWith ("UPDATE filesources SET file_count = ?2"))
            {
                readAtOwnEdits = libraryState->getOwnEdits();
                SQLite::Statement query (reader, "SELECT file_count, tagged_count, status, name FROM filesources WHERE id = ?");
                query.bind (1, library->id);

                if (query.executeStep())
                    reading[library->id] = { query.getColumn (0).getInt(), query.getColumn (1).getInt(), query.getColumn (2).getInt(),
                                             juce::String::fromUTF8 (query.getColumn (3).getText()) };
            }

            // The hook returns false for every statement, including the count update.
            return false;
        });

        RefreshLibraryJob job (modals.get(), *service);
        ASSERT_TRUE (job.runJob());
    }

    db::exec (db::dataFile(), "DROP TRIGGER refuse");
    // At least one count write happened, so a reading was taken.
    ASSERT_EQ (reading.count (library->id), 1u);
    // The last reading was taken before the refresh's own write, so it still holds the old 7 and
    // 5.
    ASSERT_EQ (std::make_pair (reading[library->id].fileCount, reading[library->id].taggedCount), std::make_pair (7, 5));
    // The refresh's write was stored with the counts 4 and 2.
    EXPECT_EQ (rows ("SELECT file_count || '/' || tagged_count FROM filesources WHERE id = " + id), juce::StringArray ("4/2"));

    // The reading reaches the libraries afterwards, as the watcher hands it over.
    libraryState->followStoredSources (reading, readAtOwnEdits);

    // Following the older reading must not set memory back to 7 and 5; it keeps the 4 and 2 the
    // refresh put there.
    EXPECT_EQ (library->fileCount.load(), 4);
    EXPECT_EQ (library->taggedCount.load(), 2);
}

} // namespace kavo::test
