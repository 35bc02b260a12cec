// Loads the built VST3 and LV2 plug-ins through JUCE's hosting, as a DAW would: instantiate,
// prepare, process blocks with MIDI, and hand the saved state to a second instance.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/DisplayErrors.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

namespace
{

class PluginHostTest : public ::testing::Test
{
protected:
    // The plug-in writes its data folder and log under HOME: a fresh one for each test.
    void SetUp() override { home = std::make_unique<kavo::test::TemporaryHome>(); }
    void TearDown() override { home.reset(); }

    static std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format,
                                                                   const juce::PluginDescription& description)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 44100.0, 512, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    static void process (juce::AudioPluginInstance& plugin)
    {
        plugin.enableAllBuses();
        plugin.prepareToPlay (44100.0, 512);

        juce::AudioBuffer<float> buffer (juce::jmax (plugin.getTotalNumInputChannels(),
                                                     plugin.getTotalNumOutputChannels()), 512);
        for (int block = 0; block < 50; ++block)
        {
            juce::MidiBuffer midi;

            if (block % 10 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 17);
            if (block % 10 == 5)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 3);

            buffer.clear();
            plugin.processBlock (buffer, midi);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
        }

        plugin.releaseResources();
    }

    static void checkDescription (const juce::PluginDescription& d)
    {
        EXPECT_EQ (d.name, "KAVO Trovel");
        EXPECT_TRUE (d.isInstrument);
    }

    static void runAndRoundTrip (juce::AudioPluginFormat& format, const juce::PluginDescription& description)
    {
        auto first = instantiate (format, description);
        ASSERT_NE (first, nullptr);
        EXPECT_TRUE (first->acceptsMidi());
        EXPECT_EQ (first->getMainBusNumOutputChannels(), 2);
        process (*first);

        juce::MemoryBlock state;
        first->getStateInformation (state);
        EXPECT_GT (state.getSize(), 0u);

        // An instance that never had a window or a restored state saves its tree as it is; once
        // restored, the tree is complete, and from then on it round-trips exactly.
        auto second = instantiate (format, description);
        ASSERT_NE (second, nullptr);
        second->setStateInformation (state.getData(), (int) state.getSize());

        juce::MemoryBlock restored;
        second->getStateInformation (restored);
        EXPECT_GT (restored.getSize(), 0u);
        process (*second);

        auto third = instantiate (format, description);
        ASSERT_NE (third, nullptr);
        third->setStateInformation (restored.getData(), (int) restored.getSize());

        juce::MemoryBlock again;
        third->getStateInformation (again);
        EXPECT_EQ (again, restored);
    }

    std::unique_ptr<kavo::test::TemporaryHome> home;
};

TEST_F (PluginHostTest, Vst3LoadsProcessesAndRoundTripsState)
{
    juce::VST3PluginFormat format;
    const auto bundle = juce::File (KAVO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_EQ (found.size(), 1);
    checkDescription (*found[0]);
    EXPECT_EQ (found[0]->version, "1.0.0");

    runAndRoundTrip (format, *found[0]);
    EXPECT_TRUE (home->getDataFolder().isDirectory());
}

TEST_F (PluginHostTest, Lv2LoadsProcessesAndRoundTripsState)
{
    juce::LV2PluginFormat format;
    const auto bundle = juce::File (KAVO_LV2_BUNDLE);
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();

    format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, KAVO_LV2_URI);
    ASSERT_EQ (found.size(), 1);
    checkDescription (*found[0]);

    runAndRoundTrip (format, *found[0]);
}

} // namespace

int main (int argc, char** argv)
{
    // Before anything runs, as the plug-in may stay loaded between tests; until the process ends.
    static kavo::test::TemporaryHome home;

    ::testing::InitGoogleTest (&argc, argv);

    // The window tests put the plug-in's windows, in windows of this host's own, on a bare display.
    const kavo::test::BareDisplayAtoms displayAtoms;
    juce::ScopedJuceInitialiser_GUI juce;
    const kavo::test::IgnoredDisplayErrors ignoredDisplayErrors;
    const kavo::test::ReportedDisplayLoss reportedDisplayLoss;
    return RUN_ALL_TESTS();
}
