#pragma once

#include <juce_core/juce_core.h>

namespace kavo
{

/** How the library database names a sample's file: the root folder of its library, the folder
    relative to the root ("." for the root itself) and the file name. */
struct StoredPath
{
    /** The sample's file, the three parts joined as text. A folder or name that begins with "~",
        "/" or "." stays a name inside the root, where juce::File::getChildFile would take "~" for
        a home folder and "/" for the top of the file system. No file for a library without a
        root folder. */
    static juce::File fileOf (const juce::File& root, const juce::String& folder, const juce::String& name);

    /** The folder of a file relative to the root, as juce::File::getRelativePathFrom gives it
        ("." for the root itself). */
    static std::string folderOf (const juce::File& file, const juce::File& root);
};

} // namespace kavo
