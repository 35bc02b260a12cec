/*
 * Drives the app's update check against a local HTTP server and checks what it decides, logs and
 * shows. SetUp starts the server and waits out the check that the first load posts. It then points
 * the default update settings at the server; TearDown restores the settings that SetUp saved. Each
 * test either sets the server's response or gives it a handler that holds requests. It then starts
 * a check through the actions and pumps the message loop until the check ends. Last, it reads the
 * latest version, the layout's update flag, the dialog title and the server's request log.
 */
#include "app/ControllerTestSupport.h"
#include "app/AppActionsTestAccess.h"

#include "support/LocalHttpServer.h"

namespace kavo::test
{

namespace
{

class UpdateCheckTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_TRUE (server.start());
        // Saved before pointAt changes the defaults, so TearDown can put back exactly what other
        // tests expect.
        previousSettings = UpdateCheck::getDefaultSettings();

        // The check the first load posts goes to the closed test port; let it end first.
        pumpFor (50);
        // A fixed pause does not prove the check has ended, so this waits on isChecking. Each test
        // then begins with no check under way that it could be joined to.
        ASSERT_TRUE (pumpUntil ([this] { return ! actions().updateCheck.isChecking(); }));
        pointAt (server.getBaseUrl());
    }

    void TearDown() override
    {
        // Signalled first so that a handler still blocked in holdRequests returns at once rather
        // than after its 30 s limit.
        release->signal();
        ControllerTest::TearDown();
        server.stop();
        UpdateCheck::setDefaultSettings (previousSettings);
    }

    static void pointAt (const juce::String& baseUrl)
    {
        UpdateServerSettings settings;
        settings.baseUrl = baseUrl;
        // A one-second time-out bounds how long a held request can keep a check open in the tests
        // that rely on the default settings.
        settings.timeoutMs = 1000;
        UpdateCheck::setDefaultSettings (settings);
    }

    /** The version the update dialog offers, empty while it shows none. */
    juce::String shownVersion()
    {
        // A null content means no update dialog has been built, and that reads as the empty
        // version.
        return actions().updateWindow.content != nullptr ? actions().updateWindow.content->version : juce::String();
    }

    /** Requests for the version file; the dialog's release notes come from the same server. */
    int versionRequests()
    {
        int count = 0;

        // Matches the exact path, so only version-file requests count, whatever else the server is
        // asked for.
        for (const auto& request : server.getRequests())
            count += request.path == "/trovel/kavo.version" ? 1 : 0;

        return count;
    }

    /** Runs one check to its end. */
    void check (bool interactive)
    {
        // Closes the previous case's dialog so that dialogTitle afterwards reflects only this
        // check.
        modals().closeModal();
        actions().checkForUpdates (interactive);
        ASSERT_TRUE (pumpUntil ([this] { return ! actions().updateCheck.isChecking(); }));
    }

    /** Holds every request until `release` is signalled (at most 30 s), then answers 1.0.1 and
        sets `answered`. */
    void holdRequests()
    {
        // The handler keeps its own copies of the shared pointers, so the event and flag stay
        // alive even if it runs on after the fixture is gone.
        server.setHandler ([wait = release, done = answered] (const LocalHttpServer::Request&, int)
        {
            // The wait returns on a signal or after 30000 ms, and either way the request is then
            // answered. So `answered` still being false proves the check ended by some other
            // means.
            wait->wait (30000);
            *done = true;
            LocalHttpServer::Response response;
            response.body = "1.0.1";
            return response;
        });
    }

    juce::String dialogTitle() { return modals().isVisible() ? modals().titleLabel.getText() : juce::String(); }

    LocalHttpServer server;
    UpdateServerSettings previousSettings;
    // A manual-reset event: once signalled it stays signalled, so every held request is released,
    // not just the first.
    std::shared_ptr<juce::WaitableEvent> release = std::make_shared<juce::WaitableEvent> (true);
    std::shared_ptr<std::atomic<bool>> answered = std::make_shared<std::atomic<bool>> (false);
};

const juce::String upToDate = "Already up to date";
const juce::String updateDialog = "An update is available!";
const juce::String failed = "Update Check Failed";

} // namespace

TEST (VersionTest, OneToThreeNumbersAreAVersionAndTheyCompareInOrder)
{
    struct Case { const char* text; bool valid; const char* normal; int number; };
    // Surrounding whitespace is trimmed, leading zeros are dropped and missing parts become zero.
    // Parts past the third are ignored, and any empty, non-numeric, negative or oversized part
    // makes the text invalid. The number is major*10000 + minor*100 + patch: 1.2.3 gives 10203 and
    // 1.100.0 gives 20000.
    const Case cases[] = {
        { "1.0.1", true, "1.0.1", 10001 }, { " 1.0.1\r\n", true, "1.0.1", 10001 }, { "01.002.3", true, "1.2.3", 10203 },
        { "1.2", true, "1.2.0", 10200 }, { "2", true, "2.0.0", 20000 }, { "1.0.0.7", true, "1.0.0", 10000 },
        { "1.2.3.4.5", true, "1.2.3", 10203 }, { "1.100.0", true, "1.100.0", 20000 },
        { "", false, "", 0 }, { "a.b.c", false, "", 0 }, { "1.", false, "", 0 }, { ".1", false, "", 0 },
        { "1.-1.0", false, "", 0 }, { "1.0.1x", false, "", 0 }, { "1..1", false, "", 0 }, { "1 .0.1", false, "", 0 },
        { "1234567890.0.0", false, "", 0 }, { "404 Not Found", false, "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto version = Version::parse (c.text);
        ASSERT_EQ (version.has_value(), c.valid);

        if (version)
        {
            EXPECT_EQ (version->toString(), c.normal);
            EXPECT_EQ (version->getNumber(), c.number);
        }
    }

    const auto v = [] (const char* text) { return *Version::parse (text); };
    EXPECT_TRUE (v ("1.99.0") < v ("1.100.0"));
    // 1.100.0 and 2.0.0 share the number 20000, yet 1.100.0 is still less, so ordering goes by the
    // parts and not by getNumber.
    EXPECT_TRUE (v ("1.100.0") < v ("2.0.0"));
    EXPECT_TRUE (v ("1.0.0") < v ("1.0.1"));
    EXPECT_FALSE (v ("1.0.0") < v ("1.0.0"));
    EXPECT_FALSE (v ("1.0.0") < v ("0.9.9"));
    // Every expected log line and up-to-date case below assumes the build reports 1.0.0.
    EXPECT_EQ (UpdateCheck::getCurrentVersion(), "1.0.0");
}

TEST_F (UpdateCheckTest, OnlyAnAnsweredVersionDecidesAndOnlyAnInteractiveCheckSpeaks)
{
    struct Case
    {
        int status;
        const char* body;
        const char* latest;
        int latestNumber;
        bool availableBefore, availableAfter;
        juce::String dialog;
    };

    // Only a 200 whose body parses yields a version; any other status, even one with a valid body,
    // and any unparsable 200 leave latest empty with number 0. A newer version sets the flag and
    // an equal or older one clears it. A failure leaves the flag as availableBefore, which is why
    // both values are tried.
    const Case cases[] = {
        { 200, "1.0.1", "1.0.1", 10001, false, true, updateDialog },
        { 200, "1.0.0", "1.0.0", 10000, true, false, upToDate },
        { 200, "0.9.9", "0.9.9", 909, true, false, upToDate },
        { 200, "1.100.0", "1.100.0", 20000, false, true, updateDialog },
        { 200, "1.0.1\r\n", "1.0.1", 10001, false, true, updateDialog },
        { 404, "404 Not Found", "", 0, true, true, failed },
        { 404, "404 Not Found", "", 0, false, false, failed },
        { 404, "1.0.1", "", 0, false, false, failed },
        { 500, "", "", 0, false, false, failed },
        { 200, "1.2", "1.2.0", 10200, false, true, updateDialog },
        { 200, "2", "2.0.0", 20000, false, true, updateDialog },
        { 200, "1.0.0.7", "1.0.0", 10000, true, false, upToDate },
        { 200, "", "", 0, false, false, failed },
        { 200, "<html>Update server</html>", "", 0, false, false, failed },
    };

    auto& layout = *model().layoutState;

    for (const auto& c : cases)
    {
        for (const bool interactive : { false, true })
        {
            SCOPED_TRACE (juce::String (c.status) + " \"" + juce::String (c.body).replace ("\r\n", "\\r\\n") + "\" "
                          + (interactive ? "interactive" : "silent"));
            server.setResponse (c.status, c.body);
            server.clearRequests();
            // Seeding the flag and a sentinel version lets each case see whether the check
            // overwrote them or left them.
            layout.updateAvailable = c.availableBefore;
            actions().latestVersion = "9.9.9";

            LogCapture log;
            check (interactive);

            EXPECT_EQ (actions().latestVersion, c.latest);
            EXPECT_EQ (layout.updateAvailable.get(), c.availableAfter);
            // A silent check never shows a dialog, whether it finds an update, none or fails.
            EXPECT_EQ (dialogTitle(), interactive ? c.dialog : juce::String());
            EXPECT_TRUE (log.contains ("AppActions:: Checking for updates"));
            EXPECT_TRUE (log.contains ("AppActions:: Current version is 1.0.0 - 10000"));
            EXPECT_TRUE (log.contains ("AppActions:: Latest version is " + juce::String (c.latest) + " - " + juce::String (c.latestNumber)));
            // This line is logged for a newer version in both modes, not only when the dialog
            // shows.
            EXPECT_EQ (log.contains ("AppActions:: Update is available!"), c.dialog == updateDialog);

            if (interactive && c.dialog == upToDate)
            {
                EXPECT_EQ (modals().bodyLabel.getText(), "You have the latest version of the KAVO Trovel (1.0.0).\nNo updates are available at this time.");
                EXPECT_FALSE (modals().cancelButton.isVisible());
            }

            if (interactive && c.dialog == updateDialog)
            {
                EXPECT_TRUE (log.contains ("AppActions::downloadUpdate"));
                EXPECT_TRUE (shownVersion() == juce::String (c.latest).trim());
            }

            // Exactly one version request per check: a failed check is not retried.
            ASSERT_EQ (versionRequests(), 1);
            EXPECT_EQ (server.getRequests()[0].method, "GET");
            EXPECT_EQ (server.getRequests()[0].path, "/trovel/kavo.version");
        }
    }
}

TEST_F (UpdateCheckTest, ASilentOrClosedServerEndsTheCheckAsAFailureWithoutHoldingTheMessageThread)
{
    holdRequests();

    auto& layout = *model().layoutState;
    layout.updateAvailable = false;

    // The call returns with the check still running, so the request is served while the message
    // thread is free.
    actions().checkForUpdates (true);
    EXPECT_TRUE (actions().updateCheck.isChecking());
    ASSERT_TRUE (server.waitForRequests (1));

    // The time-out ends the check while the server still holds the request.
    ASSERT_TRUE (pumpUntil ([this] { return ! actions().updateCheck.isChecking(); }));
    // With the server holding the request, only the one-second time-out could have ended the
    // check.
    EXPECT_FALSE (answered->load());
    EXPECT_EQ (dialogTitle(), failed);
    EXPECT_EQ (actions().latestVersion, "");
    EXPECT_FALSE (layout.updateAvailable.get());
    // Lets the held handler finish before the second half, which uses no server.
    release->signal();

    // Nothing listening at all.
    pointAt ("http://127.0.0.1:9");
    check (true);
    EXPECT_EQ (dialogTitle(), failed);
    EXPECT_FALSE (layout.updateAvailable.get());
}

// With alwaysUpdateReady set, the flag is raised even for 1.0.0, a 404 and a silent check. The
// update dialog still needs a version, so a failure shows the failure dialog.
TEST_F (UpdateCheckTest, TheAlwaysUpdateMarkerReportsAnUpdateButNeverOneWithoutAVersion)
{
    test::Internals::config (actions()).alwaysUpdateReady = true;
    auto& layout = *model().layoutState;

    server.setResponse (200, "1.0.0");
    layout.updateAvailable = false;
    check (true);
    EXPECT_TRUE (layout.updateAvailable.get());
    EXPECT_EQ (dialogTitle(), updateDialog);

    server.setResponse (404, "404 Not Found");
    layout.updateAvailable = false;
    check (true);
    EXPECT_TRUE (layout.updateAvailable.get());
    EXPECT_EQ (dialogTitle(), failed);

    layout.updateAvailable = false;
    check (false);
    EXPECT_TRUE (layout.updateAvailable.get());
    EXPECT_EQ (dialogTitle(), "");
}

TEST_F (UpdateCheckTest, TheUpdateDialogAsksFirstOnlyWhileNoVersionIsKnown)
{
    server.setResponse (200, "1.0.1");
    auto& layout = *model().layoutState;

    // A version known: no request.
    actions().latestVersion = "1.2.3";
    LogCapture log;
    // A known version opens the dialog at once with that version and sends no request.
    actions().downloadUpdate();
    EXPECT_TRUE (log.contains ("AppActions::downloadUpdate"));
    EXPECT_EQ (dialogTitle(), updateDialog);
    EXPECT_TRUE (shownVersion() == "1.2.3");
    EXPECT_EQ (versionRequests(), 0);
    // The dialog's window is given the same model the actions hold.
    EXPECT_EQ (actions().updateWindow.model, test::Internals::modelPointer (actions()));

    // None known: a silent check first, then the dialog with what it found.
    modals().closeModal();
    actions().latestVersion = {};
    actions().downloadUpdate();
    // With no version known, nothing is shown until the silent check started here has ended.
    EXPECT_FALSE (modals().isVisible());
    ASSERT_TRUE (pumpUntil ([this] { return ! actions().updateCheck.isChecking(); }));
    EXPECT_EQ (versionRequests(), 1);
    EXPECT_EQ (dialogTitle(), updateDialog);
    EXPECT_TRUE (shownVersion() == "1.0.1");
    EXPECT_TRUE (layout.updateAvailable.get());

    // None to be had: no dialog with an empty version.
    server.setResponse (503, "");
    modals().closeModal();
    actions().latestVersion = {};
    actions().downloadUpdate();
    ASSERT_TRUE (pumpUntil ([this] { return ! actions().updateCheck.isChecking(); }));
    EXPECT_EQ (dialogTitle(), failed);
}

TEST_F (UpdateCheckTest, AnInstanceClosedDuringACheckStopsItAtOnceAndIsNeverCalledBack)
{
    // A time-out far longer than the server holds the request: only the abort can end it early.
    UpdateServerSettings patient;
    patient.baseUrl = server.getBaseUrl();
    // Sixty seconds is longer than the handler's 30 s hold, so only aborting the check can end it
    // early.
    patient.timeoutMs = 60000;
    UpdateCheck::setDefaultSettings (patient);

    holdRequests();

    actions().checkForUpdates (true);
    actions().checkForUpdates (false);   // joins the check under way
    ASSERT_TRUE (server.waitForRequests (1));

    // Destroying the editor and processor closes the instance while the server still holds the
    // request.
    editor.reset();
    processor.reset();
    EXPECT_FALSE (answered->load());
    // Pumps the message loop so that any callback queued for the closed instance would run here,
    // where it would touch destroyed objects.
    pumpFor (200);

    release->signal();
    // The joined interactive and silent calls produced a single request.
    EXPECT_EQ (versionRequests(), 1);
}

} // namespace kavo::test
