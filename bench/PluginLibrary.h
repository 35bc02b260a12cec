#pragma once

// The plug-in's own data folder with one library of 200,000 files, shared by the processor and
// window benchmarks.
#include "SharedModels.h"

#include "app/AppActions.h"
#include "plugin/PluginProcessor.h"
#include "state/AppDataFolder.h"

#include <string>

namespace kavo::bench
{

constexpr int libraryFiles = 200000;

/** The data folder's database with one library of 200,000 files, made once: the read-write
    service creates the file and its tag tree, the rows go in with plain SQL in one transaction,
    and one instance is made so that the search index exists before anything is timed. */
inline juce::File libraryDatabase()
{
    static const juce::File file = []
    {
        const auto f = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
        f.deleteFile();
        {
            // The built-in tree alone, whatever another benchmark left in the shared tag model.
            kavo::bench::clearSharedModels();
            kavo::LocalDataService service;
            service.startup (f.getFullPathName());
            service.getAllTags();
        }

        {
            SQLite::Database db (f.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            SQLite::Transaction transaction (db);
            db.exec ("INSERT INTO filesources VALUES (1, 'Library', '/samples/Library', 1, "
                     + std::to_string (libraryFiles) + ", " + std::to_string (libraryFiles) + ", "
                     + std::to_string (libraryFiles) + ")");

            SQLite::Statement fileRow (db, "INSERT INTO files VALUES (?, '', ?, 1, 1552000000000, 1, ?, ?, ?)");
            SQLite::Statement tagRow (db, "INSERT INTO file_tags VALUES (NULL, ?, ?, ?, ?, 1, ?, ?)");
            SQLite::Statement metaRow (db, "INSERT INTO sample_meta VALUES (?, ?, '', ?, ?)");

            for (int id = 1; id <= libraryFiles; ++id)
            {
                const auto folder = "Pack " + std::to_string (id / 500) + "/Folder " + std::to_string (id / 100);
                const auto name = "Sample " + std::to_string (id) + (id % 3 == 0 ? " Loop 120.wav" : " Hit.wav");
                const int length = 200 + (id * 37) % 8000;
                const int loop = length >= 1200 ? 1 : 0;

                fileRow.reset();
                fileRow.bind (1, id);
                fileRow.bind (2, folder);
                fileRow.bind (3, name);
                fileRow.bind (4, length);
                fileRow.bind (5, loop);
                fileRow.exec();

                for (int tag = 0; tag < 1 + id % 3; ++tag)
                {
                    tagRow.reset();
                    tagRow.bind (1, id);
                    tagRow.bind (2, 1 + (id * 7 + tag * 31) % 270);
                    tagRow.bind (3, folder);
                    tagRow.bind (4, name);
                    tagRow.bind (5, length);
                    tagRow.bind (6, loop);
                    tagRow.exec();
                }

                metaRow.reset();
                metaRow.bind (1, id);
                metaRow.bind (2, loop ? 120.0 : 0.0);
                metaRow.bind (3, length);
                metaRow.bind (4, loop);
                metaRow.exec();
            }

            db.exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE file_tags.tag_id = tags.id)");
            transaction.commit();
        }

        QuenzelAudioProcessor warmUp;
        warmUp.getAppActions().loadData();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        return f;
    }();

    return file;
}

} // namespace kavo::bench
