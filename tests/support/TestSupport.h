#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <functional>

#include "state/KavoLogger.h"
#include "support/TemporaryHome.h"

namespace kavo::test
{

/** Runs the message loop until the condition holds or the time-out passes; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Runs the message loop for the given time. */
void pumpFor (int milliseconds);

/** Runs every message posted so far. */
void drainMessages();

/** Counts the change messages it receives. */
struct ChangeCount : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** Base fixture: every test gets its own HOME, and the data-folder error box is answered. */
class KavoTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TemporaryHome> home;
    int creationErrorBoxes = 0;
};

/** Reads what the shared logger has written since the capture was made. */
class LogCapture
{
public:
    LogCapture();

    /** Lines written since construction (without their "\r\n"). */
    juce::StringArray lines() const;

    /** True when some line written since construction equals the text. */
    bool contains (const juce::String& line) const;

    /** Number of lines written since construction that equal the text. */
    int count (const juce::String& line) const;

    /** Lines written since construction that start with the prefix. */
    juce::StringArray linesStartingWith (const juce::String& prefix) const;

private:
    juce::SharedResourcePointer<KavoLogger> logger;
    juce::File file;
    juce::int64 startOffset = 0;
};

} // namespace kavo::test
