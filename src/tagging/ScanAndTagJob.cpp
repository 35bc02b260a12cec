/*
 * Scans a chosen root folder on the job thread in two passes: first every subfolder, then the
 * listed audio files, with the bar split 20 to 80 between the passes. It then picks a name, stores
 * the library row, creates the library in memory and hands the folders and files to the tagger,
 * leaving flags that tell the starter what went wrong.
 */
#include "tagging/ScanAndTagJob.h"

#include "audio/SampleFormats.h"

namespace kavo
{

ScanAndTagJob::ScanAndTagJob (JobHost* host, LocalDataService* service)
    : ThreadWithModal (TRANS ("Add Library"), true, true, host, stopWaitMs, "Stop"),
      dataService (service),
      tagger (service)
{
}

ScanAndTagJob::~ScanAndTagJob()
{
    waitForJobToEnd();
}

bool ScanAndTagJob::isListedAudioFile (const juce::File& file)
{
    return SampleFormats::isLibraryFile (file);
}

juce::String ScanAndTagJob::chooseLibraryName (const juce::File& root, const std::vector<std::shared_ptr<FileSource>>& libraries)
{
    const auto name = root.getFileNameWithoutExtension();

    // For a root at Samples/Drums when a library named drums already exists, the name becomes
    // Samples.
    for (const auto& library : libraries)
        if (library->getName().equalsIgnoreCase (name))
            return root.getParentDirectory().getFileNameWithoutExtension();

    return name;
}

void ScanAndTagJob::run()
{
    try
    {
        setStatusMessage (TRANS ("Scanning"));

        // Symbolic links are followed, but a link back into a folder already walked is not.
        const auto followLinks = juce::File::FollowSymlinks::noCycles;
        std::vector<juce::File> folders;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories, followLinks))
        {
            folders.push_back (entry.getFile());
            setProgress (0.2 * entry.getEstimatedProgress());

            if (threadShouldExit())
                break;
        }

        // Every file is looked at, so that extensions match in any letter case on every system.
        std::vector<juce::File> files;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, followLinks))
        {
            if (threadShouldExit())
                break;

            const auto file = entry.getFile();

            // Only audio files move the progress bar.
            if (! SampleFormats::hasLibraryFileExtension (file))
                continue;

            // A file can carry an audio extension and still not be listed, such as a "._"
            // companion; it still moves the bar.
            if (isListedAudioFile (file))
                files.push_back (file);

            // The file pass fills the rest of the bar: an estimated progress of 0.5 shows 0.2 +
            // 0.4 = 0.6.
            setProgress (0.2 + 0.8 * entry.getEstimatedProgress());
        }

        // A stop during either pass returns before anything is stored, so no partial library row
        // is left.
        if (threadShouldExit())
            return;

        setStatusMessage (TRANS ("Tagging"));

        const auto name = chooseLibraryName (folder, libraryState->getSources());
        const auto added = dataService->addFileSource (name, folder, Tagging, (int) files.size());
        const int id = added.id;

        if (added.pathTaken)
            libraryExists = true;

        if (id < 0)
        {
            // A negative id with the path taken is the existing-library case; otherwise it is a
            // store failure, unless the user stopped.
            notStored = ! added.pathTaken && ! threadShouldExit();
            return;
        }

        auto* source = libraryState->createFileSource (id, folder, name, (int) files.size(), Tagging, 0, 0);
        const TaggerJob taggerJob { this, [this] (double value) { setProgress (value); } };
        tagger.tagAndAddFiles (taggerJob, *source, folders, files, 0.0f, 1.0f);

        const auto& results = tagger.results;
        // A null results.source means the tagger did not finish; a removed library or a user stop
        // is not reported as incomplete.
        incomplete = results.source == nullptr && ! results.libraryRemoved && ! threadShouldExit();
    }
    catch (const std::exception& e)
    {
        logger->logMessage ("ScanAndTagJob:: Exception adding library : " + juce::String (e.what()));
    }
}

} // namespace kavo
