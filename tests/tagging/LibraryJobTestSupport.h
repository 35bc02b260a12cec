#pragma once
// Helpers of the refresh and removal tests: a started service with a small tag tree, an overlay
// standing in for the window, the library actions on both, library trees of empty audio files
// with modification times set by the test, and readers of the database file.

#include "support/TestSupport.h"

#include "library/OperationsTestSupport.h"
#include "tagging/LibraryActions.h"
#include "ui/Modals.h"

namespace kavo::test::jobs
{

/** A fixed instant in whole seconds; tests set folder times relative to it. */
inline juce::Time timeAt (int seconds)
{
    return juce::Time ((juce::int64) 1600000000000 + (juce::int64) seconds * 1000);
}

inline juce::String storedTime (int seconds)
{
    return timeAt (seconds).toISO8601 (true);
}

struct MessageLog : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

/** A started service with the small tag tree, the app model, an overlay standing in for the
    window, and the library actions on them, with the library state's action messages logged. */
class ActionsTest : public ops::ServiceTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (ops::ServiceTest::SetUp());

        model = std::make_shared<KavoModel> (&listModel);
        model->createOrUpdateState();

        modals = std::make_unique<Modals> (nullptr);
        modals->setSize (889, 636);

        actions = std::make_unique<LibraryActions> (model, *service, [this] { return modals.get(); });
        libraryState->addActionListener (&actionMessages);
    }

    void TearDown() override
    {
        libraryState->removeActionListener (&actionMessages);
        actions.reset();
        modals.reset();
        model.reset();
        libraryState->clearFileSources();
        ops::ServiceTest::TearDown();
    }

    juce::File folder (const juce::String& relative) const { return home->getHome().getChildFile (relative); }

    SampleListModel listModel;
    std::shared_ptr<KavoModel> model;
    std::unique_ptr<Modals> modals;
    std::unique_ptr<LibraryActions> actions;
    juce::SharedResourcePointer<LibraryState> libraryState;
    MessageLog actionMessages;
};

class LibraryJobTest : public ActionsTest
{
protected:
    void TearDown() override
    {
        pumpFor (20);
        ActionsTest::TearDown();
    }

    /** An empty audio file; content does not matter to the refresh. */
    static void makeFile (const juce::File& file)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.create());
    }

    static void setTime (const juce::File& folder, int seconds)
    {
        ASSERT_TRUE (folder.setLastModificationTime (timeAt (seconds))) << folder.getFullPathName();
    }

    /** Gives the root and every folder below it the same time. */
    static void setTreeTime (const juce::File& root, int seconds)
    {
        setTime (root, seconds);
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
            setTime (entry.getFile(), seconds);
    }

    /** Adds the folder as a library through the scan job; returns its record. */
    std::shared_ptr<FileSource> addLibrary (const juce::File& root)
    {
        actions->addSource (root);
        pumpFor (20);
        modals->closeModal();
        return libraryAt (root);
    }

    std::shared_ptr<FileSource> libraryAt (const juce::File& root) const
    {
        for (const auto& source : libraryState->getSources())
            if (source->folder == root)
                return source;

        return {};
    }

    /** Runs a refresh to its end, as the library panel's button starts it. */
    void refreshAndWait()
    {
        actions->refresh();
        EXPECT_TRUE (pumpUntil ([this] { return ! libraryState->refreshing; }));
        pumpFor (20);
    }

    /** The rows of a query, columns joined with "|". */
    static juce::StringArray rows (const std::string& sql) { return db::rows (db::dataFile(), sql); }

    /** Everything the refresh and the removal may write. */
    static juce::StringArray dump()
    {
        juce::StringArray all;
        for (const auto* sql : { "SELECT * FROM filesources ORDER BY id", "SELECT * FROM folders ORDER BY path",
                                 "SELECT * FROM files ORDER BY id", "SELECT * FROM file_tags ORDER BY id",
                                 "SELECT id, use_count FROM tags ORDER BY id", "SELECT * FROM favourites ORDER BY file_id",
                                 "SELECT * FROM sample_meta ORDER BY id", "SELECT * FROM file_info ORDER BY id" })
        {
            all.add (sql);
            all.addArray (rows (sql));
        }
        return all;
    }

    int fileId (const juce::String& name) const
    {
        SQLite::Database database (db::pathOf (db::dataFile()), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, "SELECT id FROM files WHERE name = ?");
        query.bind (1, name.toStdString());
        return query.executeStep() ? query.getColumn (0).getInt() : -1;
    }

    /** Marks a stored file as a favourite, as the heart in the sample table does. */
    void addFavourite (int id)
    {
        {
            const auto lock = service->lockStatements();
            auto& replace = *service->replaceFavouriteQuery;
            replace.reset();
            replace.bind (1, id);
            replace.exec();
        }
        service->favouritesModel->addFavouriteById (id);
    }

    /** Gives a stored file one more tag, as the tag picker does. */
    void addTagToFile (int fileId, int tag)
    {
        const auto lock = service->lockStatements();
        auto& insert = *service->insertFileTagQuery;
        insert.reset();
        insert.bind (1, fileId);
        insert.bind (2, tag);
        insert.bind (3, "");
        insert.bind (4, "");
        insert.bind (5, 0);
        insert.bind (6, -1);
        insert.bind (7, 0);
        insert.exec();

        auto& count = *service->addTagUseCountQuery;
        count.reset();
        count.bind (1, 1);
        count.bind (2, tag);
        count.exec();
        service->tagsModel->addTagCount (tag, 1);
    }

    /** Each tag's use count in the database and in the model, and the number of its links. */
    void expectUseCountsMatchLinks() const
    {
        for (const auto& tag : service->tagsModel->getTags())
        {
            const auto id = std::to_string (tag->id);
            const auto links = scalar ("SELECT count(*) FROM file_tags WHERE tag_id = " + id);
            EXPECT_EQ (scalar ("SELECT use_count FROM tags WHERE id = " + id), links) << tag->name;
            EXPECT_EQ (tag->useCount.load(), links) << tag->name;
        }
    }
};

} // namespace kavo::test::jobs
