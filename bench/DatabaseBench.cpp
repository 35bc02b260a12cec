// Start-up of the read-write library database service on a new file and on an
// existing database of 100,000 files, each beside a baseline timed in the same run: opening the
// same file with bare sqlite3 and running "PRAGMA quick_check". Only the start-up (or the open and
// check) is timed; closing and deleting files between iterations is not.
#include <benchmark/benchmark.h>

#include "library/LocalDataService.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

juce::File benchFolder()
{
    // BenchMain points HOME at a temporary folder for the run.
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("database-bench");
    folder.createDirectory();
    return folder;
}

void deleteDatabase (const juce::File& file)
{
    file.deleteFile();
    file.getSiblingFile (file.getFileName() + "-wal").deleteFile();
    file.getSiblingFile (file.getFileName() + "-shm").deleteFile();
}

/** Opens the file with bare sqlite3 (read-write, as the service does) and runs PRAGMA quick_check. */
double timeOpenAndQuickCheck (const juce::File& file)
{
    const auto start = Clock::now();

    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error ("open failed");

    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2 (db, "PRAGMA quick_check", -1, &check, nullptr);
    bool ok = false;
    while (sqlite3_step (check) == SQLITE_ROW)
        ok = std::string (reinterpret_cast<const char*> (sqlite3_column_text (check, 0))) == "ok";
    sqlite3_finalize (check);

    const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    sqlite3_close (db);

    if (! ok)
        throw std::runtime_error ("quick_check failed");

    return elapsed;
}

/** A freshly created database (the service's new-file road), made once. */
juce::File newFileDatabase()
{
    static const juce::File file = []
    {
        const auto f = benchFolder().getChildFile ("fresh.db3");
        deleteDatabase (f);
        kavo::LocalDataService service;
        service.startup (f.getFullPathName());
        return f;
    }();
    return file;
}

/** A database with one library of 100,000 files (one file_tags row each), made once with plain
    SQL inserts in one transaction on a file that the service created. */
juce::File largeDatabase()
{
    static const juce::File file = []
    {
        const auto f = benchFolder().getChildFile ("large.db3");
        deleteDatabase (f);
        {
            kavo::LocalDataService service;
            service.startup (f.getFullPathName());
        }

        SQLite::Database db (f.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (db);
        db.exec ("INSERT INTO filesources VALUES (1, 'Library', '/samples/Library', 1, 100000, 100000, 100000)");

        SQLite::Statement file (db, "INSERT INTO files VALUES (?, '', ?, 1, 1552000000000, 1, ?, ?, ?)");
        SQLite::Statement tag (db, "INSERT INTO file_tags VALUES (NULL, ?, ?, ?, ?, 1, ?, ?)");
        SQLite::Statement meta (db, "INSERT INTO sample_meta VALUES (?, ?, '', ?, ?)");

        for (int id = 1; id <= 100000; ++id)
        {
            const auto folder = "Folder " + std::to_string (id / 200);
            const auto name = "Sample " + std::to_string (id) + (id % 3 == 0 ? " Loop 120.wav" : " Hit.wav");
            const int length = 200 + (id * 37) % 8000;
            const int loop = length >= 1200 ? 1 : 0;

            file.reset();
            file.bind (1, id);
            file.bind (2, folder);
            file.bind (3, name);
            file.bind (4, length);
            file.bind (5, loop);
            file.exec();

            tag.reset();
            tag.bind (1, id);
            tag.bind (2, id % 270);
            tag.bind (3, folder);
            tag.bind (4, name);
            tag.bind (5, length);
            tag.bind (6, loop);
            tag.exec();

            meta.reset();
            meta.bind (1, id);
            meta.bind (2, loop ? 120.0 : 0.0);
            meta.bind (3, length);
            meta.bind (4, loop);
            meta.exec();
        }

        transaction.commit();
        return f;
    }();
    return file;
}

void expectUsable (benchmark::State& state, const kavo::LocalDataService& service)
{
    if (! service.isUsable())
        state.SkipWithError ("the service could not start");
}
} // namespace

//==================================================================================================
static void BM_LocalDataServiceStartup_NewFile (benchmark::State& state)
{
    const auto file = benchFolder().getChildFile ("kavo.db3");
    kavo::LocalDataService service;

    for (auto _ : state)
    {
        service.close();
        deleteDatabase (file);

        const auto start = Clock::now();
        service.startup (file.getFullPathName());
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());

        expectUsable (state, service);
    }

    service.close();
    deleteDatabase (file);
}
BENCHMARK (BM_LocalDataServiceStartup_NewFile)->UseManualTime()->Unit (benchmark::kMillisecond);

static void BM_Baseline_SqliteOpenQuickCheck_NewFile (benchmark::State& state)
{
    const auto file = newFileDatabase();

    for (auto _ : state)
        state.SetIterationTime (timeOpenAndQuickCheck (file));
}
BENCHMARK (BM_Baseline_SqliteOpenQuickCheck_NewFile)->UseManualTime()->Unit (benchmark::kMillisecond);

static void BM_LocalDataServiceStartup_Existing100kFiles (benchmark::State& state)
{
    const auto file = largeDatabase();
    kavo::LocalDataService service;

    for (auto _ : state)
    {
        service.close();

        const auto start = Clock::now();
        service.startup (file.getFullPathName());
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());

        expectUsable (state, service);
    }

    service.close();
}
BENCHMARK (BM_LocalDataServiceStartup_Existing100kFiles)->UseManualTime()->Unit (benchmark::kMillisecond);

static void BM_Baseline_SqliteOpenQuickCheck_Existing100kFiles (benchmark::State& state)
{
    const auto file = largeDatabase();

    for (auto _ : state)
        state.SetIterationTime (timeOpenAndQuickCheck (file));
}
BENCHMARK (BM_Baseline_SqliteOpenQuickCheck_Existing100kFiles)->UseManualTime()->Unit (benchmark::kMillisecond);
