// The library database file's write-ahead log: a search index build keeps it to about one step
// and gives it back, and once every connection of an instance is idle it can be emptied.
#include "library/SearchTestSupport.h"

#include "library/SearchIndex.h"
#include "tagging/Tagger.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace kavo::test
{

using namespace search;

namespace
{
/** The SQL of every statement of the connection that is part-way through its rows, and so keeps
    a read transaction (and its snapshot of the log) open. */
std::vector<std::string> busyStatements (SQLite::Database& database)
{
    std::vector<std::string> busy;

    for (auto* statement = sqlite3_next_stmt (database.getHandle(), nullptr); statement != nullptr;
         statement = sqlite3_next_stmt (database.getHandle(), statement))
        if (sqlite3_stmt_busy (statement))
            busy.push_back (sqlite3_sql (statement));

    return busy;
}

juce::int64 walBytes (const juce::File& database)
{
    return database.getSiblingFile (database.getFileName() + "-wal").getSize();
}

/** The checkpoint sequence number in the log's header, which SQLite moves on each time it starts
    the log over; -1 without a header. */
juce::int64 logGeneration (const juce::File& database)
{
    juce::FileInputStream in (database.getSiblingFile (database.getFileName() + "-wal"));
    juce::uint8 header[16] {};

    if (! in.openedOk() || in.read (header, 16) != 16)
        return -1;

    return (juce::int64) juce::ByteOrder::bigEndianInt (header + 12);
}
} // namespace

class DatabaseFileTest : public SearchTest
{
protected:
    /** Empty files in a few folders, added through the tagger as a tagging pass adds them. */
    void addLibraryThroughTagger (int count)
    {
        std::vector<juce::File> folders, files;
        const std::vector<juce::String> words { "Kick", "Snare", "Loop", "Hat", "Pad", "Bass" };

        for (int i = 0; i < count; ++i)
        {
            const auto folder = libraryRoot.getChildFile ("Pack " + juce::String (i % 7));
            const auto file = folder.getChildFile (words[(size_t) i % words.size()] + " " + juce::String (i) + ".wav");
            folder.createDirectory();
            file.create();
            files.push_back (file);

            if (std::find (folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back (folder);
        }

        folders.push_back (libraryRoot);
        auto* source = libraryState->getFileSourceById (1);
        Tagger tagger (&writer);
        tagger.tagAndAddFiles (TaggerJob {}, *source, folders, files, 0.0f, 1.0f);
    }

    /** Asks for the log to be written back and started over, as another connection would. */
    static bool checkpointTruncates (const juce::File& file)
    {
        SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement checkpoint (db, "PRAGMA wal_checkpoint(TRUNCATE)");
        checkpoint.executeStep();
        return checkpoint.getColumn (0).getInt() == 0;
    }
};

TEST_F (DatabaseFileTest, NoConnectionHoldsAReadBetweenUses)
{
    libraryRoot.createDirectory();
    addLibraryThroughTagger (300);
    openSearch (true);

    setSearchFilter ("kick");
    service->getMatchingSamples (0);
    setSearchFilter ({});
    service->getMatchingSamples (0);
    setSearchFilter ("snare");
    service->searchInBackground (0);
    ASSERT_TRUE (pumpUntil ([this] { return ! service->isSearching() && ! service->isReadingPage(); }));
    service->countAllFiles();
    service->getItemById (3);
    writer.getAllTags();
    writer.getAllTagCounts();
    writer.getFavourites();
    writer.getFileInfo (3);
    addLibraryThroughTagger (20);

    {
        const auto lock = writer.lockStatements();
        EXPECT_EQ (busyStatements (*writer.database), std::vector<std::string> {});
    }

    EXPECT_TRUE (checkpointTruncates (databaseFile));
    EXPECT_EQ (walBytes (databaseFile), 0);
}

TEST_F (DatabaseFileTest, ABuildNeverLetsTheLogGrowPastOneStep)
{
    // Six steps of rows and the step of the index by tag, with the read-write service open and
    // idle.
    constexpr int portions = 6;
    std::vector<StoredFile> files;
    for (int id = 1; id <= portions * SearchIndex::portionSize; ++id)
        files.push_back ({ id, (id % 3 == 0 ? "Kick " : "Snare Loop ") + juce::String (id % 977) + ".wav", { 1 + id % 5, 6 + id % 3 }, id % 2 });
    store (files);
    ASSERT_TRUE (checkpointTruncates (databaseFile));

    juce::int64 largest = 0;
    std::set<juce::int64> generations;
    ASSERT_TRUE (SearchIndex::install (databaseFile.getFullPathName(), [&]
    {
        largest = std::max (largest, walBytes (databaseFile));
        generations.insert (logGeneration (databaseFile));
        return false;
    }));

    // The log is started over as each step after the first begins to write, so that it holds
    // about one step (the index by tag, or a portion of the rows with what they change of the
    // name indexes), never all of them.
    generations.erase (-1);
    EXPECT_GE (generations.size(), (size_t) portions) << "largest log " << largest;

    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    const auto searchBytes = db.execAndGet ("SELECT sum (pgsize) FROM dbstat WHERE name LIKE 'search%'").getInt64();
    EXPECT_LT (largest, searchBytes) << "largest log";

    // What is left of it is given back.
    EXPECT_EQ (walBytes (databaseFile), 0);
}

TEST_F (DatabaseFileTest, TheQuestionForFilesStillToMeasureReadsOnlyThose)
{
    // Every library message asks it; once all files are measured a scan of the files table would
    // read them all for nothing.
    store ({ { 1, "Kick 01.wav", { 1 } }, { 2, "Snare 01.wav", { 2 } } });
    ASSERT_TRUE (SearchIndex::install (databaseFile.getFullPathName()));

    const std::vector<std::string> questions {
        "SELECT id, source_id, path, name FROM files WHERE length = -1 ORDER BY source_id LIMIT 1",
        "SELECT id, source_id, path, name FROM files WHERE length = -1 AND source_id NOT IN (3, 4) ORDER BY source_id LIMIT 1",
        "SELECT source_id, count(id) FROM files WHERE length = -1 GROUP BY source_id",
    };

    SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);

    for (const auto& question : questions)
    {
        SQLite::Statement plan (db, "EXPLAIN QUERY PLAN " + question);
        std::string steps;
        while (plan.executeStep())
            steps += plan.getColumn (3).getString() + "; ";

        EXPECT_NE (steps.find ("USING INDEX search_unanalysed_files"), std::string::npos) << question << "\n" << steps;
        EXPECT_EQ (steps.find ("TEMP B-TREE"), std::string::npos) << question << "\n" << steps;
    }
}

} // namespace kavo::test
