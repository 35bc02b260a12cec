#include "plugin/AnalyserTurn.h"

#include "app/AppActions.h"

#include <algorithm>

namespace kavo
{

void AnalyserTurn::join (AppActions& controller)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    joined.push_back (&controller);

    if (joined.size() == 1)
        controller.takeAnalyserTurn();
}

void AnalyserTurn::leave (AppActions& controller)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    const auto found = std::find (joined.begin(), joined.end(), &controller);

    if (found == joined.end())
        return;

    const bool heldTheTurn = found == joined.begin();
    joined.erase (found);

    if (heldTheTurn && ! joined.empty())
        joined.front()->takeAnalyserTurn();
}

} // namespace kavo
