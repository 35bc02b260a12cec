// A tag id is given once: never again after the tag is deleted, its links removed or everything
// reset, whichever host does it; a deletion finished elsewhere meanwhile never touches a new tag's
// links; and a deletion's portions always advance.
#include "library/OperationsTestSupport.h"

#include "library/SearchIndex.h"

namespace kavo::test
{

namespace
{
constexpr int zorpId = 10001;
}

class DeletedTagIdsTest : public ops::ServiceTest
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

TEST_F (DeletedTagIdsTest, ANewTagNeverTakesTheIdOfATagDeletedBefore)
{
    struct Case
    {
        const char* what;
        std::function<void (LocalDataService&)> before;
    };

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
              LocalDataService other;
              other.startup (db::dataFile().getFullPathName());
              ASSERT_TRUE (other.deleteTags ({ { zorpId, "Zorp" } }).has_value());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TearDown();
        SetUp();
        storeLibrary (30);

        // Made as the user makes it, so its id is given through the same path.
        exec ("DELETE FROM file_tags WHERE tag_id = " + std::to_string (zorpId) + "; DELETE FROM tag_names WHERE tag_id = "
              + std::to_string (zorpId) + "; DELETE FROM tags WHERE id = " + std::to_string (zorpId));
        const auto zorp = service->createUserTag ("Zorp", false, nullptr);
        ASSERT_NE (zorp, nullptr);
        ASSERT_EQ (zorp->id, zorpId);

        // The model here forgets the tag as a window would.
        service->tagsModel->removeTag (zorp);
        c.before (*service);

        if (! service->hasDeletedTags())
        {
            ASSERT_EQ (scalar ("SELECT count(*) FROM tags WHERE id = " + std::to_string (zorpId)), 0);
        }

        const auto quib = service->createUserTag ("Quib", false, nullptr);
        ASSERT_NE (quib, nullptr);
        EXPECT_GT (quib->id, zorpId);
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (quib->id)),
                   scalar ("SELECT count(*) FROM files WHERE name LIKE 'Quib%'"));
    }
}

TEST_F (DeletedTagIdsTest, ADeletionThatAnotherHostFinishedNeverRemovesTheLinksOfATagMadeSince)
{
    // Several portions of the tag's links.
    storeLibrary (3 * LocalDataService::deletedTagPortion);
    ASSERT_TRUE (service->markTagsDeleted ({ { zorpId, "Zorp" } }).has_value());

    LocalDataService other;
    other.startup (db::dataFile().getFullPathName());
    ASSERT_TRUE (other.isUsable());

    int asked = 0;
    std::shared_ptr<TagNode> quib;

    // Between this job's first and second portion, the other host finishes the deletion and a
    // new tag is made.
    const auto shouldStop = [&]
    {
        if (++asked == 2)
        {
            EXPECT_TRUE (other.clearDeletedTagRows().has_value());
            EXPECT_FALSE (other.hasDeletedTags());
            quib = other.createUserTag ("Quib", false, nullptr);
        }

        return false;
    };

    EXPECT_TRUE (service->clearDeletedTagRows (shouldStop).has_value());
    ASSERT_GE (asked, 2);
    ASSERT_NE (quib, nullptr);
    EXPECT_NE (quib->id, zorpId);

    const auto quibFiles = scalar ("SELECT count(*) FROM files WHERE name LIKE 'Quib%'");
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (quib->id)), quibFiles);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (zorpId)), 0);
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
    exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)");

    ASSERT_TRUE (service->markTagsDeleted ({ { zorpId, "Zorp" } }).has_value());

    int portions = 0;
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
    const auto tree = service->readTagTreeRows();
    ASSERT_TRUE (tree.has_value());
    ASSERT_EQ (tree->size(), 6u);

    EXPECT_FALSE (service->clearLibraryData (tree, [] { return true; }));
    EXPECT_EQ (scalar ("SELECT count(*) FROM tags"), 7);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 30);

    ASSERT_TRUE (service->clearLibraryData (tree));
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 0);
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
    EXPECT_EQ (scalar ("SELECT count(*) FROM tag_names"), scalar ("SELECT count(*) FROM tag_names WHERE tag_id IN (SELECT id FROM tags)"));
    EXPECT_GT (scalar ("SELECT count(*) FROM tag_names WHERE name = 'snare'"), 0);

    // A tree file that cannot be read stores no tree, as a new library's first start does.
    ASSERT_TRUE (AppDataFolder::getAppDataFolder().getChildFile ("tagTree.json").replaceWithText ("{ broken"));
    EXPECT_FALSE (service->readTagTreeRows().has_value());
}

} // namespace kavo::test
