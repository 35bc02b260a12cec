// Adding a generated library of 100,000 empty audio files in 2,000 folders through the tagger (the
// walk of the tree included), against a baseline timed in the same iteration that walks the same
// tree and stores the same files rows with one prepared statement in one transaction. The tagger
// adds the matching, the folder fallback and the folders and file_tags rows.
#include <benchmark/benchmark.h>

#include "tagging/TaggingTask.h"

#include <chrono>
#include <random>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int numPacks = 40;
constexpr int subFoldersPerPack = 49;
constexpr int filesPerFolder = 50;
constexpr int numFolders = numPacks * (1 + subFoldersPerPack);
constexpr int numFiles = numFolders * filesPerFolder;

juce::File benchFolder()
{
    // BenchMain points HOME at a temporary folder for the run.
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("tagger-bench");
    folder.createDirectory();
    return folder;
}

/** The library on disk, made once: packs of category folders holding empty files named the way
    sample packs name them. About half the names give a tag; some only their folder does. */
juce::File generatedLibrary()
{
    static const juce::File root = []
    {
        const auto folder = benchFolder().getChildFile ("Library");
        folder.deleteRecursively();

        const juce::StringArray categories { "Kicks", "Snares", "Hats", "Claps", "Toms", "Cymbals", "Perc", "Loops",
                                             "Bass", "Synth", "Pads", "Keys", "Vocals", "FX", "Misc", "Textures" };
        const juce::StringArray words { "Kick", "Snare", "HiHat", "Clap", "Tom", "Crash", "Shaker", "Rim", "Bass", "Sub",
                                        "Pad", "Pluck", "Lead", "Vox", "Riser", "Hit", "Thing", "Take", "Layer", "Shot",
                                        "Groove", "Break", "Fill", "Texture", "Noise", "Boom", "Zap", "Tone" };
        const juce::StringArray extras { "Hard", "Soft", "Dry", "Wet", "Tight", "Dusty", "808", "909", "120bpm", "Am", "v2", "" };
        const juce::StringArray extensions { ".wav", ".wav", ".aif", ".flac", ".ogg", ".mp3", ".WAV" };

        std::mt19937 random (7);
        const auto pick = [&random] (const juce::StringArray& from) { return from[(int) (random() % (unsigned) from.size())]; };

        const auto fill = [&] (const juce::File& dir, const juce::String& pack)
        {
            dir.createDirectory();

            for (int i = 0; i < filesPerFolder; ++i)
            {
                auto name = pack + " " + pick (words);
                if (const auto extra = pick (extras); extra.isNotEmpty())
                    name << " " << extra;
                name << " " << juce::String (i + 1).paddedLeft ('0', 2) << pick (extensions);

                dir.getChildFile (name).create();
            }
        };

        for (int p = 0; p < numPacks; ++p)
        {
            const auto pack = "Pack" + juce::String (p + 1);
            const auto packFolder = folder.getChildFile (pack + " Sounds");
            fill (packFolder, pack);

            for (int s = 0; s < subFoldersPerPack; ++s)
                fill (packFolder.getChildFile (categories[s % categories.size()] + " " + juce::String (s / categories.size() + 1)), pack);
        }

        return folder;
    }();

    return root;
}

/** What the scan job hands the tagger. */
void walk (const juce::File& root, std::vector<juce::File>& folders, std::vector<juce::File>& files)
{
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        folders.push_back (entry.getFile());

    const juce::StringArray extensions { ".wav", ".aif", ".ogg", ".flac", ".mp3" };

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (! file.getFileName().startsWith ("._") && extensions.contains (file.getFileExtension(), true))
            files.push_back (file);
    }
}

void deleteDatabase (const juce::File& file)
{
    file.deleteFile();
    file.getSiblingFile (file.getFileName() + "-wal").deleteFile();
    file.getSiblingFile (file.getFileName() + "-shm").deleteFile();
}

/** A new database with the built-in tag tree stored in it. The tree and the matcher are the
    process's shared ones: loaded once, then only stored into each new file. */
void startWithTags (kavo::LocalDataService& service, const juce::File& file)
{
    deleteDatabase (file);
    service.startup (file.getFullPathName());

    if (service.tagsModel->getNumTagsById() <= 1)
    {
        service.getAllTags();
        return;
    }

    SQLite::Transaction transaction (*service.database);
    for (const auto& tag : service.tagsModel->getTags())
        service.saveTagToDB (tag);
    transaction.commit();
}

double timeTagger (const juce::File& root, int& stored)
{
    const auto file = benchFolder().getChildFile ("tagger.db3");
    kavo::LocalDataService service;
    startWithTags (service, file);

    const auto start = Clock::now();

    std::vector<juce::File> folders, files;
    walk (root, folders, files);

    int id = -1;
    {
        const auto lock = service.lockStatements();
        auto& insert = *service.replaceFileSourceQuery;
        insert.reset();
        insert.bind (1, "Library");
        insert.bind (2, root.getFullPathName().toStdString());
        insert.bind (3, (int) kavo::Tagging);
        insert.bind (4, (int) files.size());
        insert.bind (5, 0);
        insert.bind (6, 0);
        insert.exec();
        id = (int) service.database->getLastInsertRowid();
    }

    auto* source = service.libraryState->createFileSource (id, root, "Library", (int) files.size(), kavo::Tagging, 0, 0);
    kavo::Tagger tagger (&service);
    tagger.tagAndAddFiles (kavo::TaggerJob {}, *source, folders, files, 0.0f, 1.0f);

    const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    stored = source->taggedCount;
    service.libraryState->removeFileSource (id, root);
    return elapsed;
}

double timeBaseline (const juce::File& root)
{
    const auto file = benchFolder().getChildFile ("baseline.db3");
    kavo::LocalDataService service;
    startWithTags (service, file);

    const auto start = Clock::now();

    std::vector<juce::File> folders, files;
    walk (root, folders, files);

    SQLite::Transaction transaction (*service.database);
    SQLite::Statement insert (*service.database, "INSERT INTO files VALUES (NULL, '', ?, 1, ?, 1, ?, -1, 0)");

    for (const auto& f : files)
    {
        insert.reset();
        insert.bind (1, f.getParentDirectory().getRelativePathFrom (root).toStdString());
        insert.bind (2, (int64_t) ((f.getLastModificationTime().toMilliseconds() / 1000) * 1000));
        insert.bind (3, f.getFileName().toStdString());
        insert.exec();
    }

    transaction.commit();
    return std::chrono::duration<double> (Clock::now() - start).count();
}
} // namespace

static void BM_TaggerAddLibrary_100kFiles (benchmark::State& state)
{
    const auto root = generatedLibrary();
    double taggerSeconds = 0.0, baselineSeconds = 0.0;

    for (auto _ : state)
    {
        int stored = 0;
        const auto tagger = timeTagger (root, stored);
        const auto baseline = timeBaseline (root);

        if (stored != numFiles)
        {
            state.SkipWithError ("the tagger did not store every file");
            break;
        }

        state.SetIterationTime (tagger);
        taggerSeconds += tagger;
        baselineSeconds += baseline;
    }

    const auto iterations = (double) state.iterations();
    state.counters["files_per_s"] = benchmark::Counter (numFiles * iterations / taggerSeconds);
    state.counters["baseline_files_per_s"] = benchmark::Counter (numFiles * iterations / baselineSeconds);
    state.counters["ratio_to_baseline"] = benchmark::Counter (taggerSeconds / baselineSeconds);
}
BENCHMARK (BM_TaggerAddLibrary_100kFiles)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
