#include "library/WriteTurn.h"

#include <juce_events/juce_events.h>

#include <deque>

namespace kavo
{

namespace
{
// Message thread only, so no lock.
int holders = 0;

std::deque<std::function<void()>>& queued()
{
    static std::deque<std::function<void()>> writes;
    return writes;
}

void runNextQueued()
{
    if (holders > 0 || queued().empty())
        return;

    auto write = std::move (queued().front());
    queued().pop_front();

    // The rest follow one message later each, so a write that takes the turn again keeps them queued.
    if (! queued().empty())
        juce::MessageManager::callAsync (runNextQueued);

    write();
}
} // namespace

bool WriteTurn::isTaken()
{
    return holders > 0;
}

void WriteTurn::run (std::function<void()> write)
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());

    if (holders == 0 && queued().empty())
    {
        write();
        return;
    }

    queued().push_back (std::move (write));
}

WriteTurn::Scope::Scope()
{
    ++holders;
}

WriteTurn::Scope::~Scope()
{
    if (--holders == 0 && ! queued().empty())
        juce::MessageManager::callAsync (runNextQueued);
}

} // namespace kavo
