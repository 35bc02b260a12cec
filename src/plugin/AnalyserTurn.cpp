/*
 * Passes one analyser turn among the joined controllers, on the message thread while holding its
 * lock. Every change of membership or window state calls handOn. handOn asks chooseHolder for the
 * next holder and, when that differs from the current one, stops the old holder before starting
 * the new. chooseHolder keeps the current holder while its window is open, then picks the first
 * member with an open window, then keeps the current holder, and otherwise picks the first joined.
 */
#include "plugin/AnalyserTurn.h"

#include "app/AppActions.h"

#include <algorithm>

namespace kavo
{

void AnalyserTurn::join (AppActions& controller)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    // A second join keeps the single entry and its window state.
    if (find (controller) == nullptr)
        joined.push_back ({ &controller, false });

    handOn();
}

void AnalyserTurn::leave (AppActions& controller)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    joined.erase (std::remove_if (joined.begin(), joined.end(), [&controller] (const Member& member) { return member.controller == &controller; }),
                  joined.end());

    // Its analysis has stopped already, for good.
    if (holder == &controller)
        holder = nullptr;

    // The leaver's holder slot is cleared, so handOn starts the next choice without calling
    // giveUpAnalyserTurn on the leaver.
    handOn();
}

void AnalyserTurn::windowOpened (AppActions& controller)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    if (auto* member = find (controller))
    {
        member->windowOpen = true;
        handOn();
    }
}

void AnalyserTurn::windowClosed (AppActions& controller)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    if (auto* member = find (controller))
    {
        member->windowOpen = false;
        handOn();
    }
}

void AnalyserTurn::handOn()
{
    auto* next = chooseHolder();

    // An unchanged holder is neither stopped nor restarted.
    if (next == holder)
        return;

    // Never two at once: the one giving up stops before the other starts.
    if (holder != nullptr)
        holder->giveUpAnalyserTurn();

    holder = next;

    if (holder != nullptr)
        holder->takeAnalyserTurn();
}

AppActions* AnalyserTurn::chooseHolder() const
{
    const auto withWindow = std::find_if (joined.begin(), joined.end(), [] (const Member& member) { return member.windowOpen; });
    const auto held = std::find_if (joined.begin(), joined.end(), [this] (const Member& member) { return member.controller == holder; });

    if (held != joined.end() && held->windowOpen)
        return holder;

    // For example, if holder B's window is closed and A's is open, A takes the turn.
    if (withWindow != joined.end())
        return withWindow->controller;

    if (held != joined.end())
        return holder;

    return joined.empty() ? nullptr : joined.front().controller;
}

AnalyserTurn::Member* AnalyserTurn::find (AppActions& controller)
{
    const auto found = std::find_if (joined.begin(), joined.end(), [&controller] (const Member& member) { return member.controller == &controller; });
    return found != joined.end() ? &*found : nullptr;
}

} // namespace kavo
