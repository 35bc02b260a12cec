#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo
{

class AppActions;

/** Base of the views. Constructors only build members; the owner then sets appActions, calls
    componentCreate() and adds the view, so a view never touches the controller half-built. */
class ActionComponent : public juce::Component
{
public:
    ActionComponent() = default;
    ~ActionComponent() override;

    /** Late construction: wires the view to the controller and the state. Empty by default. */
    virtual void componentCreate() {}

    /** The instance's controller; not owned, null until the owner sets it. */
    AppActions* appActions = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActionComponent)
};

} // namespace kavo
