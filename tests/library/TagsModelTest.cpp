/*
 * Tests TagsModel's indexes by id, by name and in sorted order, its use counts, its clearing, and
 * TagNode's subtree erasing and tree-structure messages. Each test builds a model or a bare node
 * tree, adds tags and names through the model's calls, and checks every index against it. The
 * message tests pump the message loop until the listeners' calls arrive, then drain it so that a
 * stray extra delivery would also show up in the log.
 */
#include "library/TagTestSupport.h"

namespace kavo::test
{

using tags::namesOf;

namespace
{
// Builds a node with no indexes or children; tests that need a tree fill the children lists
// themselves.
std::shared_ptr<TagNode> makeTag (const juce::String& name, int id, std::shared_ptr<TagNode> parent = {})
{
    return std::make_shared<TagNode> (name, id, std::move (parent));
}

// Appends its own number to a shared log on each message, so one vector records the order in which
// listeners were called.
struct StructureCounter : public TreeStructureListener
{
    explicit StructureCounter (std::vector<int>& log, int number) : calls (log), me (number) {}
    void structureChanged() override { calls.push_back (me); }
    std::vector<int>& calls;
    int me;
};
} // namespace

using TagsModelTest = KavoTest;

TEST_F (TagsModelTest, NewModelHoldsOnlyTheRoot)
{
    TagsModel model;

    auto root = model.getTagById (-1);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root, model.root);
    EXPECT_EQ (root->name, "Tags");
    EXPECT_EQ (root->parent, nullptr);
    EXPECT_EQ (root->colour, juce::Colours::white);
    EXPECT_EQ (model.getTagById (0), nullptr);
    // The id index counts the root, so it holds 1 with no tags, while getTags and getSortedTags
    // leave the root out.
    EXPECT_EQ (model.getNumTagsById(), 1);
    EXPECT_TRUE (model.getTags().empty());
    EXPECT_TRUE (model.getSortedTags().empty());
}

TEST_F (TagsModelTest, FirstTagOfAnIdAndOfANameWins)
{
    TagsModel model;
    auto first = makeTag ("Kick", 4, model.root);
    auto second = makeTag ("Other Kick", 4, model.root);

    model.addTag (first);
    // A second tag with id 4 does not replace the first in the id index, yet it is still appended
    // to both lists, hence size 2.
    model.addTag (second);
    EXPECT_EQ (model.getTagById (4), first);
    EXPECT_EQ (model.getTags().size(), 2u);
    EXPECT_EQ (model.getSortedTags().size(), 2u);

    model.addNameToTag (first, "kick");
    // The name index keeps the first owner of "kick", but the name is still recorded on the second
    // tag's own names.
    model.addNameToTag (second, "kick");
    EXPECT_EQ (model.getTagByName ("kick"), first);
    EXPECT_EQ (second->names, std::vector<std::string> { "kick" });
    EXPECT_EQ (first->names, std::vector<std::string> { "kick" });

    // Names are stored exactly as given; a lookup never creates an entry.
    EXPECT_EQ (model.getTagByName ("Kick"), nullptr);
    EXPECT_EQ (model.getTagsByName().size(), 1u);
}

TEST_F (TagsModelTest, UseCountsNeverGoBelowZero)
{
    struct Case
    {
        int startCount;
        bool startInUse;
        int amount;
        int expectedCount;
        bool expectedResult;
    };

    // Example: starting at 2 and adding -5 gives -3, which is clamped to 0 with the flag cleared
    // and false returned; starting at 0 and adding 3 gives 3, in use, true.
    const std::vector<Case> cases {
        { 1, true, -1, 0, false },
        { 0, false, -1, 0, false },
        { 2, true, -5, 0, false },
        { 0, false, 3, 3, true },
        { 4, true, 1, 5, true },
        { 0, true, 0, 0, true },  // an amount of 0 reports the flag without recomputing it
        { 3, false, 0, 3, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.startCount) + " + " + juce::String (c.amount));
        TagsModel model;
        auto tag = makeTag ("Kick", 4, model.root);
        model.addTag (tag);
        // Count and flag are set directly, so a case can start from a pair the model would not
        // produce itself, such as count 0 while in use.
        tag->useCount = c.startCount;
        tag->inUse = c.startInUse;

        EXPECT_EQ (model.addTagCount (4, c.amount), c.expectedResult);
        EXPECT_EQ (tag->useCount.load(), c.expectedCount);
        EXPECT_EQ (tag->inUse.load(), c.expectedResult);
    }
}

TEST_F (TagsModelTest, CountForAnUnknownTagIsLoggedAndCreatesNothing)
{
    TagsModel model;
    LogCapture log;

    EXPECT_FALSE (model.addTagCount (9999, 1));
    // The zero amount for an unknown id logs nothing; only the 9999 call is logged, and neither
    // call adds an entry.
    EXPECT_FALSE (model.addTagCount (9998, 0));

    EXPECT_EQ (log.lines(), juce::StringArray { "TagsModel:: Cant add tag count. Tag doesnt exist with id 9999" });
    EXPECT_EQ (model.getNumTagsById(), 1);
}

TEST_F (TagsModelTest, SortedTagsFollowTheLowerCasedName)
{
    TagsModel model;
    int id = 1;
    for (auto name : { "Foley", "Drums", "EDM", "Bass Guitar", "FM", "Drum & Bass", "EBM", "Bass", "bass", "Acid" })
        model.addTag (makeTag (name, id++, model.root));

    // Names equal but for case sit side by side, in either order.
    const juce::String expected ("acid,bass,bass,bass guitar,drum & bass,drums,ebm,edm,fm,foley");
    // The comparison is lower-cased because "Bass" and "bass" may come out in either order.
    EXPECT_EQ (namesOf (model.getSortedTags()).joinIntoString (",").toLowerCase(), expected);

    // Sorting the already sorted list again leaves the same order.
    model.sortAlphabetical();
    EXPECT_EQ (namesOf (model.getSortedTags()).joinIntoString (",").toLowerCase(), expected);

    // The list in order of adding is untouched.
    EXPECT_EQ (namesOf (model.getTags())[0], "Foley");
}

TEST_F (TagsModelTest, EraseTagTakesTheWholeSubtreeOutOfItsParent)
{
    auto root = makeTag ("Tags", -1);
    auto drums = makeTag ("Drums", 2, root);
    auto kick = makeTag ("Kick", 3, drums);
    auto snare = makeTag ("Snare", 4, drums);
    auto cymbals = makeTag ("Cymbals", 5, drums);
    auto hat = makeTag ("HiHat", 6, cymbals);
    auto ride = makeTag ("Ride", 7, cymbals);
    auto tom = makeTag ("Tom", 8, drums);

    root->children = { drums };
    drums->children = { kick, snare, cymbals, tom };
    cymbals->children = { hat, ride };

    // Erasing removes the node from its parent's children but leaves its parent pointer set.
    TagNode::eraseTag (snare);
    EXPECT_EQ (namesOf (drums->children), juce::StringArray ({ "Kick", "Cymbals", "Tom" }));
    EXPECT_EQ (snare->parent, drums);

    // Erasing a node with children empties its children list, while the grandchildren keep
    // pointing at it.
    TagNode::eraseTag (cymbals);
    EXPECT_EQ (namesOf (drums->children), juce::StringArray ({ "Kick", "Tom" }));
    EXPECT_TRUE (cymbals->children.empty());
    EXPECT_EQ (hat->parent, cymbals);

    // Parents hold children and children hold parents by shared_ptr, so the parent pointers are
    // reset here to let the nodes be freed.
    for (auto& tag : { drums, kick, snare, cymbals, hat, ride, tom })
        tag->parent.reset();
}

TEST_F (TagsModelTest, RemoveTagDropsItFromEveryIndex)
{
    TagsModel model;
    auto jungleGenre = makeTag ("Drum & Bass", 2, model.root);
    auto jungleAnimal = makeTag ("Jungle", 3, model.root);
    model.addTag (jungleGenre);
    model.addTag (jungleAnimal);
    model.addNameToTag (jungleGenre, "dnb");
    model.addNameToTag (jungleGenre, "jungle");
    model.addNameToTag (jungleAnimal, "jungle");

    model.removeTag (jungleAnimal);

    EXPECT_EQ (model.getTagById (3), nullptr);
    EXPECT_EQ (namesOf (model.getTags()), juce::StringArray { "Drum & Bass" });
    EXPECT_EQ (namesOf (model.getSortedTags()), juce::StringArray { "Drum & Bass" });
    EXPECT_EQ (model.getTagByName ("jungle"), nullptr);
    // The other tag's own name "dnb" stays in the name index.
    EXPECT_EQ (model.getTagByName ("dnb"), jungleGenre);
}

TEST_F (TagsModelTest, ClearTagsEmptiesEverythingButKeepsTheRootObject)
{
    TagsModel model;
    auto root = model.root;
    std::vector<int> calls;
    StructureCounter listener (calls, 1);
    root->addTreeStructureListener (&listener);

    auto drums = makeTag ("Drums", 2, root);
    auto kick = makeTag ("Kick", 3, drums);
    root->children.push_back (drums);
    drums->children.push_back (kick);
    model.addTag (drums);
    model.addTag (kick);
    model.addNameToTag (kick, "kick");

    // The local handles are dropped first so that only the model and the tree keep drums alive;
    // the expired weak pointer then shows clearing released them.
    std::weak_ptr<TagNode> weakDrums = drums;
    drums.reset();
    kick.reset();

    model.clearTags();

    EXPECT_EQ (model.root, root);
    // Unlike a new model, after clearing even the root is out of the id index, though model.root
    // is still the same object.
    EXPECT_EQ (model.getTagById (-1), nullptr);
    EXPECT_EQ (model.getNumTagsById(), 0);
    EXPECT_TRUE (model.getTags().empty());
    EXPECT_TRUE (model.getSortedTags().empty());
    EXPECT_TRUE (model.getTagsByName().empty());
    EXPECT_TRUE (root->children.empty());
    EXPECT_TRUE (weakDrums.expired());

    // Listeners on the root survive clearing, so listener 1 still gets this message.
    root->sendTreeStructureMessage();
    pumpUntil ([&] { return ! calls.empty(); });
    EXPECT_EQ (calls, std::vector<int> { 1 });
    root->removeTreeStructureListener (&listener);
}

TEST_F (TagsModelTest, TreeStructureMessagesAreCoalescedAndReachTheLastListenerFirst)
{
    auto tag = makeTag ("Tags", -1);
    std::vector<int> calls;
    StructureCounter first (calls, 1), second (calls, 2), third (calls, 3);

    tag->sendTreeStructureMessage();  // nobody listens: nothing is sent
    drainMessages();
    EXPECT_TRUE (calls.empty());

    tag->addTreeStructureListener (&first);
    tag->addTreeStructureListener (&second);
    // Adding the same listener twice or a null one does not register an extra entry: each number
    // appears once in the log.
    tag->addTreeStructureListener (&first);
    tag->addTreeStructureListener (nullptr);
    tag->addTreeStructureListener (&third);

    tag->sendTreeStructureMessage();
    tag->sendTreeStructureMessage();
    // The two sends arrive as one delivery per listener, the last added listener first, giving 3,
    // 2, 1.
    pumpUntil ([&] { return calls.size() >= 3; });
    drainMessages();
    EXPECT_EQ (calls, (std::vector<int> { 3, 2, 1 }));

    calls.clear();
    // After removal only the remaining listeners are called, still in reverse order of adding.
    tag->removeTreeStructureListener (&second);
    tag->sendTreeStructureMessage();
    pumpUntil ([&] { return calls.size() >= 2; });
    drainMessages();
    EXPECT_EQ (calls, (std::vector<int> { 3, 1 }));

    tag->removeTreeStructureListener (&first);
    tag->removeTreeStructureListener (&third);
}

} // namespace kavo::test
