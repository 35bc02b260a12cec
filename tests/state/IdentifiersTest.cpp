/*
 * Checks that identifiers in the ID namespace hold strings equal to their own names, both through
 * toString and through comparison with a newly built juce::Identifier.
 */
#include "support/TestSupport.h"

#include "state/Identifiers.h"

namespace kavo::test
{

TEST (Constants, IdentifiersAreSpelledAsTheirOwnNames)
{
    EXPECT_EQ (ID::MIDI_MODE_LOOP.toString(), "MIDI_MODE_LOOP");
    EXPECT_EQ (ID::TagsView.toString(), "TagsView");
    EXPECT_EQ (ID::WAVE, juce::Identifier ("WAVE"));
    EXPECT_EQ (ID::firstVisibleRowInSampleList.toString(), "firstVisibleRowInSampleList");
}

} // namespace kavo::test
