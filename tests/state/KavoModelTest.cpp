/*
 * Tests KavoModel's state tree: the branches that createOrUpdateState builds or restores, how
 * versions and garbage blobs are handled, selection and search-filter updates, and the size of the
 * undo history. Tests hand a tree in with setStateTree and then call createOrUpdateState, which
 * adds any missing branch, resets it and leaves wrappers such as layoutState reading the tree. The
 * fixture gives each model a SampleListModel, whose selectedId shows what the model selected.
 * Analytics is switched off after every test because some tests turn it on.
 */
#include "support/TestSupport.h"

#include "app/AppAnalytics.h"
#include "library/TagNode.h"
#include "state/Identifiers.h"
#include "state/KavoModel.h"
#include "state/StateBlob.h"

namespace kavo::test
{

class KavoModelTest : public KavoTest
{
protected:
    void TearDown() override
    {
        // AppAnalytics is reached through getInstance, so its state outlives the test; resetting
        // it here keeps one test's opt-in from reaching the next.
        AppAnalytics::getInstance()->setAnalyticsState (false);
        KavoTest::TearDown();
    }

    // Branch type names in tree order, so a test can compare both which branches exist and the
    // order they are in.
    static juce::StringArray childTypes (const juce::ValueTree& tree)
    {
        juce::StringArray types;
        for (const auto& child : tree)
            types.add (child.getType().toString());
        return types;
    }

    // Serialises a tree with writeToStream, the form these tests feed to readStateBlob.
    static juce::MemoryBlock toBlob (const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        tree.writeToStream (out);
        return block;
    }

    // Shared by every model a test makes; its selectedId shows the id the model selected last.
    SampleListModel listModel;
};

TEST_F (KavoModelTest, FreshStateHasVersionAndFiveEmptyBranchesInOrder)
{
    KavoModel model (&listModel);
    model.createOrUpdateState();

    // A fresh tree carries version 2 and a tooltip property. Each of its five branches starts
    // empty, so the wrappers read their defaults.
    EXPECT_EQ ((int) model.state.getProperty (ID::version), 2);
    EXPECT_TRUE (model.state.hasProperty (ID::tooltip));
    EXPECT_EQ (childTypes (model.state), juce::StringArray ({ "LAYOUT", "SAMPLER", "SEARCH_FILTER", "SELECTED_SAMPLE", "MIDI" }));

    for (const auto& child : model.state)
        EXPECT_EQ (child.getNumProperties(), 0) << child.getType().toString();

    // Every branch wrapper exists after the first createOrUpdateState.
    EXPECT_NE (model.layoutState, nullptr);
    EXPECT_NE (model.samplerState, nullptr);
    EXPECT_NE (model.searchFilterState, nullptr);
    EXPECT_NE (model.selectedSampleState, nullptr);
    EXPECT_NE (model.midiState, nullptr);
}

TEST_F (KavoModelTest, RestoredTreeMissingABranchGetsItAppendedAndReset)
{
    juce::ValueTree restored (ID::WAVE);
    restored.setProperty (ID::version, 2, nullptr);
    juce::ValueTree layout (ID::LAYOUT);
    layout.setProperty (ID::uiWidth, 1000, nullptr);
    restored.appendChild (layout, nullptr);
    juce::ValueTree search (ID::SEARCH_FILTER);
    search.setProperty (ID::searchText, "snare", nullptr);
    restored.appendChild (search, nullptr);

    KavoModel model (&listModel);
    model.setStateTree (restored);
    model.createOrUpdateState();

    // Branches found in the restored tree keep their place and their values. Missing ones are
    // appended after them in the fixed order SAMPLER, SELECTED_SAMPLE, MIDI.
    EXPECT_EQ (childTypes (model.state), juce::StringArray ({ "LAYOUT", "SEARCH_FILTER", "SAMPLER", "SELECTED_SAMPLE", "MIDI" }));
    EXPECT_EQ (model.layoutState->uiWidth.get(), 1000);
    EXPECT_EQ (model.searchFilterState->searchText.get(), "snare");
    // The appended SAMPLER branch is empty, so it reads the default playback mode.
    EXPECT_EQ (model.samplerState->midiPlaybackMode.get(), "MIDI_MODE_LOOP");
}

TEST_F (KavoModelTest, StateTreeRulesForVersions)
{
    KavoModel model (&listModel);
    model.createOrUpdateState();
    model.layoutState->uiWidth = 1111;

    {
        LogCapture log;
        juce::ValueTree noVersion (ID::WAVE);
        model.setStateTree (noVersion);
        // A tree without a version logs only the one set-state line, and at this point the
        // wrappers still read 1111 from the earlier tree.
        EXPECT_EQ (model.layoutState->uiWidth.get(), 1111);
        EXPECT_EQ (log.lines(), juce::StringArray ({ "Model::  set state tree" }));
    }

    // An older version (1) and a newer one (99) both log the conversion message and the version
    // seen, and the tree ends at version 2 either way.
    for (int version : { 1, 99 })
    {
        LogCapture log;
        juce::ValueTree other (ID::WAVE);
        other.setProperty (ID::version, version, nullptr);
        model.setStateTree (other);
        model.createOrUpdateState();
        EXPECT_EQ (log.lines()[1], "Model:: State version is different, convert if necessary");
        EXPECT_EQ (log.lines()[2], "Model:: State tree version " + juce::String (version));
        EXPECT_EQ ((int) model.state.getProperty (ID::version), 2);
    }
}

TEST_F (KavoModelTest, SecondRestoreKeepsWrappersLiveAndSavesLaterWrites)
{
    KavoModel model (&listModel);
    int layoutMessages = 0;
    struct Listener : juce::ChangeListener
    {
        explicit Listener (int& c) : count (c) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } listener (layoutMessages);

    // Two restores go through the blob path. The first holds LAYOUT and SELECTED_SAMPLE with width
    // 901; the second holds only LAYOUT with width 902.
    for (int restore = 1; restore <= 2; ++restore)
    {
        juce::ValueTree restored (ID::WAVE);
        restored.setProperty (ID::version, 2, nullptr);
        juce::ValueTree layout (ID::LAYOUT);
        layout.setProperty (ID::uiWidth, 900 + restore, nullptr);
        restored.appendChild (layout, nullptr);

        if (restore == 1)
        {
            juce::ValueTree selected (ID::SELECTED_SAMPLE);
            selected.setProperty (ID::samplePath, "/first.wav", nullptr);
            restored.appendChild (selected, nullptr);
        }

        const auto blob = toBlob (restored);
        model.setStateTree (readStateBlob (blob.getData(), blob.getSize()));
        model.createOrUpdateState();

        // The listener is attached after the first restore only. Messages counted later therefore
        // prove that the same wrapper object survived the second restore.
        if (restore == 1)
            model.layoutState->addChangeListener (&listener);
    }

    // The wrappers show the second tree, and the selection it lacked was reset.
    EXPECT_EQ (model.layoutState->uiWidth.get(), 902);
    // SELECTED_SAMPLE was missing from the second tree and was reset, so the path from the first
    // restore is gone.
    EXPECT_EQ (model.selectedSampleState->samplePath.get(), "");
    // The wrapper's branch is the very child held in model.state, so writes through the wrapper
    // land in the tree that gets saved.
    EXPECT_EQ (model.state.getChildWithName (ID::LAYOUT), model.layoutState->getBranch());

    model.layoutState->leftPanelContent = "LibrariesView";
    model.selectedSampleState->samplePath = "/second.wav";
    // The change message arrives asynchronously, so the message loop is pumped until the listener
    // has counted one.
    EXPECT_TRUE (pumpUntil ([&] { return layoutMessages > 0; }));

    const auto savedBlob = toBlob (model.state);
    const auto saved = readStateBlob (savedBlob.getData(), savedBlob.getSize());
    EXPECT_EQ (saved.getChildWithName (ID::LAYOUT).getProperty (ID::leftPanelContent).toString(), "LibrariesView");
    EXPECT_EQ ((int) saved.getChildWithName (ID::LAYOUT).getProperty (ID::uiWidth), 902);
    EXPECT_EQ (saved.getChildWithName (ID::SELECTED_SAMPLE).getProperty (ID::samplePath).toString(), "/second.wav");
    // The saved tree has all five branches, although the restored tree held only LAYOUT.
    EXPECT_EQ (childTypes (saved).size(), 5);

    model.layoutState->removeChangeListener (&listener);
}

TEST_F (KavoModelTest, GarbageStateBlobsNeverCrash)
{
    KavoModel model (&listModel);
    // A fixed seed makes the 200 random blobs the same on every run.
    juce::Random random (1234);

    for (int i = 0; i < 200; ++i)
    {
        // Each blob is 0 to 299 random bytes. Blobs that give an invalid tree are not passed to
        // setStateTree, but createOrUpdateState still runs every time and must leave the wrappers
        // in place.
        juce::MemoryBlock block ((size_t) random.nextInt (300));
        random.fillBitsRandomly (block.getData(), block.getSize());
        const auto tree = readStateBlob (block.getData(), block.getSize());

        if (tree.isValid())
            model.setStateTree (tree);

        model.createOrUpdateState();
        ASSERT_NE (model.selectedSampleState, nullptr);
    }

    // Wrong property types convert as JUCE converts them.
    juce::ValueTree odd (ID::WAVE);
    odd.setProperty (ID::version, "2", nullptr);
    juce::ValueTree layout (ID::LAYOUT);
    layout.setProperty (ID::uiWidth, "wide", nullptr);
    layout.setProperty (ID::leftPanelOpen, 3.5, nullptr);
    odd.appendChild (layout, nullptr);
    model.setStateTree (odd);
    model.createOrUpdateState();
    // The string "wide" converts to 0 as an int, and 3.5 converts to true as a bool.
    EXPECT_EQ (model.layoutState->uiWidth.get(), 0);
    EXPECT_TRUE (model.layoutState->leftPanelOpen.get());
}

TEST_F (KavoModelTest, OptInMarkerSwitchesAnalyticsOnOnce)
{
    const auto marker = home->getDataFolder().getChildFile ("opt.in");
    ASSERT_TRUE (home->getDataFolder().createDirectory().wasOk());
    // An empty opt.in file in the data folder is enough to take the opt-in path on the next
    // createOrUpdateState.
    ASSERT_TRUE (marker.create().wasOk());

    KavoModel model (&listModel);
    LogCapture log;
    model.createOrUpdateState();

    EXPECT_TRUE (log.contains ("Model:: User opted in during install"));
    EXPECT_TRUE (model.settings->sendAnalytics.get());
    EXPECT_TRUE (AppAnalytics::getInstance()->isEnabled());
    // The marker is used up: it is deleted once sendAnalytics is on, and the setting is written as
    // 1 to settings.xml.
    EXPECT_FALSE (marker.exists());
    EXPECT_EQ (juce::parseXML (home->getDataFolder().getChildFile ("settings.xml"))->getStringAttribute ("sendAnalytics"), "1");

    // Already on: a new marker is left alone.
    ASSERT_TRUE (marker.create().wasOk());
    model.createOrUpdateState();
    EXPECT_TRUE (marker.exists());
}

TEST_F (KavoModelTest, SelectItemRecordsTheSelection)
{
    KavoModel model (&listModel);
    model.createOrUpdateState();
    juce::SharedResourcePointer<TagsModel> tags;
    auto kick = std::make_shared<TagNode> ("Kick", 4, tags->root);

    auto placeholder = std::make_shared<AudioLibraryItem> (-1, "Pending");
    {
        LogCapture log;
        // An id of -1 is treated as a placeholder. selectItem logs it and leaves both the model's
        // selection and the list's selectedId unset.
        model.selectItem (placeholder);
        EXPECT_EQ (log.lines(), juce::StringArray ({ "KavoModel::selectItem . Trying to select placeholder" }));
        EXPECT_EQ (model.selectedItem, nullptr);
        EXPECT_EQ (listModel.selectedId, -1);
    }

    const auto file = home->getHome().getChildFile ("kick.wav");
    auto item = std::make_shared<AudioLibraryItem> (31, "kick.wav", file, 2);
    item->startPoint = 0.25;
    item->length = 950;
    item->tags = { kick };
    // Making id 31 a favourite beforehand is what makes the selection record favourite as true.
    model.favouritesModel->addFavouriteById (31);

    model.selectItem (item);
    auto& selected = *model.selectedSampleState;
    EXPECT_EQ (model.selectedItem, item);
    EXPECT_FALSE (selected.isStateOnly.get());
    EXPECT_EQ (selected.samplePath.get(), file.getFullPathName());
    EXPECT_EQ (selected.sampleId.get(), 31);
    EXPECT_EQ (selected.sampleSource.get(), 2);
    EXPECT_TRUE (selected.favourite.get());
    EXPECT_EQ (selected.sampleLength.get(), 950);
    EXPECT_FLOAT_EQ (selected.startPoint.get(), 0.25f);
    // tagList holds tag ids as text, so the single tag with id 4 gives "4".
    EXPECT_EQ (selected.tagList.get(), "4");
    EXPECT_EQ (listModel.selectedId, 31);
    model.favouritesModel->clearFavourites();
}

TEST_F (KavoModelTest, SearchTagsToggleAndFavouritesFilter)
{
    KavoModel model (&listModel);
    model.createOrUpdateState();
    juce::SharedResourcePointer<TagsModel> tags;
    auto a = std::make_shared<TagNode> ("A", 1, tags->root);
    auto b = std::make_shared<TagNode> ("B", 2, tags->root);
    auto c = std::make_shared<TagNode> ("C", 3, tags->root);

    // Adding b a second time removes it again. That leaves a then c, which tagList writes as their
    // ids joined by a bar: "1|3".
    for (auto& t : { a, b, c, b })
        model.addTagToSearchFilter (t);

    EXPECT_EQ (model.searchTags, (std::vector<std::shared_ptr<TagNode>> { a, c }));
    EXPECT_EQ (model.searchFilterState->tagList.get(), "1|3");

    // With no favourites the toggle leaves the filter off. It turns on only once a favourite
    // exists, and after the last one is removed the next toggle gives off.
    model.toggleShowFavourites();
    EXPECT_FALSE (model.searchFilterState->onlyShowFavouriteSounds.get());

    model.favouritesModel->addFavouriteById (9);
    model.toggleShowFavourites();
    EXPECT_TRUE (model.searchFilterState->onlyShowFavouriteSounds.get());

    model.favouritesModel->removeFavouriteById (9);
    model.toggleShowFavourites();
    EXPECT_FALSE (model.searchFilterState->onlyShowFavouriteSounds.get());
}

TEST_F (KavoModelTest, UndoHistoryStaysBoundedUnderManyWrites)
{
    KavoModel model (&listModel);
    model.createOrUpdateState();

    // 20000 loops with two writes each make 40000 writes in all.
    for (int i = 0; i < 20000; ++i)
    {
        model.layoutState->tooltip = "hover " + juce::String (i);
        model.midiState->midiReceived = (i % 2) == 0;
    }

    // Each write is its own transaction, so old ones are trimmed to the manager's limits.
    EXPECT_LT (model.undoManager.getNumActionsInCurrentTransaction(), 3);
    EXPECT_TRUE (model.undoManager.canUndo());

    // Without trimming, the history would reach about 40000 transactions. The 100000 cap only
    // stops a runaway loop, and at most 3100 undos are allowed.
    int transactions = 0;
    while (model.undoManager.canUndo() && transactions < 100000)
    {
        model.undoManager.undo();
        ++transactions;
    }
    EXPECT_LE (transactions, 3100);
}

TEST_F (KavoModelTest, ItemFromStateTakesTheSavedSelection)
{
    KavoModel model (&listModel);
    model.createOrUpdateState();
    const auto file = home->getHome().getChildFile ("Loops/beat.wav");
    model.selectedSampleState->samplePath = file.getFullPathName();
    model.selectedSampleState->startPoint = 0.5f;
    model.selectedSampleState->sampleLength = 2000;

    LogCapture log;
    // Builds an item from the path, id 77 and source 3. Its start point and length come from the
    // SELECTED_SAMPLE branch and its name from the file name. The model keeps it as stateItem and
    // marks the selection isStateOnly.
    auto item = model.setupAudioLibraryItemFromState (file.getFullPathName(), 77, 3);

    EXPECT_TRUE (log.contains ("Model:: Setup audio library item from state"));
    EXPECT_EQ (model.stateItem, item);
    EXPECT_EQ (item->id, 77);
    EXPECT_EQ (item->name, "beat.wav");
    EXPECT_EQ (item->sourceId, 3);
    EXPECT_EQ (item->file, file);
    EXPECT_DOUBLE_EQ (item->startPoint, 0.5);
    EXPECT_EQ (item->length, 2000);
    EXPECT_EQ (listModel.selectedId, 77);
    EXPECT_TRUE (model.selectedSampleState->isStateOnly.get());
}

} // namespace kavo::test
