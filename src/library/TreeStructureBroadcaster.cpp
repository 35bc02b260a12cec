/*
 * Repeated tree-structure messages are merged into one asynchronous call. sendTreeStructureMessage
 * triggers the Callback, an AsyncUpdater, and its handleAsyncUpdate calls every listener on the
 * message thread. The listeners are held in an array guarded by a CriticalSection.
 */
#include "library/TreeStructureBroadcaster.h"

namespace kavo
{

class TreeStructureBroadcaster::Callback : public juce::AsyncUpdater
{
public:
    explicit Callback (TreeStructureBroadcaster& b) : owner (b) {}
    // Cancelling any pending update means no callback reaches the owner after destruction.
    ~Callback() override { cancelPendingUpdate(); }

    void handleAsyncUpdate() override { owner.callListeners(); }

private:
    TreeStructureBroadcaster& owner;
};

TreeStructureBroadcaster::TreeStructureBroadcaster()
    : callback (std::make_unique<Callback> (*this))
{
}

TreeStructureBroadcaster::~TreeStructureBroadcaster() = default;

void TreeStructureBroadcaster::addTreeStructureListener (TreeStructureListener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void TreeStructureBroadcaster::removeTreeStructureListener (TreeStructureListener* listener)
{
    listeners.removeFirstMatchingValue (listener);
}

void TreeStructureBroadcaster::sendTreeStructureMessage()
{
    // Sends made before the update runs merge into one call of the listeners.
    if (! listeners.isEmpty())
        callback->triggerAsyncUpdate();
}

void TreeStructureBroadcaster::callListeners()
{
    // A listener may remove itself (or others) while being called.
    for (int i = listeners.size(); --i >= 0;)
        if (auto* listener = listeners[i])
            listener->structureChanged();
}

} // namespace kavo
