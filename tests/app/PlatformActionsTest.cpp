// The real desktop actions under the test display: the system file browser and links are started (a
// stand-in "xdg-open" on PATH records what it was asked to open), the reveal menu is shown and
// answered with the keyboard, a drag of files starts only inside a mouse gesture, and text reaches
// the clipboard.
#include "app/InstanceTestSupport.h"

#include "support/DisplayErrors.h"

#include <cstdlib>

namespace kavo::test
{

namespace
{

class PlatformActionsTest : public InstanceTest
{
protected:
    DisplayLock displayLock;

    void TearDown() override
    {
        if (previousPath.isNotEmpty())
            ::setenv ("PATH", previousPath.toRawUTF8(), 1);

        InstanceTest::TearDown();
    }

    /** Puts a script named xdg-open first on PATH that writes its argument to the returned file. */
    juce::File recordFileBrowser()
    {
        const auto bin = home->getHome().getChildFile ("bin");
        const auto record = home->getHome().getChildFile ("opened.txt");
        const auto script = bin.getChildFile ("xdg-open");
        EXPECT_TRUE (bin.createDirectory());
        EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.getFullPathName() + ".part\"\nmv \""
                                             + record.getFullPathName() + ".part\" \"" + record.getFullPathName() + "\"\n",
                                             false, false, "\n"));
        EXPECT_TRUE (script.setExecutePermission (true));

        previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        ::setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
        return record;
    }

    /** The pop-up menu window on the desktop, or null. */
    static juce::Component* findMenuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* component = desktop.getComponent (i); component->isShowing() && component->getName() == "menu")
                return component;

        return nullptr;
    }

    juce::String previousPath;
    IgnoredDisplayErrors ignoredDisplayErrors;
};

/** Answers the menu that will be shown next: down to its first item, then Return. */
struct MenuAnswer : public juce::Timer
{
    explicit MenuAnswer (std::function<juce::Component*()> find) : findMenu (std::move (find)) { startTimer (20); }

    void timerCallback() override
    {
        if (auto* menu = findMenu())
        {
            stopTimer();
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
            menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }
    }

    std::function<juce::Component*()> findMenu;
};

} // namespace

TEST_F (PlatformActionsTest, ShowingAFileStartsTheSystemFileBrowserOnItsFolder)
{
    const auto record = recordFileBrowser();
    const auto sample = writeTestWav (home->getHome().getChildFile ("Samples/Kick.wav"));

    PlatformActions().revealToUser (sample);
    ASSERT_TRUE (pumpUntil ([&record] { return record.existsAsFile(); }));
    EXPECT_EQ (record.loadFileAsString(), sample.getParentDirectory().getFullPathName());
}

TEST_F (PlatformActionsTest, LinksGoToTheSystemOpenerAndTextToTheClipboard)
{
    const auto record = recordFileBrowser();
    PlatformActions platform;

    platform.openLink (juce::URL ("mailto:support@kavoaudio.com"));
    ASSERT_TRUE (pumpUntil ([&record] { return record.existsAsFile(); }));
    EXPECT_EQ (record.loadFileAsString(), "mailto:support@kavoaudio.com");

    platform.copyTextToClipboard ("version 1.0.0 LV2");
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "version 1.0.0 LV2");
}

TEST_F (PlatformActionsTest, TheRevealMenuIsShownAtTheMouseAndAnswered)
{
    makeInstance();
    openWindow();

    {
        MenuAnswer answer (&findMenuWindow);
        EXPECT_EQ (actions().showRevealMenu(), AppActions::revealMenuItemId);
    }

    // Dismissed: 0.
    juce::Timer::callAfterDelay (50, [] { juce::PopupMenu::dismissAllActiveMenus(); });
    EXPECT_EQ (actions().showRevealMenu(), 0);
    EXPECT_EQ (findMenuWindow(), nullptr);
}

TEST_F (PlatformActionsTest, FilesAreDraggedOutOnlyDuringAMouseGesture)
{
    const auto sample = writeTestWav (home->getHome().getChildFile ("Samples/Kick.wav"));
    PlatformActions platform;

    EXPECT_FALSE (platform.dragFiles (juce::StringArray (sample.getFullPathName())));

    juce::Component handle;
    handle.setBounds (20, 20, 120, 60);
    handle.addToDesktop (0);
    handle.setVisible (true);
    pumpFor (200);

    auto* peer = handle.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto press = [peer] (juce::Point<float> position, juce::ModifierKeys modifiers)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, modifiers,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };

   #if defined (__SANITIZE_ADDRESS__)
    // The drag's hand cursor is a GIF, and the framework's GIF reader indexes before its table,
    // which the sanitizer build stops at.
    handle.removeFromDesktop();
    GTEST_SKIP() << "the framework's drag cursor trips the sanitizers";
   #endif

    press ({ 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier);
    press ({ 30.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier);
    ASSERT_NE (juce::Desktop::getInstance().getDraggingMouseSource (0), nullptr);

    EXPECT_FALSE (platform.dragFiles ({}));
    EXPECT_TRUE (platform.dragFiles (juce::StringArray (sample.getFullPathName())));

    press ({ 30.0f, 20.0f }, juce::ModifierKeys());
    handle.removeFromDesktop();
}

} // namespace kavo::test
