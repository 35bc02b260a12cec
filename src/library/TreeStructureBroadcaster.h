#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace kavo
{

/** Told on the message thread that tags were added or removed, or their counts reloaded. */
class TreeStructureListener
{
public:
    virtual ~TreeStructureListener() = default;
    virtual void structureChanged() = 0;
};

/** Sends coalesced, asynchronous tree-structure messages to its listeners, last registered first. */
class TreeStructureBroadcaster
{
public:
    TreeStructureBroadcaster();
    virtual ~TreeStructureBroadcaster();

    /** Adds the listener once; null is ignored. */
    void addTreeStructureListener (TreeStructureListener* listener);
    void removeTreeStructureListener (TreeStructureListener* listener);

    /** Nothing without listeners; otherwise one call of every listener, soon, on the message thread. */
    void sendTreeStructureMessage();

private:
    class Callback;
    void callListeners();

    juce::Array<TreeStructureListener*, juce::CriticalSection> listeners;
    std::unique_ptr<Callback> callback;

    JUCE_DECLARE_NON_COPYABLE (TreeStructureBroadcaster)
};

} // namespace kavo
