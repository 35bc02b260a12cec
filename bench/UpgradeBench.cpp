// Opening a library file of version 3, whose upgrade has every sample measured again, on the
// synthetic library of 100k files (and 1M with KAVO_BENCH_1M), its one-shots storing a tempo of 0
// or (every_tempo) every sample holding a tempo. Each iteration works on fresh copies of the same
// file and times, in the same run:
//  - the baseline: the upgrade step's own statements with bare SQL on one copy (`bare_step_ms`);
//  - the read-write service's start-up on another, which upgrades it (`upgrade_ms`,
//    `upgrade_over_bare`);
//  - the first instance (the processor) made on a third in the data folder (`processor_ms`,
//    `processor_over_bare`), beside the same file marked current (`current_processor_ms`).
// Each time is the median over the iterations, each ratio the median of the iterations' own. The
// marks the upgrade wrote, the file's size before and after it, the write-ahead log it leaves and
// the largest the log grew to while it ran (in megabytes) are printed too.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "SharedModels.h"
#include "SyntheticLibrary.h"
#include "WalWatch.h"

#include "plugin/PluginProcessor.h"
#include "state/AppDataFolder.h"
#include "state/KavoLogger.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double megabytes (const juce::File& file)
{
    return (double) file.getSize() / (1024.0 * 1024.0);
}

juce::File walOf (const juce::File& database)
{
    return database.getSiblingFile (database.getFileName() + "-wal");
}

void deleteDatabase (const juce::File& file)
{
    for (const auto* suffix : { "", "-wal", "-shm" })
        file.getSiblingFile (file.getFileName() + suffix).deleteFile();
}

/** The copy's pages are on disk before anything is timed, so that no timed write waits behind them. */
void copyDatabase (const juce::File& from, const juce::File& to)
{
    deleteDatabase (to);
    from.copyFileTo (to);
    ::sync();
}

void setStoredVersion (const juce::File& file, int version)
{
    SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement replace (db, "REPLACE INTO appmeta VALUES ('dbversion', ?)");
    replace.bind (1, std::to_string (version));
    replace.exec();
}

std::string storedVersion (const juce::File& file)
{
    SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet ("SELECT value FROM appmeta WHERE name = 'dbversion'").getString();
}

/** The synthetic library stored as version 3 left it: every length measured, no marks, and no
    search index (which later versions build). Its one-shots store a tempo of 0, unless
    everyTempo, where every sample holds one (two marks each). Made once per size and case; its
    last connection's close leaves it without a log. */
juce::File versionThreeLibrary (int numFiles, bool everyTempo)
{
    static std::map<std::pair<int, bool>, juce::File> made;

    if (const auto found = made.find ({ numFiles, everyTempo }); found != made.end())
        return found->second;

    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("upgrade-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("version-3-" + juce::String (numFiles) + (everyTempo ? "-every-tempo" : "") + ".db3");

    if (everyTempo)
    {
        copyDatabase (versionThreeLibrary (numFiles, false), file);
        SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        db.exec ("UPDATE sample_meta SET tempo = 120 WHERE tempo <= 0");
    }
    else
    {
        kavo::bench::SyntheticLibrary::create (file, numFiles);
        setStoredVersion (file, 3);
    }

    made.emplace (std::pair { numFiles, everyTempo }, file);
    return file;
}

/** The statements of the step that has every sample measured again, as the embedded script holds them. */
const std::vector<juce::String>& remeasureStep()
{
    static const auto statements = []
    {
        kavo::LocalDataService parser;
        return parser.parseMigrations (kavo::LocalDataService::getMigrationScript()).sections.at (4);
    }();

    return statements;
}

/** That step's statements on their own, in one transaction as the upgrade runs them. */
double bareStepMilliseconds (const juce::File& file)
{
    SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    const auto start = Clock::now();
    db.exec ("BEGIN IMMEDIATE");

    for (const auto& statement : remeasureStep())
        db.exec (statement.toStdString());

    db.exec ("COMMIT");
    return millisecondsSince (start);
}

/** The time the first instance of the process takes to be made on the data folder's file. */
double processorMilliseconds()
{
    // The shared models as a new host process has them, whatever ran before.
    kavo::bench::clearSharedModels();

    const auto start = Clock::now();
    auto processor = std::make_unique<QuenzelAudioProcessor>();
    const auto elapsed = millisecondsSince (start);

    processor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return elapsed;
}
} // namespace

static void BM_UpgradeFromVersionThree (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);
    const auto original = versionThreeLibrary (numFiles, state.range (1) != 0);
    const auto folder = original.getParentDirectory();
    const auto bare = folder.getChildFile ("bare.db3");
    const auto upgraded = folder.getChildFile ("upgraded.db3");
    const auto dataFile = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
    juce::SharedResourcePointer<kavo::KavoLogger> keepOneLogFile;

    if (remeasureStep().size() != 3)
        state.SkipWithError ("the step's statements were not found");

    // The data folder's library of the other processor benchmarks comes back afterwards.
    const auto aside = folder.getChildFile ("data-folder-library.db3");
    deleteDatabase (aside);
    const bool hadDataFile = dataFile.existsAsFile() && dataFile.moveFileTo (aside);

    // Other work on the machine comes and goes between the timings of one iteration.
    std::vector<double> bareMs, upgradeMs, processorMs, currentProcessorMs, upgradeRatios, processorRatios;
    double fileBefore = 0.0, fileAfter = 0.0, walAfter = 0.0, walPeak = 0.0, marks = 0.0;

    for (auto _ : state)
    {
        copyDatabase (original, bare);
        bareMs.push_back (bareStepMilliseconds (bare));
        deleteDatabase (bare);

        copyDatabase (original, upgraded);
        fileBefore = megabytes (upgraded);
        {
            kavo::bench::WalWatch wal (upgraded);
            kavo::LocalDataService service;
            const auto start = Clock::now();
            service.startup (upgraded.getFullPathName());
            upgradeMs.push_back (millisecondsSince (start));

            if (! service.isUsable() || storedVersion (upgraded) != "4")
                state.SkipWithError ("the service did not upgrade the file");

            fileAfter = megabytes (upgraded);
            walAfter = megabytes (walOf (upgraded));
            walPeak = wal.largestMegabytes();
            marks = (double) service.database->execAndGet ("SELECT count(*) FROM file_info").getInt64();
        }
        deleteDatabase (upgraded);

        copyDatabase (original, dataFile);
        processorMs.push_back (processorMilliseconds());
        state.SetIterationTime (processorMs.back() / 1000.0);

        if (storedVersion (dataFile) != "4")
            state.SkipWithError ("the instance did not upgrade the file");

        copyDatabase (original, dataFile);
        setStoredVersion (dataFile, 4);
        ::sync();
        currentProcessorMs.push_back (processorMilliseconds());
        deleteDatabase (dataFile);

        upgradeRatios.push_back (upgradeMs.back() / bareMs.back());
        processorRatios.push_back (processorMs.back() / bareMs.back());
    }

    if (hadDataFile)
        aside.moveFileTo (dataFile);

    using kavo::bench::percentile;
    state.counters["bare_step_ms"] = percentile (bareMs, 0.5);
    state.counters["upgrade_ms"] = percentile (upgradeMs, 0.5);
    state.counters["upgrade_over_bare"] = percentile (upgradeRatios, 0.5);
    state.counters["processor_ms"] = percentile (processorMs, 0.5);
    state.counters["processor_over_bare"] = percentile (processorRatios, 0.5);
    state.counters["current_processor_ms"] = percentile (currentProcessorMs, 0.5);
    state.counters["marks"] = marks;
    state.counters["file_mb_before"] = fileBefore;
    state.counters["file_mb_after"] = fileAfter;
    state.counters["wal_mb_after"] = walAfter;
    state.counters["wal_mb_peak"] = walPeak;
}
BENCHMARK (BM_UpgradeFromVersionThree)
    ->ArgNames ({ "files", "every_tempo" })
    ->Apply ([] (benchmark::internal::Benchmark* benchmark) { kavo::bench::librarySizesByCase (benchmark, 2); })
    ->Iterations (5)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
