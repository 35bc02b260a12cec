#include "library/TagTestSupport.h"

#include "library/FavouritesModel.h"
#include "library/LibraryState.h"
#include "tagging/TagMatcher.h"

#include <atomic>
#include <thread>

namespace kavo::test
{

namespace
{
juce::String namesOf (const std::vector<std::shared_ptr<TagNode>>& tags)
{
    return tags::namesOf (tags).joinIntoString ("|");
}
} // namespace

using SharedModelsStressTest = tags::TagTreeTest;

// A job thread counts tags, matches names, removes favourites and updates libraries while the
// message thread adds keywords, favourites and libraries and reads the sorted lists.
TEST_F (SharedModelsStressTest, JobThreadAndMessageThreadShareTheModels)
{
    juce::SharedResourcePointer<TagsModel> model;
    juce::SharedResourcePointer<TagMatcher> matcher;
    juce::SharedResourcePointer<FavouritesModel> favourites;
    juce::SharedResourcePointer<LibraryState> libraries;

    model->loadTagTree (treeFile());
    for (const auto& tag : model->getTags())
        for (const auto& name : tag->names)
            matcher->insertKeyword (name);

    const auto kick = model->getTagByName ("kick");
    const int rounds = 3000;
    std::atomic<bool> jobDone { false };
    int jobMatches = 0;

    std::thread job ([&] {
        for (int i = 0; i < rounds; ++i)
        {
            model->addTagCount (kick->id, 1);
            if (! matcher->match ("808 Kick " + juce::String (i)).empty())
                ++jobMatches;
            matcher->match ("UserWord" + juce::String (i % 50));
            favourites->removeFavouriteById (i % 100);
            libraries->updateSourceStatus (i % 20, i % 2 == 0 ? KeepMissing : UpToDate);
            libraries->getSourceIdsMarkedAsKeepMissing();
        }
        jobDone = true;
    });

    // A bounded number of insertions, each of which makes the job's next match rebuild the trie's
    // links; the reads go on until the job is done.
    size_t readTags = 0;
    for (int i = 0; i < 200 || ! jobDone; ++i)
    {
        if (i < 200)
        {
            const auto word = "userword" + std::to_string (i % 50);
            if (i < 50)
            {
                auto tag = std::make_shared<TagNode> ("UserWord" + juce::String (i), 10001 + i, model->root);
                model->addTag (tag);
                model->addNameToTag (tag, word);
            }
            matcher->insertKeyword (word);
            favourites->addFavouriteById (i % 100);
            libraries->createFileSource (i % 20, home->getHome(), "Library", 0, 0, 0, 0);
        }

        readTags += model->getSortedTags().size();
        favourites->getFavourites();
        libraries->getSources();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    job.join();

    EXPECT_EQ (kick->useCount.load(), rounds);
    EXPECT_EQ (jobMatches, rounds);
    EXPECT_GE (readTags, 272u * 200u);
    EXPECT_EQ (namesOf (matcher->match ("UserWord7")), "UserWord7");
}

} // namespace kavo::test
