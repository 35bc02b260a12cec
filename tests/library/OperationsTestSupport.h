#pragma once
// Helpers of the library operation and tagger tests: a started read-write service with a small tag
// tree, libraries made the way the scan job makes them, real audio files on disk, a walk of a
// library folder like the scan job's, and a real job thread to run a pass on.

#include "library/LocalDataServiceTestSupport.h"
#include "audio/AudioTestFiles.h"

#include <mutex>

namespace kavo::test::ops
{

/** Few tags, so the tags a name should get are plain to see. */
inline constexpr const char* smallTagTree = R"({
    "Drums": { "names": ["Drums", "Drum"],
               "Kick": { "names": ["Kick"] },
               "Snare": { "names": ["Snare"] } },
    "Bass": { "names": ["Bass"] },
    "Loops": { "names": ["Loop"] }
})";

/** A started service on the data folder's database holding the small tag tree. */
class ServiceTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        ASSERT_TRUE (AppDataFolder::getAppDataFolder().getChildFile ("tagTree.json").replaceWithText (smallTagTree));

        service = std::make_unique<LocalDataService>();
        service->startup (db::dataFile().getFullPathName());
        ASSERT_TRUE (service->isUsable());
        service->getAllTags();
        ASSERT_EQ (service->tagsModel->getTags().size(), 6u); // "No Tag" and the five above
    }

    void TearDown() override
    {
        service.reset();
        KavoTest::TearDown();
    }

    std::shared_ptr<TagNode> tag (const juce::String& name) const
    {
        for (const auto& t : service->tagsModel->getTags())
            if (t->name == name)
                return t;

        ADD_FAILURE() << "no tag " << name;
        return {};
    }

    int tagId (const juce::String& name) const
    {
        const auto t = tag (name);
        return t != nullptr ? t->id : -100;
    }

    /** A library as the scan job makes it: its filesources row, then its record in the state. */
    FileSource& makeLibrary (const juce::File& root, int fileCount, int taggedCount = 0, int analysedCount = 0)
    {
        int id = -1;
        {
            const auto lock = service->lockStatements();
            auto& insert = *service->replaceFileSourceQuery;
            insert.reset();
            insert.bind (1, root.getFileName().toStdString());
            insert.bind (2, root.getFullPathName().toStdString());
            insert.bind (3, (int) Tagging);
            insert.bind (4, fileCount);
            insert.bind (5, taggedCount);
            insert.bind (6, analysedCount);
            insert.exec();
            id = (int) service->database->getLastInsertRowid();
        }

        return *service->libraryState->createFileSource (id, root, root.getFileName(), fileCount, Tagging, taggedCount, analysedCount);
    }

    long long scalar (const std::string& sql) const { return db::scalar (db::dataFile(), sql); }
    std::string text (const std::string& sql) const { return db::text (db::dataFile(), sql); }
    void exec (const std::string& sql) const { db::exec (db::dataFile(), sql); }

    std::unique_ptr<LocalDataService> service;
};

/** Writes an audio file of the given number of frames in the format its extension names (any
    letter case); ".mp3" copies the committed one-second fixture instead. Folders are made as
    needed. */
inline void writeAudio (const juce::File& file, int frames, double sampleRate = 44100.0, int channels = 1)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".mp3")
    {
        ASSERT_TRUE (mp3Fixture().copyFileTo (file));
        return;
    }

    std::unique_ptr<juce::AudioFormat> format;

    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aif" || extension == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();

    ASSERT_NE (format, nullptr) << file.getFileName();
    ASSERT_TRUE (writeAudioFile (file, *format, makeSine (channels, frames, 440.0, sampleRate), sampleRate, 16, 0))
        << file.getFileName();
}

/** Writes a short real audio file in the format its extension names. */
inline void writeSample (const juce::File& file)
{
    writeAudio (file, 2205);
}

/** What the scan job hands the tagger: every folder below the root, and the audio files (extension
    in any letter case, "._" files left out), both sorted by path so a pass is repeatable. */
struct DiskScan
{
    std::vector<juce::File> folders;
    std::vector<juce::File> files;
};

inline DiskScan scanLibrary (const juce::File& root)
{
    DiskScan scan;
    const auto noCycles = juce::File::FollowSymlinks::noCycles;

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories, noCycles))
        scan.folders.push_back (entry.getFile());

    const juce::StringArray extensions { ".wav", ".aif", ".ogg", ".flac", ".mp3" };

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles, noCycles))
    {
        const auto file = entry.getFile();

        if (! file.getFileName().startsWith ("._") && extensions.contains (file.getFileExtension(), true))
            scan.files.push_back (file);
    }

    const auto byPath = [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); };
    std::sort (scan.folders.begin(), scan.folders.end(), byPath);
    std::sort (scan.files.begin(), scan.files.end(), byPath);
    return scan;
}

/** Runs the body on a real thread named like the jobs' and pumps the message loop until it ends. */
inline void runOnJobThread (const std::function<void (juce::Thread&)>& body)
{
    struct JobThread : juce::Thread
    {
        explicit JobThread (const std::function<void (juce::Thread&)>& b) : juce::Thread ("ThreadWithModal"), body (b) {}
        void run() override { body (*this); }
        const std::function<void (juce::Thread&)>& body;
    };

    JobThread thread (body);
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (pumpUntil ([&] { return ! thread.isThreadRunning(); }, 120000));
    thread.waitForThreadToExit (-1);
}

/** Progress values posted from the job thread, in order. */
class ProgressLog
{
public:
    void add (double value)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        values.push_back (value);
    }

    std::vector<double> get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return values;
    }

private:
    mutable std::mutex mutex;
    std::vector<double> values;
};

} // namespace kavo::test::ops
