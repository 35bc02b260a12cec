// The file of a stored sample: root, folder and name joined as text, whatever the names begin with.
#include "support/TestSupport.h"

#include "library/StoredPath.h"

namespace kavo::test
{

// fileOf joins as text: "." and "" both put the name straight under the root, a leading slash on
// folder or name does not leave the root, and names starting with "~" or dots stay as they are.
TEST (StoredPathTest, JoinsRootFolderAndNameAsText)
{
    const juce::File root ("/data/Samples");

    struct Case
    {
        const char* folder;
        const char* name;
        const char* expected;
    };

    // Trace: folder "." and name "/Hit.wav" give "/data/Samples/Hit.wav"; folder "~" and name "~"
    // give "/data/Samples/~/~", each "~" kept as a literal name.
    for (const auto& c : { Case { ".", "Kick.wav", "/data/Samples/Kick.wav" },
                           Case { "", "Kick.wav", "/data/Samples/Kick.wav" },
                           Case { "Drums/Kicks", "Kick.wav", "/data/Samples/Drums/Kicks/Kick.wav" },
                           Case { ".", "~BELL LO-0986.wav", "/data/Samples/~BELL LO-0986.wav" },
                           Case { "~Pack/~Kicks", "~Kick.wav", "/data/Samples/~Pack/~Kicks/~Kick.wav" },
                           Case { "~", "~", "/data/Samples/~/~" },
                           Case { ".", "/Hit.wav", "/data/Samples/Hit.wav" },
                           Case { "/Drums", "Hit.wav", "/data/Samples/Drums/Hit.wav" },
                           Case { ".", ".hidden.wav", "/data/Samples/.hidden.wav" },
                           Case { ".Hidden", ".wav", "/data/Samples/.Hidden/.wav" },
                           Case { "..Dots", "..Dots.wav", "/data/Samples/..Dots/..Dots.wav" },
                           Case { ".", "...wav", "/data/Samples/...wav" } })
    {
        EXPECT_EQ (StoredPath::fileOf (root, c.folder, c.name).getFullPathName(), c.expected) << c.folder << " + " << c.name;
    }

    // Where getChildFile would have left the library.
    EXPECT_NE (root.getChildFile ("~BELL LO-0986.wav").getFullPathName(), "/data/Samples/~BELL LO-0986.wav");
    // An empty root gives an empty file, whatever the folder and name.
    EXPECT_EQ (StoredPath::fileOf (juce::File(), "Drums", "Hit.wav"), juce::File());
}

// folderOf gives the parent folder's path relative to the root, with "." for a file directly in
// the root.
TEST (StoredPathTest, GivesAFilesFolderAsTheRelativePathFromTheRoot)
{
    struct Case
    {
        const char* root;
        const char* file;
        const char* expected;
    };

    // Trace: root "/data/Samples" and file "/data/Kick.wav" give "../../data", up out of Samples
    // and data, then back into data. "SamplesMore" is not taken as inside the root despite the
    // shared prefix, and "samples" with another case counts as another folder.
    for (const auto& c : { Case { "/data/Samples", "/data/Samples/Kick.wav", "." },
                           Case { "/data/Samples", "/data/Samples/Drums/Kick.wav", "Drums" },
                           Case { "/data/Samples", "/data/Samples/Drums/Kicks/Kick.wav", "Drums/Kicks" },
                           Case { "/data/Samples", "/data/Samples/Ärger Öl/Kick.wav", "Ärger Öl" },
                           Case { "/data/Samples", "/data/SamplesMore/Kick.wav", "../SamplesMore" },
                           Case { "/data/Samples", "/data/samples/Drums/Kick.wav", "../samples/Drums" },
                           Case { "/data/Samples", "/data/Kick.wav", "../../data" },
                           Case { "/data/Samples/", "/data/Samples/Drums/Kick.wav", "Drums" },
                           Case { "/", "/Drums/Kick.wav", "Drums" },
                           Case { "/", "/Kick.wav", "." } })
    {
        // Read as UTF-8 so that the non-ASCII folder name reaches juce::File as written.
        const juce::File root (juce::CharPointer_UTF8 (c.root)), file (juce::CharPointer_UTF8 (c.file));

        EXPECT_EQ (StoredPath::folderOf (file, root), std::string (c.expected)) << c.file;
        // Ties folderOf to juce's getRelativePathFrom on the parent folder: the same text in every
        // case.
        EXPECT_EQ (StoredPath::folderOf (file, root), file.getParentDirectory().getRelativePathFrom (root).toStdString()) << c.file;
    }
}

} // namespace kavo::test
