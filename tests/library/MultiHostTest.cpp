// Several hosts sharing one library database, each a real process (the kavo_library_host program,
// or the test process itself) on the same temporary HOME, started together through files: two
// adds at once, a removal while two others refresh, three first starts at once, a host killed while
// tagging, what a searching host learns from another host's writes, and tags made and deleted on
// one host that the other follows.
#include "library/LocalDataServiceTestSupport.h"
#include "multihost/HostProcess.h"
#include "multihost/HostServices.h"

#include <map>
#include <memory>
#include <utility>

namespace kavo::test
{

using namespace db;
using hosts::HostProcess;
using hosts::waitForFiles;

namespace
{
juce::String pathArgument (const juce::File& file)
{
    return file.getFullPathName();
}
} // namespace

class MultiHostTest : public KavoTest
{
protected:
    void SetUp() override
    {
        KavoTest::SetUp();

        // Made here: hosts started together would race to make it.
        ASSERT_TRUE (homeFolder().getChildFile ("signals").createDirectory().wasOk());
    }

    void TearDown() override
    {
        tagsModel->clearTags();
        libraryState->clearFileSources();
        KavoTest::TearDown();
    }

    juce::File homeFolder() const { return home->getHome(); }

    /** A file of the test's own in HOME, for the hosts to meet through. */
    juce::File signal (const juce::String& name) const { return homeFolder().getChildFile ("signals").getChildFile (name); }

    HostProcess start (const juce::StringArray& arguments) const { return HostProcess (homeFolder(), arguments); }

    /** For a failure's message: what the hosts did, and the end of each host's log. */
    juce::String whatHostsDid (const std::vector<HostProcess*>& hosts) const
    {
        juce::String text;

        for (size_t i = 0; i < hosts.size(); ++i)
            text << "host " << (int) i << ": " << hosts[i]->describe() << "\n";

        for (const auto& log : homeFolder().getChildFile (".config/KAVO").findChildFiles (juce::File::findFiles, false, "*.txt"))
        {
            juce::StringArray lines;
            log.readLines (lines);
            lines.removeRange (0, lines.size() - 30);
            text << "log " << log.getFileName() << ":\n" << lines.joinIntoString ("\n") << "\n";
        }

        return text;
    }

    /** Runs one host to its end. */
    juce::String run (const juce::StringArray& arguments) const
    {
        HostProcess host (homeFolder(), arguments);
        EXPECT_TRUE (host.finish()) << arguments.joinIntoString (" ") << "\n" << host.output;
        return host.output;
    }

    /** Empty audio files in folders of a hundred, named so that half of them get the tag "Kick";
        their content does not matter to adding and refreshing. */
    static void writeFiles (const juce::File& folder, int count, const juce::String& prefix = "Take")
    {
        for (int i = 0; i < count; ++i)
        {
            const auto name = juce::String (i % 2 == 0 ? "Kick " : "Snare ") + prefix + " " + juce::String (i).paddedLeft ('0', 5) + ".wav";
            const auto sub = folder.getChildFile ("Pack " + juce::String (i / 100));
            ASSERT_TRUE (sub.createDirectory());
            ASSERT_TRUE (sub.getChildFile (name).create());
        }
    }

    juce::File library (const juce::String& name, int count) const
    {
        const auto root = homeFolder().getChildFile ("Samples").getChildFile (name);
        writeFiles (root, count);
        return root;
    }

    static long long count (const std::string& sql) { return scalar (dataFile(), sql); }

    static int libraryId (const juce::File& root)
    {
        SQLite::Database database (pathOf (dataFile()), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, "SELECT id FROM filesources WHERE path = ?");
        query.bind (1, root.getFullPathName().toStdString());
        return query.executeStep() ? query.getColumn (0).getInt() : -1;
    }

    /** Every file of the folder stored once, tagged, and the library marked complete. */
    static void expectComplete (const juce::File& root)
    {
        SCOPED_TRACE (root.getFileName().toStdString());
        const auto id = std::to_string (libraryId (root));
        const auto onDisk = (long long) root.findChildFiles (juce::File::findFiles, true, "*.wav").size();

        ASSERT_NE (id, "-1");
        EXPECT_EQ (count ("SELECT count(*) FROM files WHERE source_id = " + id), onDisk);
        EXPECT_EQ (count ("SELECT count(DISTINCT path || '/' || name) FROM files WHERE source_id = " + id), onDisk);
        EXPECT_EQ (count ("SELECT count(*) FROM files f WHERE source_id = " + id
                          + " AND NOT EXISTS (SELECT 1 FROM file_tags t WHERE t.file_id = f.id)"), 0);
        EXPECT_EQ (count ("SELECT file_count FROM filesources WHERE id = " + id), onDisk);
        EXPECT_EQ (count ("SELECT tagged_count FROM filesources WHERE id = " + id), onDisk);
        EXPECT_EQ (count ("SELECT status & " + std::to_string (Scanning | Tagging) + " FROM filesources WHERE id = " + id), 0);
    }

    /** No row belongs to a library or file that is not stored, use counts match the links, and
        SQLite finds the file sound. */
    static void expectConsistent()
    {
        for (const auto* table : { "files", "file_tags", "folders" })
            EXPECT_EQ (count (std::string ("SELECT count(*) FROM ") + table + " WHERE source_id NOT IN (SELECT id FROM filesources)"), 0)
                << table;

        EXPECT_EQ (count ("SELECT count(*) FROM file_tags WHERE file_id NOT IN (SELECT id FROM files)"), 0);
        EXPECT_EQ (count ("SELECT count(*) FROM tags WHERE use_count <> (SELECT count(*) FROM file_tags WHERE tag_id = tags.id)"), 0);
        EXPECT_EQ (text (dataFile(), "PRAGMA integrity_check"), "ok");
    }

    /** The host's tag of that name, or null. */
    static std::shared_ptr<TagNode> tagNamed (hosts::HostServices& host, const juce::String& name)
    {
        for (const auto& tag : host.tagsModel->getTags())
            if (tag->name == name)
                return tag;

        return {};
    }

    /** Whether the host's completions offer the tag of that name for its name. */
    static bool offered (hosts::HostServices& host, const juce::String& name)
    {
        const auto results = host.data.tagMatcher->complete (name, {}, {});
        return std::any_of (results.begin(), results.end(), [&name] (const MatchResult& result) { return result.tag->name == name; });
    }

    /** No link to a tag that is not stored, and every file of the new tag's name linked to it. */
    static void expectLinksOnlyToStoredTags (const std::string& deletedId, const std::string& madeName, long long madeLinks)
    {
        EXPECT_EQ (count ("SELECT count(*) FROM file_tags WHERE tag_id = " + deletedId), 0);
        EXPECT_EQ (count ("SELECT count(*) FROM file_tags WHERE tag_id NOT IN (SELECT id FROM tags)"), 0);
        EXPECT_EQ (count ("SELECT count(*) FROM file_tags WHERE tag_id = (SELECT id FROM tags WHERE name = '" + madeName + "')"), madeLinks);
        EXPECT_EQ (count ("SELECT count(*) FROM files WHERE id NOT IN (SELECT file_id FROM file_tags)"), 0);
    }

    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<LibraryState> libraryState;
};

//==================================================================================================
TEST_F (MultiHostTest, TwoHostsAddingAtOnceStoreBothLibrariesOrSaySo)
{
    // Big enough that one host's tagging holds the lock far longer than one busy time-out.
    const auto one = library ("One", 3000);
    const auto two = library ("Two", 3000);
    run ({ "first-open" });

    const auto go = signal ("go");
    auto first = start ({ "--ready", pathArgument (signal ("one")), "--go", pathArgument (go), "add", pathArgument (one) });
    auto second = start ({ "--ready", pathArgument (signal ("two")), "--go", pathArgument (go), "add", pathArgument (two) });
    ASSERT_TRUE (waitForFiles ({ signal ("one"), signal ("two") }));
    ASSERT_TRUE (go.create());

    for (auto* host : { &first, &second })
        ASSERT_TRUE (host->finish()) << host->output;

    // Each library is complete, or its host told the user that it is not: never a silent loss.
    for (const auto& [host, root] : { std::make_pair (&first, one), std::make_pair (&second, two) })
    {
        if (host->said ("tell Library Not Added") || host->said ("tell Library Not Complete"))
            continue;

        EXPECT_TRUE (host->said ("tell Library Scan Results")) << host->output;
        expectComplete (root);
    }

    // Both waited for their turn: with these sizes neither has a reason to give up.
    EXPECT_TRUE (first.said ("tell Library Scan Results")) << first.output;
    EXPECT_TRUE (second.said ("tell Library Scan Results")) << second.output;
    expectConsistent();
}

TEST_F (MultiHostTest, TwoHostsAddingAtOnceBesideTheirAnalysisStoreNoTaggingOnceTheSummaryIsShown)
{
    // The analysis measures each library's stored files and marks it while its tagging runs, on
    // the message thread; the summary must find only the tagging's end stored.
    const auto one = library ("One", 1500);
    const auto two = library ("Two", 1500);
    run ({ "first-open" });

    const auto go = signal ("go");
    auto first = start ({ "--analyse", "--ready", pathArgument (signal ("one")), "--go", pathArgument (go), "add", pathArgument (one) });
    auto second = start ({ "--analyse", "--ready", pathArgument (signal ("two")), "--go", pathArgument (go), "add", pathArgument (two) });
    ASSERT_TRUE (waitForFiles ({ signal ("one"), signal ("two") }));
    ASSERT_TRUE (go.create());

    for (auto* host : { &first, &second })
        ASSERT_TRUE (host->finish()) << whatHostsDid ({ &first, &second });

    const auto statusSaid = [] (const HostProcess& host, const juce::String& prefix)
    {
        for (const auto& line : juce::StringArray::fromLines (host.output))
            if (line.startsWith (prefix))
                return line.substring (prefix.length()).getIntValue();

        return -1;
    };

    for (const auto& [host, root] : { std::make_pair (&first, one), std::make_pair (&second, two) })
    {
        SCOPED_TRACE (root.getFileName().toStdString());
        ASSERT_TRUE (host->said ("tell Library Scan Results")) << host->output;

        const auto summary = statusSaid (*host, "summary status ");
        const auto analysed = statusSaid (*host, "analysed status ");
        ASSERT_GT (summary, 0) << host->output;
        ASSERT_GT (analysed, 0) << host->output;
        EXPECT_EQ (summary & (Scanning | Tagging), 0) << host->output;
        EXPECT_EQ (analysed & (Scanning | Tagging | Analysing), 0) << host->output;
        EXPECT_FALSE (host->said ("the analysis did not end")) << host->output;

        expectComplete (root);
        EXPECT_EQ (count ("SELECT count(*) FROM files WHERE length = -1 AND source_id = " + std::to_string (libraryId (root))), 0);
    }

    expectConsistent();
}

TEST_F (MultiHostTest, TwoHostsMakingTagsAtOnceGetTwoTagsEachLinkedToItsOwnSamples)
{
    const auto root = homeFolder().getChildFile ("Samples").getChildFile ("Named");
    writeFiles (root, 200, "Quill");
    writeFiles (root.getChildFile ("More"), 200, "Plinth");
    run ({ "add", pathArgument (root) });

    const auto go = signal ("go");
    auto first = start ({ "--ready", pathArgument (signal ("one")), "--go", pathArgument (go), "create-tag", "Quill" });
    auto second = start ({ "--ready", pathArgument (signal ("two")), "--go", pathArgument (go), "create-tag", "Plinth" });
    ASSERT_TRUE (waitForFiles ({ signal ("one"), signal ("two") }));
    ASSERT_TRUE (go.create());

    for (auto* host : { &first, &second })
        ASSERT_TRUE (host->finish()) << whatHostsDid ({ &first, &second });

    ASSERT_TRUE (first.said ("tag ")) << first.output;
    ASSERT_TRUE (second.said ("tag ")) << second.output;

    const auto idOf = [] (const std::string& name) { return count ("SELECT coalesce (max (id), -1) FROM tags WHERE name = '" + name + "'"); };
    const auto quill = idOf ("Quill");
    const auto plinth = idOf ("Plinth");
    EXPECT_GT (quill, 10000);
    EXPECT_GT (plinth, 10000);
    EXPECT_NE (quill, plinth);
    EXPECT_TRUE (first.said ("tag " + juce::String (quill))) << first.output;
    EXPECT_TRUE (second.said ("tag " + juce::String (plinth))) << second.output;

    // Each tag holds its own samples and no other.
    for (const auto& [id, word] : { std::make_pair (quill, std::string ("Quill")), std::make_pair (plinth, std::string ("Plinth")) })
    {
        const auto tagId = std::to_string (id);
        EXPECT_EQ (count ("SELECT count(*) FROM file_tags WHERE tag_id = " + tagId), 200) << word;
        EXPECT_EQ (count ("SELECT count(*) FROM file_tags WHERE tag_id = " + tagId + " AND file_name NOT LIKE '%" + word + "%'"), 0) << word;
        EXPECT_EQ (count ("SELECT count(*) FROM tag_names WHERE tag_id = " + tagId), 1) << word;
    }

    expectConsistent();
}

TEST_F (MultiHostTest, ALibraryRemovedWhileTwoHostsRefreshIsNotStoredAgain)
{
    const auto kept = library ("Kept", 300);
    const auto gone = library ("Gone", 300);
    run ({ "add", pathArgument (kept) });

    // First the two refreshing hosts hold the library in memory from before its removal; then
    // the removal comes while they are storing new files of it.
    for (const bool duringRefresh : { false, true })
    {
        SCOPED_TRACE (duringRefresh ? "removed while they refresh" : "removed before they refresh");
        run ({ "add", pathArgument (gone) });
        const auto goneId = std::to_string (libraryId (gone));

        const auto round = juce::String (duringRefresh ? "2" : "1");
        writeFiles (gone.getChildFile ("New " + round), 3000, "New");
        writeFiles (kept.getChildFile ("New " + round), 200, "New");

        const auto go = signal ("go " + round), removeNow = signal ("remove " + round);
        const auto refreshing = [&] (const juce::String& name)
        {
            return start ({ "--ready", pathArgument (signal (name + " " + round)), "--go", pathArgument (go),
                            "--mark", "Updating changed libraries", pathArgument (signal (name + " updating " + round)), "refresh" });
        };

        auto a = refreshing ("a");
        auto b = refreshing ("b");
        auto c = start ({ "--ready", pathArgument (signal ("c " + round)), "--go", pathArgument (removeNow), "remove", pathArgument (gone) });
        ASSERT_TRUE (waitForFiles ({ signal ("a " + round), signal ("b " + round), signal ("c " + round) })) << whatHostsDid ({ &a, &b, &c });

        if (duringRefresh)
        {
            ASSERT_TRUE (go.create());
            ASSERT_TRUE (waitForFiles ({ signal ("a updating " + round), signal ("b updating " + round) })) << whatHostsDid ({ &a, &b, &c });
            ASSERT_TRUE (removeNow.create());
        }
        else
        {
            ASSERT_TRUE (removeNow.create());
            ASSERT_TRUE (c.finish()) << c.output;
            ASSERT_TRUE (go.create());
        }

        for (auto* host : { &a, &b, &c })
            ASSERT_TRUE (host->finish()) << host->output;

        EXPECT_EQ (count ("SELECT count(*) FROM filesources WHERE id = " + goneId), 0);

        for (const auto* table : { "files", "file_tags", "folders" })
            EXPECT_EQ (count (std::string ("SELECT count(*) FROM ") + table + " WHERE source_id = " + goneId), 0) << table;

        expectComplete (kept);
        expectConsistent();
    }
}

TEST_F (MultiHostTest, ALibrarysCountsFollowItsRowsWhateverHostChangedThem)
{
    // Two libraries of four folders; on one a folder is added before the first refresh and one
    // deleted before the second, on the other the other way round.
    const auto one = library ("One", 400);
    const auto two = library ("Two", 400);
    run ({ "add", pathArgument (one) });
    run ({ "add", pathArgument (two) });

    const auto report = signal ("report");
    std::vector<std::unique_ptr<HostProcess>> reporting;
    const auto startHost = [&] (const juce::String& name, const juce::StringArray& arguments)
    {
        juce::StringArray all { "--ready", pathArgument (signal (name + " ready")), "--done", pathArgument (signal (name + " done")),
                                "--report", pathArgument (report) };
        all.addArray (arguments);
        reporting.push_back (std::make_unique<HostProcess> (homeFolder(), all));
        EXPECT_TRUE (waitForFiles ({ signal (name + " ready") })) << name;
    };

    const auto added = [] (const juce::File& root, const juce::String& name) { writeFiles (root.getChildFile (name), 50, name); };
    const auto deleted = [] (const juce::File& root, const juce::String& part)
    {
        ASSERT_TRUE (root.getChildFile (part).deleteRecursively());
    };

    // One host only watches; the other two know both libraries as they were, then refresh one
    // after the other: each refresh changes rows that the other host has not seen.
    startHost ("watching", { "open" });
    startHost ("y", { "--go", pathArgument (signal ("y go")), "refresh" });
    startHost ("x", { "--go", pathArgument (signal ("x go")), "refresh" });

    added (one, "Extra");
    deleted (two, "Pack 3");
    ASSERT_TRUE (signal ("x go").create());
    ASSERT_TRUE (waitForFiles ({ signal ("x done") }));

    deleted (one, "Pack 3");
    added (two, "Extra");
    ASSERT_TRUE (signal ("y go").create());
    ASSERT_TRUE (waitForFiles ({ signal ("y done") }));

    for (const auto& root : { one, two })
        expectComplete (root);

    // Then two more refresh at once, after both libraries changed again.
    startHost ("v", { "--go", pathArgument (signal ("at once")), "refresh" });
    startHost ("w", { "--go", pathArgument (signal ("at once")), "refresh" });

    for (const auto& root : { one, two })
    {
        added (root, "More");
        deleted (root, "Pack 2");
    }

    ASSERT_TRUE (signal ("at once").create());
    ASSERT_TRUE (waitForFiles ({ signal ("v done"), signal ("w done") }));
    ASSERT_TRUE (report.create());

    for (auto& host : reporting)
        ASSERT_TRUE (host->finish()) << host->output;

    // The database, and every host's memory, counts what is on disk.
    for (const auto& root : { one, two })
    {
        expectComplete (root);
        const auto onDisk = (int) root.findChildFiles (juce::File::findFiles, true, "*.wav").size();
        EXPECT_EQ (onDisk, 300);

        for (const auto& host : reporting)
            EXPECT_EQ (host->reportedCounts()[root.getFullPathName()], std::make_pair (onDisk, onDisk))
                << root.getFileName() << "\n" << host->output;
    }

    expectConsistent();
}

TEST_F (MultiHostTest, AnAnalysisResultOfAFileAnotherHostRemovesIsNotStored)
{
    // This process measures while another host removes the files: the whole library, or the
    // folders deleted from disk at a refresh.
    for (const bool wholeLibrary : { true, false })
    {
        SCOPED_TRACE (wholeLibrary ? "library removed" : "folders deleted");
        const auto root = library (wholeLibrary ? "Removed" : "Refreshed", 1000);
        run ({ "add", pathArgument (root) });
        const auto id = std::to_string (libraryId (root));

        std::vector<int> fileIds;
        {
            SQLite::Database database (pathOf (dataFile()), SQLite::OPEN_READONLY);
            SQLite::Statement query (database, "SELECT id FROM files WHERE source_id = " + id);

            while (query.executeStep())
                fileIds.push_back (query.getColumn (0).getInt());
        }

        hosts::HostServices host;
        ASSERT_TRUE (host.isUsable());
        ASSERT_TRUE (host.data.createAnalysisQueries());

        const auto go = signal (wholeLibrary ? "remove go" : "refresh go");

        if (! wholeLibrary)
        {
            for (const auto* pack : { "Pack 0", "Pack 3", "Pack 7" })
                ASSERT_TRUE (root.getChildFile (pack).deleteRecursively());
        }

        auto removing = start (wholeLibrary ? juce::StringArray { "--go", pathArgument (go), "remove", pathArgument (root) }
                                            : juce::StringArray { "--go", pathArgument (go), "refresh" });

        ASSERT_TRUE (go.create());

        // Every file measured again and again while the other host works, and once more after.
        for (bool last = false; ! last;)
        {
            last = ! removing.isRunning();

            // Busy while the other host holds the lock longer than one wait: tried again later.
            for (const auto fileId : fileIds)
                EXPECT_NE (host.data.tryWriteAnalysisResult ({ fileId, 1000.0, false, 120.0 }), LocalDataService::WriteOutcome::failed);
        }

        EXPECT_TRUE (removing.finish()) << removing.output;
        EXPECT_EQ (count ("SELECT count(*) FROM sample_meta WHERE id NOT IN (SELECT id FROM files)"), 0);
        EXPECT_EQ (count ("SELECT count(*) FROM files WHERE source_id = " + id), wholeLibrary ? 0 : 700);
        expectConsistent();
    }
}

TEST_F (MultiHostTest, ThreeFirstStartsAtOnceShareOneSoundDatabase)
{
    const juce::StringArray schemaTables { "appmeta", "file_tags", "files", "filesources", "tags", "tag_names",
                                           "favourites", "file_info", "folders", "sample_meta" };
    ASSERT_TRUE (tagsModel->loadTagTree ({}));
    const auto builtInTags = (long long) tagsModel->getTags().size();

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const auto roundHome = homeFolder().getChildFile ("round " + juce::String (round));
        const auto go = roundHome.getChildFile ("go");
        ASSERT_TRUE (roundHome.createDirectory());

        std::vector<std::unique_ptr<HostProcess>> hosts;
        std::vector<juce::File> ready;

        for (int i = 0; i < 3; ++i)
        {
            ready.push_back (roundHome.getChildFile ("ready " + juce::String (i)));
            hosts.push_back (std::make_unique<HostProcess> (roundHome, juce::StringArray { "--ready", pathArgument (ready.back()),
                                                                                           "--go", pathArgument (go), "first-open" }));
        }

        ASSERT_TRUE (waitForFiles (ready));
        ASSERT_TRUE (go.create());

        for (auto& host : hosts)
        {
            EXPECT_TRUE (host->finish()) << host->output;
            EXPECT_TRUE (host->said ("usable")) << host->output;
        }

        const auto file = roundHome.getChildFile (".config/KAVO/kavo.db3");

        for (const auto& table : schemaTables)
            EXPECT_EQ (scalar (file, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + table.toStdString() + "'"), 1)
                << table;

        EXPECT_EQ (appMeta (file), (std::map<std::string, std::string> { { "dbversion", "4" } }));
        EXPECT_EQ (scalar (file, "SELECT count(*) FROM tag_names"), 532);
        EXPECT_EQ (scalar (file, "SELECT count(*) FROM tags"), builtInTags);
        EXPECT_EQ (text (file, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ (text (file, "PRAGMA integrity_check"), "ok");
    }
}

TEST_F (MultiHostTest, AHostKilledWhileTaggingLeavesALibraryThatOneRefreshCompletes)
{
    const int total = 6000;
    const auto root = library ("Big", total);
    run ({ "first-open" });

    auto adding = start ({ "add", pathArgument (root) });

    // Killed as soon as a portion of the tagging is stored.
    const auto stored = [&root]
    {
        try
        {
            return count ("SELECT count(*) FROM files WHERE source_id = (SELECT id FROM filesources WHERE path = '"
                          + root.getFullPathName().toStdString() + "')");
        }
        catch (const std::exception&)
        {
            return 0LL;
        }
    };

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) hangMs;

    while (stored() == 0 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (2);

    adding.kill();

    const auto storedBeforeRefresh = stored();
    ASSERT_GT (storedBeforeRefresh, 0);
    ASSERT_LT (storedBeforeRefresh, total) << "the add ended before the kill; the library should be larger";

    // What was stored is whole, and the library waits to be completed.
    const auto id = std::to_string (libraryId (root));
    EXPECT_EQ (count ("SELECT status & " + std::to_string (Tagging) + " FROM filesources WHERE id = " + id), (long long) Tagging);
    EXPECT_EQ (count ("SELECT tagged_count FROM filesources WHERE id = " + id), storedBeforeRefresh);
    expectConsistent();

    run ({ "refresh" });
    expectComplete (root);
    expectConsistent();
    EXPECT_EQ (count ("SELECT count(*) FROM filesources"), 1);
}

TEST_F (MultiHostTest, AHostLearnsWhatOtherHostsAddAndRemove)
{
    hosts::HostServices host;
    ASSERT_TRUE (host.isUsable());
    EXPECT_EQ (host.list.sampleListSize, 0);

    std::shared_ptr<TagNode> kick;
    for (const auto& tag : host.tagsModel->getTags())
        if (tag->name == "Kick")
            kick = tag;
    ASSERT_NE (kick, nullptr);

    const auto search = [&host] (const std::vector<std::shared_ptr<TagNode>>& tags)
    {
        host.model->searchFilterState->setTags (tags);
        host.search->getMatchingSamples (0);
        return host.list.sampleListSize;
    };

    EXPECT_EQ (search ({ kick }), 0);

    const auto one = library ("One", 300);
    const auto two = library ("Two", 300);
    run ({ "add", pathArgument (one) });

    // The sizes this host keeps in memory are read again, and its rows show the new library.
    LogCapture log;
    EXPECT_EQ (search ({}), 300);
    EXPECT_NE (host.libraryAt (one), nullptr);
    EXPECT_EQ (std::count (host.list.rows.begin(), host.list.rows.end(), nullptr), 0);
    EXPECT_EQ (search ({ kick }), 150);

    run ({ "add", pathArgument (two) });
    EXPECT_EQ (search ({ kick }), 300);
    EXPECT_EQ (search ({}), 600);
    EXPECT_NE (host.libraryAt (two), nullptr);
    EXPECT_TRUE (log.linesStartingWith ("LocalSearchService:: Exception search for files with tag").isEmpty());

    // Rows of a library that no host has any more (as the removal used to leave them behind)
    // are passed over with one line, however often they are met.
    exec (dataFile(), "INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
                      "SELECT 100000 + id, tag_id, file_path, 'Lost ' || file_name, 999, length, loop FROM file_tags");
    search ({});
    search ({ kick });
    EXPECT_EQ (log.count ("LocalSearchService:: Exception search for files with tag : Source not found"), 1);
    exec (dataFile(), "DELETE FROM file_tags WHERE source_id = 999");

    // A library another host removes goes from this host at its next refresh, which stores
    // nothing of it again.
    run ({ "remove", pathArgument (one) });
    writeFiles (one.getChildFile ("Later"), 50);
    host.refresh();
    EXPECT_EQ (host.libraryAt (one), nullptr);
    EXPECT_NE (host.libraryAt (two), nullptr);
    EXPECT_EQ (search ({}), 300);
    expectConsistent();
}

TEST_F (MultiHostTest, TagsDeletedAndMadeOnAnotherHostAreFollowedHereWithinASecond)
{
    const auto root = library ("One", 200);
    run ({ "add", pathArgument (root) });

    hosts::HostServices host;
    ASSERT_TRUE (host.isUsable());
    const auto snare = tagNamed (host, "Snare");
    ASSERT_NE (snare, nullptr);
    ASSERT_FALSE (offered (host, "Zorblax"));

    run ({ "delete-tag", "Snare" });
    run ({ "create-tag", "Zorblax" });

    // The other host has committed: this host's running message loop brings its tags in line.
    EXPECT_TRUE (pumpUntil ([&] { return host.tagsModel->getTagById (snare->id) == nullptr && offered (host, "Zorblax"); }));
    EXPECT_EQ (tagNamed (host, "Snare"), nullptr);
    EXPECT_TRUE (host.data.tagMatcher->match ("Snare Take 7").empty());

    // New files naming both: this host's refresh links them to the new tag and never to the old.
    writeFiles (root.getChildFile ("Later"), 20, "Zorblax");
    host.refresh();
    expectLinksOnlyToStoredTags (std::to_string (snare->id), "Zorblax", 20);
    expectConsistent();
}

TEST_F (MultiHostTest, AnotherHostFollowsTheTagsThisHostDeletesAndMakes)
{
    const auto root = library ("One", 200);
    run ({ "add", pathArgument (root) });

    const auto ready = signal ("ready"), go = signal ("go");
    auto following = start ({ "--ready", pathArgument (ready), "--go", pathArgument (go), "follow-tags", "Kick", "Zorblax" });
    ASSERT_TRUE (waitForFiles ({ ready })) << whatHostsDid ({ &following });

    // The engine alone, as a host without a window edits tags.
    hosts::HostServices host;
    ASSERT_TRUE (host.isUsable());
    const auto kick = tagNamed (host, "Kick");
    ASSERT_NE (kick, nullptr);
    ASSERT_TRUE (host.data.deleteTags ({ { kick->id, kick->name } }).has_value());
    ASSERT_NE (host.createUserTag ("Zorblax"), nullptr);

    // The other host refreshes once it has followed (or a second has passed).
    writeFiles (root.getChildFile ("Later"), 20, "Zorblax");
    ASSERT_TRUE (go.create());
    ASSERT_TRUE (following.finish()) << following.output;
    EXPECT_TRUE (following.said ("followed")) << following.output;

    expectLinksOnlyToStoredTags (std::to_string (kick->id), "Zorblax", 20);
    expectConsistent();
}

namespace
{
/** The id a "create-tag" host printed, or -1. */
int madeTagId (const juce::String& output)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("tag "))
            return line.fromFirstOccurrenceOf ("tag ", false, false).getIntValue();

    return -1;
}
} // namespace

TEST_F (MultiHostTest, ATagDeletedAndMadeOnOtherHostsTakesANewIdAndASearchHereListsOnlyTheNewTagsSamples)
{
    const auto root = homeFolder().getChildFile ("Samples").getChildFile ("One");
    writeFiles (root, 40, "Zorp");
    writeFiles (root.getChildFile ("More"), 20, "Quib");
    run ({ "add", pathArgument (root) });
    const auto zorpId = madeTagId (run ({ "create-tag", "Zorp" }));
    ASSERT_GT (zorpId, 10000);

    hosts::HostServices host;
    ASSERT_TRUE (host.isUsable());

    const auto search = [&host] (const std::shared_ptr<TagNode>& tag, const juce::String& text)
    {
        host.model->searchFilterState->searchText = text;
        host.model->searchFilterState->setTags ({ tag });
        host.search->getMatchingSamples (0);
        return host.list.sampleListSize;
    };

    // This host keeps the files of the tag it searched.
    const auto zorp = tagNamed (host, "Zorp");
    ASSERT_NE (zorp, nullptr);
    ASSERT_EQ (search (zorp, {}), 40);

    // Each its own host, as a later start of the plug-in: the deleting one is gone when the next starts.
    run ({ "delete-tag", "Zorp" });
    const auto quibId = madeTagId (run ({ "create-tag", "Quib" }));
    EXPECT_GT (quibId, zorpId);

    ASSERT_TRUE (pumpUntil ([&] { return tagNamed (host, "Quib") != nullptr && tagNamed (host, "Zorp") == nullptr; }));
    const auto quib = tagNamed (host, "Quib");
    ASSERT_EQ (quib->id, quibId);

    EXPECT_EQ (search (quib, {}), 20);
    EXPECT_EQ (search (quib, "Quib"), 20);
    EXPECT_EQ (search (quib, "Zorp"), 0);
    expectConsistent();
}

TEST_F (MultiHostTest, AResetHereKeepsTheTagTreeWhenAnotherHostMakesATagRightAfterIt)
{
    const auto root = library ("One", 100);
    run ({ "add", pathArgument (root) });
    const auto builtInTags = count ("SELECT count(*) FROM tags WHERE id < 10000");
    ASSERT_GT (builtInTags, 200);

    {
        hosts::HostServices host;
        ASSERT_TRUE (host.isUsable());

        const auto ready = signal ("ready"), go = signal ("go");
        auto making = start ({ "--ready", pathArgument (ready), "--go", pathArgument (go), "create-tag", "Quux" });
        ASSERT_TRUE (waitForFiles ({ ready })) << whatHostsDid ({ &making });

        // Let go while the reset holds the write lock: the other host's tag lands after its commit.
        ASSERT_TRUE (host.data.clearLibraryData (host.data.readTagTreeRows(), [&go]
        {
            if (! go.exists())
            {
                EXPECT_TRUE (go.create());
            }

            return false;
        }));

        ASSERT_TRUE (making.finish()) << whatHostsDid ({ &making });
    }

    EXPECT_EQ (count ("SELECT count(*) FROM tags WHERE id < 10000"), builtInTags);
    EXPECT_EQ (count ("SELECT count(*) FROM tags WHERE id = 0 AND name = 'No Tag'"), 1);
    EXPECT_EQ (count ("SELECT count(*) FROM tags WHERE name = 'Quux'"), 1);
    EXPECT_EQ (count ("SELECT count(*) FROM files"), 0);

    // A later start loads the whole tree, the other host's tag with it.
    tagsModel->clearTagsKeepingRoot();
    hosts::HostServices restarted;
    ASSERT_TRUE (restarted.isUsable());

    for (const auto* name : { "No Tag", "Snare", "Quux" })
        EXPECT_NE (tagNamed (restarted, name), nullptr) << name;

    EXPECT_EQ (restarted.tagsModel->getTagById (0)->name, "No Tag");
    expectConsistent();
}

TEST_F (MultiHostTest, TagCountsFollowARefreshAndARemovalOfThisHost)
{
    // Half of each library's files are kicks, a hundred files to a folder.
    const auto one = library ("One", 400);
    const auto two = library ("Two", 300);
    run ({ "add", pathArgument (one) });

    hosts::HostServices host;
    ASSERT_TRUE (host.isUsable());
    const auto kick = tagNamed (host, "Kick");
    ASSERT_NE (kick, nullptr);

    // Every tag's count in this host's model is its number of links as stored.
    const auto countsFollowLinks = [&host]
    {
        std::map<int, long long> links;
        SQLite::Database database (pathOf (dataFile()), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, "SELECT tag_id, count(*) FROM file_tags GROUP BY tag_id");

        while (query.executeStep())
            links[query.getColumn (0).getInt()] = query.getColumn (1).getInt64();

        for (const auto& tag : host.tagsModel->getTags())
            if (tag->useCount.load() != links[tag->id])
                return false;

        return true;
    };

    ASSERT_TRUE (pumpUntil (countsFollowLinks));
    ASSERT_EQ (kick->useCount.load(), 200);

    // Another host adds a library; this host's refresh finds it, stores a new folder and drops a
    // deleted one.
    run ({ "add", pathArgument (two) });
    writeFiles (one.getChildFile ("Later"), 60);
    ASSERT_TRUE (one.getChildFile ("Pack 1").deleteRecursively());
    host.refresh();

    EXPECT_TRUE (pumpUntil (countsFollowLinks));
    EXPECT_EQ (kick->useCount.load(), 200 + 150 + 30 - 50);

    // This host removes the other host's library.
    const auto added = host.libraryAt (two);
    ASSERT_NE (added, nullptr);
    host.actions->removeSource (added->id);
    ASSERT_EQ (host.libraryAt (two), nullptr) << host.jobHost.said.joinIntoString ("\n");

    EXPECT_TRUE (pumpUntil (countsFollowLinks));
    EXPECT_EQ (kick->useCount.load(), 200 + 30 - 50);
    expectConsistent();
}

} // namespace kavo::test
