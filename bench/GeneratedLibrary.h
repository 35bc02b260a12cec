#pragma once

// A generated library of 100,000 empty audio files in 2,000 folders, and the steps the tagging
// benchmarks share around it: the tree with sample-pack names, its walk, a database with the tag
// tree stored in it, and the library added through the tagger.
#include "SharedModels.h"
#include "audio/SampleFormats.h"
#include "tagging/Tagger.h"

#include <functional>
#include <random>
#include <vector>

namespace kavo::bench
{

constexpr int numPacks = 40;
constexpr int subFoldersPerPack = 49;
constexpr int filesPerFolder = 50;
constexpr int numFolders = numPacks * (1 + subFoldersPerPack);
constexpr int numFiles = numFolders * filesPerFolder;

/** A folder of the benchmark's own in the home folder (BenchMain points HOME at a temporary
    folder for the run). */
inline juce::File homeFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
    folder.createDirectory();
    return folder;
}

inline void deleteDatabase (const juce::File& file)
{
    file.deleteFile();
    file.getSiblingFile (file.getFileName() + "-wal").deleteFile();
    file.getSiblingFile (file.getFileName() + "-shm").deleteFile();
}

/** Makes the library's tree in a new folder: numPacks packs of a folder and subFoldersPerPack
    category folders, each folder holding filesPerFolder empty files named by fileName (pack, i),
    called folder by folder, in order. */
inline void generateLibrary (const juce::File& folder,
                             const std::function<juce::String (const juce::String& pack, int index)>& fileName)
{
    folder.deleteRecursively();

    const juce::StringArray categories { "Kicks", "Snares", "Hats", "Claps", "Toms", "Cymbals", "Perc", "Loops",
                                         "Bass", "Synth", "Pads", "Keys", "Vocals", "FX", "Misc", "Textures" };

    const auto fill = [&] (const juce::File& dir, const juce::String& pack)
    {
        dir.createDirectory();

        for (int i = 0; i < filesPerFolder; ++i)
            dir.getChildFile (fileName (pack, i)).create();
    };

    for (int p = 0; p < numPacks; ++p)
    {
        const auto pack = "Pack" + juce::String (p + 1);
        const auto packFolder = folder.getChildFile (pack + " Sounds");
        fill (packFolder, pack);

        for (int s = 0; s < subFoldersPerPack; ++s)
            fill (packFolder.getChildFile (categories[s % categories.size()] + " " + juce::String (s / categories.size() + 1)), pack);
    }
}

/** The library on disk, made once per run in the benchmarks' home: packs of category folders
    holding empty files named the way sample packs name them. About half the names give a tag;
    some only their folder does. */
inline juce::File namedSampleLibrary()
{
    static const juce::File root = []
    {
        const auto folder = homeFolder ("named-samples").getChildFile ("Library");

        const juce::StringArray words { "Kick", "Snare", "HiHat", "Clap", "Tom", "Crash", "Shaker", "Rim", "Bass", "Sub",
                                        "Pad", "Pluck", "Lead", "Vox", "Riser", "Hit", "Thing", "Take", "Layer", "Shot",
                                        "Groove", "Break", "Fill", "Texture", "Noise", "Boom", "Zap", "Tone" };
        const juce::StringArray extras { "Hard", "Soft", "Dry", "Wet", "Tight", "Dusty", "808", "909", "120bpm", "Am", "v2", "" };
        const juce::StringArray extensions { ".wav", ".wav", ".aif", ".flac", ".ogg", ".mp3", ".WAV" };

        std::mt19937 random (7);
        const auto pick = [&random] (const juce::StringArray& from) { return from[(int) (random() % (unsigned) from.size())]; };

        generateLibrary (folder, [&] (const juce::String& pack, int i)
        {
            auto name = pack + " " + pick (words);
            if (const auto extra = pick (extras); extra.isNotEmpty())
                name << " " << extra;
            name << " " << juce::String (i + 1).paddedLeft ('0', 2) << pick (extensions);
            return name;
        });

        return folder;
    }();

    return root;
}

/** What the scan job hands the tagger: every folder below the root and its audio files. */
inline void walkLibrary (const juce::File& root, std::vector<juce::File>& folders, std::vector<juce::File>& files)
{
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        folders.push_back (entry.getFile());

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        if (kavo::SampleFormats::isLibraryFile (entry.getFile()))
            files.push_back (entry.getFile());
}

/** A new database with the built-in tag tree stored in it, and the shared models as a new
    database leaves them: no library, no favourite, the built-in tree. The tree and the matcher are
    the process's shared ones: loaded once, then only stored into each new file, unless another
    benchmark has put tags of its own into the model since. */
inline void startWithTags (kavo::LocalDataService& service, const juce::File& file)
{
    deleteDatabase (file);
    service.startup (file.getFullPathName());
    clearSharedLibraries();

    if (useBuiltInTagTree (service))
        return;

    SQLite::Transaction transaction (*service.database);
    for (const auto& tag : service.tagsModel->getTags())
        service.saveTagToDB (tag);
    transaction.commit();
}

/** Stores a library row for root, puts the library in the library state and adds the walked
    folders (root is appended to them) and files through the tagger. The caller removes the
    library from the state. */
inline kavo::FileSource* addThroughTagger (kavo::LocalDataService& service, const juce::File& root,
                                           std::vector<juce::File>& folders, const std::vector<juce::File>& files)
{
    const int id = service.addFileSource ("Library", root, kavo::Tagging, (int) files.size()).id;

    auto* source = service.libraryState->createFileSource (id, root, "Library", (int) files.size(), kavo::Tagging, 0, 0);
    kavo::Tagger tagger (&service);
    tagger.tagAndAddFiles (kavo::TaggerJob {}, *source, folders, files, 0.0f, 1.0f);
    return source;
}

} // namespace kavo::bench
