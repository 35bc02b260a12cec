/*
 * Checks how AppDataFolder::getAppDataFolder finds or makes the data folder under the test HOME's
 * .config, and how isMarkerSet answers. Each test starts from the fixture's own HOME, where the
 * folder does not exist yet. creationErrorBoxes counts the error boxes the lookup shows, so each
 * test can match it against the number of failed lookups.
 */
#include "support/TestSupport.h"

#include "state/AppDataFolder.h"

namespace kavo::test
{

using AppDataFolderTest = KavoTest;

TEST_F (AppDataFolderTest, CreatesMissingFolderUnderTheConfigDirectory)
{
    const auto expected = home->getHome().getChildFile (".config/KAVO");
    // The folder is absent at the start, so a pass below proves that the lookup created it.
    ASSERT_FALSE (expected.exists());

    const auto folder = AppDataFolder::getAppDataFolder();

    EXPECT_EQ (folder, expected);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (creationErrorBoxes, 0);
}

TEST_F (AppDataFolderTest, ReturnsExistingFolderUnchanged)
{
    const auto expected = home->getHome().getChildFile (".config/KAVO");
    ASSERT_TRUE (expected.createDirectory().wasOk());
    // A file placed inside the folder beforehand shows that the lookup neither empties nor
    // recreates a folder that already exists.
    ASSERT_TRUE (expected.getChildFile ("kavo.db3").replaceWithText ("keep"));

    EXPECT_EQ (AppDataFolder::getAppDataFolder(), expected);
    EXPECT_EQ (expected.getChildFile ("kavo.db3").loadFileAsString(), "keep");
    EXPECT_EQ (creationErrorBoxes, 0);
}

TEST_F (AppDataFolderTest, FolderThatCannotBeCreatedShowsTheBoxAndYieldsAnEmptyPath)
{
    // Either branch leaves .config unable to take a new child: a read-only folder for ordinary
    // users, or a plain file for root.
    if (::geteuid() == 0)
    {
        // root ignores permissions; a plain file in the parent's place blocks creation instead.
        ASSERT_TRUE (home->getHome().getChildFile (".config").replaceWithText ("not a folder"));
    }
    else
    {
        const auto config = home->getHome().getChildFile (".config");
        ASSERT_TRUE (config.createDirectory().wasOk());
        ASSERT_TRUE (config.setReadOnly (true));
    }

    // A failed creation yields a File whose full path is empty, and shows exactly one box.
    EXPECT_EQ (AppDataFolder::getAppDataFolder().getFullPathName(), juce::String());
    EXPECT_EQ (creationErrorBoxes, 1);

    // Every lookup tries again and shows the box again.
    EXPECT_EQ (AppDataFolder::getAppDataFolder().getFullPathName(), juce::String());
    EXPECT_EQ (creationErrorBoxes, 2);
    // With no data folder, a marker reads as unset rather than failing.
    EXPECT_FALSE (AppDataFolder::isMarkerSet ("useOpenGL"));
}

TEST_F (AppDataFolderTest, PlainFileInTheFolderPlaceCountsAsUncreatable)
{
    const auto config = home->getHome().getChildFile (".config");
    ASSERT_TRUE (config.createDirectory().wasOk());
    // A plain file at the folder's own path fails the lookup the same way a blocked parent does.
    ASSERT_TRUE (config.getChildFile ("KAVO").replaceWithText ("not a folder"));

    EXPECT_EQ (AppDataFolder::getAppDataFolder().getFullPathName(), juce::String());
    EXPECT_EQ (creationErrorBoxes, 1);
}

TEST_F (AppDataFolderTest, MarkerIsAnExistenceTest)
{
    // Markers are looked up in the config child of the data folder. This first lookup also creates
    // the data folder itself.
    const auto configFolder = AppDataFolder::getAppDataFolder().getChildFile ("config");
    ASSERT_TRUE (configFolder.createDirectory().wasOk());

    ASSERT_TRUE (configFolder.getChildFile ("emptyFile").create().wasOk());
    ASSERT_TRUE (configFolder.getChildFile ("fullFile").replaceWithText ("false"));
    ASSERT_TRUE (configFolder.getChildFile ("aFolder").createDirectory().wasOk());

    // Only existence counts. An empty file, a file whose text is false and a folder all read as
    // set, and only the missing name reads as unset.
    struct Case { const char* name; bool expected; };
    for (const auto& c : { Case { "emptyFile", true }, Case { "fullFile", true },
                           Case { "aFolder", true }, Case { "missing", false } })
        EXPECT_EQ (AppDataFolder::isMarkerSet (c.name), c.expected) << c.name;
}

} // namespace kavo::test
