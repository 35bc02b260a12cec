#pragma once
// Real mouse events for the view tests: the component goes on the (virtual) desktop and the
// events enter through its window's peer, so hit testing, listeners and drags run as for a user.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo::test
{

class DesktopMouse
{
public:
    explicit DesktopMouse (juce::Component& topLevel) : component (topLevel)
    {
        component.setTopLeftPosition (40, 40);
        component.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        component.setVisible (true);
    }

    ~DesktopMouse()
    {
        juce::ModifierKeys::currentModifiers = {};
        component.removeFromDesktop();
    }

    /** Positions are relative to the top-level component. */
    void move (juce::Point<int> position) { send (position, {}); }

    void press (juce::Point<int> position, juce::ModifierKeys keys = {})
    {
        juce::ModifierKeys::currentModifiers = keys;
        send (position, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void dragTo (juce::Point<int> position) { send (position, juce::ModifierKeys::currentModifiers.withFlags (juce::ModifierKeys::leftButtonModifier)); }

    void release (juce::Point<int> position)
    {
        send (position, juce::ModifierKeys::currentModifiers.withoutMouseButtons());
        juce::ModifierKeys::currentModifiers = {};
    }

    void click (juce::Point<int> position, juce::ModifierKeys keys = {})
    {
        move (position);
        press (position, keys);
        release (position);
        time += 1000; // never a double click
    }

    /** A click of the right button. */
    void rightClick (juce::Point<int> position)
    {
        move (position);
        send (position, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        send (position, {});
        time += 1000;
    }

    /** Press, drag through the points in steps of a few pixels, release at the last one. */
    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        move (from);
        press (from);

        for (int step = 1; step <= 10; ++step)
            dragTo (from + (to - from) * step / 10);

        release (to);
        time += 1000;
    }

private:
    void send (juce::Point<int> position, juce::ModifierKeys mods)
    {
        time += 20;

        if (auto* peer = component.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};

} // namespace kavo::test
