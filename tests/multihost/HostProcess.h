#pragma once
// A host process of the multi-host tests (the kavo_library_host program, whose path the test
// program is built with as KAVO_LIBRARY_HOST) started on a HOME, and the wait for the files
// through which hosts meet.

#include <juce_core/juce_core.h>

#include "support/TestSupport.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace kavo::test::hosts
{

/** One host process, started at once; its output is read when it has finished. */
class HostProcess
{
public:
    HostProcess (const juce::File& home, const juce::StringArray& arguments)
    {
        juce::StringArray command { KAVO_LIBRARY_HOST, "--home", home.getFullPathName() };
        command.addArray (arguments);
        started = process.start (command);
    }

    /** Waits for the end; true when the host ran its action. */
    bool finish (int timeoutMs = hangMs)
    {
        if (! started || ! process.waitForProcessToFinish (timeoutMs))
            return false;

        output += process.readAllProcessOutput();
        return process.getExitCode() == 0;
    }

    /** For a failure's message: whether the host still runs, else its exit code and output. */
    juce::String describe()
    {
        if (! started)
            return "not started";

        if (process.isRunning())
            return "still running";

        finish (1000);
        return "exit code " + juce::String ((int) process.getExitCode()) + ", said:\n" + output;
    }

    bool isRunning() const { return started && process.isRunning(); }

    /** SIGKILL: the host gets no chance to clean up. */
    void kill()
    {
        process.kill();
        process.waitForProcessToFinish (10000);
    }

    /** The "counts FOLDER FILES TAGGED" lines of a report: folder -> (files, tagged). */
    std::map<juce::String, std::pair<int, int>> reportedCounts() const
    {
        std::map<juce::String, std::pair<int, int>> counts;

        for (const auto& line : juce::StringArray::fromLines (output))
        {
            if (! line.startsWith ("counts "))
                continue;

            auto words = juce::StringArray::fromTokens (line, " ", {});
            const int tagged = words[words.size() - 1].getIntValue();
            const int files = words[words.size() - 2].getIntValue();
            words.removeRange (words.size() - 2, 2);
            words.remove (0);
            counts[words.joinIntoString (" ")] = { files, tagged };
        }

        return counts;
    }

    bool said (const juce::String& prefix) const
    {
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (prefix))
                return true;

        return false;
    }

    juce::String output;

private:
    juce::ChildProcess process;
    bool started = false;
};

/** Waits until every file is there; gives up only past the hang limit. */
inline bool waitForFiles (const std::vector<juce::File>& files, int timeoutMs = hangMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        if (std::all_of (files.begin(), files.end(), [] (const auto& file) { return file.exists(); }))
            return true;

        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (1);
    }
}

} // namespace kavo::test::hosts
