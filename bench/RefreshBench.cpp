// Refreshing a stored library of 100,000 empty audio files in 2,000 folders: once unchanged, once
// with 1% of its folders changed (one file added to each) and once with 1% of its folders deleted,
// against a baseline timed in the same iteration that walks the same folder tree and reads each
// folder's modification time. The refresh adds the stored folder rows, the comparison and, when
// folders changed, their listing, the tagging of the new files and the new folder times, or the
// removal of the deleted folders' files (with the search index in the database).
#include <benchmark/benchmark.h>

#include "GeneratedLibrary.h"
#include "WalWatch.h"
#include "library/SearchIndex.h"
#include "tagging/RefreshLibraryJob.h"

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace kavo::bench;

constexpr int changedFolders = numFolders / 100;

/** The stored time of every folder; changed folders are given later ones. */
const juce::Time storedTime (juce::int64 (1600000000) * 1000);

juce::File benchFolder()
{
    return homeFolder ("refresh-bench");
}

std::vector<juce::File> foldersOf (const juce::File& root)
{
    std::vector<juce::File> folders { root };
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        folders.push_back (entry.getFile());
    return folders;
}

/** The library on disk, made once, every folder at the stored time. */
juce::File generatedLibrary()
{
    static const juce::File root = []
    {
        const auto folder = benchFolder().getChildFile ("Library");

        const juce::StringArray words { "Kick", "Snare", "HiHat", "Clap", "Tom", "Crash", "Shaker", "Bass", "Pad", "Lead",
                                        "Vox", "Riser", "Hit", "Thing", "Take", "Groove", "Fill", "Noise", "Zap", "Tone" };

        generateLibrary (folder, [&] (const juce::String& pack, int i)
                         { return pack + " " + words[i % words.size()] + " " + juce::String (i + 1).paddedLeft ('0', 2) + ".wav"; });

        for (const auto& f : foldersOf (folder))
            f.setLastModificationTime (storedTime);

        return folder;
    }();

    return root;
}

/** A database holding the library, stored once through the tagger and copied for each benchmark. */
juce::File storedLibrary()
{
    static const juce::File file = []
    {
        const auto root = generatedLibrary();
        const auto stored = benchFolder().getChildFile ("refresh-template.db3");

        kavo::LocalDataService service;
        startWithTags (service, stored);

        std::vector<juce::File> folders, files;
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
            folders.push_back (entry.getFile());
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*.wav", juce::File::findFiles))
            files.push_back (entry.getFile());

        const auto* source = addThroughTagger (service, root, folders, files);
        service.libraryState->removeFileSource (source->id, root);
        service.database->exec ("PRAGMA wal_checkpoint(TRUNCATE)");
        return stored;
    }();

    return file;
}

/** A working copy of the stored library, opened, with its library in the library state. */
struct OpenLibrary
{
    explicit OpenLibrary (const juce::String& name)
        : file (benchFolder().getChildFile (name))
    {
        deleteDatabase (file);
        storedLibrary().copyFileTo (file);
        service.startup (file.getFullPathName());

        // The tagging of new files needs the stored tree; no other benchmark's library may be there.
        clearSharedLibraries();
        useBuiltInTagTree (service);
        service.getAllFileSources();
    }

    ~OpenLibrary()
    {
        for (const auto& source : service.libraryState->getSources())
            service.libraryState->removeFileSource (source->id, source->folder);
    }

    juce::File file;
    kavo::LocalDataService service;
};

/** What the refresh cannot do without: every folder of the tree listed, its time read. */
double timeBareWalk (const juce::File& root, juce::int64& newest)
{
    const auto start = Clock::now();

    newest = root.getLastModificationTime().toMilliseconds();
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        newest = std::max (newest, entry.getFile().getLastModificationTime().toMilliseconds());

    return std::chrono::duration<double> (Clock::now() - start).count();
}

double timeRefresh (kavo::LocalDataService& service, bool& changed, double& largestWal)
{
    // Run on this thread: no dialog, the job body only.
    kavo::RefreshLibraryJob job (nullptr, service);

    // The log as the refresh finds it is empty; what it grows to is the refresh's.
    const auto file = juce::File (service.database->getFilename());
    service.database->exec ("PRAGMA wal_checkpoint(TRUNCATE)");
    WalWatch wal (file);

    const auto start = Clock::now();
    job.run();
    const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    largestWal = std::max (largestWal, wal.largestMegabytes());

    changed = job.changed;
    return elapsed;
}

void report (benchmark::State& state, double refreshSeconds, double walkSeconds, double largestWal)
{
    state.counters["largest_wal_MB"] = largestWal;
    const auto iterations = (double) state.iterations();
    state.counters["refresh_ms"] = benchmark::Counter (1000.0 * refreshSeconds / iterations);
    state.counters["bare_walk_ms"] = benchmark::Counter (1000.0 * walkSeconds / iterations);
    state.counters["ratio_to_bare_walk"] = benchmark::Counter (refreshSeconds / walkSeconds);
}
} // namespace

static void BM_RefreshUnchanged_100kFiles (benchmark::State& state)
{
    const auto root = generatedLibrary();
    OpenLibrary library ("refresh-unchanged.db3");
    double refreshSeconds = 0.0, walkSeconds = 0.0, largestWal = 0.0;

    for (auto _ : state)
    {
        juce::int64 newest = 0;
        const auto walk = timeBareWalk (root, newest);
        bool changed = true;
        const auto refresh = timeRefresh (library.service, changed, largestWal);

        if (changed || newest != storedTime.toMilliseconds())
        {
            state.SkipWithError ("the unchanged library was changed");
            break;
        }

        state.SetIterationTime (refresh);
        refreshSeconds += refresh;
        walkSeconds += walk;
    }

    report (state, refreshSeconds, walkSeconds, largestWal);
}
BENCHMARK (BM_RefreshUnchanged_100kFiles)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

static void BM_RefreshOnePercentChanged_100kFiles (benchmark::State& state)
{
    const auto root = generatedLibrary();
    OpenLibrary library ("refresh-changed.db3");
    const auto folders = foldersOf (root);
    std::vector<juce::File> added;
    double refreshSeconds = 0.0, walkSeconds = 0.0, largestWal = 0.0;
    int round = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        ++round;

        // One folder in a hundred gets a new file and a later time.
        for (int i = 0; i < changedFolders; ++i)
        {
            const auto& folder = folders[(size_t) (i * 100 + round) % folders.size()];
            const auto file = folder.getChildFile ("Added Kick " + juce::String (round) + ".wav");
            file.create();
            added.push_back (file);
            folder.setLastModificationTime (storedTime + juce::RelativeTime::seconds (10.0 * round));
        }

        const auto storedBefore = library.service.database->execAndGet ("SELECT count(*) FROM files").getInt();
        state.ResumeTiming();

        juce::int64 newest = 0;
        const auto walk = timeBareWalk (root, newest);
        bool changed = false;
        const auto refresh = timeRefresh (library.service, changed, largestWal);

        const auto storedAfter = library.service.database->execAndGet ("SELECT count(*) FROM files").getInt();

        if (! changed || storedAfter != storedBefore + changedFolders)
        {
            state.SkipWithError ("the changed folders were not refreshed");
            break;
        }

        state.SetIterationTime (refresh);
        refreshSeconds += refresh;
        walkSeconds += walk;
    }

    // Leave the tree as it was stored, for any later run in this process.
    for (const auto& file : added)
        file.deleteFile();
    for (const auto& folder : folders)
        folder.setLastModificationTime (storedTime);

    report (state, refreshSeconds, walkSeconds, largestWal);
}
BENCHMARK (BM_RefreshOnePercentChanged_100kFiles)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

static void BM_RefreshOnePercentDeleted_100kFiles (benchmark::State& state)
{
    const auto root = generatedLibrary();

    // Folders without folders inside, spread over the tree.
    std::vector<juce::File> leaves;
    for (const auto& folder : foldersOf (root))
        if (folder != root && folder.findChildFiles (juce::File::findDirectories, false).isEmpty())
            leaves.push_back (folder);

    std::vector<juce::File> deleted;
    for (size_t i = 0; i < (size_t) changedFolders; ++i)
        deleted.push_back (leaves[i * leaves.size() / (size_t) changedFolders]);

    const auto aside = benchFolder().getChildFile ("Deleted folders");
    double refreshSeconds = 0.0, walkSeconds = 0.0, largestWal = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto library = std::make_unique<OpenLibrary> ("refresh-deleted.db3");
        kavo::SearchIndex::install (library->file.getFullPathName());
        aside.createDirectory();

        for (size_t i = 0; i < deleted.size(); ++i)
            deleted[i].moveFileTo (aside.getChildFile (juce::String ((int) i)));

        const auto storedBefore = library->service.database->execAndGet ("SELECT count(*) FROM files").getInt();
        state.ResumeTiming();

        juce::int64 newest = 0;
        const auto walk = timeBareWalk (root, newest);
        bool changed = false;
        const auto refresh = timeRefresh (library->service, changed, largestWal);

        state.PauseTiming();
        const auto storedAfter = library->service.database->execAndGet ("SELECT count(*) FROM files").getInt();

        for (size_t i = 0; i < deleted.size(); ++i)
            aside.getChildFile (juce::String ((int) i)).moveFileTo (deleted[i]);

        library.reset();
        state.ResumeTiming();

        if (! changed || storedAfter != storedBefore - changedFolders * filesPerFolder)
        {
            state.SkipWithError ("the deleted folders' files were not removed");
            break;
        }

        state.SetIterationTime (refresh);
        refreshSeconds += refresh;
        walkSeconds += walk;
    }

    report (state, refreshSeconds, walkSeconds, largestWal);
}
BENCHMARK (BM_RefreshOnePercentDeleted_100kFiles)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
