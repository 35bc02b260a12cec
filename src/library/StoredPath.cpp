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

} // namespace kavo
