#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "app/EngineConnections.h"
#include "support/DisplayErrors.h"
#include "support/NoRealServices.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

int main (int argc, char** argv)
{
    // First of all: the log file's folder is settled when the shared logger is first made, and
    // the data folder is looked up under HOME, so no code of the system may run before this. It
    // lives until the process ends, past objects that static holders release after main.
    static kavo::test::TemporaryHome home;

    ::testing::InitGoogleTest (&argc, argv);

    // Tests run on the message thread, as the host's UI code does; some put windows on the display.
    const kavo::test::BareDisplayAtoms displayAtoms;
    juce::ScopedJuceInitialiser_GUI juce;

    // Test programs running side by side share one display: a window of another one can go
    // between the framework's listing of the windows and its next question about one, which
    // Xlib's default handler would answer by ending this process. A host goes on; so do the tests.
    const kavo::test::IgnoredDisplayErrors ignoredDisplayErrors;

    // A display that goes away under a test (its server reset or ended) is named as the cause.
    const kavo::test::ReportedDisplayLoss reportedDisplayLoss;

    // No test may reach the real collection service or update server.
    kavo::test::keepAwayFromRealServices();

    // As the plug-in's entry point does before it makes its first instance.
    kavo::connectEngine();

    return RUN_ALL_TESTS();
}
