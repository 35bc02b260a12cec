#include "library/StoredPath.h"

namespace kavo
{

juce::File StoredPath::fileOf (const juce::File& root, const juce::String& folder, const juce::String& name)
{
    if (root == juce::File())
        return {};

    const auto separator = juce::File::getSeparatorString();
    auto path = root.getFullPathName();

    if (folder.isNotEmpty() && folder != ".")
        path << separator << folder;

    // The constructor folds doubled separators, so a name such as "/Hit.wav" stays in its folder.
    return juce::File (path + separator + name);
}

std::string StoredPath::folderOf (const juce::File& file, const juce::File& root)
{
    // A library's files lie under its root, so their folder is the tail of the path: found at
    // once, where the general comparison of the two paths costs more than storing the file.
    const auto separator = juce::File::getSeparatorChar();
    const auto path = file.getFullPathName();
    const auto rootPath = root.getFullPathName();
    const auto rootLength = rootPath.length();
    const auto nameStart = path.lastIndexOfChar (separator);

    if (nameStart > rootLength && path.startsWith (rootPath) && path[rootLength] == separator)
        return path.substring (rootLength + 1, nameStart).toStdString();

    return file.getParentDirectory().getRelativePathFrom (root).toStdString();
}

} // namespace kavo
