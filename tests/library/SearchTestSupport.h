#pragma once
// Helpers of the search tests: a library database in the per-test data folder, written through
// the read-write service's own statements, the shared models the search reads, and a reference
// that runs the plain count and page queries on a connection of the test's own.

#include "support/TestSupport.h"

#include "library/FavouritesModel.h"
#include "library/LibraryState.h"
#include "library/LocalDataService.h"
#include "library/LocalSearchService.h"
#include "library/SampleListModel.h"
#include "library/TagNode.h"
#include "library/TagsModel.h"
#include "state/AppDataFolder.h"
#include "state/KavoModel.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <vector>

namespace kavo::test::search
{

/** One stored file: one file_tags row per tag (tag 0 when it has none). */
struct StoredFile
{
    int id;
    juce::String name;
    std::vector<int> tags {};
    int loop = 0;
    juce::String folder = "Folder";
    int source = 1;
    int length = 100;
    double tempo = -1.0; // below 0: no sample_meta row
};

/** What the plain queries of the search give: the page's file ids in result order and the count. */
struct Reference
{
    std::vector<int> pageIds;
    int count = 0;
};

class SearchTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();
        databaseFile = AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
        writer.startup (databaseFile.getFullPathName());
        ASSERT_TRUE (writer.isUsable());

        libraryRoot = home->getHome().getChildFile ("Samples");
        libraryState->createFileSource (1, libraryRoot, "Samples", 0, 1, 0, 0);
        addTag (0, "No Tag");
        model->createOrUpdateState();
    }

    void TearDown() override
    {
        service.reset();
        writer.close();
        tagsModel->clearTags();
        favourites->clearFavourites();
        libraryState->clearFileSources();
        KavoTest::TearDown();
    }

    /** A tag in the shared model, stored too so that files can be linked to it. */
    std::shared_ptr<TagNode> addTag (int id, const juce::String& name, int useCount = 0)
    {
        auto tag = std::make_shared<TagNode> (name, id, tagsModel->root);
        tag->useCount = useCount;
        tagsModel->addTag (tag);

        const auto lock = writer.lockStatements();
        SQLite::Statement storeTag (*writer.database, "INSERT OR IGNORE INTO tags VALUES (?, ?, -1, ?)");
        storeTag.bind (1, id);
        storeTag.bind (2, name.toStdString());
        storeTag.bind (3, useCount);
        storeTag.exec();
        return tag;
    }

    /** Writes the files in one transaction through the read-write service's statements, with a
        tags row for each tag they name (the statements link only stored tags). */
    void store (const std::vector<StoredFile>& files)
    {
        const auto lock = writer.lockStatements();
        SQLite::Transaction transaction (*writer.database);
        SQLite::Statement storeTag (*writer.database, "INSERT OR IGNORE INTO tags VALUES (?1, 'Tag ' || ?1, -1, 0)");

        for (const auto& file : files)
        {
            const auto tags = file.tags.empty() ? std::vector<int> { 0 } : file.tags;

            for (const auto tag : tags)
            {
                storeTag.reset();
                storeTag.bind (1, tag);
                storeTag.exec();

                auto& insert = *writer.insertFileTagQuery;
                insert.reset();
                insert.bind (1, file.id);
                insert.bind (2, tag);
                insert.bind (3, file.folder.toStdString());
                insert.bind (4, file.name.toStdString());
                insert.bind (5, file.source);
                insert.bind (6, file.length);
                insert.bind (7, file.loop);
                insert.exec();
            }

            if (file.tempo >= 0.0)
            {
                SQLite::Statement meta (*writer.database, "INSERT OR REPLACE INTO sample_meta VALUES (?, ?, '', ?, ?)");
                meta.bind (1, file.id);
                meta.bind (2, file.tempo);
                meta.bind (3, file.length);
                meta.bind (4, file.loop);
                meta.exec();
            }
        }

        transaction.commit();
    }

    /** Stores the favourite and puts it in the shared favourites. */
    void makeFavourite (int id)
    {
        {
            const auto lock = writer.lockStatements();
            auto& replace = *writer.replaceFavouriteQuery;
            replace.reset();
            replace.bind (1, id);
            replace.exec();
        }

        favourites->addFavouriteById (id);
    }

    void exec (const std::string& sql)
    {
        const auto lock = writer.lockStatements();
        writer.database->exec (sql);
    }

    /** A new service on the database, searching on the search index once the service has built
        it, or on the plain queries alone. */
    void openSearch (bool withSearchIndex)
    {
        service = std::make_unique<LocalSearchService> (model, &listModel);
        service->buildsMissingIndex = withSearchIndex;
        service->open (databaseFile.getFullPathName());

        if (withSearchIndex)
        {
            ASSERT_TRUE (pumpUntil ([this] { return service->usesSearchIndex(); }));
        }

        ASSERT_EQ (service->usesSearchIndex(), withSearchIndex);
    }

    /** The ids of the loaded page's slots, -1 for an empty slot. */
    std::vector<int> pageIds() const
    {
        std::vector<int> ids;

        for (const auto& item : listModel.rows)
            ids.push_back (item != nullptr ? item->id : -1);

        return ids;
    }

    /** The plain count and page queries of the parameters, run on a connection of the test's own. */
    Reference reference (const QueryParams& params) const
    {
        SQLite::Database db (databaseFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        Reference result;

        SQLite::Statement count (db, service->createQueryString (true, params).toStdString());
        SQLite::Statement page (db, service->createQueryString (false, params).toStdString());

        if (params.text.isNotEmpty())
        {
            count.bind (1, params.text.toStdString());
            page.bind (1, params.text.toStdString());
        }

        count.executeStep();
        result.count = count.getColumn (0).getInt();

        while (page.executeStep())
        {
            const auto id = page.getColumn (1).getInt();

            if (result.pageIds.empty() || result.pageIds.back() != id)
                result.pageIds.push_back (id);
        }

        return result;
    }

    /** Makes the SEARCH_FILTER of the model hold this search. */
    void setSearchFilter (const juce::String& text, const std::vector<std::shared_ptr<TagNode>>& tags = {},
                          bool favouritesOnly = false, int showLoops = 0)
    {
        auto& filter = *model->searchFilterState;
        filter.searchText = text;
        filter.setTags (tags);
        filter.onlyShowFavouriteSounds = favouritesOnly;
        filter.showLoops = showLoops;
    }

    juce::File databaseFile;
    juce::File libraryRoot;
    LocalDataService writer;
    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<FavouritesModel> favourites;
    juce::SharedResourcePointer<LibraryState> libraryState;
    SampleListModel listModel;
    std::shared_ptr<KavoModel> model = std::make_shared<KavoModel> (&listModel);
    std::unique_ptr<LocalSearchService> service;
};

} // namespace kavo::test::search
