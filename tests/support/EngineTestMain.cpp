#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Tests run on the message thread, as the host's UI code does.
    juce::ScopedJuceInitialiser_GUI juce;

    return RUN_ALL_TESTS();
}
