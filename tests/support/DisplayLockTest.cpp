#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace kavo::test
{

namespace
{

constexpr int heldExitCode = 75;

/** Runs `flock -n` on the display's lock file in a process of its own: heldExitCode when some
    other process holds the display, 0 when the child could take it. */
int lockFromAnotherProcess()
{
    juce::ChildProcess child;

    if (! child.start (juce::StringArray { "flock", "-n", "-E", juce::String (heldExitCode),
                                           juce::String (DisplayLock::path()), "true" }))
    {
        ADD_FAILURE() << "could not run flock";
        return -1;
    }

    if (! child.waitForProcessToFinish (hangMs))
    {
        ADD_FAILURE() << "hang: flock -n did not finish";
        child.kill();
        return -1;
    }

    return (int) child.getExitCode();
}

} // namespace

TEST (DisplayLockTest, AKeptLockIsReusedByThisProcessAndStaysHeldAgainstOthers)
{
    {
        DisplayLock first;
        EXPECT_EQ (lockFromAnotherProcess(), heldExitCode);
        first.keepUntilExit();
    }

    EXPECT_EQ (lockFromAnotherProcess(), heldExitCode) << "kept past its object";

    {
        // Returns at once rather than waiting on this process's own kept lock.
        DisplayLock second;
        EXPECT_EQ (lockFromAnotherProcess(), heldExitCode);
    }

    EXPECT_EQ (lockFromAnotherProcess(), heldExitCode) << "a lock that reused the kept one let it go";
}

} // namespace kavo::test
