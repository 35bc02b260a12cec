#include "state/KavoLogger.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace kavo
{

namespace
{
/** A new, empty log file named after the start time (numbered when the name is taken). It is made
    here, and only if no file has the name: hosts started in the same second would otherwise both
    take the first free name, and the second one's start would empty the first one's file. */
juce::File newLogFile()
{
    const auto folder = juce::FileLogger::getSystemLogFileFolder().getChildFile ("KAVO");
    const auto first = folder.getChildFile ("Trovel_" + juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S") + ".txt");
    folder.createDirectory();

   #if ! JUCE_WINDOWS
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto file = first.getNonexistentSibling();
        const auto handle = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);

        if (handle >= 0)
        {
            ::close (handle);
            return file;
        }

        // Another host may be making the folder at this moment, which the call above then
        // reports as a failure before the folder is there.
        if (errno == ENOENT)
        {
            folder.createDirectory();
            continue;
        }

        if (errno != EEXIST)
            break;
    }
   #endif

    return first.getNonexistentSibling();
}
} // namespace

KavoLogger::KavoLogger()
    // No trimming: the file is new, and trimming to nothing would delete it.
    : fileLogger (std::make_unique<juce::FileLogger> (newLogFile(), "----", -1))
{
}

KavoLogger::~KavoLogger() = default;

void KavoLogger::logMessage (const juce::String& message)
{
    if (fileLogger != nullptr)
        fileLogger->logMessage (message);
}

juce::File KavoLogger::getLogFile() const
{
    return fileLogger != nullptr ? fileLogger->getLogFile() : juce::File();
}

} // namespace kavo
