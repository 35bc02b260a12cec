/*
 * Locates the per-user data folder, creating it when missing, and reports a failed creation
 * through one callback shared by the whole process. The callback lives in a function-local static
 * guarded by its own mutex. connectCreationError fills it only while it is empty, setCreationError
 * always replaces it, and showCreationError copies it out before calling it. Nothing is cached, so
 * every call to getAppDataFolder tests the disk again, and isMarkerSet builds on it.
 */
#include "state/AppDataFolder.h"

#include <mutex>
#include <utility>

namespace kavo
{

namespace
{

std::mutex& creationErrorMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& creationError()
{
    static std::function<void()> show;
    return show;
}

} // namespace

void AppDataFolder::connectCreationError (std::function<void()> show)
{
    const std::lock_guard<std::mutex> lock (creationErrorMutex());

    // The first caller wins: instances connecting later leave the box already connected in place.
    if (! creationError())
        creationError() = std::move (show);
}

void AppDataFolder::setCreationError (std::function<void()> show)
{
    const std::lock_guard<std::mutex> lock (creationErrorMutex());
    creationError() = std::move (show);
}

void AppDataFolder::showCreationError()
{
    std::function<void()> show;

    {
        // A copy, so the box is not shown under the lock.
        const std::lock_guard<std::mutex> lock (creationErrorMutex());
        show = creationError();
    }

    if (show)
        show();
}

juce::File AppDataFolder::getAppDataFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    // On macOS the folder goes one level deeper, under Application Support inside the base
    // directory.
    const bool isMac = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0;
    const auto folder = base.getChildFile (isMac ? "Application Support/KAVO" : "KAVO");

    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
        return folder;

    // A plain file in the folder's place makes the creation fail, like a missing permission.
    if (folder.createDirectory().failed() || ! folder.isDirectory())
    {
        showCreationError();

        // An empty File is the failure signal that callers detect through an empty full path name.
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
