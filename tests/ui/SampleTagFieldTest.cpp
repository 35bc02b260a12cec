// The add-tag field in the sample panel of the real right panel: it follows the selected
// sample's tags, adds what is picked to it, and is laid out open over the sample table.
#include "ui/SampleViewsTestSupport.h"

#include "library/TagNode.h"
#include "support/GoldenImage.h"
#include "ui/RightPanelView.h"

namespace kavo::test
{

using SampleTagFieldTest = SampleViewsTest;

TEST_F (SampleTagFieldTest, ThePanelsFieldAddsThePickedTagAndGrowsUpwardsOverTheTable)
{
    const auto folder = home->getHome().getChildFile ("Samples");
    folder.createDirectory();
    actions->getLibraryState().createFileSource (1, folder, "Samples", 3, UpToDate, 3, 3);
    const auto sample = select (writeSample ("Kick.wav"));

    // A tag is linked only to a stored sample.
    SQLite::Database (AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3").getFullPathName().toStdString(), SQLite::OPEN_READWRITE)
        .exec ("INSERT INTO files (id, hash, path, status, timestamp, source_id, name, length, loop) "
               "VALUES (" + std::to_string (sample->id) + ", '', '.', 0, 0, 1, 'Kick.wav', -1, 0)");

    RightPanelView right;
    right.appActions = actions;
    right.componentCreate();
    right.setSize (531, 586);
    drainMessages();

    auto& panel = right.sampleView;
    auto& field = panel.tagSelector;
    ASSERT_TRUE (field.isVisible());
    EXPECT_EQ (field.getParentComponent(), &right);
    EXPECT_EQ (field.getBounds(), juce::Rectangle<int> (45, 586 - 139 - 24, 55, 24));

    // Open: 128 wide, one row per suggestion above the editor, the editor where the button was.
    field.mouseUp (mouseEventOn (field));
    field.editor.setText ("sn", true);
    drainMessages();
    ASSERT_EQ (field.matches.size(), 1u);
    EXPECT_EQ (field.matches[0].tag->name, "Snare");
    EXPECT_EQ (field.getBounds(), juce::Rectangle<int> (45, 586 - 139 - 46, 128, 46));
    EXPECT_EQ (field.editor.getBounds(), juce::Rectangle<int> (0, 22, 128, 24));

    // Many suggestions: the field never reaches above the filter bar's top by more than 45 px
    // less than the filter bar and the table are tall.
    field.editor.setText ("s", true);
    drainMessages();
    const auto tableAndFilter = right.attributeFilter.getHeight() + right.tableView.getHeight();
    const auto desired = 24 + (int) field.matches.size() * 22;
    EXPECT_EQ (field.getHeight(), desired - 45 <= tableAndFilter ? desired : tableAndFilter + 45);
    EXPECT_EQ (field.getBottom(), 586 - 139);

    // Return adds the selected suggestion to the sample, and the field is the button again.
    field.editor.setText ("sn", true);
    drainMessages();
    EXPECT_TRUE (field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey), &field.editor));
    drainMessages();
    ASSERT_EQ (sample->tags.size(), 1u);
    EXPECT_EQ (sample->tags[0]->name, "Snare");

    // The field now follows the new chip.
    ASSERT_GT (panel.tagButtons.getTotalChipWidth(), 0);
    EXPECT_EQ (field.getBounds(), juce::Rectangle<int> (45 + panel.tagButtons.getTotalChipWidth(), 586 - 139 - 24, 55, 24));

    // The sample's tags are no suggestions any more.
    ASSERT_EQ (field.sampleTags.size(), 1u);
    field.setActive (true);
    field.editor.setText ("snare", true);
    drainMessages();
    EXPECT_TRUE (field.matches.empty());
    EXPECT_FALSE (field.canCreate);

    actions->getLibraryState().clearFileSources();
}

} // namespace kavo::test
