// The library operations of the read-write service on a real database: storing scanned files with
// their tag rows, unlinking tags and deleting files all or nothing, counts, favourites, folders,
// statuses, analysis results (a busy database among them), libraries and the stored-file check.
#include "library/OperationsTestSupport.h"

namespace kavo::test
{

using namespace ops;

// Fixture on top of ServiceTest whose helpers store files through the service under test and read
// back the rows it wrote. Each test then checks the database directly, not only the service's
// models, so a row that a model hides still shows up.
class LocalDataServiceOperationsTest : public ServiceTest
{
protected:
    // Root folder for libraries under the temporary home. Most tests pass it to makeLibrary and
    // build sample paths relative to it.
    juce::File libraryRoot() const { return home->getHome().getChildFile ("Samples/Library"); }

    /** Stores a file of the library with the named tags through the service. */
    int storeFile (FileSource& source, const juce::String& relativePath, const juce::StringArray& tagNames = {})
    {
        // Turns each name into the fixture's tag node, in the order given. That order becomes the
        // order of the file_tags rows that tagRows reports.
        std::vector<std::shared_ptr<TagNode>> tags;
        for (const auto& name : tagNames)
            tags.push_back (tag (name));

        // The file does not have to exist on disk. The first test stores a path that was never
        // written and still expects true.
        EXPECT_TRUE (service->addNewTaggedFileFromDisk (source.folder.getChildFile (relativePath), source, tags));
        // Takes the highest id as the new row's id. This holds only while each insert gets a
        // larger id; if the add failed, the id returned belongs to an earlier file.
        return (int) scalar ("SELECT max(id) FROM files");
    }

    // Sets a tag's count in both the database row and the model node, so the two agree before a
    // test lowers them and compares both afterwards.
    void setUseCount (const juce::String& name, int count)
    {
        exec ("UPDATE tags SET use_count = " + std::to_string (count) + " WHERE id = " + std::to_string (tagId (name)));
        tag (name)->useCount = count;
        // The model's in-use flag follows the count. For example, setUseCount ("Snare", 0) leaves
        // inUse false, and any positive count sets it.
        tag (name)->inUse = count > 0;
    }

    /** The id, length, loop flag and tempo of a file found. */
    static std::string measureOf (const AnalysisResult& m)
    {
        // Each number is truncated to an int before printing. A 1500.0 ms loop at 97.0 bpm prints
        // as "<id> 1500 1 97", and a result with nothing found prints "-1 0 0 0".
        return std::to_string (m.fileId) + " " + std::to_string ((int) m.lengthMs) + " " + std::to_string ((int) m.isLoop)
               + " " + std::to_string ((int) m.tempo);
    }

    // Gives the tag ids linked to a file, joined by commas, or an empty string if the file has no
    // rows. The "0" the tests expect is the row an untagged file keeps in place of a tag.
    std::string tagRows (int fileId) const
    {
        // Opens its own read-only connection instead of the service's. It therefore sees only what
        // the service has committed.
        SQLite::Database db (db::pathOf (db::dataFile()), SQLite::OPEN_READONLY);
        // Ordering by row id gives the order the links were inserted. Tags passed as Kick, Snare,
        // Drums come back in that order.
        SQLite::Statement query (db, "SELECT tag_id FROM file_tags WHERE file_id = ? ORDER BY id");
        query.bind (1, fileId);
        std::string rows;
        while (query.executeStep())
            rows += (rows.empty() ? "" : ",") + std::to_string (query.getColumn (0).getInt());
        return rows;
    }
};

//==================================================================================================
TEST_F (LocalDataServiceOperationsTest, StoresAScannedFileWithItsFolderPathAndOneRowPerTag)
{
    // One library under the fixture root, which each case below stores into.
    auto& library = makeLibrary (libraryRoot(), 3);
    writeSample (libraryRoot().getChildFile ("Kick 01.wav"));
    // Only these two files are written. The third case stores a path that does not exist, to cover
    // a file that cannot be examined.
    writeSample (libraryRoot().getChildFile ("Drums/Kicks/Big Kick Snare.aif"));

    // The folder field is the expected files.path, relative to the library root and "." at the
    // root itself. The rows field is the expected tagRows result.
    struct Case { juce::String path; juce::StringArray tags; std::string folder; std::string rows; };
    // A file stored with no tags still gets one row, with tag 0. A file with three tags gets three
    // rows, in the order the tags were passed.
    const std::vector<Case> cases {
        { "Kick 01.wav", {}, ".", "0" },
        { "Drums/Kicks/Big Kick Snare.aif", { "Kick", "Snare", "Drums" }, "Drums/Kicks",
          std::to_string (tagId ("Kick")) + "," + std::to_string (tagId ("Snare")) + "," + std::to_string (tagId ("Drums")) },
        { "Gone/Missing.wav", { "Bass" }, "Gone", std::to_string (tagId ("Bass")) },
    };

    for (const auto& c : cases)
    {
        const auto file = libraryRoot().getChildFile (c.path);
        const int id = storeFile (library, c.path, c.tags);
        // Shared query suffix, so each check reads the same row.
        const auto where = " FROM files WHERE id = " + std::to_string (id);

        EXPECT_EQ (text ("SELECT path" + where), c.folder) << c.path;
        EXPECT_EQ (text ("SELECT name" + where), file.getFileName().toStdString());
        // The hash is empty, which is why the expected text starts with '|'. The status is 1, the
        // source is this library, and length -1 with loop 0 marks a file not yet measured.
        EXPECT_EQ (text ("SELECT hash || '|' || status || '|' || source_id || '|' || length || '|' || loop" + where),
                   "|1|" + std::to_string (library.id) + "|-1|0");
        // The stored time is the file's modification time cut to whole seconds but kept in
        // milliseconds. For example, 5999 ms is stored as 5000.
        EXPECT_EQ (scalar ("SELECT timestamp" + where), (file.getLastModificationTime().toMilliseconds() / 1000) * 1000) << c.path;
        EXPECT_EQ (tagRows (id), c.rows) << c.path;

        const auto rows = " FROM file_tags WHERE file_id = " + std::to_string (id);
        // Every file_tags row copies the file's folder, name, source, length and loop. The count
        // of rows matching all of these must equal the count of all the file's rows.
        EXPECT_EQ (scalar ("SELECT count(*)" + rows + " AND file_path = '" + c.folder + "' AND file_name = '"
                           + file.getFileName().toStdString() + "' AND source_id = " + std::to_string (library.id)
                           + " AND length = -1 AND loop = 0"),
                   scalar ("SELECT count(*)" + rows));
    }

    // A file that cannot be examined has time 0; use counts are the tagger's business.
    EXPECT_EQ (scalar ("SELECT timestamp FROM files WHERE name = 'Missing.wav'"), 0);
    // Storing a file leaves every tag's use_count at zero.
    EXPECT_EQ (scalar ("SELECT sum(use_count) FROM tags"), 0);
}

TEST_F (LocalDataServiceOperationsTest, AFileTheDatabaseRefusesIsReportedAndLeavesNoRow)
{
    auto& library = makeLibrary (libraryRoot(), 2);
    // Two triggers make the database refuse writes. One aborts a files insert for a single name,
    // and the other aborts any link to Snare. Neither file exists on disk, since the service
    // stores the path regardless.
    exec ("CREATE TRIGGER refuseFile BEFORE INSERT ON files WHEN NEW.name = 'Refused.wav' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
          "CREATE TRIGGER refuseLink BEFORE INSERT ON file_tags WHEN NEW.tag_id = "
          + std::to_string (tagId ("Snare")) + " BEGIN SELECT RAISE(ABORT, 'no snares'); END;");

    const auto kick = tag ("Kick");
    const auto snare = tag ("Snare");

    {
        LogCapture log;
        // Refused at the files row itself: exactly one log line, which names the constraint error.
        EXPECT_FALSE (service->addNewTaggedFileFromDisk (libraryRoot().getChildFile ("Refused.wav"), library, { kick }));
        EXPECT_EQ (log.lines(), juce::StringArray ({ "LocalDataService:: File not added to db because of CONSTRAINT error" }));
    }

    {
        // The file row goes in, its second link fails: nothing of the file may stay.
        LogCapture log;
        // The files row and the Kick link go in, then the Snare link aborts. The whole add has to
        // be undone.
        EXPECT_FALSE (service->addNewTaggedFileFromDisk (libraryRoot().getChildFile ("Kick Snare.wav"), library, { kick, snare }));
        EXPECT_EQ (log.lines().size(), 1);
        // This failure is logged under a different message from the constraint case above, so only
        // the prefix is checked.
        EXPECT_TRUE (log.lines()[0].startsWith ("LocalDataService:: Exception adding tagged file ")) << log.lines()[0];
    }

    // Neither failed attempt left a files row or a link behind.
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags"), 0);

    // The statements still work afterwards.
    EXPECT_TRUE (service->addNewTaggedFileFromDisk (libraryRoot().getChildFile ("Kick.wav"), library, { kick }));
    // The count is exactly one, the Kick link of Kick.wav. Nothing from the two aborted adds
    // remains.
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags"), 1);
}

TEST_F (LocalDataServiceOperationsTest, NoLinkIsStoredForATagAnotherHostHasDeleted)
{
    auto& library = makeLibrary (libraryRoot(), 3);
    const auto kick = tag ("Kick"), snare = tag ("Snare");
    // Ids as text, for the SQL below and for the expected tagRows results.
    const auto kickId = std::to_string (kick->id), snareId = std::to_string (snare->id);

    // Gone from the database; this host's model still has it.
    exec ("DELETE FROM tags WHERE id = " + kickId + "; DELETE FROM tag_names WHERE tag_id = " + kickId);

    // The linked field is what the out vector must hold afterwards: the tag ids actually linked,
    // or { 0 } when only the untagged marker went in.
    struct Case
    {
        juce::String name;
        std::vector<std::shared_ptr<TagNode>> tags;
        std::vector<int> linked;
        std::string rows;
    };

    // Kick no longer exists in the database, so it is silently left out. A file whose only tag is
    // Kick is stored as untagged.
    const std::vector<Case> cases {
        { "Kick Snare.wav", { kick, snare }, { snare->id }, snareId },
        { "Kick 01.wav", { kick }, { 0 }, "0" },
        { "Snare 01.wav", { snare }, { snare->id }, snareId },
        { "Nothing.wav", {}, { 0 }, "0" },
    };

    for (const auto& c : cases)
    {
        // The vector is filled in advance so the test shows the service replaces its contents
        // rather than adding to them.
        std::vector<int> linked { 12345 };
        EXPECT_TRUE (service->addNewTaggedFileFromDisk (libraryRoot().getChildFile (c.name), library, c.tags, &linked)) << c.name;
        EXPECT_EQ (linked, c.linked) << c.name;
        EXPECT_EQ (tagRows ((int) scalar ("SELECT max(id) FROM files")), c.rows) << c.name;
    }

    // Nor does the user's edit link it: the file keeps its marker.
    const int untagged = (int) scalar ("SELECT id FROM files WHERE name = 'Kick 01.wav'");
    const AudioLibraryItem item (untagged, "Kick 01.wav", libraryRoot().getChildFile ("Kick 01.wav"), library.id);
    // linkTag still returns a result for a tag missing from the database. Both counts are zero,
    // and the file keeps its 0 row.
    const auto edit = service->linkTag (item, ".", kick->id);
    ASSERT_TRUE (edit.has_value());
    EXPECT_EQ (edit->linksAdded, 0);
    EXPECT_EQ (edit->markersRemoved, 0);
    EXPECT_EQ (tagRows (untagged), "0");

    // Nor a link copied from the file's row.
    {
        // The lock is held while the test drives one of the service's own prepared statements
        // directly, so no other caller uses it in between.
        const auto lock = service->lockStatements();
        auto& copy = *service->tagFileByIdQuery;
        // Reset before binding so earlier state cannot leak in, and again afterwards so the
        // service finds the statement ready for its next use.
        copy.reset();
        copy.bind (1, kick->id);
        copy.bind (2, untagged);
        // exec returns the number of rows changed. Zero means no link to the deleted tag was
        // copied.
        EXPECT_EQ (copy.exec(), 0);
        copy.reset();
    }

    // Two invariants hold after every case above: no link points at a missing tag, and every file
    // keeps at least one file_tags row.
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id NOT IN (SELECT id FROM tags)"), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE id NOT IN (SELECT file_id FROM file_tags)"), 0);
}

TEST_F (LocalDataServiceOperationsTest, DeletingATagDeletesOnlyTheTagTheUserSaw)
{
    auto& library = makeLibrary (libraryRoot(), 2);
    const int kicked = storeFile (library, "Kick 01.wav", { "Kick" });
    const int snared = storeFile (library, "Snare 01.wav", { "Snare" });
    // Ids taken before the rename, while both names still match their rows.
    const auto kickId = tagId ("Kick"), snareId = tagId ("Snare");

    // Another host deleted "Snare" and gave its id to a tag of its own.
    exec ("UPDATE tags SET name = 'Theirs' WHERE id = " + std::to_string (snareId));

    struct Case
    {
        const char* label;
        // The id and name of the tag as the user saw them. The service deletes a row only when
        // both still match.
        std::pair<int, juce::String> seen;
        bool deleted;
    };

    // The cases run in order and depend on each other. The third repeats the second after its row
    // is already gone, and is expected to be skipped and logged like the first.
    const std::vector<Case> cases {
        { "the id holds another name now", { snareId, "Snare" }, false },
        { "the name the user saw", { kickId, "Kick" }, true },
        { "the row is gone already", { kickId, "Kick" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto id = std::to_string (c.seen.first);
        // Counts taken before each call, so a skipped tag can be shown to keep every row it had.
        const auto rowsBefore = scalar ("SELECT count(*) FROM tags");
        const auto links = scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + id);
        const auto names = scalar ("SELECT count(*) FROM tag_names WHERE tag_id = " + id);
        LogCapture log;

        // deleteTags returns a value in all three cases, including the two where it deletes
        // nothing.
        EXPECT_TRUE (service->deleteTags ({ c.seen }).has_value());

        EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), rowsBefore - (c.deleted ? 1 : 0));
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + id), c.deleted ? 0 : links);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tag_names WHERE tag_id = " + id), c.deleted ? 0 : names);
        // Each skipped tag logs one line with its id and the name the user saw. A deleted tag logs
        // none.
        EXPECT_EQ (log.count ("LocalDataService:: Tag " + juce::String (c.seen.first) + " " + c.seen.second
                              + " is no longer stored under that name, not deleted"),
                   c.deleted ? 0 : 1);
    }

    // The file of the deleted tag has the marker, the other host's tag keeps its file.
    EXPECT_EQ (tagRows (kicked), "0");
    // The other host's tag, which reuses Snare's old id, keeps both its link and its new name.
    EXPECT_EQ (tagRows (snared), std::to_string (snareId));
    EXPECT_EQ (text ("SELECT name FROM tags WHERE id = " + std::to_string (snareId)), "Theirs");
}

//==================================================================================================
TEST_F (LocalDataServiceOperationsTest, RemovingATagLowersItsCountByTheLinksActuallyRemoved)
{
    auto& library = makeLibrary (libraryRoot(), 2);
    const int first = storeFile (library, "One Kick.wav", { "Kick", "Snare" });
    const int second = storeFile (library, "Two Kick.wav", { "Kick" });
    // Counts as the links stand: Kick on two files, Snare on one.
    setUseCount ("Kick", 2);
    setUseCount ("Snare", 1);

    // A second link to the same tag, as a user tag applied twice leaves it.
    exec ("INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) SELECT file_id, tag_id, file_path, file_name, source_id, length, loop FROM file_tags WHERE file_id = "
          + std::to_string (second));
    // Three Kick links now: one on the first file and two identical rows on the second.
    setUseCount ("Kick", 3);

    struct Case { int fileId; juce::String tag; bool stillInUse; int countAfter; };
    // Cases run in order on shared state. Snare goes 1 to 0, then stays 0 for a missing link and
    // for a tag never linked. Kick goes 3 to 1 when both rows of the second file go, then 1 to 0.
    const std::vector<Case> cases {
        { first, "Snare", false, 0 },  // the last file of the tag
        { first, "Snare", false, 0 },  // no such link any more: nothing lowered
        { first, "Bass", false, 0 },   // never linked
        { second, "Kick", true, 1 },   // both rows of the file go, the count falls by two
        { first, "Kick", false, 0 },
    };

    for (const auto& c : cases)
    {
        // The return value says whether the tag is still in use after the removal.
        EXPECT_EQ (service->removeTagFromFile (c.fileId, tagId (c.tag)), c.stillInUse) << c.tag;
        EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = " + std::to_string (tagId (c.tag))), c.countAfter) << c.tag;
        // The model node must show the same count as the row, not only the database.
        EXPECT_EQ (tag (c.tag)->useCount.load(), c.countAfter) << c.tag;
    }

    // Every link is gone and no 0 row was added for the files left with no tag.
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags"), 0);
}

TEST_F (LocalDataServiceOperationsTest, DeletingAFileRemovesItsLinksMetaAndFavouriteButKeepsItsInfo)
{
    auto& library = makeLibrary (libraryRoot(), 2);
    const int kept = storeFile (library, "Kick A.wav", { "Kick" });
    const int gone = storeFile (library, "Kick Snare.wav", { "Kick", "Snare" });
    setUseCount ("Kick", 2);
    setUseCount ("Snare", 1);

    const auto id = std::to_string (gone);
    // Both files become favourites, and the file to be deleted gets a sample_meta row and a
    // file_info row. Each of these is checked after the delete.
    exec ("INSERT INTO favourites VALUES (" + id + "); INSERT INTO favourites VALUES (" + std::to_string (kept) + ");"
          "INSERT INTO sample_meta VALUES (" + id + ", 120, '', 500, 0);"
          "INSERT INTO file_info VALUES (" + id + ", 'start', '0.5')");
    // Loads favourites into the model so the delete can be shown to update the model as well as
    // the table.
    service->getFavourites();
    ASSERT_TRUE (service->favouritesModel->isFavourite (gone));

    LogCapture log;
    service->deleteFileById (gone);

    juce::StringArray expectedLines;
    expectedLines.add ("LocalDataService:: Delete file by id " + juce::String (gone));
    // One log line for the delete, then one per removed tag, in link order: Kick, then Snare.
    for (const auto& name : { "Kick", "Snare" })
        expectedLines.add ("LocalDataService:: Removing tag from file " + juce::String (gone) + ". Tag " + juce::String (tagId (name)));
    EXPECT_EQ (db::serviceLines (log), expectedLines);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE id = " + id), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id = " + id), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta WHERE id = " + id), 0);
    // Only the deleted file's favourite goes. The other file's favourite stays, and the file_info
    // row is kept.
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 1);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_info WHERE id = " + id), 1);
    EXPECT_FALSE (service->favouritesModel->isFavourite (gone));
    EXPECT_TRUE (service->favouritesModel->isFavourite (kept));
    // Kick falls from 2 to 1 because one of its files is left. Snare falls from 1 to 0 and is no
    // longer in use.
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = " + std::to_string (tagId ("Kick"))), 1);
    EXPECT_EQ (tag ("Kick")->useCount.load(), 1);
    EXPECT_EQ (tag ("Snare")->useCount.load(), 0);
    EXPECT_FALSE (tag ("Snare")->inUse.load());
    EXPECT_EQ (tagRows (kept), std::to_string (tagId ("Kick")));
}

TEST_F (LocalDataServiceOperationsTest, AFailedDeleteChangesNothingAlsoInsideAJobTransaction)
{
    auto& library = makeLibrary (libraryRoot(), 2);
    const int stuck = storeFile (library, "Kick Snare.wav", { "Kick", "Snare" });
    const int other = storeFile (library, "Snare B.wav", { "Snare" });
    setUseCount ("Kick", 1);
    // Snare is counted for both files. Only the second file's delete can lower it.
    setUseCount ("Snare", 2);
    // The trigger blocks removing the first file's files row, after the service has already
    // removed its tag links.
    exec ("INSERT INTO favourites VALUES (" + std::to_string (stuck) + ");"
          "CREATE TRIGGER keepFile BEFORE DELETE ON files WHEN OLD.id = " + std::to_string (stuck)
          + " BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    service->getFavourites();

    // As the refresh job calls it: inside its own open transaction, which goes on afterwards.
    SQLite::Transaction transaction (*service->database);

    LogCapture log;
    service->deleteFileById (stuck);
    // Four lines: the delete, two tag removals, then the exception. The links were removed before
    // the failure and must be restored.
    ASSERT_EQ (log.lines().size(), 4);
    EXPECT_TRUE (log.lines()[3].startsWith ("LocalDataService:: Exception deleting file ")) << log.lines()[3];

    // A second delete inside the same outer transaction succeeds, so the failure did not end or
    // spoil that transaction.
    service->deleteFileById (other);
    transaction.commit();

    // The blocked file still has both links, in their original order.
    EXPECT_EQ (tagRows (stuck), std::to_string (tagId ("Kick")) + "," + std::to_string (tagId ("Snare")));
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 1);
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = " + std::to_string (tagId ("Kick"))), 1);
    // Snare drops from 2 to 1, for the second file only. Kick keeps 1, both in the table and in
    // the model.
    EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = " + std::to_string (tagId ("Snare"))), 1);
    EXPECT_EQ (tag ("Kick")->useCount.load(), 1);
    EXPECT_EQ (tag ("Snare")->useCount.load(), 1);
    // The blocked file stays a favourite in the model and in the table.
    EXPECT_TRUE (service->favouritesModel->isFavourite (stuck));
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 1);
}

//==================================================================================================
TEST_F (LocalDataServiceOperationsTest, TagCountsComeFromTheLinksAndUnknownTagsAreSkipped)
{
    // Stores three files: two tagged Kick, one of them also tagged Snare, and one with no tags.
    auto& library = makeLibrary (libraryRoot(), 4);
    storeFile (library, "Kick A.wav", { "Kick" });
    storeFile (library, "Kick B.wav", { "Kick", "Snare" });
    storeFile (library, "Nothing.wav");
    // A link to an id that is in neither tags nor files. The count must skip it rather than add a
    // tag for it.
    exec ("INSERT INTO file_tags VALUES (NULL, 99, 999, '.', 'Stray.wav', 1, -1, 0)");
    // Bass starts with a count that matches no link, so the reload must set counts, not add to
    // them.
    tag ("Bass")->useCount = 7;
    tag ("Bass")->inUse = true;

    // Counts both kinds of notification sent by the tag tree's root.
    struct Listener : juce::ChangeListener, TreeStructureListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        void structureChanged() override { ++structures; }
        int changes = 0, structures = 0;
    } listener;

    const auto root = service->tagsModel->root;
    root->addChangeListener (&listener);
    root->addTreeStructureListener (&listener);

    service->getAllTagCounts();

    // No Tag counts the one file stored with the 0 row. Bass goes from 7 to 0, and Drums, never
    // linked, is 0.
    const std::vector<std::pair<juce::String, int>> expected { { "No Tag", 1 }, { "Kick", 2 }, { "Snare", 1 }, { "Bass", 0 }, { "Drums", 0 } };
    for (const auto& [name, count] : expected)
    {
        EXPECT_EQ (tag (name)->useCount.load(), count) << name;
        EXPECT_EQ (tag (name)->inUse.load(), count > 0) << name;
    }

    // The test waits until both notifications have arrived, allowing them to come after
    // getAllTagCounts returns.
    EXPECT_TRUE (pumpUntil ([&] { return listener.changes > 0 && listener.structures > 0; }));
    // The listener lives on the stack, so it is removed from the root before the test ends.
    root->removeChangeListener (&listener);
    root->removeTreeStructureListener (&listener);
}

TEST_F (LocalDataServiceOperationsTest, FavouritesAreReloadedFromTheDatabase)
{
    // An entry that exists only in the model. Reloading must drop it.
    service->favouritesModel->addFavouriteById (500);
    exec ("INSERT INTO favourites VALUES (3); INSERT INTO favourites VALUES (8)");

    service->getFavourites();

    // The set is exactly the table's rows; the earlier model entry is replaced, not merged.
    EXPECT_EQ (service->favouritesModel->getFavourites(), (std::set<int> { 3, 8 }));
}

TEST_F (LocalDataServiceOperationsTest, AServiceThatCannotReadLeavesTheSharedModelsAsTheyAre)
{
    // Every instance shows these models: a service closed, or one whose reads fail, must not empty
    // them, nor fill the tag tree with one that is not stored.
    struct Case
    {
        const char* what;
        std::function<void()> breakIt;
        // Undoes breakIt before the next case: reopens the same data file, or gives the tables
        // back their names.
        std::function<void()> mendIt;
    };

    const Case cases[] {
        { "service closed", [this] { service->close(); }, [this] { service->startup (db::dataFile().getFullPathName()); } },
        { "tables unreadable", [this] { exec ("ALTER TABLE favourites RENAME TO away_favourites; ALTER TABLE tags RENAME TO away_tags"); },
          [this] { exec ("ALTER TABLE away_favourites RENAME TO favourites; ALTER TABLE away_tags RENAME TO tags"); } },
    };

    exec ("INSERT INTO favourites VALUES (3)");
    // Tag row count before any case, to show that a failed read writes nothing.
    const auto storedTags = scalar ("SELECT count(*) FROM tags");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        service->getFavourites();
        // Baseline: the model holds 3, read while the service works.
        ASSERT_EQ (service->favouritesModel->getFavourites(), (std::set<int> { 3 }));

        // Read at the first window of the process, while the model holds no tags yet.
        service->tagsModel->clearTagsKeepingRoot();
        // Added before breaking, so only a read that works could put 8 in the model.
        exec ("INSERT INTO favourites VALUES (8)");

        // Both reads happen while broken and must change neither model.
        c.breakIt();
        service->getFavourites();
        service->getAllTags();
        c.mendIt();

        EXPECT_EQ (service->favouritesModel->getFavourites(), (std::set<int> { 3 }));
        // The tag tree holds at most its root, and no tag that is not stored.
        EXPECT_LE (service->tagsModel->getNumTagsById(), 1);
        // The tags table has the same number of rows, so no tag was written.
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), storedTags);

        // Once it can read again, it does.
        ASSERT_TRUE (service->isUsable());
        service->getFavourites();
        service->getAllTags();
        // After mending, the reads fill both models, with 8 now included.
        EXPECT_EQ (service->favouritesModel->getFavourites(), (std::set<int> { 3, 8 }));
        EXPECT_EQ (service->tagsModel->getTags().size(), 6u);
        // Removes 8 so the next case starts again from the stored set { 3 }.
        exec ("DELETE FROM favourites WHERE file_id = 8");
    }
}

TEST_F (LocalDataServiceOperationsTest, StatusTotalAndFoldersAreStored)
{
    auto& library = makeLibrary (libraryRoot(), 3);
    const auto id = std::to_string (library.id);

    {
        LogCapture log;
        // An id that belongs to no library: nothing is logged.
        service->setSourceStatus (-1, UpToDate);
        EXPECT_TRUE (log.lines().isEmpty());
    }

    // The two flags are combined into one value, stored both in the row and in the library object.
    service->setSourceStatus (library.id, UpToDate | KeepMissing);
    EXPECT_EQ (scalar ("SELECT status FROM filesources WHERE id = " + id), UpToDate | KeepMissing);
    EXPECT_EQ (library.status.load(), UpToDate | KeepMissing);

    service->writeSourceTotal (library.id, 42);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources WHERE id = " + id), 42);

    const auto folder = libraryRoot().getChildFile ("Kicks");
    ASSERT_TRUE (folder.createDirectory());
    // This folder is never created, to show what is stored for a folder that cannot be read.
    const auto missing = libraryRoot().getChildFile ("Gone");

    service->addFolder (folder, library.id);
    service->addFolder (missing, library.id);

    const auto stored = [&] (const juce::File& f)
    { return text ("SELECT last_modified FROM folders WHERE source_id = " + id + " AND path = '" + f.getFullPathName().toStdString() + "'"); };

    // The folder's modification time cut to whole seconds, which is the precision stored.
    const auto seconds = (folder.getLastModificationTime().toMilliseconds() / 1000) * 1000;
    // Stored as ISO 8601 text with milliseconds. A missing folder gets the text of time 0.
    EXPECT_EQ (stored (folder), juce::Time (seconds).toISO8601 (true).toStdString());
    EXPECT_EQ (stored (missing), juce::Time (0).toISO8601 (true).toStdString());
    // Parsing the stored text gives back exactly the truncated milliseconds.
    EXPECT_EQ (juce::Time::fromISO8601 (stored (folder)).toMilliseconds(), seconds);
}

//==================================================================================================
TEST_F (LocalDataServiceOperationsTest, AnAnalysisResultFillsInOnlyWhatIsStillUnknown)
{
    using Outcome = LocalDataService::WriteOutcome;

    struct Case
    {
        const char* what;
        // Run on the new file before the result arrives, to set up what is already stored.
        std::function<void (int id)> before; // what happened to the unmeasured file first
        AnalysisResult result;               // fileId filled in
        bool replaceUnreadable;
        Outcome outcome;
        // Expected text of files.length, files.loop and sample_meta.tempo, joined by '|'. The
        // tempo is printed with one decimal.
        const char* stored;                  // files.length|files.loop|sample_meta.tempo
    };

    auto& library = makeLibrary (libraryRoot(), 1);
    const auto nothing = [] (int) {};

    // A result is dropped once the length is known, including -2 for unreadable, unless
    // replaceUnreadable is set. A loop flag or tempo the user set wins over the result's. For
    // example, a user loop with a result of 800/false/150 stores "800|1|150.0".
    const Case cases[] = {
        { "an untouched file", nothing, { -1, 2000.0, true, 120.0 }, false, Outcome::written, "2000|1|120.0" },
        { "a length in fractions of a millisecond", nothing, { -1, 450.5, false, 0.0 }, false, Outcome::written, "450.5|0|0.0" },
        { "measured already", [&] (int id) { service->writeAnalysisResult ({ id, 2000.0, true, 120.0 }); },
          { -1, 450.5, false, 0.0 }, false, Outcome::dropped, "2000|1|120.0" },
        { "made a loop by the user", [&] (int id) { service->updateFileLoop (id, true); },
          { -1, 800.0, false, 150.0 }, false, Outcome::written, "800|1|150.0" },
        { "made a one-shot by the user", [&] (int id) { service->updateFileLoop (id, false); },
          { -1, 2000.0, true, 120.0 }, false, Outcome::written, "2000|0|120.0" },
        { "a tempo typed by the user", [&] (int id) { service->writeSampleTempo (id, 97.0); },
          { -1, 2000.0, true, 120.0 }, false, Outcome::written, "2000|1|97.0" },
        { "a one-shot and a tempo set by the user", [&] (int id) { service->writeSampleTempo (id, 97.0); service->updateFileLoop (id, false); },
          { -1, 2000.0, true, 120.0 }, false, Outcome::written, "2000|0|97.0" },
        { "found unreadable", [&] (int id) { service->writeAnalysisResult ({ id, -2.0, false, 0.0 }); },
          { -1, 1500.0, true, 80.0 }, false, Outcome::dropped, "-2|0|0.0" },
        { "found unreadable, then read by the preview", [&] (int id) { service->writeAnalysisResult ({ id, -2.0, false, 0.0 }); },
          { -1, 1500.0, true, 80.0 }, true, Outcome::written, "1500|1|80.0" },
    };

    // Numbers the sample names, so each case stores a new file.
    int n = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Two tags give two file_tags rows, which the check below counts.
        const int id = storeFile (library, "Sample " + juce::String (++n) + ".wav", { "Loops", "Drums" });
        const auto where = std::to_string (id);
        c.before (id);

        // A copy, so the table entry keeps its -1 and can be reused.
        auto result = c.result;
        result.fileId = id;
        // Filled with what ended up stored. The checks below compare it with the stored columns.
        AnalysisResult landed;
        EXPECT_EQ (service->tryWriteAnalysisResult (result, true, &landed, c.replaceUnreadable), c.outcome);

        // ifnull turns a missing sample_meta row into '-'. Every case expects a row with a tempo.
        EXPECT_EQ (text ("SELECT files.length || '|' || files.loop || '|' || ifnull (sample_meta.tempo, '-') FROM files "
                         "LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.id = " + where), c.stored);

        // The table reads file_tags and sample_meta: both say what files says.
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags JOIN files ON files.id = file_tags.file_id WHERE files.id = " + where
                           + " AND file_tags.length = files.length AND file_tags.loop = files.loop"), 2);
        // Exactly one sample_meta row, with length and loop matching files and an empty key.
        EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta JOIN files ON files.id = sample_meta.id WHERE files.id = " + where
                           + " AND sample_meta.length = files.length AND sample_meta.loop = files.loop AND sample_meta.key = ''"), 1);

        // What the caller shows in the table is what is stored, whether this result or another.
        const auto stored = juce::StringArray::fromTokens (c.stored, "|", "");
        EXPECT_EQ (landed.fileId, id);
        // When a result is dropped, landed holds the values already stored, not the ones just
        // sent. For "measured already", that is 2000 ms, a loop, 120 bpm.
        EXPECT_DOUBLE_EQ (landed.lengthMs, stored[0].getDoubleValue());
        EXPECT_EQ (landed.isLoop, stored[1] == "1");
        EXPECT_DOUBLE_EQ (landed.tempo, stored[2].getDoubleValue());
    }

    // A file gone while it was measured leaves no row behind, and nothing to show.
    const int gone = storeFile (library, "Gone.wav", { "Loops" });
    // The file is deleted before its result arrives.
    service->deleteFileById (gone);
    AnalysisResult landed;
    EXPECT_EQ (service->tryWriteAnalysisResult ({ gone, 700.0, false, 110.0 }, true, &landed), Outcome::dropped);
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta WHERE id = " + std::to_string (gone)), 0);
    // Nothing is stored, so landed keeps the -1 id that means "nothing to show".
    EXPECT_EQ (landed.fileId, -1);
}

TEST_F (LocalDataServiceOperationsTest, AnAnalysisResultMeetingABusyDatabaseIsRefusedAndWritesNothing)
{
    auto& library = makeLibrary (libraryRoot(), 1);
    const int id = storeFile (library, "Kick.wav", { "Kick" });

    // Another connection holds the write lock for longer than the service's busy time-out.
    SQLite::Database other (db::pathOf (db::dataFile()), SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until the ROLLBACK below, so every
    // write from the service meets a busy database.
    other.exec ("BEGIN IMMEDIATE");

    LogCapture log;
    // The write is refused, with a single log line saying the database is busy.
    EXPECT_FALSE (service->writeAnalysisResult ({ id, 800.0, false, 95.0 }));
    EXPECT_EQ (log.lines(), juce::StringArray ({ "LocalDataService:: Write analysis result : Database is busy." }));

    // Once the lock is released, the test checks that the refused write stored no length and no
    // sample_meta row.
    other.exec ("ROLLBACK");
    EXPECT_EQ (db::measuredLengths (db::dataFile()), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta"), 0);

    // Free again: the retry goes through.
    EXPECT_TRUE (service->writeAnalysisResult ({ id, 800.0, false, 95.0 }));
    // After the retry there is one sample_meta row, for the single file.
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta"), 1);
}

//==================================================================================================
TEST_F (LocalDataServiceOperationsTest, LibrariesAreLoadedFromTheirRows)
{
    // Three libraries: one with an absolute folder, one with a relative folder, and one with an
    // empty folder. Columns are in the order id, name, folder, status and three counts, as the
    // checks below read them.
    exec ("INSERT INTO filesources VALUES (3, 'Drums', '/samples/Drums', 1, 10, 10, 8);"
          "INSERT INTO filesources VALUES (5, 'Relative', 'samples/Loops', 4, 2, 1, 0);"
          "INSERT INTO filesources VALUES (7, 'Lost', '', 16, 0, 0, 0)");

    LogCapture log;
    service->getAllFileSources();

    // The relative folder is rejected with one log line, and loading continues.
    EXPECT_EQ (log.lines(), juce::StringArray ({ "LocalDataService::getAllFileSources exception not an absolute path: samples/Loops" }));

    const auto sources = service->libraryState->getSources();
    // The relative library is left out. The library with an empty folder is kept, with an empty
    // juce::File as its folder.
    ASSERT_EQ (sources.size(), 2u);
    EXPECT_EQ (sources[0]->id, 3);
    // An absolute folder is read back as the same path.
    EXPECT_EQ (sources[0]->folder, juce::File ("/samples/Drums"));
    EXPECT_EQ (sources[0]->getName(), "Drums");
    EXPECT_EQ (sources[0]->status.load(), 1);
    EXPECT_EQ (sources[0]->fileCount.load(), 10);
    EXPECT_EQ (sources[0]->taggedCount.load(), 10);
    // The three stored counts: files, tagged and analysed, in column order.
    EXPECT_EQ (sources[0]->analysedCount.load(), 8);
    EXPECT_EQ (sources[1]->id, 7);
    EXPECT_EQ (sources[1]->folder, juce::File());
    EXPECT_EQ (sources[1]->status.load(), KeepMissing);
}

TEST_F (LocalDataServiceOperationsTest, AStoredSampleIsFoundInTheLibraryThatHoldsIt)
{
    // A library whose folder is missing (stored without a path) holds nothing, and is passed over.
    exec ("INSERT INTO filesources VALUES (NULL, 'Gone', '', 16, 0, 0, 0)");

    const auto rootA = home->getHome().getChildFile ("Packs/Drums");
    const auto rootB = home->getHome().getChildFile ("Other/Drums");
    // Two libraries whose folders both end in "Drums", under different parents.
    auto& a = makeLibrary (rootA, 2);
    auto& b = makeLibrary (rootB, 2);

    // The same relative file in both libraries, the one of b stored first.
    const int kickB = storeFile (b, "Kicks/Kick.wav");
    const int kickA = storeFile (a, "Kicks/Kick.wav");
    // A file only the second library holds, used below as a wrong id and as the target of the
    // case-differing root.
    const int onlyB = storeFile (b, "Only B.wav");
    // Only the first library's Kick gets a length, a loop flag and a sample_meta tempo, so the
    // measure returned shows which row was found.
    exec ("UPDATE files SET length = 1500, loop = 1 WHERE id = " + std::to_string (kickA) + "; "
          "INSERT INTO sample_meta VALUES (" + std::to_string (kickA) + ", 97.0, '', 1500, 1)");

    struct Case
    {
        const char* what;
        juce::String path;
        int probableId;
        // found and sourceId are checked separately. A file can be missing from a library that was
        // still found.
        bool found;
        int sourceId;
        std::string measure; // id, length, loop flag and tempo of the file found
        // The service's expected log lines, in order.
        juce::StringArray lines;
    };

    const auto kickAPath = rootA.getFullPathName() + "/Kicks/Kick.wav";
    // Same root as the second library but with "DRUMS" in place of "Drums".
    const auto upperRoot = rootB.getParentDirectory().getFullPathName() + "/DRUMS/Only B.wav";
    const auto outside = home->getHome().getFullPathName() + "/Elsewhere/Kick.wav";
    // Log of a successful lookup in the Kicks folder: the folder relative to the root, a column
    // count, then 1 for found.
    const juce::StringArray foundInKicks { "LocalDataService:: Checking file exists with relative path Kicks",
                                           "LocalDataService:: Check exists col count 4",
                                           "LocalDataService:: Check File Exists in db 1" };
    const auto kickAMeasure = std::to_string (kickA) + " 1500 1 97";
    // The id passed is only a hint. Whether it is missing, wrong, or belongs to another library or
    // name, the first library's Kick is still found by path. A path outside every library gives
    // source -1 and one log line.
    const std::vector<Case> cases {
        { "no id known", kickAPath, -1, true, a.id, kickAMeasure, foundInKicks },
        { "its own id", kickAPath, kickA, true, a.id, kickAMeasure, foundInKicks },
        { "the id of the same relative file in another library", kickAPath, kickB, true, a.id, kickAMeasure, foundInKicks },
        { "the id of a file of another name", kickAPath, onlyB, true, a.id, kickAMeasure, foundInKicks },
        { "an id no file has", kickAPath, 999, true, a.id, kickAMeasure, foundInKicks },
        { "a file the library does not hold", rootA.getFullPathName() + "/Only B.wav", onlyB, false, a.id, "-1 0 0 0",
          { "LocalDataService:: Checking file exists with relative path .",
            "LocalDataService:: Check exists col count 4",
            "LocalDataService:: Check File Exists in db 0" } },
        { "the root named in other case", upperRoot, -1, true, b.id, std::to_string (onlyB) + " -1 0 0",
          { "LocalDataService:: Checking file exists with relative path .",
            "LocalDataService:: Check exists col count 4",
            "LocalDataService:: Check File Exists in db 1" } },
        { "a folder outside every library", outside, kickA, false, -1, "-1 0 0 0",
          { "LocalDataService:: Source folder not found for " + outside } },
    };

    // The libraries are read from the database: also before any window loaded them.
    for (const bool inMemory : { true, false })
    {
        // The second pass empties the in-memory libraries, so the lookup must read them from the
        // database.
        if (! inMemory)
            service->libraryState->clearFileSources();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (inMemory ? "" : ", no library in memory"));
            LogCapture log;
            // The path and the id hint are all the lookup gets.
            const auto stored = service->checkFileExists (c.path, c.probableId);
            EXPECT_EQ (stored.found, c.found);
            EXPECT_EQ (stored.sourceId, c.sourceId);
            // A found file that was never measured prints "-1 0 0 0" after its id: length -1, no
            // loop, tempo 0.
            EXPECT_EQ (measureOf (stored.measure), c.measure);
            EXPECT_EQ (log.lines(), c.lines);
        }
    }
}

TEST_F (LocalDataServiceOperationsTest, APathFindsTheLibraryWhoseFolderIsWrittenAsThePathWritesIt)
{
    // Two folders apart only in letter case are two libraries here, whichever was added first;
    // an older version, or two hosts adding at once, can store such a pair.
    const auto w = home->getHome().getChildFile ("W");
    // Two parents, so the folder whose case differs is added second under W but first under V.
    const auto v = home->getHome().getChildFile ("V");
    auto& wLower = makeLibrary (w.getChildFile ("lib"), 2);
    auto& wUpper = makeLibrary (w.getChildFile ("Lib"), 2);
    auto& vUpper = makeLibrary (v.getChildFile ("Lib"), 1);
    auto& vLower = makeLibrary (v.getChildFile ("lib"), 1);

    // Stored in mixed order, so file ids do not follow library order.
    const int wLowerLoop = storeFile (wLower, "Loop.wav");
    const int wUpperLoop = storeFile (wUpper, "Loop.wav");
    const int wUpperKicks = storeFile (wUpper, "Kicks/Loop.wav");
    const int wLowerKicks = storeFile (wLower, "Kicks/Loop.wav");
    const int vUpperLoop = storeFile (vUpper, "Loop.wav");
    const int vLowerLoop = storeFile (vLower, "Loop.wav");

    // Each file a length of its own, so the measure tells them apart too.
    exec ("UPDATE files SET length = 1000 + id");

    struct Case
    {
        const char* path; // under the temporary home
        int probableId;
        int sourceId;
        // The file that must be found; its measured length is 1000 plus this id.
        int fileId;
    };

    // A root written exactly as the path writes it wins, whatever id hint points elsewhere. With
    // no exact match, the library added first whose root differs only in case is used: W's
    // lower-case one, V's upper-case one.
    const std::vector<Case> cases {
        { "W/lib/Loop.wav", -1, wLower.id, wLowerLoop },
        { "W/lib/Loop.wav", wUpperLoop, wLower.id, wLowerLoop },
        { "W/Lib/Loop.wav", -1, wUpper.id, wUpperLoop },
        { "W/Lib/Loop.wav", wLowerLoop, wUpper.id, wUpperLoop },
        { "W/Lib/Kicks/Loop.wav", wLowerKicks, wUpper.id, wUpperKicks },
        { "W/lib/Kicks/Loop.wav", wUpperKicks, wLower.id, wLowerKicks },
        { "V/lib/Loop.wav", vUpperLoop, vLower.id, vLowerLoop },
        { "V/Lib/Loop.wav", vLowerLoop, vUpper.id, vUpperLoop },

        // No root written as these are: the first library added whose root differs only in case.
        { "W/LIB/Loop.wav", wUpperLoop, wLower.id, wLowerLoop },
        { "V/LIB/Loop.wav", -1, vUpper.id, vUpperLoop },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path) + " with id " + juce::String (c.probableId));
        // Absolute path built from the temporary home and the relative path of the case.
        const auto stored = service->checkFileExists (home->getHome().getFullPathName() + "/" + c.path, c.probableId);
        EXPECT_TRUE (stored.found);
        EXPECT_EQ (stored.sourceId, c.sourceId);
        // Each file's length was set to 1000 plus its id, so the measure confirms the exact row.
        EXPECT_EQ (measureOf (stored.measure), std::to_string (c.fileId) + " " + std::to_string (1000 + c.fileId) + " 0 0");
    }
}

TEST_F (LocalDataServiceOperationsTest, AFileIsFoundByItsFolderAndNameWhicheverIndexOfNamesTheDatabaseHas)
{
    auto& library = makeLibrary (libraryRoot(), 8);
    // A second library with the same relative Kick, to show the lookup stays within the library
    // the path belongs to.
    auto& other = makeLibrary (home->getHome().getChildFile ("Other/Library"), 1);

    const int kick = storeFile (library, "Kicks/Kick.wav");
    const int snaresKick = storeFile (library, "Snares/Kick.wav");
    // Differs from Kicks/Kick.wav only in letter case, and is stored as a separate file.
    const int lowerKick = storeFile (library, "Kicks/kick.wav");
    const int otherKick = storeFile (other, "Kicks/Kick.wav");
    storeFile (library, "Twice.wav");
    // The same name stored twice, so the lookup finds two rows and cannot pick one.
    storeFile (library, "Twice.wav");

    // A files row without any row of file_tags: no write of this system leaves one.
    exec ("INSERT INTO files VALUES (NULL, '', '.', 1, 0, " + std::to_string (library.id) + ", 'Bare.wav', -1, 0)");
    // The id of the files row inserted directly above, which has no file_tags row at all.
    const int bare = (int) scalar ("SELECT max(id) FROM files");
    // Stored after the bare row, so its id is higher. The last state relies on this.
    const int late = storeFile (library, "Late.wav");
    exec ("UPDATE files SET length = 1000 + id");

    struct Case
    {
        const FileSource& in;
        const char* path;
        int probableId;
        // For the upper-case KICK, which matches no stored name exactly, for Twice.wav's two rows,
        // and for a name never stored, the expected result is -1.
        int fileId; // -1: none found
        // Marks the bare row, which a search over the search objects cannot find.
        bool withoutRows = false;
    };

    // The id each state passes names another file, so the file is found by its folder and name.
    const std::vector<Case> cases {
        { library, "Kicks/Kick.wav", otherKick, kick },
        { library, "Kicks/Kick.wav", snaresKick, kick },
        { library, "Snares/Kick.wav", kick, snaresKick },
        { library, "Kicks/kick.wav", kick, lowerKick },
        { library, "Kicks/KICK.wav", kick, -1 },
        { other, "Kicks/Kick.wav", kick, otherKick },
        { library, "Twice.wav", kick, -1 },
        { library, "Late.wav", kick, late },
        { library, "Missing.wav", -1, -1 },
        { library, "Bare.wav", kick, bare, true },
    };

    struct State
    {
        const char* what;
        std::function<void()> make;
        // True once a search index is in place. A file without rows is then expected not to be
        // found.
        bool searchObjects;
    };

    // Each state is made from the one before.
    const std::vector<State> states {
        { "the schema's index of names", [] {}, false },
        { "no index of names", [&] { exec ("DROP INDEX files_name"); }, false },
        { "the search index", [&] { ASSERT_TRUE (SearchIndex::install (db::dataFile().getFullPathName())); }, true },
        // As a build leaves it when it stops before the last portion.
        { "a search index whose build stopped", [&]
          {
              // Marks the build as unfinished from Late.wav onward and removes those search rows.
              // Late.wav must still be found.
              exec ("UPDATE search_state SET pending_from = " + std::to_string (late) + "; "
                    "DELETE FROM search_files WHERE file_id >= " + std::to_string (late));
          }, true },
    };

    for (const auto& state : states)
    {
        // States build on each other: the index of names is dropped first, and the later states
        // keep it dropped.
        state.make();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (state.what) + ": " + c.path + " with id " + juce::String (c.probableId));

            // A search lists no file without rows: the search objects know no name of it.
            const int expected = c.withoutRows && state.searchObjects ? -1 : c.fileId;
            // The id hint of each case names a different file, so a match can come only from
            // folder and name.
            const auto stored = service->checkFileExists (c.in.folder.getFullPathName() + "/" + c.path, c.probableId);

            // Found exactly when a file is expected. The cases use -1 when none is.
            EXPECT_EQ (stored.found, expected > 0);
            // The library is identified from the path even when no file in it matches.
            EXPECT_EQ (stored.sourceId, c.in.id);
            // For a file that was found, its id, its length of 1000 plus its id, and no loop or
            // tempo.
            EXPECT_EQ (measureOf (stored.measure),
                       expected > 0 ? std::to_string (expected) + " " + std::to_string (1000 + expected) + " 0 0" : "-1 0 0 0");
        }
    }
}

} // namespace kavo::test
