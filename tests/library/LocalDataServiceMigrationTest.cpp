// Migrations of kavo::LocalDataService, each case from a small fixture database that
// the test makes with plain SQL in the shape an older version of the system left it.
#include "library/AnalysisTestSupport.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace kavo::test
{

using namespace db;

namespace
{
// One migration start-up: the fixture it begins from, the log lines it must write and the state it
// must leave.
struct MigrationCase
{
    std::string name;
    OldDatabase fixture;
    std::string behindLine;              // "" when no migration is started
    std::vector<int> appliedSteps;       // the "Applying migration" lines, in order
    std::string exceptionLine;           // "" when none
    std::map<std::string, std::string> appMetaAfter;
    // The version the service reports, which is the one read from the file, not the one written:
    // StoredVersionOne stores 4 but reports 1.
    int dbVersionAfter;
    // Which steps' effects expectStepEffects must find in the file afterwards.
    bool stepOneRuns, stepTwoRuns, stepThreeRuns, stepFourRuns;
};

// Lets gtest print a case by its name.
std::ostream& operator<< (std::ostream& out, const MigrationCase& c) { return out << c.name; }

const std::string behind = "LocalDataService:: DB is behind. Migrating : ";

// The version row is found whatever the case of its name, and its value is read as a leading
// integer, so " 2 (after the index rebuild)" gives 2. A migration writes a new lowercase dbversion
// row and leaves the old one. Version 7, being above 4, is left alone. Version -1 asks for step 0,
// which does not exist, so map::at throws and nothing is written.
std::vector<MigrationCase> migrationCases()
{
    return {
        { "StoredVersionOne",
          { { { "dbversion", "1" }, { "tags", "0" } }, true },
          behind + "1 to 4", { 2, 3, 4 }, "",
          { { "dbversion", "4" }, { "tags", "0" } }, 1,
          false, true, true, true },

        { "NoVersionRow",
          { { { "tags", "0" } }, false },
          behind + "0 to 4", { 1, 2, 3, 4 }, "",
          { { "dbversion", "4" }, { "tags", "0" } }, 0,
          true, true, true, true },

        { "VersionRowInCapitals",
          { { { "DBVERSION", "3" } }, true },
          behind + "3 to 4", { 4 }, "",
          { { "DBVERSION", "3" }, { "dbversion", "4" } }, 3,
          false, false, false, true },

        { "VersionReadLikeAtoi",
          { { { "dbVersion", " 2 (after the index rebuild)" } }, true },
          behind + "2 to 4", { 3, 4 }, "",
          { { "dbVersion", " 2 (after the index rebuild)" }, { "dbversion", "4" } }, 2,
          false, false, true, true },

        { "StoredVersionSevenIsLeftAlone",
          { { { "dbversion", "7" } }, true },
          "", {}, "",
          { { "dbversion", "7" } }, 7,
          false, false, false, false },

        { "StoredVersionMinusOneAsksForTheMissingStepZero",
          { { { "dbversion", "-1" } }, true },
          behind + "-1 to 4", { 0 }, "LocalDataService:: Create migration data exception: map::at:  key not found",
          { { "dbversion", "-1" } }, -1,
          false, false, false, false },
    };
}

// Takes the text after the last space of each "Applying migration" line as the step number, in the
// order the lines were logged.
std::vector<int> appliedSteps (const LogCapture& capture)
{
    std::vector<int> steps;
    for (const auto& line : capture.linesStartingWith ("LocalDataService:: Applying migration "))
        steps.push_back (line.fromLastOccurrenceOf (" ", false, false).getIntValue());
    return steps;
}

/** What each step leaves behind in the fixture, looked at through the test's own connection. */
void expectStepEffects (const juce::File& file, bool one, bool two, bool three, bool four)
{
    // Step one creates the sample_meta table.
    if (one)
    {
        EXPECT_EQ (tables (file).count ("sample_meta"), 1u);
    }

    const auto found = indexes (file);
    if (two)
    {
        // Step two leaves each migrated index with exactly the expected SQL, drops every old index
        // and runs ANALYZE; without it the old file_paths index stays.
        for (const auto& [name, sql] : migratedIndexes())
        {
            ASSERT_EQ (found.count (name), 1u) << name;
            EXPECT_EQ (found.at (name), sql);
        }
        for (const auto* old : { "file_paths", "file_names", "ft_names", "ft_path", "ft_tagid_path", "file_id_tag_id" })
            EXPECT_EQ (found.count (old), 0u) << old;
        EXPECT_EQ (tables (file).count ("sqlite_stat1"), 1u); // ANALYZE ran
    }
    else
    {
        EXPECT_EQ (found.count ("file_tags-tag_id-file_id"), 0u);
        EXPECT_EQ (found.count ("file_paths"), 1u);
    }

    // The fixture holds two file_tags rows with the path 'stale'; step three rewrites both of
    // them.
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM file_tags WHERE file_path = 'stale'"), three ? 0 : 2);
    if (three)
    {
        EXPECT_EQ (text (file, "SELECT file_path FROM file_tags WHERE id = 2"), "Loops/Funk");
    }

    // Both files were measured: step 4 keeps their loop flags, and their tempos where a user could
    // have set them (Kick 01's stored 0 is none).
    const auto marks = [&file] (const char* property)
    {
        return scalar (file, std::string ("SELECT count(*) FROM file_info WHERE property = '") + property + "'");
    };

    // Step four sets every length back to -1 in files and file_tags, marks both loop flags as set
    // by the user, and marks tempos only where sample_meta has one above 0.
    if (four)
    {
        EXPECT_EQ (measuredLengths (file), 0);
        EXPECT_EQ (scalar (file, "SELECT count(*) FROM files WHERE length = -1"), 2);
        EXPECT_EQ (scalar (file, "SELECT count(*) FROM file_tags WHERE length = -1"), 2);
        EXPECT_EQ (marks (LocalDataService::loopSetByUser), 2);
        EXPECT_EQ (marks (LocalDataService::tempoSetByUser), scalar (file, "SELECT count(*) FROM sample_meta WHERE tempo > 0"));
    }
    else
    {
        // Without step four the measured lengths stay and no file_info row exists.
        EXPECT_GT (measuredLengths (file), 0);
        EXPECT_EQ (scalar (file, "SELECT count(*) FROM file_info"), 0);
    }
}
} // namespace

class LocalDataServiceMigrationTest : public KavoTest, public ::testing::WithParamInterface<MigrationCase>
{
};

TEST_P (LocalDataServiceMigrationTest, MigratesStepByStep)
{
    const auto& c = GetParam();
    const auto file = dataFile();
    makeOldDatabase (file, c.fixture);

    LocalDataService service;
    LogCapture capture;
    service.startup (file.getFullPathName());

    EXPECT_TRUE (service.isUsable()); // a failed migration does not stop the statements
    // The version read from the file, not the one written by the migration.
    EXPECT_EQ (service.dbVersion, c.dbVersionAfter);

    const auto lines = serviceLines (capture);
    ASSERT_GE (lines.size(), 2);
    EXPECT_EQ (lines[1], "LocalDataService:: DB already exists, checking version");
    // The migrations text is 35 lines long for every case.
    EXPECT_EQ (capture.count ("LocalDataService:: Migrations has 35 lines"), 1);

    const auto behindLines = capture.linesStartingWith ("LocalDataService:: DB is behind.");
    if (c.behindLine.empty())
    {
        EXPECT_EQ (behindLines.size(), 0);
    }
    else
    {
        EXPECT_EQ (toVector (behindLines), std::vector<std::string> { c.behindLine });
    }

    EXPECT_EQ (appliedSteps (capture), c.appliedSteps);

    const auto exceptions = capture.linesStartingWith ("LocalDataService:: Create migration data exception: ");
    if (c.exceptionLine.empty())
    {
        EXPECT_EQ (exceptions.size(), 0);
    }
    else
    {
        EXPECT_EQ (toVector (exceptions), std::vector<std::string> { c.exceptionLine });
    }

    EXPECT_EQ (appMeta (file), c.appMetaAfter);

    // The META child holds the rows as read.
    ASSERT_EQ (service.appMetaData.getNumChildren(), 1);
    // The single META child holds the app-meta rows as read before migrating: the fixture's rows,
    // with their names and values unchanged.
    const auto meta = service.appMetaData.getChild (0);
    EXPECT_EQ (meta.getNumProperties(), (int) c.fixture.appMetaRows.size());
    for (const auto& [name, value] : c.fixture.appMetaRows)
        EXPECT_EQ (meta.getProperty (juce::Identifier (name)).toString().toStdString(), value);

    expectStepEffects (file, c.stepOneRuns, c.stepTwoRuns, c.stepThreeRuns, c.stepFourRuns);

    // Each step executes its statements, logged one by one.
    size_t execs = 0;
    // Statements run by each step; StoredVersionOne applies steps 2, 3 and 4, so 15 + 1 + 3 = 19
    // exec lines, while step 0 adds none.
    const std::map<int, size_t> perStep { { 1, 1 }, { 2, 15 }, { 3, 1 }, { 4, 3 } };
    for (auto step : c.appliedSteps)
        execs += perStep.count (step) != 0 ? perStep.at (step) : 0;
    EXPECT_EQ ((size_t) capture.linesStartingWith ("LocalDataService:: DB Exec ").size(), execs);
}

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P (Cases, LocalDataServiceMigrationTest, ::testing::ValuesIn (migrationCases()),
                          [] (const auto& info) { return info.param.name; });

//==================================================================================================
using LocalDataServiceFailingMigrationTest = KavoTest;

namespace
{
/** A start-up on the file whose migration from "from to target" applies the steps given, the last
    failing with the refusal. */
void startRefused (const juce::File& file, const std::string& fromTo, const std::vector<int>& steps, const std::string& refusal)
{
    // The migration from the given version must log its behind line once, apply the listed steps
    // and log the refusal as its only exception, while the service still starts usable.
    LocalDataService service;
    LogCapture capture;
    service.startup (file.getFullPathName());

    EXPECT_TRUE (service.isUsable());
    EXPECT_EQ (capture.count (behind + fromTo), 1);
    EXPECT_EQ (appliedSteps (capture), steps);
    EXPECT_EQ (toVector (capture.linesStartingWith ("LocalDataService:: Create migration data exception: ")),
               std::vector<std::string> { "LocalDataService:: Create migration data exception: " + refusal });
}
} // namespace

TEST_F (LocalDataServiceFailingMigrationTest, AFailingStepKeepsEarlierStepsWritesNoVersionAndIsRetried)
{
    const auto file = dataFile();
    makeOldDatabase (file, { { { "dbversion", "1" } }, true });

    // Step 3's update fails on its second row.
    exec (file, "CREATE TRIGGER refuse_step_three BEFORE UPDATE OF file_path ON file_tags WHEN OLD.id = 2 "
                "BEGIN SELECT RAISE(ABORT, 'step three refused'); END");

    // Step two runs, then step three fails on row 2.
    startRefused (file, "1 to 4", { 2, 3 }, "step three refused");

    // Step 2 committed, step 3 rolled back (row 1 too), step 4 never ran, the version stayed.
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "1" } }));
    expectStepEffects (file, false, true, false, false);
    // Row 1 is still stale, so the first row that step three updated was rolled back along with
    // the rest of the step.
    EXPECT_EQ (text (file, "SELECT file_path FROM file_tags WHERE id = 1"), "stale");

    // The next start-up runs every step above the stored version again.
    exec (file, "DROP TRIGGER refuse_step_three");
    {
        // With the trigger gone, the start-up applies steps 2, 3 and 4 again, step 2 included,
        // without any exception.
        LocalDataService service;
        LogCapture capture;
        service.startup (file.getFullPathName());

        EXPECT_TRUE (service.isUsable());
        EXPECT_EQ (capture.count (behind + "1 to 4"), 1);
        EXPECT_EQ (appliedSteps (capture), (std::vector<int> { 2, 3, 4 }));
        EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: Create migration data exception: ").size(), 0);
    }

    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
    expectStepEffects (file, false, true, true, true);
}

TEST_F (LocalDataServiceFailingMigrationTest, AFailingStepFourKeepsEveryLengthAndMarksNothing)
{
    const auto file = dataFile();
    makeOldDatabase (file, { { { "dbversion", "3" } }, true });

    // Step 4's last statement fails, after the marks and the other lengths.
    exec (file, "CREATE TRIGGER refuse_step_four BEFORE UPDATE OF length ON sample_meta "
                "BEGIN SELECT RAISE(ABORT, 'step four refused'); END");

    // Step four is the only step from version 3, and it fails.
    startRefused (file, "3 to 4", { 4 }, "step four refused");

    // Nothing of the step stayed: a later start still tells the measured samples apart.
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "3" } }));
    expectStepEffects (file, false, false, false, false);
    // No length was set to -1, so the step's earlier statements were rolled back with its last
    // one.
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM files WHERE length = -1"), 0);

    exec (file, "DROP TRIGGER refuse_step_four");
    {
        LocalDataService service;
        service.startup (file.getFullPathName());
        EXPECT_TRUE (service.isUsable());
    }

    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
    // The retry applies step four in full.
    expectStepEffects (file, false, false, false, true);
}

TEST_F (LocalDataServiceFailingMigrationTest, AStepThatFindsAnotherHostWritingWaitsForIt)
{
    const auto file = dataFile();
    makeOldDatabase (file, { { { "dbversion", "3" } }, true });

    // Another host writes as the start-up comes, and lets go while it waits.
    SQLite::Database otherHost (pathOf (file), SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock before the service starts.
    otherHost.exec ("BEGIN IMMEDIATE");

    std::thread release ([&otherHost]
    {
        // The lock is held for three waiting attempts and then let go.
        std::this_thread::sleep_for (std::chrono::milliseconds (3 * WriteLockWait::attemptMs));
        otherHost.exec ("ROLLBACK");
    });

    LocalDataService service;
    LogCapture capture;
    // The start-up must wait for the lock while the thread still holds it; join only returns once
    // the lock has been released.
    service.startup (file.getFullPathName());
    release.join();

    EXPECT_TRUE (service.isUsable());
    // Step four is applied once the lock is free, without any refusal being logged.
    EXPECT_EQ (appliedSteps (capture), (std::vector<int> { 4 }));
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: Create migration data exception: ").size(), 0);
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
    expectStepEffects (file, false, false, false, true);
}

TEST_F (LocalDataServiceFailingMigrationTest, AMigratedFileStartsWithoutMigratingAgain)
{
    const auto file = dataFile();
    makeOldDatabase (file, { { { "dbversion", "1" } }, true });
    {
        LocalDataService service;
        service.startup (file.getFullPathName());
        ASSERT_TRUE (service.isUsable());
    }

    // A measured length written after the migration survives the next start-up.
    exec (file, "UPDATE files SET length = 900 WHERE id = 1");

    LocalDataService service;
    LogCapture capture;
    service.startup (file.getFullPathName());
    EXPECT_TRUE (service.isUsable());
    EXPECT_EQ (service.dbVersion, 4);
    EXPECT_EQ (capture.linesStartingWith ("LocalDataService:: DB is behind.").size(), 0);
    // The length written after the migration survives, so step four did not run again.
    EXPECT_EQ (scalar (file, "SELECT length FROM files WHERE id = 1"), 900);
    EXPECT_EQ (appMeta (file).at ("dbversion"), "4");
}

//==================================================================================================
namespace
{
/** A sample of a library file written with plain SQL as a given version left it: its length in
    seconds, and what the file stores for it (length in ms, loop flag, tempo; none for no
    sample_meta row). Measuring gives one-shots below 1.2 s, and the tempo the length suggests. */
struct StoredSample
{
    const char* name;
    double seconds;
    int storedLength;
    int storedLoop;
    // No value means the sample has no sample_meta row at all.
    std::optional<double> storedTempo;
};

const std::vector<StoredSample>& storedSamples()
{
    static const std::vector<StoredSample> samples {
        { "Kick.wav", 0.5, 510, 1, 120.0 },      // a one-shot the user made a loop
        { "Pad Loop.wav", 2.0, 2010, 0, 120.0 }, // a loop the user made a one-shot
        { "Hat.wav", 1.5, 1510, 1, 97.0 },       // a tempo the user typed (80 measured)
        { "Snare.wav", 0.8, 810, 0, 150.0 },     // as measured
        { "Clap.wav", 0.4, 410, 0, 0.0 },        // a tempo of 0, which no user types
        { "Bass Loop.wav", 3.0, -1, 0, 0.0 },    // never measured
        { "Tom.wav", 0.6, -1, 1, std::nullopt }, // never measured, no sample_meta row
    };
    return samples;
}

struct StoredVersionCase
{
    std::string name;
    int version;
    std::vector<std::string> after; // "length|loop|tempo" of each sample, in storedSamples() order
    // How many updates set a files length above -1, as counted by the trigger made for this test.
    long long lengthWrites;
};

std::ostream& operator<< (std::ostream& out, const StoredVersionCase& c) { return out << c.name; }

class MeasuringAfterOpeningTest : public analysis::AnalysisTest, public ::testing::WithParamInterface<StoredVersionCase>
{
protected:
    // The library folder, stored as the source's path and holding every sample's audio.
    juce::File folder() const { return root ("Old"); }

    // Builds the data file in the shape the given version left it: tags and names, one library,
    // one files row per sample with its links and its sample_meta row, and audio of the listed
    // lengths on disk.
    void storeBeforeStartup() override
    {
        const auto file = dataFile();
        makeOldDatabase (file, { { { "dbversion", std::to_string (GetParam().version) } }, true });

        SQLite::Database db (pathOf (file), SQLite::OPEN_READWRITE);
        // length_writes and its trigger record each update that gives a file a measured length.
        db.exec (R"SQL(
            DELETE FROM filesources; DELETE FROM files; DELETE FROM file_tags; DELETE FROM sample_meta; DELETE FROM tags;
            INSERT INTO tags VALUES (0, 'No Tag', -1, 2), (1, 'Drums', -1, 1), (2, 'Kick', 1, 1), (3, 'Snare', 1, 1), (4, 'Bass', -1, 1), (5, 'Loops', -1, 3);
            INSERT INTO tag_names VALUES (1, 'Drums'), (2, 'Kick'), (3, 'Snare'), (4, 'Bass'), (5, 'Loop');
            CREATE TABLE length_writes (file_id INTEGER);
            CREATE TRIGGER count_length_writes AFTER UPDATE OF length ON files WHEN NEW.length > -1
                BEGIN INSERT INTO length_writes VALUES (NEW.id); END;
        )SQL");

        SQLite::Statement source (db, "INSERT INTO filesources VALUES (1, 'Old', ?, ?, ?, ?, ?)");
        // Five of the seven samples have a stored length, so the library stores 7 files, 7 tagged
        // and 5 analysed.
        const int measured = (int) std::count_if (storedSamples().begin(), storedSamples().end(),
                                                  [] (const auto& s) { return s.storedLength > -1; });
        SQLite::bind (source, folder().getFullPathName().toStdString(), (int) UpToDate, (int) storedSamples().size(),
                      (int) storedSamples().size(), measured);
        source.exec();

        SQLite::Statement row (db, "INSERT INTO files VALUES (?, '', '.', 1, 0, 1, ?, ?, ?)");
        // Each link copies its path, name, source, length and loop from the files row, so links
        // and files agree before start-up.
        SQLite::Statement link (db, "INSERT INTO file_tags SELECT NULL, id, ?, path, name, source_id, length, loop FROM files WHERE id = ?");
        // sample_meta gets the sample's tempo, with length and loop copied from the files row.
        SQLite::Statement meta (db, "INSERT INTO sample_meta SELECT id, ?, '', length, loop FROM files WHERE id = ?");

        int id = 0;

        for (const auto& sample : storedSamples())
        {
            // A sample's length in seconds times 44100 gives its frames: 0.5 s gives 22050.
            analysis::writeAudio (folder().getChildFile (sample.name), (int) (sample.seconds * 44100.0));

            row.reset();
            SQLite::bind (row, ++id, sample.name, sample.storedLength, sample.storedLoop);
            row.exec();

            // Every sample is linked to "No Tag" or to its tags; the names say which.
            std::vector<int> tags;
            // Names choose the tags: Bass Loop.wav gets Bass and Loops, Pad Loop.wav gets Loops,
            // and Hat, Clap and Tom match no word and get No Tag.
            for (const auto& [word, tagId] : { std::pair { "Kick", 2 }, { "Snare", 3 }, { "Bass", 4 }, { "Loop", 5 } })
                if (juce::String (sample.name).contains (word))
                    tags.push_back (tagId);
            if (tags.empty())
                tags.push_back (0);

            for (const auto tagId : tags)
            {
                link.reset();
                SQLite::bind (link, tagId, id);
                link.exec();
            }

            // Only samples with a stored tempo get a sample_meta row; Tom gets none.
            if (sample.storedTempo.has_value())
            {
                meta.reset();
                SQLite::bind (meta, *sample.storedTempo, id);
                meta.exec();
            }
        }
    }

    /** What sample id (1 for the first) holds, "length|loop|tempo", checking that its files row,
        its file_tags rows and its sample_meta row agree. */
    std::string storedAndAgreeing (int id) const
    {
        // The files row as "length|loop", the sample's links joined by commas, and sample_meta as
        // "tempo|length|loop".
        const auto row = fileRow (id);
        const auto tagged = juce::StringArray::fromTokens (tagRows (id), ",", {});
        const auto meta = juce::StringArray::fromTokens (metaRow (id), "|", {});

        EXPECT_FALSE (tagged.isEmpty()) << "file " << id;
        for (const auto& each : tagged)
            EXPECT_EQ (each.toStdString(), row) << "file " << id;

        EXPECT_EQ (meta.size(), 3) << "file " << id;
        EXPECT_EQ ((meta[1] + "|" + meta[2]).toStdString(), row) << "file " << id;
        // Gives back "length|loop|tempo", with the tempo taken from sample_meta.
        return row + "|" + meta[0].toStdString();
    }
};

TEST_P (MeasuringAfterOpeningTest, KeepsTheStoredLoopFlagsAndTemposOfMeasuredSamples)
{
    const auto& c = GetParam();
    useShortIntervals();
    service->getAllFileSources();
    // Analysis runs until nothing is left to measure.
    ASSERT_TRUE (analyseUntilIdle());

    std::vector<std::string> after;
    for (int id = 1; id <= (int) storedSamples().size(); ++id)
        after.push_back (storedAndAgreeing (id));

    EXPECT_EQ (after, c.after);
    EXPECT_EQ (unanalysedCount(), 0);
    EXPECT_EQ (appMeta (dataFile()).at ("dbversion"), "4");

    // No length was measured twice.
    EXPECT_EQ (scalar ("SELECT count(*) FROM length_writes"), c.lengthWrites);
    // No file was given a length twice.
    EXPECT_EQ (scalar ("SELECT count(*) FROM (SELECT file_id FROM length_writes GROUP BY file_id HAVING count(*) > 1)"), 0);
}

std::vector<StoredVersionCase> storedVersionCases()
{
    // From versions 1 and 3, step four makes all seven samples measured again: Kick keeps loop 1
    // and tempo 120, Hat keeps 97, while Clap's tempo of 0 carries no user mark and becomes the
    // measured 150. At version 4 only the two unmeasured samples are written, and Clap keeps its
    // stored 0.0.
    return {
        { "VersionOneHasEveryLengthMeasuredAgain", 1,
          { "500|1|120.0", "2000|0|120.0", "1500|1|97.0", "800|0|150.0", "400|0|150.0", "3000|1|80.0", "600|0|100.0" }, 7 },

        { "VersionThreeHasEveryLengthMeasuredAgain", 3,
          { "500|1|120.0", "2000|0|120.0", "1500|1|97.0", "800|0|150.0", "400|0|150.0", "3000|1|80.0", "600|0|100.0" }, 7 },

        { "CurrentVersionHasOnlyItsUnmeasuredSamplesMeasured", 4,
          { "510|1|120.0", "2010|0|120.0", "1510|1|97.0", "810|0|150.0", "410|0|0.0", "3000|1|80.0", "600|0|100.0" }, 2 },
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P (Cases, MeasuringAfterOpeningTest, ::testing::ValuesIn (storedVersionCases()),
                          [] (const auto& info) { return info.param.name; });

} // namespace kavo::test
