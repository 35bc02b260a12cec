// kavo::Tagger on real folders of real audio files, run on a real job thread: what is stored and
// how, the folder fallback, the report over several passes, cancelling, files the database refuses,
// and awkward things found on disk.
#include "library/OperationsTestSupport.h"
#include "tagging/Tagger.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kavo::test
{

using namespace ops;

// Fixture for running the Tagger against real files. Its helpers build library folders under the
// test home, run tagging passes on a job thread and read the results back from the database.
class TaggerTest : public ServiceTest
{
protected:
    // Library folders live under the home's "Samples" folder; the name defaults to "Library".
    juce::File root (const juce::String& name = "Library") const { return home->getHome().getChildFile ("Samples").getChildFile (name); }

    // Each path is relative to the folder and may include subfolders, as in "Misc/Thing.wav".
    static void writeSamples (const juce::File& folder, const juce::StringArray& paths)
    {
        for (const auto& path : paths)
            writeSample (folder.getChildFile (path));
    }

    /** A library made of the folder as the scan job makes it, with one pass of the tagger over it. */
    FileSource& addLibrary (Tagger& tagger, const juce::File& folder, ProgressLog* progress = nullptr,
                            const std::function<void (juce::Thread&, size_t)>& afterProgress = {})
    {
        // The library is made with the number of files the scan found. The single pass then covers
        // the whole progress range, from 0 with scale 1.
        auto scan = scanLibrary (folder);
        auto& library = makeLibrary (folder, (int) scan.files.size());
        pass (tagger, library, scan, 0.0f, 1.0f, progress, afterProgress);
        return library;
    }

    // Progress runs from start over scale, one post before each file. With 8 files and 0, 1 the
    // posts are 0, 0.125 ... 0.875. With 2 files and 0.5, 0.25 they are 0.5 and 0.625.
    static void pass (Tagger& tagger, FileSource& library, DiskScan& scan, float start, float scale,
                      ProgressLog* progress = nullptr, const std::function<void (juce::Thread&, size_t)>& afterProgress = {})
    {
        runOnJobThread ([&] (juce::Thread& thread)
        {
            // The count is 1-based, so afterProgress gets 5 on the fifth post. The cancel test
            // stops the thread at that point.
            size_t posted = 0;
            // Each post is logged first and only then handed to afterProgress, so a callback that
            // stops the thread sees the value already recorded.
            TaggerJob job { &thread, [&] (double value)
            {
                if (progress != nullptr)
                    progress->add (value);

                if (afterProgress)
                    afterProgress (thread, ++posted);
            } };

            tagger.tagAndAddFiles (job, library, scan.folders, scan.files, start, scale);
        });
    }

    /** File name -> its tag names joined with "+" ("No Tag" for the marker row), from the database. */
    std::map<std::string, std::string> storedTags() const
    {
        // The data file is opened separately and read-only. Ordering by link id lists each file's
        // tags in the order they were stored.
        SQLite::Database db (db::pathOf (db::dataFile()), SQLite::OPEN_READONLY);
        SQLite::Statement query (db, "SELECT files.name, tags.name FROM files JOIN file_tags ON file_tags.file_id = files.id "
                                     "JOIN tags ON tags.id = file_tags.tag_id ORDER BY file_tags.id");
        std::map<std::string, std::string> result;

        while (query.executeStep())
        {
            // operator[] creates the entry on first sight. Files without any link never appear in
            // the map.
            auto& entry = result[query.getColumn (0).getString()];
            entry += (entry.empty() ? "" : "+") + query.getColumn (1).getString();
        }

        return result;
    }

    static std::vector<std::string> names (const std::vector<juce::File>& files)
    {
        std::vector<std::string> result;
        for (const auto& file : files)
            result.push_back (file.getFileName().toStdString());
        // Sorted, so comparisons do not depend on the order in which files were visited.
        // std::string sorts by unsigned byte, so ASCII names come before names that start with a
        // multi-byte UTF-8 character.
        std::sort (result.begin(), result.end());
        return result;
    }

    void setMarker (const juce::String& name) const
    {
        // An empty file in the app data config folder is enough. A Tagger built after it reports
        // config.allParents as true.
        ASSERT_TRUE (AppDataFolder::getAppDataFolder().getChildFile ("config").getChildFile (name).create());
    }
};

//==================================================================================================
TEST_F (TaggerTest, AnEmptyFolderBecomesAnUpToDateLibraryWithItsFolders)
{
    const auto folder = root ("Empty");
    // The root plus "Sub" and "Deeper" give the three folder rows expected below, even though no
    // files exist.
    ASSERT_TRUE (folder.getChildFile ("Sub/Deeper").createDirectory());

    Tagger tagger (service.get());
    LogCapture log;
    auto& library = addLibrary (tagger, folder);

    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM folders WHERE source_id = " + std::to_string (library.id)), 3);
    EXPECT_EQ (scalar ("SELECT count(*) FROM folders WHERE path = '" + folder.getFullPathName().toStdString() + "'"), 1);
    // Status 1 is UpToDate, and zero files are tagged.
    EXPECT_EQ (text ("SELECT status || '/' || tagged_count FROM filesources"), "1/0");
    EXPECT_EQ (library.status.load(), UpToDate);
    EXPECT_TRUE (tagger.results.complete);
    EXPECT_EQ (tagger.results.source, &library);
    EXPECT_TRUE (tagger.results.tagsPerFile.empty());

    const juce::StringArray expected { "Tagger:: About to tag files. Source has 0 total. 0 are already tagged",
                                       "RefreshLibraryJob:: Matching complete.",
                                       "Tagger:: File tagging complete : 0 tagged files in total.",
                                       juce::String ("LocalDataService:: Set source status ") + juce::String (library.id) + " -> 1" };
    // The log must hold exactly these four lines, in this order.
    EXPECT_EQ (log.lines(), expected);
}

TEST_F (TaggerTest, EveryFormatIsStoredAndTaggedFromItsNameOrFolder)
{
    const auto folder = root ("Kit");
    // Nine files are written, but "._Kick.wav" is neither stored nor counted, so the library ends
    // with eight.
    writeSamples (folder, { "Kick 01.wav", "Snare Top.aif", "Bass Line.flac", "Kick Snare Combo.ogg",
                            "Mystery.mp3", "Misc/Thing.wav", "Drums/Hit 3.WAV", "01.wav", "._Kick.wav" });

    Tagger tagger (service.get());
    ProgressLog progress;
    auto& library = addLibrary (tagger, folder, &progress);

    EXPECT_EQ (storedTags(), (std::map<std::string, std::string> {
                                 { "Kick 01.wav", "Kick" },
                                 { "Snare Top.aif", "Snare" },
                                 { "Bass Line.flac", "Bass" },
                                 { "Kick Snare Combo.ogg", "Kick+Snare" },
                                 { "Mystery.mp3", "No Tag" },
                                 { "Thing.wav", "No Tag" },
                                 { "Hit 3.WAV", "Drums" },
                                 { "01.wav", "No Tag" } }));

    // "01" is stored and counted as tagged but stays out of every statistic.
    const auto& results = tagger.results;
    // Keys are tag counts and values are numbers of files. Two files have no tag, four have one
    // tag (including "Hit 3.WAV" tagged from its Drums folder) and one has two tags.
    EXPECT_EQ (results.tagsPerFile, (std::map<int, int> { { 0, 2 }, { 1, 4 }, { 2, 1 } }));
    EXPECT_EQ (names (results.untaggedFiles), (std::vector<std::string> { "Mystery.mp3", "Thing.wav" }));
    EXPECT_TRUE (results.failedFiles.empty());
    EXPECT_TRUE (results.complete);
    EXPECT_EQ (library.taggedCount.load(), 8);
    EXPECT_EQ (library.fileCount.load(), 8);
    // With files present, a finished pass leaves the library Analysing rather than UpToDate.
    EXPECT_EQ (library.status.load(), Analysing);
    EXPECT_EQ (scalar ("SELECT status FROM filesources"), Analysing);
    EXPECT_EQ (scalar ("SELECT tagged_count FROM filesources"), 8);

    // Use counts are written once per tag, in the database and the model alike.
    for (const auto& [name, count] : std::vector<std::pair<juce::String, int>> { { "Kick", 2 }, { "Snare", 2 }, { "Bass", 1 }, { "Drums", 1 }, { "Loops", 0 } })
    {
        EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = " + std::to_string (tagId (name))), count) << name;
        EXPECT_EQ (tag (name)->useCount.load(), count) << name;
    }

    // Eight posts, each made before its file, so the last is 7/8 and never 1.0.
    EXPECT_EQ (progress.get(), (std::vector<double> { 0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875 }));
}

TEST_F (TaggerTest, TheFolderFallbackStopsBelowTheRootAndClimbsOnlyWithAllParents)
{
    struct Case { const char* name; bool allParents; std::map<std::string, std::string> expected; };
    // In both cases "xq1" gets no tag from "Misc"; only with allParents does it climb to "Drums".
    // "zz9" has no parent below the root, so it gets nothing. Both dotted folders and the dotted
    // file name give Kick. The marker is never removed, so "Plain" must run before "AllParents".
    const std::vector<Case> cases {
        { "Plain", false, { { "xq1.wav", "No Tag" }, { "zz9.wav", "No Tag" }, { "ab1.wav", "Kick" }, { "cd1.wav", "Kick" }, { "Kicks.old.wav", "Kick" } } },
        { "AllParents", true, { { "xq1.wav", "Drums" }, { "zz9.wav", "No Tag" }, { "ab1.wav", "Kick" }, { "cd1.wav", "Kick" }, { "Kicks.old.wav", "Kick" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.allParents)
            setMarker ("allParents");

        // The root's own name would give a tag; it is never tried.
        const auto folder = root (juce::String (c.name) + " Snare Library");
        writeSamples (folder, { "Drums/Misc/xq1.wav", "Misc/zz9.wav", "Kicks.old/ab1.wav", "Odd.kick/cd1.wav", "Kicks.old.wav" });

        Tagger tagger (service.get());
        // The marker is read when the Tagger is built, so each case builds a new Tagger after
        // setting it.
        EXPECT_EQ (tagger.config.allParents, c.allParents);
        addLibrary (tagger, folder);

        EXPECT_EQ (storedTags(), c.expected);
        // Without the climb, two files stay untagged and three get one tag. With the climb, "xq1"
        // moves from the first group to the second.
        EXPECT_EQ (tagger.results.tagsPerFile, (std::map<int, int> { { 0, c.allParents ? 1 : 2 }, { 1, c.allParents ? 4 : 3 } }));

        // Files and links are cleared between cases so storedTags sees only the current case. The
        // tag rows and use counts stay.
        exec ("DELETE FROM files; DELETE FROM file_tags");
    }
}

TEST_F (TaggerTest, CancellingHalfwayCommitsTheFilesStoredSoFar)
{
    const auto folder = root ("Big");
    // Names "Kick 00" to "Kick 09", all matching Kick.
    for (int i = 0; i < 10; ++i)
        writeSample (folder.getChildFile ("Kick " + juce::String (i).paddedLeft ('0', 2) + ".wav"));

    Tagger tagger (service.get());

    // The exit request arrives while the fifth file is being finished.
    auto& library = addLibrary (tagger, folder, nullptr, [] (juce::Thread& thread, size_t posted)
    {
        if (posted == 5)
            thread.signalThreadShouldExit();
    });

    // Five files are committed and counted, even though the pass did not complete.
    EXPECT_EQ (library.taggedCount.load(), 5);
    EXPECT_EQ (library.status.load(), Tagging);
    EXPECT_FALSE (tagger.results.complete);
    EXPECT_EQ (tagger.results.source, &library);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 5);
    // Status 4 is Tagging: the library stays marked as still being tagged, with five files done.
    EXPECT_EQ (text ("SELECT status || '/' || tagged_count FROM filesources"), "4/5");
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = " + std::to_string (tagId ("Kick"))), 5);
}

TEST_F (TaggerTest, TwoPassesAddUpAndARefreshSliceKeepsItsProgressInside)
{
    writeSamples (root ("One"), { "Kick A.wav", "Nothing.wav" });
    writeSamples (root ("Two"), { "Snare B.wav", "Kick Snare.wav", "Other.wav", "Loop Bass.wav" });

    Tagger tagger (service.get());
    // The first pass leaves its results in the Tagger; the second pass adds to them.
    auto& first = addLibrary (tagger, root ("One"));

    // The second library was half tagged before: two files stored, these are the two left.
    auto scan = scanLibrary (root ("Two"));
    // The library is made with four files, two of them already counted as tagged.
    auto& second = makeLibrary (root ("Two"), 4, 2);

    // Rows for the first two scanned names are written directly, as if a pass had stored them
    // already.
    for (size_t i = 0; i < 2; ++i)
        exec ("INSERT INTO files VALUES (NULL, '', '.', 1, 0, " + std::to_string (second.id) + ", '"
              + scan.files[i].getFileName().toStdString() + "', -1, 0)");

    // Only the two files not yet stored are handed to the pass.
    scan.files.erase (scan.files.begin(), scan.files.begin() + 2);
    ProgressLog progress;
    pass (tagger, second, scan, 0.5f, 0.25f, &progress);

    // The totals cover both libraries. Two files from the two passes have no tag, and two have one
    // tag.
    EXPECT_EQ (tagger.results.tagsPerFile, (std::map<int, int> { { 0, 2 }, { 1, 2 } }));
    EXPECT_EQ (names (tagger.results.untaggedFiles), (std::vector<std::string> { "Nothing.wav", "Other.wav" }));
    EXPECT_TRUE (tagger.results.complete);
    EXPECT_EQ (tagger.results.source, &second);
    EXPECT_EQ (first.status.load(), Analysing);
    // Two files were counted before and two were added now, giving four.
    EXPECT_EQ (second.taggedCount.load(), 4);
    EXPECT_EQ (second.status.load(), Analysing);
    EXPECT_EQ (progress.get(), (std::vector<double> { 0.5, 0.625 }));
}

TEST_F (TaggerTest, FilesTheDatabaseRefusesAreCountedApartAndKeepTheLibraryTagging)
{
    const auto folder = root ("Refusing");
    writeSamples (folder, { "Kick Good.wav", "Kick Refused.wav", "Refused 2.wav", "ab.wav" });
    // The trigger aborts any insert whose name contains "Refused", so those two files fail at the
    // database.
    exec ("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.name LIKE '%Refused%' BEGIN SELECT RAISE(ABORT, 'refused'); END");

    Tagger tagger (service.get());
    auto& library = addLibrary (tagger, folder);

    EXPECT_EQ (names (tagger.results.failedFiles), (std::vector<std::string> { "Kick Refused.wav", "Refused 2.wav" }));
    // Only "Kick Good" appears in the statistics. "ab.wav" is stored and counted as tagged, yet
    // appears in none.
    EXPECT_EQ (tagger.results.tagsPerFile, (std::map<int, int> { { 1, 1 } }));
    EXPECT_TRUE (tagger.results.untaggedFiles.empty());
    EXPECT_EQ (library.taggedCount.load(), 2);
    EXPECT_TRUE (tagger.results.complete);

    // Not up to date: the refresh of incomplete libraries tries the refused files again.
    EXPECT_EQ (library.status.load(), Tagging);
    EXPECT_EQ (text ("SELECT status || '/' || tagged_count FROM filesources"), "4/2");
    // The refused "Kick Refused" adds nothing to Kick's use count.
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = " + std::to_string (tagId ("Kick"))), 1);
    EXPECT_EQ (tag ("Kick")->useCount.load(), 1);
}

TEST_F (TaggerTest, ATagAnotherHostDeletedIsPassedOverAndOnlyTheLinksStoredAreCounted)
{
    const auto folder = root ("Kit");
    writeSamples (folder, { "Kick 01.wav", "Kick Snare.wav", "Snare 02.wav" });

    // Deleted by another host; this host's model has not followed yet and still matches it.
    const auto kickId = std::to_string (tagId ("Kick"));
    // Only the database rows go. The model still holds Kick, so its keyword still matches.
    exec ("DELETE FROM tags WHERE id = " + kickId + "; DELETE FROM tag_names WHERE tag_id = " + kickId);

    Tagger tagger (service.get());
    addLibrary (tagger, folder);

    EXPECT_EQ (storedTags(), (std::map<std::string, std::string> {
                                 { "Kick 01.wav", "No Tag" }, { "Kick Snare.wav", "Snare" }, { "Snare 02.wav", "Snare" } }));
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id NOT IN (SELECT id FROM tags)"), 0);
    // The statistics count links actually stored, not tags matched: one file with none and two
    // with one.
    EXPECT_EQ (tagger.results.tagsPerFile, (std::map<int, int> { { 0, 1 }, { 1, 2 } }));
    EXPECT_EQ (names (tagger.results.untaggedFiles), (std::vector<std::string> { "Kick 01.wav" }));

    // The use counts are the links, stored and in the model.
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE use_count <> (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)"), 0);

    for (const auto& [name, count] : std::vector<std::pair<juce::String, int>> { { "No Tag", 1 }, { "Snare", 2 }, { "Kick", 0 } })
        EXPECT_EQ (tag (name)->useCount.load(), count) << name;
}

TEST_F (TaggerTest, AwkwardFilesOnDiskAreStoredOrCountedAsFailed)
{
    const auto folder = root ("Awkward");
    const auto drumKick = juce::String::fromUTF8 ("\xf0\x9f\xa5\x81 Kick \xc3\xa9t\xc3\xa9.ogg");
    const auto accents = juce::String::fromUTF8 ("\xc3\xa9\xc3\xa8\xc3\xaa.wav");
    writeSamples (folder, { "KICK.WAV", "Snare \"quoted\" 'single'.wav", "100% Bass_Line.flac", drumKick, accents, "Loops/Deep/Loop 1.aif" });

    // Empty, not audio at all, unreadable, a 250-byte name, and a folder link back up the tree.
    ASSERT_TRUE (folder.getChildFile ("Empty Kick.wav").create());
    ASSERT_TRUE (folder.getChildFile ("Readme.flac").replaceWithText ("not audio"));
    const auto locked = folder.getChildFile ("Locked Snare.wav");
    writeSample (locked);
    // Mode 0 removes every permission from the file. It is still listed and ends up stored, tagged
    // from its name.
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    const auto longName = juce::String::repeatedString ("b", 246) + ".wav";
    // 246 letters plus ".wav" make the 250 bytes asserted.
    ASSERT_EQ (longName.getNumBytesAsUTF8(), 250u);
    writeSample (folder.getChildFile (longName));
    const auto loop = folder.getChildFile ("Loops/Deep/Back");
    // The link points back to the library root from two levels down, which forms a loop for a scan
    // that follows links.
    ASSERT_EQ (::symlink (folder.getFullPathName().toRawUTF8(), loop.getFullPathName().toRawUTF8()), 0);

    auto scan = scanLibrary (folder);
    const auto listed = scan.files.size();
    auto& library = makeLibrary (folder, (int) listed);
    Tagger tagger (service.get());
    pass (tagger, library, scan, 0.0f, 1.0f);

    ::unlink (loop.getFullPathName().toRawUTF8());

    // Every listed file is either counted as tagged or reported as failed; none is lost.
    EXPECT_EQ (library.taggedCount.load() + (int) tagger.results.failedFiles.size(), (int) listed);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), library.taggedCount.load());
    EXPECT_TRUE (tagger.results.complete);

    const auto stored = storedTags();
    const std::map<std::string, std::string> expected {
        { "KICK.WAV", "Kick" },
        { "Snare \"quoted\" 'single'.wav", "Snare" },
        { "100% Bass_Line.flac", "Bass" },
        { drumKick.toStdString(), "Kick" },
        { accents.toStdString(), "No Tag" },
        { "Loop 1.aif", "Loops" },
        { "Empty Kick.wav", "Kick" },
        { "Readme.flac", "No Tag" },
        { "Locked Snare.wav", "Snare" },
        { longName.toStdString(), "No Tag" },
    };

    for (const auto& [name, tags] : expected)
    {
        const auto found = stored.find (name);
        ASSERT_NE (found, stored.end()) << name;
        EXPECT_EQ (found->second, tags) << name;
    }

    // The link back up is not walked twice; every listed file is stored or failed.
    EXPECT_EQ (listed, expected.size());
    EXPECT_EQ (stored.size(), expected.size());

    // Three accented letters are a name like any other (six bytes, three characters).
    EXPECT_EQ (names (tagger.results.untaggedFiles), (std::vector<std::string> { "Readme.flac", longName.toStdString(), accents.toStdString() }));
}

TEST_F (TaggerTest, APassWithoutADatabaseStoresNothingAndSaysSo)
{
    const auto folder = root ("Nowhere");
    writeSamples (folder, { "Kick.wav" });
    auto scan = scanLibrary (folder);
    auto& library = makeLibrary (folder, 1);
    // The database is closed before the Tagger is built and before the pass.
    service->close();

    Tagger tagger (service.get());
    LogCapture log;
    pass (tagger, library, scan, 0.0f, 1.0f);

    EXPECT_EQ (log.lines(), juce::StringArray ({ "Tagger:: Couldn't start tagging : the library database is not open" }));
    // No pass started, so the results name no library and nothing is counted.
    EXPECT_EQ (tagger.results.source, nullptr);
    EXPECT_EQ (library.taggedCount.load(), 0);
}

} // namespace kavo::test
