#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <string>

#include "state/KavoLogger.h"
#include "support/TemporaryHome.h"

namespace kavo::test
{

/** A bare X server (xvfb, no window manager) lacks atoms that the framework assumes when it makes
    a window, such as WM_PROTOCOLS. Creates them and keeps its connection open while it lives (a
    server whose last client leaves resets and forgets them); make it before the framework opens
    the display. Where DISPLAY names a display it cannot connect to, the program says so and ends
    with exit code 3. */
class BareDisplayAtoms
{
public:
    BareDisplayAtoms();
    ~BareDisplayAtoms();

private:
    void* library = nullptr;
    void* display = nullptr;
    int (*closeDisplay) (void*) = nullptr;

    JUCE_DECLARE_NON_COPYABLE (BareDisplayAtoms)
};

/** How long a wait for an event goes on before it gives up: far above any real wait, even on a
    loaded machine under a sanitizer, so giving up means the work hung. */
constexpr int hangMs = 120000;

/** Runs the message loop until the condition holds; returns the condition. A wait that reaches
    the time-out is reported as a hang. A shorter time-out is only for a check that something does
    not happen meanwhile, where the condition is expected to stay false. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = hangMs);

/** Runs the message loop for the given time. */
void pumpFor (int milliseconds);

/** Runs every message posted so far. */
void drainMessages();

/** Held by tests that put real windows, menus or drags on the shared test display, so that tests
    running in parallel processes never move each other's pointer or menus. */
class DisplayLock
{
public:
    /** Waits for other processes to let the display go; takes it at once when this process kept
        it until exit. */
    DisplayLock();
    ~DisplayLock();

    /** Holds the display until the process exits, even past this object: other processes wait
        for it until then, later locks of this process reuse it. */
    void keepUntilExit() noexcept;

    /** The file locked (with flock) for the current display. */
    static std::string path();

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (DisplayLock)
};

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
