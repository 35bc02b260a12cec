// Migrations of kavo::LocalDataService, each case from a small fixture database that
// the test makes with plain SQL in the shape an older version of the system left it.
#include "library/LocalDataServiceTestSupport.h"

#include <chrono>
#include <thread>

namespace kavo::test
{

using namespace db;

namespace
{
struct MigrationCase
{
    std::string name;
    OldDatabase fixture;
    std::string behindLine;              // "" when no migration is started
    std::vector<int> appliedSteps;       // the "Applying migration" lines, in order
    std::string exceptionLine;           // "" when none
    std::map<std::string, std::string> appMetaAfter;
    int dbVersionAfter;
    bool stepOneRuns, stepTwoRuns, stepThreeRuns, stepFourRuns;
};

std::ostream& operator<< (std::ostream& out, const MigrationCase& c) { return out << c.name; }

const std::string behind = "LocalDataService:: DB is behind. Migrating : ";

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
    if (one)
    {
        EXPECT_EQ (tables (file).count ("sample_meta"), 1u);
    }

    const auto found = indexes (file);
    if (two)
    {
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

    EXPECT_EQ (scalar (file, "SELECT count(*) FROM file_tags WHERE file_path = 'stale'"), three ? 0 : 2);
    if (three)
    {
        EXPECT_EQ (text (file, "SELECT file_path FROM file_tags WHERE id = 2"), "Loops/Funk");
    }

    // Both files were measured: step 4 keeps their loop flags, and their tempos where stored.
    const auto marks = [&file] (const char* property)
    {
        return scalar (file, std::string ("SELECT count(*) FROM file_info WHERE property = '") + property + "'");
    };

    if (four)
    {
        EXPECT_EQ (measuredLengths (file), 0);
        EXPECT_EQ (scalar (file, "SELECT count(*) FROM files WHERE length = -1"), 2);
        EXPECT_EQ (scalar (file, "SELECT count(*) FROM file_tags WHERE length = -1"), 2);
        EXPECT_EQ (marks (LocalDataService::loopSetByUser), 2);
        EXPECT_EQ (marks (LocalDataService::tempoSetByUser), scalar (file, "SELECT count(*) FROM sample_meta"));
    }
    else
    {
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
    EXPECT_EQ (service.dbVersion, c.dbVersionAfter);

    const auto lines = serviceLines (capture);
    ASSERT_GE (lines.size(), 2);
    EXPECT_EQ (lines[1], "LocalDataService:: DB already exists, checking version");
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
    const auto meta = service.appMetaData.getChild (0);
    EXPECT_EQ (meta.getNumProperties(), (int) c.fixture.appMetaRows.size());
    for (const auto& [name, value] : c.fixture.appMetaRows)
        EXPECT_EQ (meta.getProperty (juce::Identifier (name)).toString().toStdString(), value);

    expectStepEffects (file, c.stepOneRuns, c.stepTwoRuns, c.stepThreeRuns, c.stepFourRuns);

    // Each step executes its statements, logged one by one.
    size_t execs = 0;
    const std::map<int, size_t> perStep { { 1, 1 }, { 2, 15 }, { 3, 1 }, { 4, 3 } };
    for (auto step : c.appliedSteps)
        execs += perStep.count (step) != 0 ? perStep.at (step) : 0;
    EXPECT_EQ ((size_t) capture.linesStartingWith ("LocalDataService:: DB Exec ").size(), execs);
}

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

    startRefused (file, "1 to 4", { 2, 3 }, "step three refused");

    // Step 2 committed, step 3 rolled back (row 1 too), step 4 never ran, the version stayed.
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "1" } }));
    expectStepEffects (file, false, true, false, false);
    EXPECT_EQ (text (file, "SELECT file_path FROM file_tags WHERE id = 1"), "stale");

    // The next start-up runs every step above the stored version again.
    exec (file, "DROP TRIGGER refuse_step_three");
    {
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

    startRefused (file, "3 to 4", { 4 }, "step four refused");

    // Nothing of the step stayed: a later start still tells the measured samples apart.
    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "3" } }));
    expectStepEffects (file, false, false, false, false);
    EXPECT_EQ (scalar (file, "SELECT count(*) FROM files WHERE length = -1"), 0);

    exec (file, "DROP TRIGGER refuse_step_four");
    {
        LocalDataService service;
        service.startup (file.getFullPathName());
        EXPECT_TRUE (service.isUsable());
    }

    EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
    expectStepEffects (file, false, false, false, true);
}

TEST_F (LocalDataServiceFailingMigrationTest, AStepThatFindsAnotherHostWritingWaitsForIt)
{
    const auto file = dataFile();
    makeOldDatabase (file, { { { "dbversion", "3" } }, true });

    // Another host writes as the start-up comes, and lets go while it waits.
    SQLite::Database otherHost (pathOf (file), SQLite::OPEN_READWRITE);
    otherHost.exec ("BEGIN IMMEDIATE");

    std::thread release ([&otherHost]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (3 * WriteLockWait::attemptMs));
        otherHost.exec ("ROLLBACK");
    });

    LocalDataService service;
    LogCapture capture;
    service.startup (file.getFullPathName());
    release.join();

    EXPECT_TRUE (service.isUsable());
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
    EXPECT_EQ (scalar (file, "SELECT length FROM files WHERE id = 1"), 900);
    EXPECT_EQ (appMeta (file).at ("dbversion"), "4");
}

} // namespace kavo::test
