// The controller's update check and update dialog.
#include "app/AppActions.h"

#include "ui/Modals.h"

namespace kavo
{

void AppActions::checkForUpdates (bool interactive)
{
    log ("AppActions:: Checking for updates");

    // The callback captures this, so it relies on the controller outliving the check.
    updateCheck.start ([this, interactive] (const UpdateCheck::Result& result)
    {
        updateCheckFinished (result, interactive);
    });
}

void AppActions::updateCheckFinished (const UpdateCheck::Result& result, bool interactive)
{
    // Stored before any comparison, so the dialog and downloadUpdate see the server's answer even
    // when it is empty or not newer.
    latestVersion = result.version;

    const auto current = UpdateCheck::getCurrentVersion();
    const auto currentVersion = Version::parse (current);
    const auto serverVersion = Version::parse (latestVersion);
    // A version that does not parse is logged as 0.
    const auto numberOf = [] (const std::optional<Version>& v) { return juce::String (v ? v->getNumber() : 0); };

    log ("AppActions:: Current version is " + current + " - " + numberOf (currentVersion));
    log ("AppActions:: Latest version is " + latestVersion + " - " + numberOf (serverVersion));

    // Newer only when both versions parse and the server's is greater; an unparsable version never
    // counts as newer.
    const bool newer = currentVersion && serverVersion && *currentVersion < *serverVersion;

    // The layout state is created on demand so the flag below has a place to go.
    if (model->layoutState == nullptr)
        model->createOrUpdateState();

    auto& layout = *model->layoutState;

    // config.alwaysUpdateReady reports an update whatever the versions say.
    if (newer || config.alwaysUpdateReady)
    {
        log ("AppActions:: Update is available!");
        layout.updateAvailable = true;

        // Never an update dialog without a version to offer.
        if (interactive && latestVersion.isNotEmpty())
            downloadUpdate();
        else if (interactive)
            showUpdateCheckFailed();

        return;
    }

    if (! result.answered)
    {
        // Not known to be up to date: the bell keeps what it showed.
        log ("AppActions:: Update check failed");

        if (interactive)
            showUpdateCheckFailed();

        return;
    }

    if (interactive)
        showMessage (TRANS ("Already up to date"),
                     TRANS ("You have the latest version of the KAVO Trovel ([version]).\nNo updates are available at this time.")
                         .replace ("[version]", current),
                     Modals::okButtonFlag);

    // Only an answered check that found nothing newer clears the flag.
    layout.updateAvailable = false;
}

void AppActions::downloadUpdate()
{
    log ("AppActions::downloadUpdate");

    // A version already known from a check opens the dialog at once.
    if (latestVersion.isNotEmpty())
    {
        showUpdateDialog();
        return;
    }

    // The bell can be on from a saved state before any check of this session was answered.
    updateCheck.start ([this] (const UpdateCheck::Result& result)
    {
        // Run as a silent check so its own result shows no dialog; the lines below then show
        // either the update dialog or the failure message.
        updateCheckFinished (result, false);

        if (latestVersion.isNotEmpty())
            showUpdateDialog();
        else
            showUpdateCheckFailed();
    });
}

void AppActions::showUpdateCheckFailed()
{
    showMessage (TRANS ("Update Check Failed"),
                 TRANS ("The update server could not be reached. Please check your internet connection and try again later."),
                 Modals::okButtonFlag + Modals::warningIconFlag);
}

void AppActions::showUpdateDialog()
{
    updateWindow.model = model;
    updateWindow.modals = getModals();
    updateWindow.show (latestVersion);
}

} // namespace kavo
