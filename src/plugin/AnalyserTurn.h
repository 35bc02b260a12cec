#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kavo
{

class AppActions;

/** Which live instance of the process lets its analyser measure the library's files: one at a
    time, so two analysers never measure and write the same files, and, while any window of the
    process is open, one whose window is open, since an instance measures only while its window
    is open.

    Each live instance's controller joins as its instance is made and leaves as it goes, after its
    analyser and "analysis" thread have stopped; its side says when its window opens and closes.
    The holder keeps the turn while its window is open. Otherwise the turn goes to the first to
    join of those with a window open; with no window open anywhere, the holder keeps it (the first
    to join of those left when it went). The one giving it up stops its analysis before the one
    taking it starts.

    Message thread only (an instance made on a host's thread joins through a posted call), so
    whatever threads the host makes and deletes its instances on, the turn is only ever handed
    over there. Shared by the instances of the process. */
class AnalyserTurn
{
public:
    AnalyserTurn() = default;

    /** The controller waits for the turn, and takes it at once when nobody holds it. */
    void join (AppActions& controller);

    /** The controller goes, its analysis stopped: the turn passes on when it held it. */
    void leave (AppActions& controller);

    /** The controller's window opened or closed: the turn follows the open windows. */
    void windowOpened (AppActions& controller);
    void windowClosed (AppActions& controller);

private:
    struct Member
    {
        AppActions* controller;
        bool windowOpen;
    };

    /** Hands the turn to the member that should hold it now, when that is another. */
    void handOn();

    /** The member that should hold the turn now, or null with nobody joined. */
    AppActions* chooseHolder() const;

    Member* find (AppActions& controller);

    /** In the order they joined. */
    std::vector<Member> joined;
    AppActions* holder = nullptr;

    JUCE_DECLARE_NON_COPYABLE (AnalyserTurn)
};

} // namespace kavo
