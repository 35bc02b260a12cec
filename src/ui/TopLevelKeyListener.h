#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

/** Keeps a key listener registered on the top-level component of a view, so that key presses
    anywhere in the window reach it. It remembers the component it registered on and unregisters
    from that one, even when the view has moved to another window meanwhile. The view calls
    update() from parentHierarchyChanged(). */
class TopLevelKeyListener
{
public:
    TopLevelKeyListener (juce::Component& view, juce::KeyListener& listener);
    ~TopLevelKeyListener();

    /** Moves the registration to the view's current top-level component (none while the view
        has no parent). */
    void update();

    /** The component the listener is registered on, or null. */
    juce::Component* getRegisteredComponent() const { return registeredOn.getComponent(); }

private:
    void unregister();

    juce::Component& view;
    juce::KeyListener& listener;
    juce::Component::SafePointer<juce::Component> registeredOn;

    JUCE_DECLARE_NON_COPYABLE (TopLevelKeyListener)
};

} // namespace kavo
