// Two instances of one host process writing while another host holds the library database's write
// lock: the second instance's write waits for the first one's turn instead of waiting inside it,
// and the window never stops answering.
#include "app/InstanceTestSupport.h"

#include <atomic>
#include <thread>

namespace kavo::test
{

namespace
{
/** Another host writing: it holds the write lock for the given time, then lets go. */
class OtherHost
{
public:
    explicit OtherHost (int holdMs)
        : database (AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName().toStdString(), SQLite::OPEN_READWRITE)
    {
        database.exec ("BEGIN IMMEDIATE");
        database.exec ("REPLACE INTO appmeta VALUES ('otherHost', 'writing')");

        thread = std::thread ([this, holdMs]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
            database.exec ("COMMIT");
            releasedAt = juce::Time::getMillisecondCounterHiRes();
        });
    }

    ~OtherHost() { thread.join(); }

    std::atomic<double> releasedAt { 0.0 };

private:
    SQLite::Database database;
    std::thread thread;
};
} // namespace

class InstancesWritingTest : public InstanceTest
{
protected:
    void TearDown() override
    {
        secondEditor.reset();
        second.reset();
        InstanceTest::TearDown();
    }

    std::unique_ptr<QuenzelAudioProcessor> second;
    std::unique_ptr<juce::AudioProcessorEditor> secondEditor;
};

TEST_F (InstancesWritingTest, TwoInstancesMakingTagsWhileAnotherHostWritesStoreBothInTurn)
{
    makeInstance();
    openWindow();
    addLibrary ("Samples", { { "Quill Hit.wav", 0.2 }, { "Plinth Hit.wav", 0.2 } });

    second = std::make_unique<QuenzelAudioProcessor>();
    secondEditor.reset (second->createEditor());
    pumpFor (200);

    StillnessProbe probe;
    LogCapture log;
    OtherHost other (1500);

    // The second instance's tag is asked for while the first one's waits behind its dialog.
    auto& firstActions = actions();
    auto& secondActions = second->getAppActions();
    juce::MessageManager::callAsync ([&firstActions] { firstActions.createUserTag ("Quill", false); });
    juce::Timer::callAfterDelay (600, [&secondActions] { secondActions.createUserTag ("Plinth", false); });

    const auto stored = [] { return scalar ("SELECT count(*) FROM tags WHERE name IN ('Quill', 'Plinth')") == 2; };
    ASSERT_TRUE (pumpUntil (stored, 20000)) << log.lines().joinIntoString ("\n");

    // Stored soon after the other host let go.
    EXPECT_GT (other.releasedAt.load(), 0.0);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - other.releasedAt.load(), 5000.0);
    EXPECT_LT (probe.longestGapMs(), 1000.0);

    const auto quill = scalar ("SELECT id FROM tags WHERE name = 'Quill'");
    const auto plinth = scalar ("SELECT id FROM tags WHERE name = 'Plinth'");
    EXPECT_NE (quill, plinth);
    EXPECT_EQ (text ("SELECT group_concat(file_name) FROM file_tags WHERE tag_id = " + std::to_string (quill)), "Quill Hit.wav");
    EXPECT_EQ (text ("SELECT group_concat(file_name) FROM file_tags WHERE tag_id = " + std::to_string (plinth)), "Plinth Hit.wav");

    // Both instances share the tags, each under its own id.
    auto& tagsModel = actions().getTagsModel();
    ASSERT_NE (tagsModel.getTagById ((int) quill), nullptr);
    ASSERT_NE (tagsModel.getTagById ((int) plinth), nullptr);
    EXPECT_EQ (tagsModel.getTagById ((int) quill)->name, "Quill");
    EXPECT_EQ (tagsModel.getTagById ((int) plinth)->name, "Plinth");
    EXPECT_TRUE (log.contains ("LocalDataService:: Waiting for the library database"));
    EXPECT_TRUE (log.contains ("AppActions:: Another write of this host is under way, this one follows it"));
    EXPECT_FALSE (log.contains ("Exception creating user tag"));
}

} // namespace kavo::test
