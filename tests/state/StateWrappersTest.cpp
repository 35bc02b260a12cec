/*
 * Checks the wrapper classes that bind typed, defaulted properties to one named branch under a
 * WAVE root, with an undo manager for their writes. The tests show that reading a default stores
 * nothing and that resetToDefault leaves the window size and the state-only flag alone. They also
 * show that a wrapper broadcasts one asynchronous change message per batch of writes to its own
 * branch, and that tag lists and favourites are read and kept current through the shared TagsModel
 * and FavouritesModel. Messages arrive only once pumpFor runs the message loop.
 */
#include "support/TestSupport.h"

#include "library/TagNode.h"
#include "library/TagsModel.h"
#include "state/Identifiers.h"
#include "state/StateWithTagList.h"
#include "state/ValueTreeWrapper.h"

#include <limits>

namespace kavo::test
{

namespace
{
// Counts delivered change messages, not writes: several writes coalesced into one message add one.
struct CountingListener : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

} // namespace

// Each test gets a fresh root and undo manager; home, from KavoTest, supplies the folder that
// lastChosenDirectory falls back to.
class StateWrappersTest : public KavoTest
{
protected:
    juce::UndoManager undo;
    juce::ValueTree root { ID::WAVE };
};

TEST_F (StateWrappersTest, NewBranchesReadTheirDefaults)
{
    // The branches are added empty, so every value below comes from the wrapper's default.
    LayoutState layout (root.getOrCreateChildWithName (ID::LAYOUT, nullptr), &undo);
    SamplerState sampler (root.getOrCreateChildWithName (ID::SAMPLER, nullptr), &undo);
    SearchFilterState filter (root.getOrCreateChildWithName (ID::SEARCH_FILTER, nullptr), &undo);
    SelectedSampleState selected (root.getOrCreateChildWithName (ID::SELECTED_SAMPLE, nullptr), &undo);
    MidiState midi (root.getOrCreateChildWithName (ID::MIDI, nullptr), &undo);

    // Values are compared as juce::var, so ints, bools, floats and strings sit in one table, each
    // labelled for the failure message.
    struct Case { juce::var actual, expected; const char* name; };
    const Case cases[] = {
        { layout.uiWidth.get(), 889, "uiWidth" },
        { layout.uiHeight.get(), 636, "uiHeight" },
        { layout.leftPanelOpen.get(), true, "leftPanelOpen" },
        { layout.leftPanelContent.get(), "TagsView", "leftPanelContent" },
        { layout.tagPanelContent.get(), "atoz", "tagPanelContent" },
        { layout.updateAvailable.get(), false, "updateAvailable" },
        { layout.tooltip.get(), "", "tooltip" },
        { layout.showDiagnostic.get(), false, "showDiagnostic" },
        { layout.sampleRow.get(), -1, "sampleRow" },
        { layout.firstVisibleRowInSampleList.get(), 0, "firstVisibleRowInSampleList" },
        { layout.lastChosenDirectory.get(), home->getHome().getFullPathName(), "lastChosenDirectory" },
        { sampler.midiPlaybackMode.get(), "MIDI_MODE_LOOP", "midiPlaybackMode" },
        { sampler.stretchMode.get(), true, "stretchMode" },
        { filter.tagList.get(), "", "search tagList" },
        { filter.searchText.get(), "", "searchText" },
        { filter.onlyShowFavouriteSounds.get(), false, "onlyShowFavouriteSounds" },
        { filter.showLoops.get(), 0, "showLoops" },
        { filter.anyFavouritesInLibrary.get(), false, "anyFavouritesInLibrary" },
        { filter.favouriteCount.get(), 0, "favouriteCount" },
        { selected.samplePath.get(), "", "samplePath" },
        { selected.sampleId.get(), -1, "sampleId" },
        { selected.sampleSource.get(), -1, "sampleSource" },
        { selected.favourite.get(), false, "favourite" },
        { selected.loop.get(), false, "loop" },
        { selected.sampleLength.get(), 0, "sampleLength" },
        { selected.startPoint.get(), 0.0f, "startPoint" },
        { selected.endPoint.get(), 1.0f, "endPoint" },
        { selected.loopStart.get(), 0.0f, "loopStart" },
        { selected.loopEnd.get(), 1.0f, "loopEnd" },
        { selected.isStateOnly.get(), true, "isStateOnly" },
        { midi.midiReceived.get(), false, "midiReceived" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name;

    // Reading defaults writes nothing.
    for (const auto& branch : root)
        EXPECT_EQ (branch.getNumProperties(), 0) << branch.getType().toString();
}

TEST_F (StateWrappersTest, ResetsRestoreDefaultsButKeepWindowSizeAndStateOnlyFlag)
{
    LayoutState layout (root.getOrCreateChildWithName (ID::LAYOUT, nullptr), &undo);
    SamplerState sampler (root.getOrCreateChildWithName (ID::SAMPLER, nullptr), &undo);
    SearchFilterState filter (root.getOrCreateChildWithName (ID::SEARCH_FILTER, nullptr), &undo);
    SelectedSampleState selected (root.getOrCreateChildWithName (ID::SELECTED_SAMPLE, nullptr), &undo);

    // The window size and other non-default values are written first, so the reset has something
    // to restore.
    layout.uiWidth = 1200;
    layout.uiHeight = 800;
    layout.leftPanelContent = "LibrariesView";
    layout.sampleRow = 17;
    layout.lastChosenDirectory = "/somewhere";
    sampler.midiPlaybackMode = "MIDI_MODE_FULL";
    sampler.stretchMode = false;
    filter.searchText = "kick";
    filter.showLoops = 2;
    filter.tagList = "3|4";
    selected.samplePath = "/x/y.wav";
    selected.sampleId = 12;
    selected.startPoint = 0.5f;
    // isStateOnly defaults to true, so setting it false shows that the reset leaves it untouched.
    selected.isStateOnly = false;
    selected.tagList = "5";

    layout.resetToDefault();
    sampler.resetToDefault();
    filter.resetToDefault();
    selected.resetToDefault();

    // The window size keeps 1200 by 800 rather than going back to 889 by 636.
    EXPECT_EQ (layout.uiWidth.get(), 1200);
    EXPECT_EQ (layout.uiHeight.get(), 800);
    EXPECT_EQ (layout.leftPanelContent.get(), "TagsView");
    EXPECT_EQ (layout.sampleRow.get(), -1);
    // The directory falls back to the test home's path, the same default read in the previous
    // test.
    EXPECT_EQ (layout.lastChosenDirectory.get(), home->getHome().getFullPathName());
    EXPECT_EQ (sampler.midiPlaybackMode.get(), "MIDI_MODE_LOOP");
    EXPECT_TRUE (sampler.stretchMode.get());
    EXPECT_EQ (filter.searchText.get(), "");
    EXPECT_EQ (filter.showLoops.get(), 0);
    EXPECT_EQ (filter.tagList.get(), "");
    EXPECT_EQ (selected.samplePath.get(), "");
    EXPECT_EQ (selected.sampleId.get(), -1);
    EXPECT_EQ (selected.startPoint.get(), 0.0f);
    EXPECT_EQ (selected.tagList.get(), "");
    EXPECT_FALSE (selected.isStateOnly.get());
}

TEST_F (StateWrappersTest, OneChangeMessagePerBatchOfTheBoundBranchOnly)
{
    auto branch = root.getOrCreateChildWithName (ID::SEARCH_FILTER, nullptr);
    SearchFilterState filter (branch, &undo);
    CountingListener listener;
    filter.addChangeListener (&listener);

    // Both writes happen before the message loop runs, so they reach the listener as one message.
    filter.searchText = "kick";
    filter.showLoops = 1;
    pumpFor (50);
    EXPECT_EQ (listener.count, 1);

    // Writes to the root or to a grandchild are not the branch's own.
    root.setProperty (ID::tooltip, "hello", &undo);
    auto grandchild = juce::ValueTree ("CHILD");
    // Adding a child to the branch does not count either, and neither does the grandchild's own
    // property.
    branch.appendChild (grandchild, nullptr);
    grandchild.setProperty ("x", 1, nullptr);
    pumpFor (50);
    EXPECT_EQ (listener.count, 1);

    // The listener is declared after filter and so destroyed first; removing it keeps filter from
    // holding a dangling pointer.
    filter.removeChangeListener (&listener);
}

TEST_F (StateWrappersTest, TagListTextAndTags)
{
    // Holding this pointer keeps the one shared TagsModel alive with tags 0, 3, 5, 9 and 12, which
    // the lookups below resolve against.
    juce::SharedResourcePointer<TagsModel> tags;
    for (int id : { 0, 3, 5, 9, 12 })
        tags->addTag (std::make_shared<TagNode> ("tag" + juce::String (id), id, tags->root));

    SearchFilterState filter (root.getOrCreateChildWithName (ID::SEARCH_FILTER, nullptr), &undo);

    auto ids = [&filter]
    {
        std::vector<int> result;
        for (const auto& t : filter.getTags())
            result.push_back (t->id);
        return result;
    };

    struct Case { const char* text; std::vector<int> expected; };
    // Text is split at each bar and only ids with a tag survive: "3|17|5" drops the unknown 17,
    // "12|" yields 12 and then 0 for the empty piece after the bar, and " 9x|-3" keeps 9 while -3
    // names no tag.
    for (const auto& c : { Case { "3|17|5", { 3, 5 } }, Case { "", {} }, Case { "12|", { 12, 0 } },
                           Case { " 9x|-3", { 9 } } })
    {
        filter.tagList = c.text;
        EXPECT_EQ (ids(), c.expected) << c.text;
    }

    CountingListener listener;
    filter.addChangeListener (&listener);

    // setTags writes the ids in the given order with duplicates kept, joined by bars, and sends
    // one message.
    filter.setTags ({ tags->getTagById (5), tags->getTagById (9), tags->getTagById (5) });
    EXPECT_EQ (filter.tagList.get(), "5|9|5");
    pumpFor (30);
    EXPECT_EQ (listener.count, 1);

    // Clearing an already empty list still announces it.
    filter.setTags ({});
    // Assigning the same empty text directly changes no property and sends nothing, so the count
    // is 2 after this pump and the second setTags makes it 3.
    filter.tagList = "";
    pumpFor (30);
    filter.setTags ({});
    pumpFor (30);
    EXPECT_EQ (filter.tagList.get(), "");
    EXPECT_EQ (listener.count, 3);
    filter.removeChangeListener (&listener);
}

TEST_F (StateWrappersTest, FavouritesReactions)
{
    // Changes to this shared model reach filter and selected only through messages, hence the
    // pumps.
    juce::SharedResourcePointer<FavouritesModel> favourites;
    SearchFilterState filter (root.getOrCreateChildWithName (ID::SEARCH_FILTER, nullptr), &undo);
    SelectedSampleState selected (root.getOrCreateChildWithName (ID::SELECTED_SAMPLE, nullptr), &undo);
    // The selected sample is 42, so favouriting 7 changes the counts but not selected.favourite.
    selected.sampleId = 42;

    favourites->addFavouriteById (7);
    pumpFor (30);
    EXPECT_EQ (filter.favouriteCount.get(), 1);
    EXPECT_TRUE (filter.anyFavouritesInLibrary.get());
    EXPECT_FALSE (selected.favourite.get());

    // Two changes delivered as one message still reach the selected sample.
    favourites->addFavouriteById (42);
    favourites->addFavouriteById (8);
    pumpFor (30);
    EXPECT_TRUE (selected.favourite.get());
    // The count of 3 is ids 7, 42 and 8.
    EXPECT_EQ (filter.favouriteCount.get(), 3);

    favourites->removeFavouriteById (42);
    pumpFor (30);
    EXPECT_FALSE (selected.favourite.get());

    // Clearing empties the model, which brings both the count and the any-favourites flag back to
    // their defaults.
    favourites->clearFavourites();
    pumpFor (30);
    EXPECT_EQ (filter.favouriteCount.get(), 0);
    EXPECT_FALSE (filter.anyFavouritesInLibrary.get());
}

TEST_F (StateWrappersTest, PopulateSampleFileClampsTheStartPoint)
{
    SelectedSampleState selected (root.getOrCreateChildWithName (ID::SELECTED_SAMPLE, nullptr), &undo);
    const auto path = home->getHome().getChildFile ("a.wav").getFullPathName();
    selected.samplePath = path;
    selected.sampleLength = 1234;
    selected.loop = true;
    selected.sampleId = 5;
    selected.sampleSource = 2;

    struct Case { float stored; double expected; };
    // -0.5 clamps to 0 and 1.7 to 1, while NaN and infinity both give 0, not 1: non-finite values
    // are replaced rather than clamped.
    for (const auto& c : { Case { -0.5f, 0.0 }, Case { 1.7f, 1.0 }, Case { 0.25f, 0.25 },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0.0 }, Case { std::numeric_limits<float>::infinity(), 0.0 } })
    {
        selected.startPoint = c.stored;
        // A fresh SampleFile each time, so no field can carry over from the previous case.
        SampleFile file;
        selected.populateSampleFile (&file);
        EXPECT_DOUBLE_EQ (file.startPoint, c.expected);
        EXPECT_EQ (file.file.getFullPathName(), path);
        EXPECT_EQ (file.length, 1234);
        EXPECT_TRUE (file.loop);
        EXPECT_EQ (file.sampleId, 5);
        EXPECT_EQ (file.sourceId, 2);
    }

    // With no path the file stays empty rather than resolving to some folder.
    selected.samplePath = "";
    SampleFile empty;
    selected.populateSampleFile (&empty);
    EXPECT_EQ (empty.file.getFullPathName(), juce::String());
}

} // namespace kavo::test
