#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/TemporaryHome.h"

int main (int argc, char** argv)
{
    // First of all: the log file's folder is settled when the shared logger is first made, and
    // the data folder is looked up under HOME, so no code of the system may run before this. It
    // lives until the process ends, past objects that static holders release after main.
    static kavo::test::TemporaryHome home;

    ::testing::InitGoogleTest (&argc, argv);

    // Tests run on the message thread, as the host's UI code does.
    juce::ScopedJuceInitialiser_GUI juce;

    return RUN_ALL_TESTS();
}
