/*
 * Holds one process-wide receiver function behind a lock and forwards events and the user's
 * sending choice to the object it returns. connect sets the function once. send and setEnabled
 * copy it under the lock and call it outside.
 */
#include "state/UsageEvents.h"

namespace kavo::UsageEvents
{

namespace
{
juce::CriticalSection& receiverLock()
{
    static juce::CriticalSection lock;
    return lock;
}

Receiver& connectedReceiver()
{
    static Receiver receiver;
    return receiver;
}

/** A copy, so the receiver is not called under the lock. */
Receiver currentReceiver()
{
    const juce::ScopedLock sl (receiverLock());
    return connectedReceiver();
}
} // namespace

void connect (Receiver receiver)
{
    const juce::ScopedLock sl (receiverLock());

    // A later connect is ignored while a receiver is set.
    if (! connectedReceiver())
        connectedReceiver() = std::move (receiver);
}

bool isConnected()
{
    const juce::ScopedLock sl (receiverLock());
    return connectedReceiver() != nullptr;
}

bool send (AnalyticsEvent event, const juce::String& value)
{
    // An unset receiver, or one returning nullptr, ends in false.
    if (const auto receiver = currentReceiver())
        if (auto* target = receiver())
            return target->sendAnalytics (event, value);

    return false;
}

void setEnabled (bool on)
{
    if (const auto receiver = currentReceiver())
        if (auto* target = receiver())
            target->setAnalyticsState (on);
}

} // namespace kavo::UsageEvents
