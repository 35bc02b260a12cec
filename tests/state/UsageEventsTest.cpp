/*
 * Checks UsageEvents, a static hub that drops events until a receiver factory is connected, keeps
 * only the first factory connected, and forwards sends and enabled-state changes to that receiver.
 */
#include "support/TestSupport.h"

#include "state/UsageEvents.h"

#include <vector>

namespace kavo::test
{

namespace
{
struct RecordingReceiver : public UsageEventReceiver
{
    bool sendAnalytics (AnalyticsEvent event, const juce::String& value) override
    {
        events.emplace_back (event, value);
        // Returning true is what lets send report success.
        return true;
    }

    void setAnalyticsState (bool on) override { states.push_back (on); }

    std::vector<std::pair<AnalyticsEvent, juce::String>> events;
    std::vector<bool> states;
};
} // namespace

// The engine's test program has no analytics client: this test connects the only receiver.
TEST (UsageEvents, GoNowhereUntilConnectedThenToTheFirstReceiverConnected)
{
    // Static, so both receivers outlive the test while the hub may still point at one.
    static RecordingReceiver first, second;

    ASSERT_FALSE (UsageEvents::isConnected());
    EXPECT_FALSE (UsageEvents::send (AnalyticsEvent::LibraryRemoved));
    UsageEvents::setEnabled (true);

    UsageEvents::connect ([] () -> UsageEventReceiver* { return &first; });
    UsageEvents::connect ([] () -> UsageEventReceiver* { return &second; });
    ASSERT_TRUE (UsageEvents::isConnected());

    EXPECT_TRUE (UsageEvents::send (AnalyticsEvent::LibraryAdded, "12"));
    UsageEvents::setEnabled (false);

    ASSERT_EQ (first.events.size(), 1u);
    EXPECT_EQ (first.events[0].first, AnalyticsEvent::LibraryAdded);
    EXPECT_EQ (first.events[0].second, "12");
    // Only the false set after connecting arrived; the earlier setEnabled (true) was not passed
    // on.
    EXPECT_EQ (first.states, std::vector<bool> { false });
    EXPECT_TRUE (second.events.empty());
    EXPECT_TRUE (second.states.empty());
}

} // namespace kavo::test
