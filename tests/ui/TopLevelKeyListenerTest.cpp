/*
 * Tests that TopLevelKeyListener registers on the view's top-level component each time update() is
 * called. It registers on nothing while the view has no parent. If the registered component is
 * destroyed, the registration reports nullptr with no further update().
 */
#include "support/TestSupport.h"

#include "ui/TopLevelKeyListener.h"

namespace kavo::test
{

namespace
{
// This listener consumes no keys, so only where the registration lands is under test.
struct NoKeys : public juce::KeyListener
{
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
};
} // namespace

using TopLevelKeyListenerTest = KavoTest;

TEST_F (TopLevelKeyListenerTest, FollowsTheViewAndForgetsAWindowThatWentAway)
{
    auto first = std::make_unique<juce::Component>();
    juce::Component second, inner, view;
    second.addAndMakeVisible (inner);

    NoKeys listener;
    auto registration = std::make_unique<TopLevelKeyListener> (view, listener);
    registration->update();
    EXPECT_EQ (registration->getRegisteredComponent(), nullptr);

    first->addAndMakeVisible (view);
    registration->update();
    EXPECT_EQ (registration->getRegisteredComponent(), first.get());

    // Deeper in another window: the registration moves to that window's top level.
    inner.addAndMakeVisible (view);
    registration->update();
    EXPECT_EQ (registration->getRegisteredComponent(), &second);

    first->addAndMakeVisible (view);
    registration->update();
    EXPECT_EQ (registration->getRegisteredComponent(), first.get());

    // The window it registered on goes while the view sits elsewhere: nothing dangles.
    second.addAndMakeVisible (view);
    first.reset();
    EXPECT_EQ (registration->getRegisteredComponent(), nullptr);
    registration.reset();

    second.removeChildComponent (&view);
    // A fresh registration on a view with no parent registers nowhere.
    registration = std::make_unique<TopLevelKeyListener> (view, listener);
    registration->update();
    EXPECT_EQ (registration->getRegisteredComponent(), nullptr);
}

} // namespace kavo::test
