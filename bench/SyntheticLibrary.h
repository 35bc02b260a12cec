/*
 * The same file count always yields the same library, because the generator has a fixed seed and
 * any old database is removed first. A LocalDataService starts up on the path only to lay down the
 * schema, and is gone before a separate SQLite connection writes, in one transaction, the file
 * source, the rows for files, file tags and sample meta, the favourites and the tag definitions.
 * The tags' use counts are then worked out from the file_tags rows.
 */
#pragma once
// A synthetic sample library in the library database: realistic file names (packs, instruments,
// descriptors, tempos and keys, a share of plain names like "Kick 07.wav" that repeat across
// folders), 1 to 4 tags per file drawn from 270 tags with a long-tailed spread, a third of the
// files loops, a measured length and tempo for every file, and 500 favourites. The read-write
// service creates the file and its schema; the rows go in with plain SQL in one transaction.

#include "library/LocalDataService.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kavo::bench
{

struct SyntheticLibrary
{
    static constexpr int numTags = 270;
    static constexpr int numFavourites = 500;

    static void create (const juce::File& file, int numFiles)
    {
        // Removes the database and its WAL side files so that no rows or pending pages from an
        // earlier run survive into this one.
        file.deleteFile();
        file.getSiblingFile (file.getFileName() + "-wal").deleteFile();
        file.getSiblingFile (file.getFileName() + "-shm").deleteFile();

        {
            // The service lives only in this block, so its connection is closed before the raw
            // connection below opens the file read-write.
            LocalDataService service;
            service.startup (file.getFullPathName());
        }

        static const std::vector<std::string> instruments { "Kick", "Snare", "Clap", "HiHat", "Hat", "Tom", "Crash", "Ride",
                                                            "Perc", "Shaker", "Bass", "Sub", "Lead", "Pad", "Pluck", "Synth",
                                                            "Piano", "Keys", "Guitar", "Vocal", "Vox", "FX", "Riser", "Impact",
                                                            "Chord", "Stab", "Brass", "Strings", "Flute", "Bell", "Arp", "Drum",
                                                            "Break", "Top", "Rim", "Cowbell", "Conga", "Bongo", "808", "Reese" };
        static const std::vector<std::string> descriptors { "Hard", "Soft", "Dark", "Bright", "Punchy", "Deep", "Dirty",
                                                            "Clean", "Analog", "Vintage", "Lofi", "Wide", "Tight", "Long",
                                                            "Short", "Warm", "Acid", "Funky", "Ambient", "Heavy" };
        static const std::vector<std::string> keys { "C", "Cm", "D", "Dm", "E", "Em", "F", "Fm", "G", "Gm", "A", "Am", "B", "Bm" };
        static const std::vector<std::string> packs { "Trap", "House", "Techno", "DnB", "HipHop", "Pop", "Cinematic",
                                                      "Lofi", "Garage", "Dubstep" };
        static const std::vector<int> tempos { 90, 100, 120, 124, 128, 140, 170 };

        // A fixed seed gives the same names, tags and favourites each time create is called with
        // the same numFiles.
        std::mt19937 random (20240611);
        const auto pick = [&random] (const auto& from) { return from[random() % from.size()]; };
        // Both bounds are inclusive: number (1, 4) takes random() modulo 4, which is 0 to 3, and
        // adds 1 to give 1 to 4.
        const auto number = [&random] (int from, int to) { return from + (int) (random() % (unsigned) (to - from + 1)); };

        // A long tail: a few tags are on many files, most on few.
        std::vector<double> weights;
        // Tag t gets weight 1 / t^0.9, so tag 1 (weight 1) is drawn about eight times as often as
        // tag 10 (weight about 0.126).
        for (int tag = 1; tag <= numTags; ++tag)
            weights.push_back (1.0 / std::pow ((double) tag, 0.9));
        std::discrete_distribution<int> tagOf (weights.begin(), weights.end());

        SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (db);
        db.exec ("INSERT INTO filesources VALUES (1, 'Library', '/samples/Library', 1, " + std::to_string (numFiles) + ", "
                 + std::to_string (numFiles) + ", " + std::to_string (numFiles) + ")");

        SQLite::Statement fileRow (db, "INSERT INTO files VALUES (?, '', ?, 1, 1552000000000, 1, ?, ?, ?)");
        SQLite::Statement tagRow (db, "INSERT INTO file_tags VALUES (NULL, ?, ?, ?, ?, 1, ?, ?)");
        SQLite::Statement metaRow (db, "INSERT INTO sample_meta VALUES (?, ?, '', ?, ?)");

        for (int id = 1; id <= numFiles; ++id)
        {
            const bool loop = random() % 100 < 35;
            const auto pack = pick (packs);
            const auto instrument = pick (instruments);
            char name[160];

            // This draw is separate from the loop draw, so a loop can also get a plain name. It
            // still keeps its loop length, tempo and flag.
            if (random() % 100 < 15)
                std::snprintf (name, sizeof (name), "%s %02d.wav", instrument.c_str(), number (1, 40));
            else if (loop)
                std::snprintf (name, sizeof (name), "%s_%s_%s_Loop_%d_%s.wav", pack.c_str(), pick (descriptors).c_str(),
                               instrument.c_str(), pick (tempos), pick (keys).c_str());
            else
                std::snprintf (name, sizeof (name), "%s_%s_%s_%03d.wav", pack.c_str(), pick (descriptors).c_str(),
                               instrument.c_str(), number (1, 300));

            // The integer division puts 500 consecutive ids in each subfolder: ids 1 to 499 go in
            // folder 0, and ids 500 to 999 go in folder 1.
            const auto folder = pack + "/" + instrument + "/" + std::to_string (id / 500);
            const auto length = loop ? number (1300, 16000) : number (50, 1100);

            fileRow.reset();
            fileRow.bind (1, id);
            fileRow.bind (2, folder);
            fileRow.bind (3, name);
            fileRow.bind (4, length);
            fileRow.bind (5, loop ? 1 : 0);
            fileRow.exec();

            std::set<int> tags;
            // The set drops repeated draws, so the loop keeps drawing until it holds n distinct
            // tags. tagOf yields 0 to 269, and adding 1 maps that to tag ids 1 to 270.
            for (int n = number (1, 4); (int) tags.size() < n;)
                tags.insert (1 + tagOf (random));

            for (const auto tag : tags)
            {
                tagRow.reset();
                tagRow.bind (1, id);
                tagRow.bind (2, tag);
                tagRow.bind (3, folder);
                tagRow.bind (4, name);
                tagRow.bind (5, length);
                tagRow.bind (6, loop ? 1 : 0);
                tagRow.exec();
            }

            metaRow.reset();
            metaRow.bind (1, id);
            // The tempo is drawn again here, independently of any tempo put in the file name.
            // Files that are not loops store 0.
            metaRow.bind (2, loop ? (double) pick (tempos) : 0.0);
            metaRow.bind (3, length);
            metaRow.bind (4, loop ? 1 : 0);
            metaRow.exec();
        }

        // A repeated file id is skipped, so the table can end up with fewer than numFavourites
        // rows.
        SQLite::Statement favourite (db, "INSERT OR IGNORE INTO favourites VALUES (?)");
        for (int i = 0; i < numFavourites; ++i)
        {
            favourite.reset();
            favourite.bind (1, number (1, numFiles));
            favourite.exec();
        }

        SQLite::Statement tagDefinition (db, "INSERT INTO tags VALUES (?, ?, -1, 0)");
        // Writes id 0 ("No Tag") and ids 1 to numTags, which makes 271 rows.
        for (int tag = 0; tag <= numTags; ++tag)
        {
            tagDefinition.reset();
            tagDefinition.bind (1, tag);
            tagDefinition.bind (2, tag == 0 ? std::string ("No Tag") : "Tag " + std::to_string (tag));
            tagDefinition.exec();
        }

        // This runs after every file_tags row is inserted, so each tag's count covers all the
        // files.
        db.exec ("update tags set use_count = (select COUNT(tag_id) from file_tags where tags.id = file_tags.tag_id)");
        transaction.commit();
    }
};

} // namespace kavo::bench
