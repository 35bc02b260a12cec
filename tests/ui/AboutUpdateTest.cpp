/*
 * Drives the about and update dialogs through the shared modal overlay of OverlayTest and checks
 * their layout, timing and links. The about test stops the credits scroller's timer and calls it
 * by hand, so each tick is counted exactly. The update tests point UpdateServer's base address at
 * a LocalHttpServer in SetUp, so every release-notes request and download link goes to it, and put
 * the previous address back in TearDown. showAndWait pairs a show with pumping the message loop
 * until the fetched notes have become labels.
 */
#include "ui/OverlayTestSupport.h"

#include "app/UpdateServer.h"
#include "state/AppDataFolder.h"
#include "state/KavoModel.h"
#include "support/LocalHttpServer.h"
#include "ui/AboutWindow.h"
#include "ui/UpdateWindow.h"

namespace kavo::test
{

using AboutWindowTest = OverlayTest;

// The panel starts at y 124 and rises one pixel per tick, so 299 ticks give 124 - 299 = -175. The
// 300th tick holds it there with scrollPosition back at 0, and the 301st puts it back at 124.
TEST_F (AboutWindowTest, TheCreditsRiseOnePixelATickRestAtTheTopAndStartAgain)
{
    AboutWindow about;
    about.modals = modals.get();
    // The wrapper type decides the credits text: VST3 here, Standalone in the second show.
    about.show (juce::AudioProcessor::wrapperType_VST3);

    auto& content = *about.content;
    EXPECT_EQ (content.getBounds().getWidth(), 330);
    EXPECT_EQ (content.getHeight(), 180);
    EXPECT_EQ (content.getParentComponent(), modals.get());
    EXPECT_EQ (modals->titleLabel.getText(), "KAVO Trovel");
    EXPECT_EQ (modals->titleLabel.getJustificationType(), juce::Justification::centredTop);
    // The overlay is 20 wider and 70 taller than the 330 x 180 content.
    EXPECT_EQ (modals->width, 350);
    EXPECT_EQ (modals->height, 250);
    EXPECT_EQ (content.versionLabel.getText(), "1.0.0");
    EXPECT_TRUE (content.scroller.creditsLabel.getText().contains ("VST3"));
    EXPECT_EQ (content.scroller.getBounds(), juce::Rectangle<int> (20, 35, 290, 125));
    EXPECT_EQ (content.okButton.getBounds().getRight(), 320);
    EXPECT_EQ (content.okButton.getY(), 165);

    auto& scroller = content.scroller;
    EXPECT_EQ (scroller.getTimerInterval(), 90);
    // Stopped so that only the direct calls below move the panel; the 90 ms timer would otherwise
    // add ticks while the test runs.
    scroller.stopTimer();
    EXPECT_EQ (scroller.panel.getBounds(), juce::Rectangle<int> (0, 124, 330, 750));

    for (int tick = 0; tick < 299; ++tick)
        scroller.timerCallback();

    EXPECT_EQ (scroller.panel.getY(), -175);
    scroller.timerCallback(); // rests
    EXPECT_EQ (scroller.scrollPosition, 0.0f);
    EXPECT_EQ (scroller.panel.getY(), -175);
    scroller.timerCallback();
    EXPECT_EQ (scroller.panel.getY(), 124);

    // OK closes; a second show starts afresh at the bottom and the old content is gone.
    content.okButton.triggerClick();
    // Closing passes through the message loop, so the check waits for it instead of reading the
    // visibility at once.
    pumpUntil ([this] { return ! modals->isVisible(); });
    EXPECT_FALSE (modals->isVisible());

    about.show (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (about.content->scroller.panel.getY(), 124);
    // The overlay now holds the new content, so show built a fresh one rather than reusing the
    // scrolled panel.
    EXPECT_EQ (modals->customComponent, about.content.get());
    EXPECT_TRUE (about.content->scroller.creditsLabel.getText().contains ("Standalone"));
}

//==================================================================================================
namespace
{
// Fixture whose update window fetches notes from a local server. The model gets its state through
// createOrUpdateState before the window is given it, so settings and layoutState exist for the
// toggle and bell checks.
class UpdateWindowTest : public OverlayTest
{
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        // The base address is shared static state, so the old value is kept here and restored in
        // TearDown for later tests.
        previousBaseUrl = UpdateServer::getBaseUrl();
        // An ASSERT in SetUp stops the test if the server cannot start.
        ASSERT_TRUE (server.start());
        UpdateServer::setBaseUrl (server.getBaseUrl());

        model = std::make_shared<KavoModel> (nullptr);
        model->createOrUpdateState();
        window.model = model;
        window.modals = modals.get();
    }

    void TearDown() override
    {
        // The content is released first, then the server is stopped, then the address is restored:
        // the reverse of SetUp.
        window.content.reset();
        server.stop();
        UpdateServer::setBaseUrl (previousBaseUrl);
        OverlayTest::TearDown();
    }

    /** Shows the dialog and waits for the notes' request to be answered and laid out. */
    UpdateContent& showAndWait (const juce::String& version, int expectedLabels)
    {
        window.show (version);
        // When zero labels are expected this is true at once, so callers expecting no notes wait
        // for the request or pump further themselves.
        pumpUntil ([&] { return (int) window.content->noteLabels.size() == expectedLabels; });
        // A short extra pump so that the layout after the last label has run.
        pumpFor (50);
        return *window.content;
    }

    LocalHttpServer server;
    juce::String previousBaseUrl;
    std::shared_ptr<KavoModel> model;
    UpdateWindow window;
};

// Collects each note label's y, in order, for comparing with a case table.
std::vector<int> labelTops (const UpdateContent& content)
{
    std::vector<int> tops;
    for (const auto& label : content.noteLabels)
        tops.push_back (label->getY());
    return tops;
}
} // namespace

// Blank lines are dropped, a line of spaces is kept, and only \n splits lines, so a \r stays in
// the text. Labels sit 20 apart from 20. The download link is 40 below the last label, or 60 when
// the all-notes link shows (120 + 60 = 180). The height is that y plus 96, and the overlay is the
// larger of 195 and height + 57.
TEST_F (UpdateWindowTest, ShowsUpToSixLinesOfNotesFromTheServer)
{
    struct Case { juce::String body; std::vector<int> tops; bool allNotes; int downloadY; int height; };
    const Case cases[] = {
        { "Faster search\n\nNew tags\n\nFixes\n", { 20, 40, 60 }, false, 100, 196 },
        { "1\n2\n3\n4\n5\n6\n7\n8\n", { 20, 40, 60, 80, 100, 120 }, true, 180, 276 },
        { "Only line\r\n   \n", { 20, 40 }, false, 80, 176 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        // Requests are cleared for each case, so each show must send exactly one.
        server.clearRequests();
        server.setResponse (200, c.body);

        auto& content = showAndWait ("1.0.1", (int) c.tops.size());
        EXPECT_EQ (labelTops (content), c.tops);
        EXPECT_EQ (content.allNotesLink.isVisible(), c.allNotes);
        EXPECT_EQ (content.downloadLink.getY(), c.downloadY);
        EXPECT_EQ (content.getHeight(), c.height);
        EXPECT_EQ (content.getWidth(), 540);
        EXPECT_EQ (content.headerLabel.getText(), "Version 1.0.1 is available for download.");
        EXPECT_TRUE (modals->isVisible());
        EXPECT_EQ (modals->titleLabel.getText(), "An update is available!");
        EXPECT_EQ (modals->height, juce::jmax (195, c.height + 57));

        ASSERT_EQ (server.getNumRequests(), 1);
        EXPECT_EQ (server.getRequests()[0].path, "/trovel/releasenotes.php?version=1.0.1&format=txt");
    }

    EXPECT_EQ (window.content->noteLabels[0]->getText(), "Only line\r");
    EXPECT_EQ (window.content->noteLabels[1]->getText(), "   ");
}

// Neither an error status nor a stopped server keeps the dialog from opening. With no labels, the
// download link moves up to 40.
TEST_F (UpdateWindowTest, OpensWithoutNotesWhenTheServerFailsOrIsAway)
{
    server.setResponse (404, "Not Found\nNo such page\n");
    auto& content = showAndWait ("1.0.1", 0);
    // Needed because showAndWait returns at once for zero labels. Waiting for the request shows
    // the 404 was asked for, and the pump gives its answer time to be handled.
    ASSERT_TRUE (server.waitForRequests (1));
    pumpFor (200);
    EXPECT_TRUE (content.noteLabels.empty());
    EXPECT_EQ (content.downloadLink.getY(), 40);
    EXPECT_FALSE (content.allNotesLink.isVisible());

    server.stop();
    auto& offline = showAndWait ("1.0.1", 0);
    pumpFor (300);
    EXPECT_TRUE (offline.noteLabels.empty());
    EXPECT_TRUE (modals->isVisible());
}

// The endless response never ends, so the fetch hangs up once and shows no notes. A body of
// exactly maxNotesBytes, built from five-byte lines, still counts as complete.
TEST_F (UpdateWindowTest, AnAnswerWithoutEndIsCutOffAndGivesNoNotes)
{
    server.setHandler ([] (const LocalHttpServer::Request&, int)
    {
        LocalHttpServer::Response response;
        response.body = juce::String::repeatedString ("More notes\n", 800);
        response.endless = true;
        return response;
    });

    auto& content = showAndWait ("1.0.1", 0);
    ASSERT_TRUE (pumpUntil ([this] { return server.getNumHangUps() == 1; }));
    pumpFor (200);
    EXPECT_TRUE (content.noteLabels.empty());
    EXPECT_TRUE (modals->isVisible());

    // An answer as long as allowed still gives its notes.
    server.setResponse (200, juce::String::repeatedString ("Note\n", (int) ReleaseNotesFetch::maxNotesBytes / 5));
    // Lines past maximumNoteLabels turn on the all-notes link instead of adding labels.
    auto& full = showAndWait ("1.0.1", UpdateContent::maximumNoteLabels);
    EXPECT_EQ ((int) full.noteLabels.size(), UpdateContent::maximumNoteLabels);
    EXPECT_TRUE (full.allNotesLink.isVisible());
}

// validVersion trims whitespace and accepts only three dot-separated numeric parts. It returns
// empty for two or four parts, letters, an empty part, appended query text or an error page.
TEST_F (UpdateWindowTest, OnlyAVersionGoesIntoTheAddresses)
{
    struct Case { juce::String text; juce::String version; };
    const Case cases[] = {
        { "1.0.1", "1.0.1" }, { " 2.10.0\r\n", "2.10.0" }, { "1.0", "" }, { "1.0.0.7", "" }, { "", "" },
        { "1.0.1&platform=x", "" }, { "1.a.0", "" }, { "1..0", "" }, { "404 Not Found", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateServer::validVersion (c.text), c.version) << c.text;

    EXPECT_EQ (UpdateWindow::downloadUrl ("1.0.1").toString (true),
               server.getBaseUrl() + "/trovel/download.php?platform=" + UpdateWindow::downloadPlatform() + "&version=1.0.1");

    server.setResponse (200, "Notes\n");
    // A rejected version sends no request and leaves the header and the download link with an
    // empty version.
    window.show ("1.0.1/../../x?y=1");
    pumpFor (300);
    EXPECT_EQ (server.getNumRequests(), 0);
    EXPECT_EQ (window.content->headerLabel.getText(), "Version  is available for download.");
    EXPECT_EQ (window.content->downloadLink.getURL().toString (true), UpdateWindow::downloadUrl ({}).toString (true));
    EXPECT_FALSE (window.content->downloadLink.getURL().toString (true).contains ("x?y"));
}

TEST_F (UpdateWindowTest, TheLinksTheToggleAndCancel)
{
    server.setResponse (200, "Notes\n");
    auto& content = showAndWait ("1.0.1", 1);
    std::vector<juce::URL> opened;
    // The openUrl hooks are replaced so that clicks record the URL instead of opening it.
    content.downloadLink.openUrl = [&opened] (const juce::URL& url) { opened.push_back (url); };
    content.allNotesLink.openUrl = content.downloadLink.openUrl;

    // The toggle flips the setting and writes settings.xml.
    auto& settings = *model->settings;
    settings.autoCheckForUpdates = true;
    // The toggle is first matched to the setting without a notification, so the click flips both
    // away from true.
    content.autoCheckToggle.setToggleState (true, juce::dontSendNotification);
    content.autoCheckToggle.triggerClick();
    pumpFor (20);
    EXPECT_FALSE (settings.autoCheckForUpdates.get());
    const auto xml = juce::parseXML (AppDataFolder::getAppDataFolder().getChildFile ("settings.xml"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("autoCheckForUpdates"), "0");
    // Restored for the remaining steps.
    settings.autoCheckForUpdates = true;

    // Cancel leaves the bell.
    model->layoutState->updateAvailable = true;
    content.cancelButton.triggerClick();
    pumpFor (20);
    EXPECT_FALSE (modals->isVisible());
    EXPECT_TRUE (model->layoutState->updateAvailable.get());

    // The download link opens the download and turns the bell off.
    auto& again = showAndWait ("1.0.1", 1);
    // The second show built new content, so its hook must be set again.
    again.downloadLink.openUrl = [&opened] (const juce::URL& url) { opened.push_back (url); };
    again.downloadLink.triggerClick();
    pumpFor (20);
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0].toString (true), UpdateWindow::downloadUrl ("1.0.1").toString (true));
    EXPECT_FALSE (model->layoutState->updateAvailable.get());
    EXPECT_FALSE (modals->isVisible());
}

} // namespace kavo::test
