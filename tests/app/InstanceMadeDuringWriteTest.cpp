// A host makes an instance while another instance of the process applies a new tag: that write's
// transaction holds the library database's write lock below the job's message loop, and cannot
// end before the new instance's start-up returns. The start-up neither waits for it nor writes
// anything; it opens the library, and the job then finishes.
#include "app/InstanceTestSupport.h"

namespace kavo::test
{

namespace
{

enum class Where { message, hostWhileWaiting };

struct MadeCase
{
    const char* name;
    Where where;
    bool versionBehind;
    const char* tag; // whole-word matching links it to the one file whose name holds it
};

class InstanceMadeDuringWriteTest : public InstanceTest
{
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();

        ASSERT_NO_FATAL_FAILURE (useWholeWordMatching());
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        addLibrary ("Samples", { { "Quill Hit.wav", 0.2 }, { "Zorp Hit.wav", 0.2 }, { "Plinth Loop.wav", 0.2 }, { "Snib Roll.wav", 0.2 } });
        ASSERT_TRUE (waitForPage());
        exec ("UPDATE files SET length = 200");
    }

    /** Commits of other connections since this connection opened. */
    static long long dataVersion (SQLite::Database& monitor) { return monitor.execAndGet ("PRAGMA data_version").getInt64(); }
};

} // namespace

TEST_F (InstanceMadeDuringWriteTest, TheNewInstanceOpensTheLibraryAtOnceWritesNothingAndTheTagIsApplied)
{
    const MadeCase cases[] = {
        { "made on the message thread", Where::message, false, "Quill" },
        { "made on a host thread the message thread waits for", Where::hostWhileWaiting, false, "Zorp" },
        { "made on the message thread, the file a version behind", Where::message, true, "Plinth" },
        { "made on a host thread the message thread waits for, the file a version behind", Where::hostWhileWaiting, true, "Snib" },
    };

    HostThread host;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.versionBehind)
            exec ("UPDATE appmeta SET value = '3' WHERE name = 'dbversion'");

        SQLite::Database monitor (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        LogCapture log;
        std::unique_ptr<QuenzelAudioProcessor> made;
        long long versionBefore = -1, versionAfter = -2;
        bool madeInTheJob = false;

        const Every watch (1, [&]
        {
            if (made != nullptr || ! showsDialog ("Applying new tag"))
                return;

            versionBefore = dataVersion (monitor);

            if (c.where == Where::message)
                made = std::make_unique<QuenzelAudioProcessor>();
            else
                host.performWhileWaiting ([&made] { made = std::make_unique<QuenzelAudioProcessor>(); });

            versionAfter = dataVersion (monitor);
            madeInTheJob = showsDialog ("Applying new tag");
        });

        const auto returned = post ([tag = juce::String (c.tag)] (AppActions& controller) { controller.createUserTag (tag, false); });
        ASSERT_TRUE (pumpUntil ([&] { return returned->load(); }));
        drainMessages();

        ASSERT_NE (made, nullptr);
        EXPECT_TRUE (madeInTheJob);

        // Its start-up changed nothing stored, and never met the lock.
        EXPECT_EQ (versionAfter, versionBefore);
        EXPECT_EQ (log.lines().joinIntoString ("\n").contains ("database is locked"), false) << log.lines().joinIntoString ("\n");
        EXPECT_EQ (text ("SELECT value FROM appmeta WHERE name = 'dbversion'"), c.versionBehind ? "3" : "4");
        EXPECT_EQ (log.count ("LocalDataService:: Another write of this host holds the library database, migration to 4 left for a later start"),
                   c.versionBehind ? 1 : 0);

        // It opened the library as it is.
        auto& madeActions = made->getAppActions();
        EXPECT_TRUE (Internals::dataService (madeActions).isUsable());
        EXPECT_EQ (Internals::searchService (madeActions).countAllFiles(), 4);
        EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE length = 200"), 4);

        // The job finished: the tag is stored, linked to the file whose name holds it.
        const std::string tag (c.tag);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE name = '" + tag + "'"), 1);
        EXPECT_EQ (text ("SELECT group_concat (file_name) FROM file_tags WHERE tag_id = (SELECT id FROM tags WHERE name = '" + tag + "')"),
                   tag + (tag == "Plinth" ? " Loop.wav" : tag == "Snib" ? " Roll.wav" : " Hit.wav"));

        made.reset();
        drainMessages();
        exec ("UPDATE appmeta SET value = '4' WHERE name = 'dbversion'");
    }
}

} // namespace kavo::test
