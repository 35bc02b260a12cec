/*
 * Exercises LibraryState, which holds FileSource records by id in the order they were created. A
 * repeated id returns the record already held without announcing a change; lookups of unknown ids
 * give null or false, and only the folder lookup throws. Updates to status, analysed count and
 * name reach the record at once and reach the record's and the state's listeners through change
 * messages, which the tests drain or pump on the message thread. followStoredSources applies
 * stored fields only when the reading began after the state's own latest edit, and the refresh
 * start and end send action messages after the refreshing flag has changed.
 */
#include "support/TestSupport.h"

#include "library/LibraryState.h"

namespace kavo::test
{

using LibraryStateTest = KavoTest;

TEST_F (LibraryStateTest, CreatingAnExistingIdReturnsTheStoredRecordSilently)
{
    LibraryState state;
    ChangeCount changes;
    state.addChangeListener (&changes);
    const auto folder = home->getHome().getChildFile ("Samples");

    // The first creation of an id announces one change to the state's listeners.
    auto* first = state.createFileSource (4, folder, "Samples", 10, UpToDate, 10, 8);
    drainMessages();
    EXPECT_EQ (changes.count, 1);

    // The same id with other values hands back the first record unchanged and announces nothing.
    auto* second = state.createFileSource (4, home->getHome(), "Other", 99, KeepMissing, 1, 1);
    drainMessages();

    EXPECT_EQ (first, second);
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (first->id, 4);
    EXPECT_EQ (first->folder, folder);
    EXPECT_EQ (first->getName(), "Samples");
    EXPECT_EQ (first->fileCount.load(), 10);
    EXPECT_EQ (first->status.load(), (int) UpToDate);
    EXPECT_EQ (first->taggedCount.load(), 10);
    EXPECT_EQ (first->analysedCount.load(), 8);
    EXPECT_EQ (state.getFileSourceById (4), first);
    EXPECT_EQ (state.getSourceFolderFromId (4), folder);
    EXPECT_EQ (state.getSources().size(), 1u);

    // A copy carries the id, the name and the atomic counts of the record it was copied from.
    FileSource copy (*first);
    EXPECT_EQ (copy.id, 4);
    EXPECT_EQ (copy.getName(), "Samples");
    EXPECT_EQ (copy.analysedCount.load(), 8);

    state.removeChangeListener (&changes);
}

TEST_F (LibraryStateTest, UnknownIdsAreReportedOnlyByTheFolderLookup)
{
    LibraryState state;
    ChangeCount changes;
    state.addChangeListener (&changes);

    // getSourceFolderFromId is the only lookup that throws, with std::out_of_range and the text
    // "Source not found".
    try
    {
        state.getSourceFolderFromId (3);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ (e.what(), "Source not found");
    }

    EXPECT_EQ (state.getFileSourceById (3), nullptr);
    EXPECT_FALSE (state.isItemSourceMarkedAsKeepMissing (3));

    // Updates for an id that is not held are ignored and announce no change.
    state.updateSourceAnalysedCount (3, 5);
    state.updateSourceStatus (3, KeepMissing);
    drainMessages();
    EXPECT_EQ (changes.count, 0);

    state.removeChangeListener (&changes);
}

TEST_F (LibraryStateTest, KeepMissingIdsComeInAscendingOrder)
{
    LibraryState state;
    const auto folder = home->getHome();

    EXPECT_TRUE (state.getSourceIdsMarkedAsKeepMissing().empty());

    // Status is a set of flags, so KeepMissing together with Tagging still marks library 2 as
    // keeping missing files.
    state.createFileSource (9, folder.getChildFile ("a"), "a", 0, KeepMissing, 0, 0);
    state.createFileSource (5, folder.getChildFile ("b"), "b", 0, UpToDate, 0, 0);
    state.createFileSource (2, folder.getChildFile ("c"), "c", 0, KeepMissing | Tagging, 0, 0);
    // The ids come back sorted, 2 then 9, although they were created as 9 and then 2.
    EXPECT_TRUE (state.getSourceIdsMarkedAsKeepMissing() == (std::vector<int> { 2, 9 }));

    // Updates reach the record, its listeners and the state's listeners.
    ChangeCount sourceChanges, stateChanges;
    state.getFileSourceById (5)->addChangeListener (&sourceChanges);
    state.addChangeListener (&stateChanges);

    state.updateSourceStatus (5, KeepMissing);
    // The record's listener and the state's listener are both told, by messages that arrive only
    // once the loop is pumped.
    pumpUntil ([&] { return sourceChanges.count > 0 && stateChanges.count > 0; });
    EXPECT_TRUE (state.getSourceIdsMarkedAsKeepMissing() == (std::vector<int> { 2, 5, 9 }));
    EXPECT_TRUE (state.isItemSourceMarkedAsKeepMissing (5));

    // The analysed count can be read back straight away, without draining any message.
    state.updateSourceAnalysedCount (5, 12);
    EXPECT_EQ (state.getFileSourceById (5)->analysedCount.load(), 12);

    // Creation order is kept for lists.
    juce::StringArray names;
    // Lists follow creation order, a, b, c, not the order of the ids.
    for (const auto& source : state.getSources())
        names.add (source->getName());
    EXPECT_EQ (names, juce::StringArray ({ "a", "b", "c" }));

    state.getFileSourceById (5)->removeChangeListener (&sourceChanges);
    state.removeChangeListener (&stateChanges);
}

TEST_F (LibraryStateTest, RemovingALibraryKeepsTheOthersInOrder)
{
    LibraryState state;
    const auto folder = home->getHome();
    state.createFileSource (1, folder.getChildFile ("a"), "a", 0, 0, 0, 0);
    state.createFileSource (2, folder.getChildFile ("b"), "b", 0, 0, 0, 0);
    state.createFileSource (3, folder.getChildFile ("c"), "c", 0, 0, 0, 0);

    // A weak_ptr to the middle record expires only once the state has let go of its last
    // shared_ptr to it.
    std::weak_ptr<FileSource> removed = state.getSources()[1];
    LogCapture log;

    state.removeFileSource (2, folder.getChildFile ("b"));

    EXPECT_TRUE (log.contains ("LibraryState:: Remove file source from library state " + folder.getChildFile ("b").getFullPathName()));
    EXPECT_TRUE (removed.expired());
    EXPECT_EQ (state.getFileSourceById (2), nullptr);
    ASSERT_EQ (state.getSources().size(), 2u);
    EXPECT_EQ (state.getSources()[0]->id, 1);
    EXPECT_EQ (state.getSources()[1]->id, 3);

    // Clearing also resets the refreshing flag that refreshStart set.
    state.refreshStart();
    state.clearFileSources();
    EXPECT_TRUE (state.getSources().empty());
    EXPECT_EQ (state.getFileSourceById (1), nullptr);
    EXPECT_FALSE (state.refreshing);
}

TEST_F (LibraryStateTest, StoredFieldsReadBeforeAnOwnEditAreNotFollowed)
{
    LibraryState state;
    auto* library = state.createFileSource (1, home->getHome().getChildFile ("a"), "a", 3, UpToDate, 3, 3);
    // The stored fields are file count, tagged count, status and name.
    const std::map<int, StoredSourceFields> stored { { 1, { 3, 3, UpToDate, "a" } } };

    // Read, then renamed here before the reading arrives: it may lack the new name.
    const auto readAt = state.getOwnEdits();
    state.renameSource (1, "b");
    // The reading taken before the rename is ignored, so the new name b is kept.
    state.followStoredSources (stored, readAt);
    EXPECT_EQ (library->getName(), "b");

    // A reading begun after the rename is followed.
    ChangeCount changes;
    library->addChangeListener (&changes);
    // A reading begun after the state's own edits is applied in full, and its four changed fields
    // announce a single change.
    state.followStoredSources ({ { 1, { 4, 2, Tagging, "c" } } }, state.getOwnEdits());
    drainMessages();

    EXPECT_EQ (library->getName(), "c");
    EXPECT_EQ (library->status.load(), (int) Tagging);
    EXPECT_EQ (library->fileCount.load(), 4);
    EXPECT_EQ (library->taggedCount.load(), 2);
    EXPECT_EQ (changes.count, 1);

    // The same again tells nothing.
    state.followStoredSources ({ { 1, { 4, 2, Tagging, "c" } } }, state.getOwnEdits());
    drainMessages();
    EXPECT_EQ (changes.count, 1);
    library->removeChangeListener (&changes);
}

TEST_F (LibraryStateTest, RefreshMessagesArriveInOrderAfterTheFlagChanged)
{
    LibraryState state;
    LogCapture log;

    // Notes each action message together with the refreshing flag as it stands when the message is
    // delivered.
    struct Recorder : public juce::ActionListener
    {
        explicit Recorder (LibraryState& s) : state (s) {}
        void actionListenerCallback (const juce::String& message) override
        {
            messages.add (message + (state.refreshing ? " refreshing" : " idle"));
        }
        LibraryState& state;
        juce::StringArray messages;
    } recorder (state);

    state.addActionListener (&recorder);

    state.refreshStart();
    EXPECT_TRUE (state.refreshing);
    pumpUntil ([&] { return recorder.messages.size() == 1; });

    state.refreshEnd();
    EXPECT_FALSE (state.refreshing);
    pumpUntil ([&] { return recorder.messages.size() == 2; });

    // Each message arrives after its flag has changed: the start sees refreshing, the end sees
    // idle.
    EXPECT_EQ (recorder.messages, juce::StringArray ({ "RefreshSourcesStart refreshing", "SourcesRefreshed idle" }));
    EXPECT_EQ (log.lines(), juce::StringArray ({ "LibraryState::refreshStart", "LibraryState::refreshEnd" }));

    state.removeActionListener (&recorder);
}

} // namespace kavo::test
