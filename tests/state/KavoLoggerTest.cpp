/*
 * Tests KavoLogger's file naming, header layout, sharing and threading. A logger opens a file in
 * the HOME's log folder, named after the second it started. SharedResourcePointer holders share
 * one instance and one file, and once the last holder is gone the next holder starts a new file.
 * Separate instances made in the same second each get a numbered file of their own. Lines written
 * from concurrent threads arrive whole. A log folder that cannot be made drops messages without
 * throwing.
 */
#include "support/TestSupport.h"

#include "state/KavoLogger.h"

#include <atomic>
#include <set>
#include <thread>

namespace kavo::test
{

using KavoLoggerTest = KavoTest;

namespace
{
// The base name that a logger started at time t should take: a fixed prefix plus the date and time
// to the second, so two times within one second give equal names.
juce::String expectedName (const juce::Time& t)
{
    return "Trovel_" + t.formatted ("%Y-%m-%d_%H-%M-%S");
}
} // namespace

TEST_F (KavoLoggerTest, HoldersShareOneFileWithOneHeader)
{
    juce::File logFile;
    {
        juce::SharedResourcePointer<KavoLogger> first;
        juce::SharedResourcePointer<KavoLogger> second;

        // Both pointers reach one shared instance, so both messages go to one file under one
        // header.
        EXPECT_EQ (&*first, &*second);
        logFile = first->getLogFile();
        first->logMessage ("Processor::version " + juce::String ("1.0.0"));
        second->logMessage ("Processor::Num instances 2");
    }

    EXPECT_EQ (logFile.getParentDirectory(), home->getLogFolder());
    EXPECT_TRUE (logFile.getFileName().startsWith ("Trovel_"));
    EXPECT_TRUE (logFile.hasFileExtension (".txt"));

    const auto bytes = logFile.loadFileAsString();
    // Equal first and last indexes mean the header label occurs at most once, and the startsWith
    // check below shows that it occurs at all.
    EXPECT_EQ (bytes.indexOf ("Log started: "), bytes.lastIndexOf ("Log started: "));

    // The header: blank line, 58 asterisks, four hyphens, the start time, blank line.
    juce::StringArray lines;
    lines.addTokens (bytes, "\r\n", {});
    lines.removeEmptyStrings (false);
    // At least five non-empty lines are needed: the header's asterisk, hyphen and start-time
    // lines, plus the two messages.
    ASSERT_GE (lines.size(), 5);
    EXPECT_TRUE (bytes.startsWith ("\r\n" + juce::String::repeatedString ("*", 58) + "\r\n----\r\nLog started: "));

    // Takes the text after the header label up to the end of its line, which is the start time
    // checked next.
    const auto startLine = bytes.fromFirstOccurrenceOf ("Log started: ", false, false).upToFirstOccurrenceOf ("\r\n", false, false);
    // e.g. "5 Mar 2019 3:07:09pm"
    EXPECT_TRUE (juce::StringArray::fromTokens (startLine, " ", {}).size() == 4) << startLine;
    EXPECT_TRUE (startLine.endsWith ("am") || startLine.endsWith ("pm")) << startLine;
    // An empty line follows the start time and closes the header before the first message.
    EXPECT_TRUE (bytes.contains (startLine + "\r\n\r\n"));

    // The 24-character version line and its CR LF.
    EXPECT_TRUE (bytes.contains ("\r\nProcessor::version 1.0.0\r\nProcessor::Num instances 2\r\n"));
    EXPECT_EQ (juce::String ("Processor::version 1.0.0").length(), 24);
    // Nothing follows the last message and its CR LF once both holders are gone.
    EXPECT_TRUE (bytes.endsWith ("Processor::Num instances 2\r\n"));
}

TEST_F (KavoLoggerTest, LoggerStartedInTheSameSecondGetsANumberedName)
{
    // Two loggers (as from two processes) within one second: the second name is numbered.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // These times are taken before and after both constructions; equal names for them prove
        // that both loggers started within one second.
        const auto before = juce::Time::getCurrentTime();
        auto first = std::make_unique<KavoLogger>();
        auto second = std::make_unique<KavoLogger>();
        const auto after = juce::Time::getCurrentTime();

        if (expectedName (before) != expectedName (after))
            continue; // crossed a second boundary; try again

        EXPECT_EQ (first->getLogFile().getFileName(), expectedName (before) + ".txt");
        // The second logger takes the same base name with (2) before the extension, and its file
        // exists even though no message was logged.
        EXPECT_EQ (second->getLogFile().getFileName(), expectedName (before) + "(2).txt");
        EXPECT_TRUE (second->getLogFile().existsAsFile());
        return;
    }

    // Five tries that each cross a second boundary fail the test instead of letting it pass
    // untested.
    FAIL() << "Could not start two loggers within one second";
}

TEST_F (KavoLoggerTest, LoggersStartedAtTheSameMomentKeepAFileEach)
{
    // As hosts started together: each logger's file holds its own header and line and nothing else.
    constexpr int numLoggers = 8;

    for (int round = 0; round < 10; ++round)
    {
        // One slot per thread, and each thread writes only its own index, so the vector needs no
        // lock.
        std::vector<std::unique_ptr<KavoLogger>> loggers (numLoggers);
        std::atomic<int> waiting { numLoggers };
        std::vector<std::thread> threads;

        for (int i = 0; i < numLoggers; ++i)
            threads.emplace_back ([&loggers, &waiting, i]
            {
                // Each thread counts itself in, then spins until all eight have arrived, so the
                // constructors start as close together as the scheduler allows.
                for (--waiting; waiting.load() > 0;)
                    std::this_thread::yield();

                loggers[(size_t) i] = std::make_unique<KavoLogger>();
                loggers[(size_t) i]->logMessage ("Test:: logger " + juce::String (i));
            });

        for (auto& thread : threads)
            thread.join();

        std::set<juce::String> files;

        for (int i = 0; i < numLoggers; ++i)
        {
            const auto file = loggers[(size_t) i]->getLogFile();
            files.insert (file.getFullPathName());
            const auto text = file.loadFileAsString();
            // A single header per file shows that no two loggers opened the same file.
            EXPECT_EQ (text.indexOf ("Log started: "), text.lastIndexOf ("Log started: ")) << file.getFileName();
            EXPECT_TRUE (text.endsWith ("\r\nTest:: logger " + juce::String (i) + "\r\n")) << file.getFileName() << ": " << text;
        }

        // Eight distinct paths mean each logger kept its own file, even within the same second.
        EXPECT_EQ (files.size(), (size_t) numLoggers);
    }
}

TEST_F (KavoLoggerTest, NewHolderAfterTheLastOneWentStartsANewFile)
{
    juce::File firstFile;
    {
        juce::SharedResourcePointer<KavoLogger> logger;
        firstFile = logger->getLogFile();
    }

    // The earlier holder's exit destroyed the shared instance, so this holder builds a new logger
    // with a new file name.
    juce::SharedResourcePointer<KavoLogger> logger;
    EXPECT_NE (logger->getLogFile(), firstFile);
    EXPECT_TRUE (logger->getLogFile().existsAsFile());
}

TEST_F (KavoLoggerTest, ThreadsNeverInterleaveWithinALine)
{
    juce::SharedResourcePointer<KavoLogger> logger;
    LogCapture capture;

    constexpr int numThreads = 6;
    constexpr int linesEach = 300;
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&logger, t]
        {
            // Each thread's 80-character filler is its own digit repeated, so a line mixed with
            // another thread's text fails the end check below.
            const auto filler = juce::String::repeatedString (juce::String (t), 80);
            for (int i = 0; i < linesEach; ++i)
                logger->logMessage ("Test::thread " + juce::String (t) + " line " + juce::String (i) + " " + filler);
        });

    for (auto& th : threads)
        th.join();

    const auto lines = capture.lines();
    // Every line sent must be captured: 6 threads times 300 lines gives 1800.
    ASSERT_EQ (lines.size(), numThreads * linesEach);

    for (const auto& line : lines)
    {
        // The thread number is read back from the line to rebuild its expected filler; a line cut
        // short or joined with another would not end in that filler.
        const auto t = line.fromFirstOccurrenceOf ("Test::thread ", false, false).getIntValue();
        const auto filler = juce::String::repeatedString (juce::String (t), 80);
        EXPECT_TRUE (line.startsWith ("Test::thread ")) << line;
        EXPECT_TRUE (line.endsWith (" " + filler)) << line;
    }
}

TEST_F (KavoLoggerTest, UnwritableLogFolderDropsMessagesSilently)
{
    // A plain file where the log folder should be: nothing can be created below it.
    auto logFolder = home->getLogFolder();
    ASSERT_TRUE (logFolder.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (logFolder.replaceWithText ("in the way"));

    KavoLogger logger;
    EXPECT_NO_THROW (logger.logMessage ("Test:: dropped"));
    // No log file is made and the blocking file keeps its text, so the failed logger leaves the
    // disk as it found it.
    EXPECT_FALSE (logger.getLogFile().existsAsFile());
    EXPECT_EQ (logFolder.loadFileAsString(), "in the way");
}

} // namespace kavo::test
