// A library's stored files as the read-write service counts them, portion after portion: the count
// goes on from the files added since the last one, and stays the number of rows whatever else
// happened in between on the same connection or on another one.
#include "library/OperationsTestSupport.h"

namespace kavo::test
{

using namespace ops;

// The fixture adds files one at a time through the service and compares the count it stores with
// the rows it can see.
class LibraryFileCountTest : public ServiceTest
{
protected:
    // Names each file Pack/Hit N.wav, with N taken from a counter shared by every library, so no
    // two files added in the test ever share a name.
    void add (FileSource& library, int files)
    {
        for (int i = 0; i < files; ++i)
            ASSERT_TRUE (service->addNewTaggedFileFromDisk (library.folder.getChildFile ("Pack/Hit " + juce::String (++added) + ".wav"), library, {}));
    }

    /** The count the service stores, beside the library's rows as its own connection sees them. */
    std::pair<int, int> countsOf (const FileSource& library)
    {
        // The tagged count comes back as the first value, or -1 when the service returns none,
        // which can never match a row count.
        const auto counts = service->storeSourceCounts (library.id, std::nullopt);
        // The rows are counted on the service's own connection, so rows inside an open Transaction
        // that has not committed are seen as well.
        SQLite::Statement rows (*service->database, "SELECT count(*) FROM files WHERE source_id = ?");
        rows.bind (1, library.id);
        rows.executeStep();
        return { counts.has_value() ? counts->taggedCount : -1, rows.getColumn (0).getInt() };
    }

    int added = 0;
};

TEST_F (LibraryFileCountTest, FollowsTheRowsWhateverChangedThemBetweenTwoCounts)
{
    auto& drums = makeLibrary (home->getHome().getChildFile ("Drums"), 0);
    auto& bass = makeLibrary (home->getHome().getChildFile ("Bass"), 0);
    const auto id = std::to_string (drums.id);

    struct Step
    {
        const char* what;
        std::function<void()> change;
    };

    // Each step changes the drums rows in a different way, and after each one the stored count
    // must equal the rows again.
    const std::vector<Step> steps {
        { "files added", [&] { add (drums, 3); } },
        { "more files added", [&] { add (drums, 2); } },
        { "a file deleted on this connection",
          [&] { service->database->exec ("DELETE FROM files WHERE id = (SELECT min(id) FROM files WHERE source_id = " + id + ")"); } },
        { "files added after the deletion", [&] { add (drums, 2); } },
        { "a file deleted by another connection", [&] { exec ("DELETE FROM files WHERE id = (SELECT max(id) FROM files WHERE source_id = " + id + ")"); } },
        { "a file added by another connection", [&] { exec ("INSERT INTO files VALUES (NULL, '', 'Pack', 1, 0, " + id + ", 'Other.wav', -1, 0)"); } },
        { "files added and counted in a pass that rolled back",
          [&]
          {
              // The pass is never committed, so its two files are rolled back when it goes out of
              // scope and the next count must drop back to the rows that remain.
              LocalDataService::Transaction pass (*service);
              add (drums, 2);
              const auto [stored, rows] = countsOf (drums);
              EXPECT_EQ (stored, rows) << "inside the pass";
          } },
        { "a file moved to another library on this connection",
          [&] { service->database->exec ("UPDATE files SET source_id = " + std::to_string (bass.id) + " WHERE id = (SELECT max(id) FROM files WHERE source_id = " + id + ")"); } },
        { "files added to and counted in another library",
          [&]
          {
              // Counting bass in between checks that a count for another library does not upset
              // the next drums count.
              add (bass, 2);
              const auto [stored, rows] = countsOf (bass);
              EXPECT_EQ (stored, rows) << "the other library";
          } },
        { "files added in a pass that committed",
          [&]
          {
              LocalDataService::Transaction pass (*service);
              add (drums, 3);
              EXPECT_EQ (countsOf (drums).first, countsOf (drums).second) << "inside the pass";
              // Only the committed pass keeps its files.
              pass.commit();
          } },
        { "files added last", [&] { add (drums, 4); } },
    };

    for (const auto& step : steps)
    {
        step.change();
        const auto [stored, rows] = countsOf (drums);
        EXPECT_EQ (stored, rows) << step.what;
    }

    // 3 + 2 − 1 + 2 − 1 + 1 − 1 moved + 3 + 4 gives 12, with the rolled-back pass adding nothing.
    EXPECT_EQ (countsOf (drums).second, 12);
}

} // namespace kavo::test
