/*
 * Checks SampleListModel's row lookup and its two size setters. getItemAtRow gives the stored item
 * for a row inside the page that starts at paging.firstRow, and a placeholder (id -1, named
 * "Pending") for any other row or an empty slot. The placeholder for a row is the same object on
 * every call until pendingRows is cleared. setSampleListSize and setLibrarySize store their values
 * and log a line, with no change message.
 */
#include "support/TestSupport.h"

#include "library/SampleListModel.h"

namespace kavo::test
{

using SampleListModelTest = KavoTest;

TEST_F (SampleListModelTest, PlaceholdersOutsideThePageStayTheSameUntilPendingRowsIsCleared)
{
    SampleListModel model;
    model.paging.firstRow = 1200;
    // The page covers rows 1200 to 2199, and rows[i] holds row 1200 + i, as the checks below show:
    // row 1200 gives id 1 and row 2199 gives id 1000.
    model.setResultSize (1000);

    for (int i = 0; i < 1000; ++i)
        model.rows[(size_t) i] = std::make_shared<AudioLibraryItem> (i + 1, "row" + juce::String (i), juce::File(), 1);

    // One row just before the page and one just after it.
    for (int row : { 1199, 2200 })
    {
        auto placeholder = model.getItemAtRow (row);
        ASSERT_NE (placeholder, nullptr);
        EXPECT_EQ (placeholder->id, -1);
        EXPECT_EQ (placeholder->name, "Pending");
        // A second lookup of the same row returns the identical pointer, not a new placeholder.
        EXPECT_EQ (model.getItemAtRow (row), placeholder);
    }

    EXPECT_EQ (model.getItemAtRow (1200)->id, 1);
    EXPECT_EQ (model.getItemAtRow (2199)->id, 1000);

    // Row 5 lies below the page, so it gets a placeholder that is held until pendingRows is
    // cleared.
    const auto before = model.getItemAtRow (5);
    model.pendingRows.clear();
    EXPECT_NE (model.getItemAtRow (5), before);
}

TEST_F (SampleListModelTest, EmptyInPageSlotGivesAPlaceholderNeverNull)
{
    SampleListModel model;
    // Nothing is stored in rows here, so row 3 is an empty slot inside the page.
    model.setResultSize (10);
    auto item = model.getItemAtRow (3);
    ASSERT_NE (item, nullptr);
    EXPECT_EQ (item->id, -1);
}

TEST_F (SampleListModelTest, SizeSettersLogAndSendNoMessage)
{
    SampleListModel model;
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } listener;
    model.addChangeListener (&listener);

    LogCapture log;
    model.setSampleListSize (42);
    model.setLibrarySize (1000);
    // Lets any queued change message arrive, so a count of zero means none was sent.
    pumpFor (30);

    EXPECT_EQ (listener.count, 0);
    EXPECT_EQ (model.sampleListSize, 42);
    EXPECT_EQ (model.librarySize, 1000);
    EXPECT_EQ (log.lines(), juce::StringArray ({ "SampleListModel:: Set sample list size 42", "SampleListModel:: Set library size 1000" }));
    model.removeChangeListener (&listener);
}

} // namespace kavo::test
