// Every write of the read-write service while another host process holds the database's write lock,
// either in short portions with brief gaps (its tagging pass) or in one long hold (a larger write):
// each write lands within its wait or says it failed, no row is lost and none is left behind, and
// a write on the message thread keeps the message loop running while it waits. How long the loop
// stands still at most is a figure of the benchmarks (WriteUnderLockBench).
#include "library/OperationsTestSupport.h"
#include "support/RowsLeftBehind.h"
#include "tagging/JobHost.h"
#include "tagging/RefreshLibraryJob.h"
#include "tagging/RemoveLibraryTask.h"
#include "tagging/Tagger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace kavo::test
{

using namespace ops;

namespace
{
/** How the other host holds the write lock. */
enum class Hold
{
    /** Like its tagging pass: 100 ms portions with 3 ms gaps, for a few seconds; the first on
        until the message loop has run since the write began, so that a write on the message
        thread finds it held past its attempt and waits on through the portions. */
    portions,
    /** Like one larger write: 800 ms at once, and on until the message loop has run since the
        write began, so that a write on the message thread always finds it held past its attempt. */
    longWrite
};

void PrintTo (Hold hold, std::ostream* out)
{
    *out << (hold == Hold::portions ? "portions" : "long write");
}

const juce::String waitingTitle ("Waiting for the library database");

/** A host that records the dialogs it was asked to show. */
class RecordingHost : public JobHost
{
public:
    int showJob (const juce::String& title, bool, bool, const juce::String&) override
    {
        shown.add (title);
        open.insert (++lastId);
        return lastId;
    }

    void setJobProgress (int, double) override {}
    void setJobStatus (int, const juce::String&) override {}
    void setJobDetail (int, const juce::String&) override {}
    void onJobCancelled (int, std::function<void()>) override {}
    bool isJobCancelled (int job) const override { return open.count (job) == 0; }
    void hideJob (int job) override { open.erase (job); }

    void ask (const juce::String& title, const juce::String&, const juce::String&, const juce::String&, bool,
              std::function<void (bool)> answer) override
    {
        shown.add ("ask " + title);
        answer (true);
    }

    void tell (const juce::String& title, const juce::String&, bool) override { shown.add ("tell " + title); }

    juce::StringArray shown;
    /** The job dialogs open. */
    std::set<int> open;
    int lastId = 0;
};

/** Another host process on the same file: a connection of its own on a thread of its own, writing
    one appmeta row in each hold of the write lock. */
class OtherHost
{
public:
    OtherHost (Hold pattern, std::shared_ptr<std::atomic<bool>> messageLoopRan)
        : hold (pattern), loopRan (std::move (messageLoopRan))
    {
    }

    ~OtherHost() { stop(); }

    /** Starts; true once it holds the write lock. */
    bool start (const std::string& path)
    {
        thread = std::thread ([this, path] { run (path); });

        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (hangMs), [this] { return holding || ! failure.empty(); })
            && failure.empty();
    }

    /** Lets go after the hold it is in, and ends. */
    void stop()
    {
        stopAsked = true;

        if (thread.joinable())
            thread.join();
    }

    int committed() const { return commits; }

    std::string failed() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return failure;
    }

private:
    static constexpr int portionMs = 100;
    static constexpr int gapMs = 3;
    static constexpr int longWriteMs = 800;
    static constexpr int portionsForMs = 3000;

    void run (const std::string& path)
    {
        try
        {
            SQLite::Database database (path, SQLite::OPEN_READWRITE);

            // It waits its turn behind the service's writes, as a host does (past the hang limit, it
            // fails visibly).
            database.setBusyTimeout (hangMs);
            SQLite::Statement insert (database, "INSERT INTO appmeta VALUES (?, 'another host')");
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (portionsForMs);

            for (int n = 0;; ++n)
            {
                database.exec ("BEGIN IMMEDIATE");
                insert.reset();
                insert.bind (1, "otherHost" + std::to_string (n));
                insert.exec();

                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    holding = true;
                }
                changed.notify_all();

                std::this_thread::sleep_for (std::chrono::milliseconds (hold == Hold::portions ? portionMs : longWriteMs));

                if (hold == Hold::longWrite || n == 0)
                    waitForTheMessageLoop();

                database.exec ("COMMIT");
                ++commits;

                if (hold != Hold::portions || stopAsked || std::chrono::steady_clock::now() >= end)
                    break;

                std::this_thread::sleep_for (std::chrono::milliseconds (gapMs));
            }
        }
        catch (const std::exception& e)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                failure = std::string ("other host: ") + e.what();
            }
            changed.notify_all();
        }
    }

    void waitForTheMessageLoop() const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (hangMs);

        while (! *loopRan && ! stopAsked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    const Hold hold;
    const std::shared_ptr<std::atomic<bool>> loopRan;
    std::thread thread;
    std::atomic<bool> stopAsked { false };
    std::atomic<int> commits { 0 };
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    std::string failure;
};

juce::Time timeAt (int seconds)
{
    return juce::Time ((juce::int64) 1600000000000 + (juce::int64) seconds * 1000);
}

void setTreeTime (const juce::File& root, int seconds)
{
    ASSERT_TRUE (root.setLastModificationTime (timeAt (seconds)));

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        ASSERT_TRUE (entry.getFile().setLastModificationTime (timeAt (seconds)));
}

/** The rows of a query through a connection of the test's own, columns joined with "|". */
juce::StringArray rowsOf (const std::string& sql)
{
    return db::rows (db::dataFile(), sql);
}
} // namespace

//==================================================================================================
class WritesUnderLockTest : public ServiceTest,
                            public ::testing::WithParamInterface<std::tuple<Hold, int>>
{
public:
    struct Write
    {
        const char* name;
        void (WritesUnderLockTest::*body)();
    };

    static const std::vector<Write>& writes();

    static std::string nameOf (const ::testing::TestParamInfo<ParamType>& info)
    {
        return std::string (std::get<0> (info.param) == Hold::portions ? "Portions_" : "LongWrite_")
             + writes()[(size_t) std::get<1> (info.param)].name;
    }

protected:
    enum class On
    {
        jobThread,
        messageThread,
        /** A library job that runs its own thread behind its own dialog. */
        itsOwnJob
    };

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (ServiceTest::SetUp());
        service->libraryState->clearFileSources();
        service->setJobHost ([this]() -> JobHost* { return &host; });

        root = home->getHome().getChildFile ("Samples/Drums");

        for (const auto* path : { "Kicks/Kick 01.wav", "Kicks/Kick 02.wav", "Kicks/Kick 03.wav", "Snares/Snare 01.wav",
                                  "Snares/Snare 02.wav", "Loops/Funk Loop 120.wav", "Texture/Vinyl Hiss.wav" })
            ASSERT_NO_FATAL_FAILURE (writeSample (root.getChildFile (path)));

        ASSERT_NO_FATAL_FAILURE (setTreeTime (root, 0));

        libraryId = storeLibrary (root);
        ASSERT_GT (libraryId, 0);
        ASSERT_EQ (counts(), "7|7");

        // Rows in every table a removal has to clear.
        for (const auto& row : rowsOf ("SELECT id FROM files"))
            ASSERT_TRUE (service->writeAnalysisResult ({ row.getIntValue(), 500.0, false, 0.0 }));

        ASSERT_TRUE (service->setFavourite (fileId ("Kick 01.wav"), true));
        ASSERT_TRUE (service->setFavourite (fileId ("Snare 01.wav"), true));
        ASSERT_TRUE (service->setSampleProperty (fileId ("Kick 01.wav"), "startPoint", "0.5"));
        ASSERT_NO_FATAL_FAILURE (expectNothingLeftBehind());
    }

    void TearDown() override
    {
        pumpFor (20);

        if (service != nullptr)
        {
            service->libraryState->clearFileSources();
            service->favouritesModel->clearFavourites();
        }

        ServiceTest::TearDown();
    }

    Hold hold() const { return std::get<0> (GetParam()); }

    /** A library of the folder stored by a pass of the tagger; its id, or -1. */
    int storeLibrary (const juce::File& folder)
    {
        auto scan = scanLibrary (folder);
        auto& library = makeLibrary (folder, (int) scan.files.size());
        Tagger tagger (service.get());

        runOnJobThread ([&] (juce::Thread& thread)
        {
            tagger.tagAndAddFiles (TaggerJob { &thread, {} }, library, scan.folders, scan.files, 0.0f, 1.0f);
        });

        return tagger.results.source != nullptr ? library.id : -1;
    }

    /** Runs the write while the other host holds the write lock, and checks what every write
        owes: the other host's rows are all there, no row is left behind, a message thread that
        waited kept its message loop going behind the dialog, and no dialog stays open. */
    void underLock (On where, const std::function<void()>& write)
    {
        host.shown.clear();

        // A message posted as the write begins: on the message thread it can only run while the
        // write waits if the wait keeps the loop going.
        struct Loop
        {
            std::shared_ptr<std::atomic<bool>> ran = std::make_shared<std::atomic<bool>> (false);
            std::atomic<bool> writing { true };
            std::atomic<bool> ranDuringWrite { false };
        };

        auto loop = std::make_shared<Loop>();
        OtherHost other (hold(), loop->ran);
        ASSERT_TRUE (other.start (db::pathOf (db::dataFile()))) << other.failed();

        juce::MessageManager::callAsync ([loop]
        {
            loop->ranDuringWrite = loop->writing.load();
            *loop->ran = true;
        });

        if (where == On::jobThread)
            runOnJobThread ([&] (juce::Thread&) { write(); });
        else
            write();

        loop->writing = false;
        drainMessages();
        other.stop();

        EXPECT_EQ (other.failed(), "");
        EXPECT_EQ (scalar ("SELECT count(*) FROM appmeta WHERE name LIKE 'otherHost%'"), other.committed())
            << "a row of the other host was lost";
        EXPECT_TRUE (host.open.empty()) << "a dialog was left open";

        // Past one attempt it must wait behind the dialog rather than give up, and the message
        // loop goes on meanwhile, through the other host's gaps as through one long hold.
        if (where == On::messageThread)
        {
            EXPECT_TRUE (host.shown.contains (waitingTitle)) << host.shown.joinIntoString (", ");
            EXPECT_TRUE (loop->ranDuringWrite.load()) << "the message loop stood still while the write waited";
        }

        expectNothingLeftBehind();
    }

    /** A write that did not land must have changed nothing. */
    void expectLandedOrUnchanged (bool landed, const juce::StringArray& before) const
    {
        EXPECT_TRUE (landed) << "the write did not land within its wait";

        if (! landed)
        {
            EXPECT_EQ (libraryRows(), before) << "a write that failed changed rows";
        }
    }

    void expectNothingLeftBehind() const
    {
        for (const auto& [what, sql] : rowsLeftBehind)
            EXPECT_EQ (scalar (sql), 0) << what;
    }

    /** Every row the writes may change; appmeta, where the other host writes, is left out. */
    static juce::StringArray libraryRows()
    {
        juce::StringArray all;

        for (const auto* table : { "filesources", "folders", "files", "file_tags", "tags", "tag_names", "favourites",
                                   "sample_meta", "file_info" })
        {
            all.add (table);
            all.addArray (rowsOf (std::string ("SELECT * FROM ") + table + " ORDER BY rowid"));
        }

        return all;
    }

    int fileId (const juce::String& name) const
    {
        const auto ids = rowsOf ("SELECT id FROM files WHERE name = '" + name.toStdString() + "'");
        return ids.size() == 1 ? ids[0].getIntValue() : -1;
    }

    juce::StringArray storedNames (int sourceId) const
    {
        return rowsOf ("SELECT name FROM files WHERE source_id = " + std::to_string (sourceId) + " ORDER BY name");
    }

    /** The file's tag ids in row order, joined with ",". */
    static juce::String linksOf (const juce::String& name)
    {
        return rowsOf ("SELECT tag_id FROM file_tags JOIN files ON files.id = file_tags.file_id WHERE files.name = '"
                       + name.toStdString() + "' ORDER BY file_tags.id").joinIntoString (",");
    }

    /** The links left once the tag's is taken off; the marker when none is. */
    static juce::String linksWithout (const juce::String& links, int tagId)
    {
        auto ids = juce::StringArray::fromTokens (links, ",", {});
        ids.removeString (juce::String (tagId));
        return ids.isEmpty() ? juce::String ("0") : ids.joinIntoString (",");
    }

    std::string counts (int sourceId = -1) const
    {
        return text ("SELECT file_count || '|' || tagged_count FROM filesources WHERE id = "
                     + std::to_string (sourceId < 0 ? libraryId : sourceId));
    }

    juce::int64 storedFolderTime (const juce::File& folder) const
    {
        const auto stored = rowsOf ("SELECT last_modified FROM folders WHERE path = '" + folder.getFullPathName().toStdString() + "'");
        return stored.size() == 1 ? juce::Time::fromISO8601 (stored[0]).toMilliseconds() : -1;
    }

    std::shared_ptr<AudioLibraryItem> item (const juce::String& relativePath) const
    {
        const auto file = root.getChildFile (relativePath);
        auto sample = std::make_shared<AudioLibraryItem> (fileId (file.getFileName()), file.getFileName(), file, libraryId);
        sample->length = 500;
        return sample;
    }

    /** The one call of deleteTags, whose arguments may change. */
    std::optional<int> deleteTag (const std::shared_ptr<TagNode>& tagToDelete) { return service->deleteTags ({ { tagToDelete->id, tagToDelete->name } }); }

    //==============================================================================================
    // The writes.

    void refreshRemovesFilesOfAFolderThatStays()
    {
        const std::vector<int> ids { fileId ("Kick 01.wav"), fileId ("Kick 02.wav") };
        const auto before = libraryRows();
        int removed = -1;

        underLock (On::jobThread, [&] { removed = service->removeFilesFromSource (libraryId, ids); });

        expectLandedOrUnchanged (removed == 2, before);

        if (removed == 2)
        {
            EXPECT_EQ (storedNames (libraryId), juce::StringArray ({ "Funk Loop 120.wav", "Kick 03.wav", "Snare 01.wav", "Snare 02.wav", "Vinyl Hiss.wav" }));
            EXPECT_EQ (counts(), "5|5");
        }
    }

    void refreshRemovesAFolderGoneFromDisk()
    {
        const auto snares = root.getChildFile ("Snares");
        const std::vector<int> ids { fileId ("Snare 01.wav"), fileId ("Snare 02.wav") };
        ASSERT_TRUE (snares.deleteRecursively());
        const auto before = libraryRows();
        int removed = -1;

        underLock (On::jobThread, [&] { removed = service->removeFolderFromSource (libraryId, snares, ids); });

        expectLandedOrUnchanged (removed == 2, before);

        if (removed == 2)
        {
            EXPECT_EQ (storedNames (libraryId), juce::StringArray ({ "Funk Loop 120.wav", "Kick 01.wav", "Kick 02.wav", "Kick 03.wav", "Vinyl Hiss.wav" }));
            EXPECT_EQ (storedFolderTime (snares), -1);
            EXPECT_EQ (counts(), "5|5");
        }
    }

    void refreshDropsFilesDeletedFromAFolderThatStays()
    {
        const auto kicks = root.getChildFile ("Kicks");
        ASSERT_TRUE (kicks.getChildFile ("Kick 01.wav").deleteFile());
        ASSERT_TRUE (kicks.getChildFile ("Kick 02.wav").deleteFile());
        ASSERT_TRUE (kicks.setLastModificationTime (timeAt (100)));

        underLock (On::itsOwnJob, [&]
        {
            RefreshLibraryJob job (&host, *service);
            job.runJob();
        });

        const auto names = storedNames (libraryId);
        const bool landed = ! names.contains ("Kick 01.wav") && ! names.contains ("Kick 02.wav");
        EXPECT_TRUE (landed) << "the refresh did not drop the deleted files";

        if (landed)
        {
            EXPECT_EQ (names, juce::StringArray ({ "Funk Loop 120.wav", "Kick 03.wav", "Snare 01.wav", "Snare 02.wav", "Vinyl Hiss.wav" }));
            EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), (long long) scanLibrary (root).files.size());
            EXPECT_EQ (counts(), "5|5");
            EXPECT_EQ (storedFolderTime (kicks), timeAt (100).toMilliseconds());
        }
        else
        {
            // Stored with the files still there, the next refresh would never look again.
            EXPECT_EQ (storedFolderTime (kicks), timeAt (0).toMilliseconds()) << "the folder's time was stored without its removals";
        }
    }

    void refreshStoresNewFiles()
    {
        const auto bass = home->getHome().getChildFile ("Samples/Bass");

        for (const auto* path : { "Bass 01.wav", "Bass 02.wav", "Sub/Bass Loop 90.wav", "Sub/Deep Bass.wav", "Sub/Rumble.wav" })
            ASSERT_NO_FATAL_FAILURE (writeSample (bass.getChildFile (path)));

        ASSERT_NO_FATAL_FAILURE (setTreeTime (bass, 0));
        auto scan = scanLibrary (bass);
        auto& library = makeLibrary (bass, (int) scan.files.size());
        Tagger tagger (service.get());

        underLock (On::jobThread, [&]
        {
            tagger.tagAndAddFiles (TaggerJob { juce::Thread::getCurrentThread(), {} }, library, scan.folders, scan.files, 0.0f, 1.0f);
        });

        const bool landed = tagger.results.source == &library;
        EXPECT_TRUE (landed) << "the pass was not stored";
        const auto status = scalar ("SELECT status FROM filesources WHERE id = " + std::to_string (library.id));

        if (landed)
        {
            EXPECT_EQ (storedNames (library.id), juce::StringArray ({ "Bass 01.wav", "Bass 02.wav", "Bass Loop 90.wav", "Deep Bass.wav", "Rumble.wav" }));
            EXPECT_EQ (counts (library.id), "5|5");
            EXPECT_EQ (scalar ("SELECT count(*) FROM folders WHERE source_id = " + std::to_string (library.id)), 2);
            EXPECT_EQ (status & Tagging, 0);
        }
        else
        {
            // Cut short: left as Tagging for the next refresh, with what was stored counted.
            EXPECT_NE (status & Tagging, 0);
            EXPECT_EQ (scalar ("SELECT tagged_count FROM filesources WHERE id = " + std::to_string (library.id)), storedNames (library.id).size());
        }
    }

    void removingALibrary()
    {
        const auto before = libraryRows();
        bool removed = false;

        underLock (On::itsOwnJob, [&]
        {
            RemoveLibraryTask task (&host, *service);
            task.sourceId = libraryId;
            task.runJob();
            removed = task.removed;
        });

        expectLandedOrUnchanged (removed, before);

        if (removed)
        {
            for (const auto* table : { "filesources", "folders", "files", "file_tags", "favourites", "sample_meta" })
                EXPECT_EQ (scalar (std::string ("SELECT count(*) FROM ") + table), 0) << table;
        }
    }

    void removingASample()
    {
        const auto id = fileId ("Kick 01.wav");
        const auto before = libraryRows();
        int removed = -1;

        underLock (On::messageThread, [&] { removed = service->removeFilesFromSource (libraryId, { id }); });

        expectLandedOrUnchanged (removed == 1, before);

        if (removed == 1)
        {
            EXPECT_EQ (fileId ("Kick 01.wav"), -1);
            EXPECT_FALSE (service->favouritesModel->isFavourite (id));
            EXPECT_EQ (counts(), "6|6");
        }
    }

    void creatingAUserTag()
    {
        const auto before = libraryRows();
        std::shared_ptr<TagNode> created;

        underLock (On::messageThread, [&] { created = service->createUserTag ("Vinyl", false); });

        expectLandedOrUnchanged (created != nullptr, before);

        if (created != nullptr)
        {
            const auto id = std::to_string (created->id);
            EXPECT_EQ (text ("SELECT name FROM tags WHERE id = " + id), "Vinyl");
            EXPECT_EQ (text ("SELECT name FROM tag_names WHERE tag_id = " + id), "vinyl");
            EXPECT_EQ (linksOf ("Vinyl Hiss.wav"), juce::String (created->id)) << "it keeps its untagged marker";
            EXPECT_EQ (service->tagsModel->getTagById (created->id), created);
        }
    }

    void addingATagToASample()
    {
        const auto links = linksOf ("Kick 01.wav");
        const auto before = libraryRows();
        std::optional<LocalDataService::TagLinkEdit> edit;

        underLock (On::messageThread, [&] { edit = service->linkTag (*item ("Kicks/Kick 01.wav"), "Kicks", tagId ("Bass")); });

        expectLandedOrUnchanged (edit.has_value() && edit->linksAdded == 1, before);

        if (edit.has_value())
        {
            EXPECT_EQ (linksOf ("Kick 01.wav"), links + "," + juce::String (tagId ("Bass")));
        }
    }

    void removingATagFromASample()
    {
        const auto links = linksOf ("Kick 01.wav");
        ASSERT_TRUE (links.contains (juce::String (tagId ("Kick"))));
        const auto before = libraryRows();
        std::optional<LocalDataService::TagLinkEdit> edit;

        underLock (On::messageThread, [&] { edit = service->unlinkTag (*item ("Kicks/Kick 01.wav"), "Kicks", tagId ("Kick")); });

        expectLandedOrUnchanged (edit.has_value() && edit->linksRemoved == 1, before);

        if (edit.has_value())
        {
            EXPECT_EQ (linksOf ("Kick 01.wav"), linksWithout (links, tagId ("Kick")));
        }
    }

    void deletingATag()
    {
        const auto snare = tag ("Snare");
        const auto links01 = linksOf ("Snare 01.wav");
        const auto links02 = linksOf ("Snare 02.wav");
        const auto before = libraryRows();
        std::optional<int> markersAdded;

        underLock (On::messageThread, [&] { markersAdded = deleteTag (snare); });

        expectLandedOrUnchanged (markersAdded.has_value(), before);

        if (markersAdded.has_value())
        {
            EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (snare->id)), 0);
            EXPECT_EQ (linksOf ("Snare 01.wav"), linksWithout (links01, snare->id));
            EXPECT_EQ (linksOf ("Snare 02.wav"), linksWithout (links02, snare->id));
        }
    }

    void markingAFavourite()
    {
        const auto id = fileId ("Kick 03.wav");
        const auto before = libraryRows();
        bool stored = false;

        underLock (On::messageThread, [&] { stored = service->setFavourite (id, true); });

        expectLandedOrUnchanged (stored, before);

        if (stored)
        {
            EXPECT_EQ (scalar ("SELECT count(*) FROM favourites WHERE file_id = " + std::to_string (id)), 1);
        }
    }

    void storingAStartPoint()
    {
        const auto id = fileId ("Kick 02.wav");
        const auto before = libraryRows();
        bool stored = false;

        underLock (On::messageThread, [&] { stored = service->setSampleProperty (id, "startPoint", "0.25"); });

        expectLandedOrUnchanged (stored, before);

        if (stored)
        {
            EXPECT_EQ (text ("SELECT value FROM file_info WHERE property = 'startPoint' AND id = " + std::to_string (id)), "0.25");
        }
    }

    void storingALibrarysCounts()
    {
        // Counts another host left wrong; the gap between them is kept.
        exec ("UPDATE filesources SET file_count = 9, tagged_count = 2");
        const auto before = libraryRows();
        std::optional<LocalDataService::SourceCounts> stored;

        underLock (On::jobThread, [&] { stored = service->storeSourceCounts (libraryId, std::nullopt); });

        expectLandedOrUnchanged (stored.has_value(), before);

        if (stored.has_value())
        {
            EXPECT_EQ (counts(), "14|7");
            EXPECT_EQ (std::to_string (stored->fileCount) + "|" + std::to_string (stored->taggedCount), "14|7");
        }
    }

    void resettingAllData()
    {
        const auto before = libraryRows();
        bool cleared = false;

        const auto tree = service->readTagTreeRows();
        ASSERT_TRUE (tree.has_value());

        underLock (On::messageThread, [&] { cleared = service->clearLibraryData (tree); });

        expectLandedOrUnchanged (cleared, before);

        if (cleared)
        {
            for (const auto* table : { "filesources", "folders", "files", "file_tags", "favourites", "sample_meta", "file_info" })
                EXPECT_EQ (scalar (std::string ("SELECT count(*) FROM ") + table), 0) << table;

            // The tree comes back with the reset, nothing else of the tags.
            EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), (long long) tree->size());
            EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = 0 AND use_count = 0"), 1);
        }
    }

    RecordingHost host;
    juce::File root;
    int libraryId = -1;
};

const std::vector<WritesUnderLockTest::Write>& WritesUnderLockTest::writes()
{
    static const std::vector<Write> table {
        { "RefreshRemovesFilesOfAFolderThatStays", &WritesUnderLockTest::refreshRemovesFilesOfAFolderThatStays },
        { "RefreshRemovesAFolderGoneFromDisk", &WritesUnderLockTest::refreshRemovesAFolderGoneFromDisk },
        { "RefreshDropsFilesDeletedFromAFolderThatStays", &WritesUnderLockTest::refreshDropsFilesDeletedFromAFolderThatStays },
        { "RefreshStoresNewFiles", &WritesUnderLockTest::refreshStoresNewFiles },
        { "RemovingALibrary", &WritesUnderLockTest::removingALibrary },
        { "RemovingASample", &WritesUnderLockTest::removingASample },
        { "CreatingAUserTag", &WritesUnderLockTest::creatingAUserTag },
        { "AddingATagToASample", &WritesUnderLockTest::addingATagToASample },
        { "RemovingATagFromASample", &WritesUnderLockTest::removingATagFromASample },
        { "DeletingATag", &WritesUnderLockTest::deletingATag },
        { "MarkingAFavourite", &WritesUnderLockTest::markingAFavourite },
        { "StoringAStartPoint", &WritesUnderLockTest::storingAStartPoint },
        { "StoringALibrarysCounts", &WritesUnderLockTest::storingALibrarysCounts },
        { "ResettingAllData", &WritesUnderLockTest::resettingAllData },
    };
    return table;
}

TEST_P (WritesUnderLockTest, LandsWithinItsWaitOrFailsVisibly)
{
    (this->*writes()[(size_t) std::get<1> (GetParam())].body)();
}

INSTANTIATE_TEST_SUITE_P (AnotherHostWriting, WritesUnderLockTest,
                          ::testing::Combine (::testing::Values (Hold::portions, Hold::longWrite),
                                              ::testing::Range (0, (int) WritesUnderLockTest::writes().size())),
                          WritesUnderLockTest::nameOf);

} // namespace kavo::test
