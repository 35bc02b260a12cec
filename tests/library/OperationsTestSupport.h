#pragma once
// Helpers of the library operation and tagger tests: a started read-write service with a small tag
// tree, libraries made the way the scan job makes them, real audio files on disk, a walk of a
// library folder like the scan job's, and a real job thread to run a pass on.

#include "library/LocalDataServiceTestSupport.h"
#include "library/SearchIndex.h"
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
        storeBeforeStartup();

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

    /** A database file the service then starts on, such as one an earlier version left; none
        unless a test writes it. The tags it holds must be the small tree's. */
    virtual void storeBeforeStartup() {}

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

/** The id of the user tag Zorp that TaggedLibraryTest stores. */
inline constexpr int zorpId = 10001;

/** A service over a library whose files carry a user tag, with the search index built. */
class TaggedLibraryTest : public ServiceTest
{
protected:
    /** files samples, one library; every third named "Quib", the rest "Zorp" and linked to the user
        tag Zorp, every fourth also to Snare. The search index is built over them. */
    void storeLibrary (int files)
    {
        const auto snare = std::to_string (tagId ("Snare"));
        exec ("INSERT INTO filesources VALUES (1, 'Samples', '/nowhere/Samples', 0, " + std::to_string (files) + ", "
              + std::to_string (files) + ", 0)");
        exec ("INSERT INTO tags VALUES (" + std::to_string (zorpId) + ", 'Zorp', -1, 0); "
              "INSERT INTO tag_names VALUES (" + std::to_string (zorpId) + ", 'zorp')");

        SQLite::Database db (db::dataFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (db);
        SQLite::Statement file (db, "INSERT INTO files VALUES (?, '', '.', 1, 0, 1, ?, 500, 0)");
        SQLite::Statement link (db, "INSERT INTO file_tags VALUES (NULL, ?, ?, '.', ?, 1, 500, 0)");

        for (int id = 1; id <= files; ++id)
        {
            const bool quib = id % 3 == 0;
            const auto name = std::string (quib ? "Quib " : "Zorp ") + std::to_string (id) + ".wav";
            SQLite::bind (file, id, name);
            file.exec();
            file.reset();

            std::vector<int> tags;

            if (! quib)
                tags.push_back (zorpId);

            if (id % 4 == 0)
                tags.push_back (std::stoi (snare));

            if (tags.empty())
                tags.push_back (0);

            for (const auto tag : tags)
            {
                SQLite::bind (link, id, tag, name);
                link.exec();
                link.reset();
            }
        }

        db.exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)");
        transaction.commit();
        ASSERT_TRUE (SearchIndex::install (db::dataFile().getFullPathName()));
    }

    /** Tags whose stored use count differs from their rows, as "id:count/rows" words. */
    std::string countsNotMatchingRows() const
    {
        return text ("SELECT ifnull (group_concat (id || ':' || use_count || '/' || rows, ' '), '') FROM "
                     "(SELECT t.id, t.use_count, (SELECT count(*) FROM file_tags f WHERE f.tag_id = t.id) AS rows FROM tags t) "
                     "WHERE use_count <> rows");
    }

    long long filesWithoutRows() const
    {
        return scalar ("SELECT count(*) FROM files f WHERE NOT EXISTS (SELECT 1 FROM file_tags t WHERE t.file_id = f.id)");
    }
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
    ASSERT_TRUE (pumpUntil ([&] { return ! thread.isThreadRunning(); }));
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
