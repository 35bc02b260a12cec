// The message thread's writes take turns: one asked for while another holds the turn (it runs the
// message loop while it waits) runs after it, in the order asked, never inside it.
#include "library/WriteTurn.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kavo::test
{

TEST (WriteTurnTest, WritesAskedForWhileTheTurnIsTakenRunAfterItInOrder)
{
    juce::StringArray ran;

    WriteTurn::run ([&] { ran.add ("free"); });
    EXPECT_EQ (ran, juce::StringArray ("free"));
    EXPECT_FALSE (WriteTurn::isTaken());

    {
        const WriteTurn::Scope outer;
        EXPECT_TRUE (WriteTurn::isTaken());

        // Asked from the loop that the holder runs.
        WriteTurn::run ([&] { ran.add ("second"); });
        WriteTurn::run ([&]
        {
            // A queued write may take the turn itself; the one after it still waits for it.
            const WriteTurn::Scope inner;
            ran.add ("third");
            pumpFor (20);
            ran.add ("third done");
        });
        WriteTurn::run ([&] { ran.add ("fourth"); });

        pumpFor (50);
        EXPECT_EQ (ran, juce::StringArray ("free"));
    }

    EXPECT_FALSE (WriteTurn::isTaken());
    EXPECT_TRUE (pumpUntil ([&] { return ran.size() >= 5; }));
    EXPECT_EQ (ran, juce::StringArray ({ "free", "second", "third", "third done", "fourth" }));
}

} // namespace kavo::test
