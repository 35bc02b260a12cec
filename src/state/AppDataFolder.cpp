#include "state/AppDataFolder.h"

namespace kavo
{

std::function<void()> AppDataFolder::showCreationError;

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
