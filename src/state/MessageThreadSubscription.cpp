/*
 * Registers and unregisters a listener only where message-thread parts may be touched, and posts
 * the registration to the message queue when made on another thread. The flags live in a shared
 * State so that a posted call can outlive the subscription object, because the posted lambda holds
 * its own reference. The destructor sets cancelled, which keeps a later posted call from
 * subscribing.
 */
#include "state/MessageThreadSubscription.h"

#include <juce_events/juce_events.h>

#include <utility>

namespace kavo
{

struct MessageThreadSubscription::State
{
    std::function<void()> subscribe, unsubscribe;

    // Both only on the message thread.
    bool subscribed = false;
    bool cancelled = false;

    void subscribeUnlessCancelled()
    {
        // Stops a posted call after destruction, and a second subscribe after subscribeNow has
        // already run.
        if (cancelled || subscribed)
            return;

        subscribe();
        subscribed = true;
    }
};

void MessageThreadSubscription::subscribeNow()
{
    jassert (mayTouchMessageThreadParts());
    state->subscribeUnlessCancelled();
}

bool MessageThreadSubscription::mayTouchMessageThreadParts()
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}

MessageThreadSubscription::MessageThreadSubscription (std::function<void()> subscribe, std::function<void()> unsubscribe)
    : state (std::make_shared<State>())
{
    state->subscribe = std::move (subscribe);
    state->unsubscribe = std::move (unsubscribe);

    if (mayTouchMessageThreadParts())
        state->subscribeUnlessCancelled();
    else
        juce::MessageManager::callAsync ([pending = state] { pending->subscribeUnlessCancelled(); });
}

MessageThreadSubscription::~MessageThreadSubscription()
{
    state->cancelled = true;

    // exchange clears the flag, so unsubscribe runs at most once and only after a real subscribe.
    if (std::exchange (state->subscribed, false))
        state->unsubscribe();
}

} // namespace kavo
