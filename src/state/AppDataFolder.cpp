#include "state/AppDataFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

namespace
{
void showCreationErrorBox()
{
    const auto title = TRANS ("Error creating folder");
    const auto message = TRANS ("The data folder couldn't be created, please contact support");

    // The box blocks only where that is safe; elsewhere it must not stall a worker thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, title, message, TRANS ("Close"), nullptr);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, TRANS ("Close"), nullptr);
}
} // namespace

std::function<void()> AppDataFolder::showCreationError = showCreationErrorBox;

juce::File AppDataFolder::getAppDataFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const bool isMac = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0;
    const auto folder = base.getChildFile (isMac ? "Application Support/KAVO" : "KAVO");

    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
        return folder;

    // A plain file in the folder's place makes the creation fail, like a missing permission.
    if (folder.createDirectory().failed() || ! folder.isDirectory())
    {
        if (showCreationError)
            showCreationError();

        return {};
    }

    return folder;
}

bool AppDataFolder::isMarkerSet (const juce::String& name)
{
    const auto folder = getAppDataFolder();

    if (folder.getFullPathName().isEmpty())
        return false;

    return folder.getChildFile ("config/" + name).exists();
}

} // namespace kavo
