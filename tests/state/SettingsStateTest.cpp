/*
 * Tests how SettingsState loads and saves settings.xml in the data folder. A missing, bad or
 * damaged file gives defaults, and whatever does parse is read attribute by attribute. A save
 * writes changed values and keeps attributes the loader does not know. Tests also cover logging
 * when a save fails, the analytics toggle, and change messages to listeners. Each test makes its
 * own SharedResourcePointer holders, and a holder made after the last one is gone reads the file
 * again, which the reload checks rely on.
 */
#include "support/DamagedFiles.h"
#include "support/TestSupport.h"

#include "app/AppAnalytics.h"
#include "state/SettingsState.h"

namespace kavo::test
{

class SettingsStateTest : public KavoTest
{
protected:
    // The settings file inside the test HOME's data folder.
    juce::File settingsFile() const { return home->getDataFolder().getChildFile ("settings.xml"); }

    // Creates the data folder, then writes the given text as the whole file.
    void writeSettings (const juce::String& text) const
    {
        ASSERT_TRUE (home->getDataFolder().createDirectory().wasOk());
        ASSERT_TRUE (settingsFile().replaceWithText (text));
    }
};

TEST_F (SettingsStateTest, FreshMachineHasDefaultsAndWritesNothing)
{
    LogCapture log;
    juce::SharedResourcePointer<SettingsState> settings;

    EXPECT_TRUE (settings->autoPlay.get());
    EXPECT_TRUE (settings->autoCheckForUpdates.get());
    EXPECT_FALSE (settings->sendAnalytics.get());
    EXPECT_TRUE (settings->showTooltips.get());
    EXPECT_EQ (settings->minimumLoopLengthMsecs.get(), 1200);
    EXPECT_FALSE (settings->useSystemFonts.get());
    EXPECT_FALSE (settingsFile().exists());
    // A missing file is only logged; nothing is written until saveXML runs.
    EXPECT_EQ (log.lines(), juce::StringArray ({ "SettingsState::Construct", "SettingsState:: Settings file doesnt exist" }));
}

TEST_F (SettingsStateTest, AChangedValueIsTheOnlyAttributeWrittenAndReadsBack)
{
    {
        juce::SharedResourcePointer<SettingsState> settings;
        LogCapture log;
        settings->showTooltips = false;
        settings->saveXML();
        EXPECT_TRUE (log.contains ("SettingsState:: Settings file written"));
    }

    auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SETTINGS");
    // The file holds one attribute: showTooltips, the only value changed; defaults are left out.
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getStringAttribute ("showTooltips"), "0");
    EXPECT_TRUE (settingsFile().loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    // The earlier holder is gone, so this one loads the file just saved.
    juce::SharedResourcePointer<SettingsState> reloaded;
    EXPECT_FALSE (reloaded->showTooltips.get());
    EXPECT_TRUE (reloaded->autoPlay.get());
}

TEST_F (SettingsStateTest, BadFilesGiveDefaultsOrWhatParses)
{
    struct Case { const char* text; bool autoPlay; bool showTooltips; int loopMs; };
    // An empty or non-XML text leaves every default. A cut-off tag still yields the attributes
    // before the cut. Any root tag's attributes are read, but a child's are not. "no" and "false"
    // read as false, and "abc" for a number reads as 0.
    const Case cases[] = {
        { "", true, true, 1200 },
        { "<SETTINGS autoPlay=\"0\" showTooltips=", false, true, 1200 },
        { "not xml at all", true, true, 1200 },
        { "<OTHER autoPlay=\"false\" showTooltips=\"yes\"><CHILD autoPlay=\"1\"/></OTHER>", false, true, 1200 },
        { "<SETTINGS autoPlay=\"no\" showTooltips=\"1\" minimumLoopLengthMsecs=\"500\"/>", false, true, 500 },
        { "<SETTINGS autoPlay=\"true\" showTooltips=\"0\" minimumLoopLengthMsecs=\"abc\"/>", true, false, 0 },
    };

    for (const auto& c : cases)
    {
        writeSettings (c.text);
        LogCapture log;
        juce::SharedResourcePointer<SettingsState> settings;
        EXPECT_EQ (settings->autoPlay.get(), c.autoPlay) << c.text;
        EXPECT_EQ (settings->showTooltips.get(), c.showTooltips) << c.text;
        EXPECT_EQ (settings->minimumLoopLengthMsecs.get(), c.loopMs) << c.text;
        EXPECT_TRUE (log.contains ("SettingsState:: Settings loaded")) << c.text;
    }
}

TEST_F (SettingsStateTest, DamagedFilesNeverReachTheParserAndGiveDefaults)
{
    auto cases = damagedXmlContents();
    // 70000 padding characters push the file past the size the loader accepts, so it is handled
    // like the damaged cases.
    cases.push_back ({ "a file too large to be ours", "<SETTINGS autoPlay=\"0\" pad=\"" + std::string (70000, 'x') + "\"/>" });

    for (const auto& damaged : cases)
    {
        ASSERT_TRUE (writeBytes (settingsFile(), damaged.bytes));
        LogCapture log;
        juce::SharedResourcePointer<SettingsState> settings;

        EXPECT_TRUE (settings->autoPlay.get()) << damaged.what;
        EXPECT_EQ (settings->minimumLoopLengthMsecs.get(), 1200) << damaged.what;
        // Every damaged case logs exactly the construct, damaged and loaded lines, and only
        // defaults apply.
        EXPECT_EQ (log.lines(), juce::StringArray ({ "SettingsState::Construct", "SettingsState:: Settings file damaged, defaults apply",
                                                     "SettingsState:: Settings loaded" }))
            << damaged.what;
    }

    // The next save replaces the damaged file with a good one.
    {
        juce::SharedResourcePointer<SettingsState> settings;
        settings->autoPlay = false;
        settings->saveXML();
    }

    juce::SharedResourcePointer<SettingsState> reread;
    EXPECT_FALSE (reread->autoPlay.get());
}

TEST_F (SettingsStateTest, UnknownAttributesSurviveASave)
{
    // futureOption is not a known setting. It survives the save alongside the loaded autoPlay
    // value.
    writeSettings ("<SETTINGS futureOption=\"42\" autoPlay=\"0\"/>");
    {
        juce::SharedResourcePointer<SettingsState> settings;
        settings->useSystemFonts = true;
        settings->saveXML();
    }

    auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("futureOption"), "42");
    EXPECT_EQ (xml->getStringAttribute ("autoPlay"), "0");
    EXPECT_EQ (xml->getStringAttribute ("useSystemFonts"), "1");
}

TEST_F (SettingsStateTest, UnwritableFileIsLoggedAndValuesStay)
{
    // A folder with content in the file's place cannot be replaced by a file.
    ASSERT_TRUE (settingsFile().getChildFile ("keep").create().wasOk());
    juce::SharedResourcePointer<SettingsState> settings;
    LogCapture log;

    settings->autoPlay = false;
    // saveXML logs the failure without throwing, and the value in memory stays as it was set.
    EXPECT_NO_THROW (settings->saveXML());
    EXPECT_TRUE (log.contains ("SettingsState:: Settings not saved"));
    EXPECT_FALSE (settings->autoPlay.get());
}

TEST_F (SettingsStateTest, ToggleSendAnalyticsTwiceSwitchesTheClientAndWritesTwice)
{
    juce::SharedResourcePointer<SettingsState> settings;
    LogCapture log;

    // Each toggle flips sendAnalytics, switches the AppAnalytics client to match and saves. Two
    // toggles therefore give two writes, and the file ends with 0.
    settings->toggleSendAnalytics();
    EXPECT_TRUE (settings->sendAnalytics.get());
    EXPECT_TRUE (AppAnalytics::getInstance()->isEnabled());

    settings->toggleSendAnalytics();
    EXPECT_FALSE (settings->sendAnalytics.get());
    EXPECT_FALSE (AppAnalytics::getInstance()->isEnabled());

    EXPECT_EQ (log.count ("SettingsState:: Settings file written"), 2);
    auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("sendAnalytics"), "0");
}

TEST_F (SettingsStateTest, ChangesAreAnnouncedToListeners)
{
    juce::SharedResourcePointer<SettingsState> settings;
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } listener;

    settings->addChangeListener (&listener);
    settings->autoPlay = false;
    settings->showTooltips = false;
    // Two writes in a row give a single change message, because a ChangeBroadcaster merges
    // messages until the loop runs. drainMessages then shows that no second message arrives.
    EXPECT_TRUE (pumpUntil ([&] { return listener.count >= 1; }));
    drainMessages();
    EXPECT_EQ (listener.count, 1);
    settings->removeChangeListener (&listener);
}

} // namespace kavo::test
