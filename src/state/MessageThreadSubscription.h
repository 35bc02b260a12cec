#pragma once

#include <functional>
#include <memory>

namespace kavo
{

/** A listener's registration with a broadcaster that the message thread uses, such as a model
    the instances of the process share: broadcasters keep their listeners in unguarded lists, so
    a registration is only made and undone on the message thread.

    Made on the message thread, or on a thread holding its lock, it subscribes at once; made on
    another thread (a host making its instance on a thread of its own), the subscription is posted
    to the message thread. Deleted on the message thread (or after its loop has stopped): it
    unsubscribes, and a subscription still posted then never happens. */
class MessageThreadSubscription
{
public:
    MessageThreadSubscription (std::function<void()> subscribe, std::function<void()> unsubscribe);
    ~MessageThreadSubscription();

    /** Message thread only: a subscription still posted happens now, for a caller about to
        rely on it. */
    void subscribeNow();

    /** True on the message thread and on a thread that holds its lock. */
    static bool mayTouchMessageThreadParts();

private:
    struct State;
    std::shared_ptr<State> state;

    MessageThreadSubscription (const MessageThreadSubscription&) = delete;
    MessageThreadSubscription& operator= (const MessageThreadSubscription&) = delete;
};

} // namespace kavo
