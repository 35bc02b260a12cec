// Two instances of one host process writing while another host holds the library database's write
// lock: the second instance's write waits for the first one's turn instead of waiting inside it,
// and the window never stops answering.
#include "app/InstanceTestSupport.h"

namespace kavo::test
{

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
    ASSERT_TRUE (waitForSearch (second->getAppActions()));

    LogCapture log;
    WriteLockHolder other;
    other.hold();

    // While the first instance's tag waits behind its dialog, the message loop goes on: from it
    // the second instance's tag is asked for, then the other host lets go.
    auto& secondActions = second->getAppActions();
    bool secondAsked = false;
    const auto firstReturned = post ([] (AppActions& controller) { controller.createUserTag ("Quill", false); });

    const Every whileWaiting (2, [&]
    {
        if (secondAsked || firstReturned->load() || ! showsDialog (waitingTitle))
            return;

        secondAsked = true;
        secondActions.createUserTag ("Plinth", false);
        EXPECT_EQ (scalar ("SELECT count(*) FROM tags WHERE name IN ('Quill', 'Plinth')"), 0);
        other.release();
    });

    // Both are stored, in turn.
    const auto stored = [] { return scalar ("SELECT count(*) FROM tags WHERE name IN ('Quill', 'Plinth')") == 2; };
    ASSERT_TRUE (pumpUntil ([&] { return firstReturned->load() && stored(); })) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (secondAsked) << "the window stopped answering while the first tag waited";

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
