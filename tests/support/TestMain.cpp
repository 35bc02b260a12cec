#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "app/AppAnalytics.h"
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

    // No test may reach the real collection service: unless a test points the analytics client
    // at its own server, hits go to a port on 127.0.0.1 where nothing listens.
    auto analyticsSettings = kavo::AppAnalytics::getDefaultDestinationSettings();
    analyticsSettings.collectionBaseUrl = "http://127.0.0.1:9";
    kavo::AppAnalytics::setDefaultDestinationSettings (analyticsSettings);

    return RUN_ALL_TESTS();
}
