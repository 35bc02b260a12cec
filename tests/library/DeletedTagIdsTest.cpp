// A tag id is given once: never again after the tag is deleted, its links removed or everything
// reset, whichever host does it; a deletion finished elsewhere meanwhile never touches a new tag's
// links; and a deletion's portions always advance.
#include "library/OperationsTestSupport.h"

#include "library/SearchIndex.h"

namespace kavo::test
{

using ops::zorpId;

// The fixture adds nothing of its own; every case below works through the service and the
// storeLibrary, exec and scalar helpers it inherits from ops::TaggedLibraryTest.
class DeletedTagIdsTest : public ops::TaggedLibraryTest
{
};

TEST_F (DeletedTagIdsTest, ANewTagNeverTakesTheIdOfATagDeletedBefore)
{
    // One way the tag Zorp can leave the library before a second tag is made; what names the way
    // in the SCOPED_TRACE output when a check fails.
    struct Case
    {
        const char* what;
        std::function<void (LocalDataService&)> before;
    };

    // The four ways are a full deletion, a deletion only marked so its links wait for
    // clearDeletedTagRows, a reset through clearLibraryData with the stored tag tree, and a
    // deletion by a second service on the same file. An ASSERT inside a lambda only returns from
    // that lambda, so a failing step is reported while the loop goes on.
    const std::vector<Case> cases {
        { "the tag deleted and its links removed",
          [] (LocalDataService& service) { ASSERT_TRUE (service.deleteTags ({ { zorpId, "Zorp" } }).has_value()); } },
        { "the tag deleted, its links still to remove",
          [] (LocalDataService& service) { ASSERT_TRUE (service.markTagsDeleted ({ { zorpId, "Zorp" } }).has_value()); } },
        { "everything reset after the tag was made",
          [] (LocalDataService& service) { ASSERT_TRUE (service.clearLibraryData (service.readTagTreeRows())); } },
        { "the tag deleted by another connection",
          [] (LocalDataService&)
          {
              // A second LocalDataService on the same data file stands for another host; it is
              // destroyed when the lambda returns, after its deletion has been stored.
              LocalDataService other;
              other.startup (db::dataFile().getFullPathName());
              ASSERT_TRUE (other.deleteTags ({ { zorpId, "Zorp" } }).has_value());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // TEST_F sets the fixture up once around the whole body, so each case tears it down and
        // sets it up again to start from a fresh library.
        TearDown();
        SetUp();
        storeLibrary (30);

        // Made as the user makes it, so its id is given through the same path.
        exec ("DELETE FROM file_tags WHERE tag_id = " + std::to_string (zorpId) + "; DELETE FROM tag_names WHERE tag_id = "
              + std::to_string (zorpId) + "; DELETE FROM tags WHERE id = " + std::to_string (zorpId));
        const auto zorp = service->createUserTag ("Zorp", false);
        ASSERT_NE (zorp, nullptr);
        // The new tag must take exactly zorpId, so the later check on Quib's id is made against an
        // id that was really given and not one merely left in the table.
        ASSERT_EQ (zorp->id, zorpId);

        // The model here forgets the tag as a window would.
        service->tagsModel->removeTag (zorp);
        // Runs this case's way of losing Zorp on the fixture's own service, after the model has
        // let go of it.
        c.before (*service);

        // With a deletion still pending, the row is not checked. Otherwise Zorp's row must be
        // gone, so nothing in the tags table itself can keep Quib off the freed id.
        if (! service->hasDeletedTags())
        {
            ASSERT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (zorpId)), 0);
        }

        const auto quib = service->createUserTag ("Quib", false);
        ASSERT_NE (quib, nullptr);
        // Quib must be given an id above Zorp's in every case, never the same one.
        EXPECT_GT (quib->id, zorpId);
        // Quib must hold one link per file whose name starts with Quib, so links left by Zorp
        // under a reused id, or removed by Zorp's pending deletion, would show as a mismatch.
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (quib->id)),
                   scalar ("SELECT count(*) FROM files WHERE name LIKE 'Quib%'"));
    }
}

TEST_F (DeletedTagIdsTest, ADeletionThatAnotherHostFinishedNeverRemovesTheLinksOfATagMadeSince)
{
    // Several portions of the tag's links.
    storeLibrary (3 * LocalDataService::deletedTagPortion);
    // Marking leaves Zorp's links, three portions' worth, in file_tags for clearDeletedTagRows to
    // remove portion by portion.
    ASSERT_TRUE (service->markTagsDeleted ({ { zorpId, "Zorp" } }).has_value());

    LocalDataService other;
    other.startup (db::dataFile().getFullPathName());
    ASSERT_TRUE (other.isUsable());

    // Counts the calls to shouldStop; the second call falls after this job's first portion, and
    // the other host acts there.
    int asked = 0;
    std::shared_ptr<TagNode> quib;

    // Between this job's first and second portion, the other host finishes the deletion and a
    // new tag is made.
    const auto shouldStop = [&]
    {
        // The other host clears every pending row and makes Quib on its own connection while this
        // job is midway; returning false on every call lets this job go on to its later portions.
        if (++asked == 2)
        {
            EXPECT_TRUE (other.clearDeletedTagRows().has_value());
            EXPECT_FALSE (other.hasDeletedTags());
            quib = other.createUserTag ("Quib", false);
        }

        return false;
    };

    // The job must still end with a value although the rows it had left to remove were already
    // gone.
    EXPECT_TRUE (service->clearDeletedTagRows (shouldStop).has_value());
    ASSERT_GE (asked, 2);
    ASSERT_NE (quib, nullptr);
    // Quib must get a fresh id even though Zorp's deletion was finished by the other host.
    EXPECT_NE (quib->id, zorpId);

    const auto quibFiles = scalar ("SELECT count(*) FROM files WHERE name LIKE 'Quib%'");
    // Quib keeps all its links, so this job's remaining portions removed nothing of the new tag,
    // while no link of Zorp is left.
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (quib->id)), quibFiles);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorpId)), 0);
    // The stored counts and the files' rows are checked after the interleaving as well.
    EXPECT_EQ (countsNotMatchingRows(), "");
    EXPECT_EQ (filesWithoutRows(), 0);
}

TEST_F (DeletedTagIdsTest, APortionAdvancesWhenOneFileHoldsMoreRowsOfTheTagThanAPortion)
{
    storeLibrary (12);

    // One file linked to the tag more often than a portion removes.
    exec ("INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
          "SELECT 1, " + std::to_string (zorpId) + ", '.', 'Zorp 1.wav', 1, 500, 0 FROM "
          "(WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
          + std::to_string (LocalDataService::deletedTagPortion + 10) + ") SELECT i FROM n)");
    // The recursive CTE yields deletedTagPortion + 10 rows (110 for a portion of 100), all for
    // file 1 and Zorp. use_count is then counted again from file_tags so the stored counts agree
    // with what was inserted.
    exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)");

    ASSERT_TRUE (service->markTagsDeleted ({ { zorpId, "Zorp" } }).has_value());

    int portions = 0;
    // Calls beyond 100 ask the job to stop, so a portion that never advanced could not run
    // forever; the number of portions goes into the failure message.
    const auto result = service->clearDeletedTagRows ([&] { return ++portions > 100; });

    ASSERT_TRUE (result.has_value()) << portions << " portions";
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorpId)), 0);
    EXPECT_FALSE (service->hasDeletedTags());
    EXPECT_EQ (filesWithoutRows(), 0);
    EXPECT_EQ (countsNotMatchingRows(), "");
}

TEST_F (DeletedTagIdsTest, AResetStoresTheTagTreeWithItAndOneCutShortKeepsEverything)
{
    storeLibrary (30);
    // The tag tree read from the stored tree file; six rows for this library.
    const auto tree = service->readTagTreeRows();
    ASSERT_TRUE (tree.has_value());
    ASSERT_EQ (tree->size(), 6u);

    // A shouldStop that answers true at once cuts the reset short: it returns false and all seven
    // tags and all thirty files stay.
    EXPECT_FALSE (service->clearLibraryData (tree, [] { return true; }));
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), 7);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 30);

    // With no stop asked, the reset runs to the end and removes every file.
    ASSERT_TRUE (service->clearLibraryData (tree));
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 0);
    // After the reset the tags are No Tag followed by each tree row except id 0, in the tree's
    // order, each with use_count 0 since no file remains to link to them.
    EXPECT_EQ (text ("SELECT group_concat (id || ':' || name || ':' || parent_id || ':' || use_count, ' ') FROM tags ORDER BY id"),
               text ("SELECT '0:No Tag:-1:0'") + " " + [&]
               {
                   std::string rows;

                   for (const auto& row : *tree)
                       if (row.id != 0)
                           rows += (rows.empty() ? "" : " ") + std::to_string (row.id) + ":" + row.name.toStdString() + ":"
                                   + std::to_string (row.parentId) + ":0";

                   return rows;
               }());
    // Every tag_names row left must belong to a tag still present, and names such as 'snare'
    // survive the reset with their tags.
    EXPECT_EQ (scalar ("SELECT count(*) FROM tag_names"), scalar ("SELECT count(*) FROM tag_names WHERE tag_id IN (SELECT id FROM tags)"));
    EXPECT_GT (scalar ("SELECT count(*) FROM tag_names WHERE name = 'snare'"), 0);

    // A tree file that cannot be read stores no tree, as a new library's first start does.
    ASSERT_TRUE (AppDataFolder::getAppDataFolder().getChildFile ("tagTree.json").replaceWithText ("{ broken"));
    // Once tagTree.json holds text that does not parse, readTagTreeRows returns no value.
    EXPECT_FALSE (service->readTagTreeRows().has_value());
}

TEST_F (DeletedTagIdsTest, AFileMadeBeforeTheMarkNeverGivesItsIdsAgainAfterAReset)
{
    // An id four above Zorp's, inserted below as a tag whose deletion is pending.
    constexpr int pendingId = zorpId + 4;

    // Both orders are run: the file opened again before the reset, and the reset on the service
    // that is already open.
    for (const bool reopened : { true, false })
    {
        SCOPED_TRACE (reopened ? "the file opened again before the reset" : "the reset while the file is open");
        TearDown();
        SetUp();
        storeLibrary (30);

        // A deleted tag whose links are still to remove holds the largest id.
        exec ("INSERT INTO tags VALUES (" + std::to_string (pendingId) + ", 'Quib', -1, 0)");
        ASSERT_TRUE (service->markTagsDeleted ({ { pendingId, "Quib" } }).has_value());

        // As an older version left the file: no mark.
        exec ("DELETE FROM appmeta WHERE name = 'lastTagId'");

        // A new service opened on a file that lacks the lastTagId mark must, once getAllTags has
        // run, store the pending tag's id as the mark.
        if (reopened)
        {
            service = std::make_unique<LocalDataService>();
            service->startup (db::dataFile().getFullPathName());
            ASSERT_TRUE (service->isUsable());
            service->getAllTags();
            EXPECT_EQ (scalar ("SELECT value FROM appmeta WHERE name = 'lastTagId'"), pendingId);
        }

        // The reset removes the pending tag's row together with everything else.
        ASSERT_TRUE (service->clearLibraryData (service->readTagTreeRows()));
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE id > 10000"), 0);

        const auto tag = service->createUserTag ("Blip", true);
        ASSERT_NE (tag, nullptr);
        // In both orders the new tag's id goes past the pending one, although the mark was missing
        // and the reset removed its row.
        EXPECT_GT (tag->id, pendingId);
    }
}

} // namespace kavo::test
