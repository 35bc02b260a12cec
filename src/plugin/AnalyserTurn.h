#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kavo
{

class AppActions;

/** Which live instance of the process lets its analyser measure the library's files: one at a
    time, so two analysers never measure and write the same files, and one as long as any
    instance lives.

    Each live instance's controller joins as its instance is made and leaves as it goes, after its
    analyser and "analysis" thread have stopped. The first to join takes the turn; when the one
    holding it leaves, the turn passes to the one that joined first of those left. Message thread
    only (an instance made on a host's thread joins through a posted call), so whatever threads
    the host makes and deletes its instances on, the turn is only ever handed over there. Shared
    by the instances of the process. */
class AnalyserTurn
{
public:
    AnalyserTurn() = default;

    /** The controller waits for the turn, and takes it at once when nobody holds it. */
    void join (AppActions& controller);

    /** The controller goes, its analysis stopped: the turn passes on when it held it. */
    void leave (AppActions& controller);

private:
    /** In the order they joined; the first holds the turn. */
    std::vector<AppActions*> joined;

    JUCE_DECLARE_NON_COPYABLE (AnalyserTurn)
};

} // namespace kavo
