#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace kavo::test
{

/** Points HOME (and with it the data and log folders) at a fresh temporary folder for the life of
    the object, then restores it and deletes the folder. The test, benchmark and fuzz programs
    make one before anything of the system runs, so that nothing reaches the user's folders; the
    tests' fixture makes another per test. */
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* current = std::getenv ("HOME"))
            previousHome = current;

        home = juce::File::createTempFile ("kavo-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        if (previousHome.isNotEmpty())
            ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        else
            ::unsetenv ("HOME");

        // Undo read-only permissions that a test may have left, so the folder can go.
        for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFilesAndDirectories))
            if (entry.isDirectory())
                entry.getFile().setReadOnly (false, false);

        home.setReadOnly (false, false);
        home.deleteRecursively();
    }

    juce::File getHome() const { return home; }

    juce::File getDataFolder() const
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("KAVO");
    }

    juce::File getLogFolder() const
    {
        return juce::FileLogger::getSystemLogFileFolder().getChildFile ("KAVO");
    }

private:
    juce::String previousHome;
    juce::File home;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};

} // namespace kavo::test
