/*
 * Moves a key listener's registration to whichever top-level component the followed view now sits
 * under. A SafePointer remembers that component, so unregistering reaches the one registered on,
 * or does nothing once it is deleted.
 */
#include "ui/TopLevelKeyListener.h"

namespace kavo
{

TopLevelKeyListener::TopLevelKeyListener (juce::Component& viewToFollow, juce::KeyListener& keyListener)
    : view (viewToFollow),
      listener (keyListener)
{
}

TopLevelKeyListener::~TopLevelKeyListener()
{
    unregister();
}

void TopLevelKeyListener::update()
{
    // A view with no parent counts as having no top level, so removing it from its window
    // unregisters.
    auto* topLevel = view.getParentComponent() != nullptr ? view.getTopLevelComponent() : nullptr;

    if (topLevel == registeredOn.getComponent())
        return;

    unregister();

    if (topLevel != nullptr)
    {
        topLevel->addKeyListener (&listener);
        registeredOn = topLevel;
    }
}

void TopLevelKeyListener::unregister()
{
    if (auto* component = registeredOn.getComponent())
        component->removeKeyListener (&listener);

    registeredOn = nullptr;
}

} // namespace kavo
