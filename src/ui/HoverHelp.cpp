/*
 * Routes controls' one-line hover help into the layout state's tooltip field: show writes it,
 * follow maps a button state to writing or clearing it, and attach installs follow as the button's
 * onStateChange, replacing any callback already set there.
 */
#include "ui/HoverHelp.h"

#include "app/AppActions.h"

namespace kavo::HoverHelp
{

void show (AppActions* appActions, const juce::String& text)
{
    if (appActions != nullptr)
        appActions->getModel().layoutState->tooltip = text;
}

void follow (AppActions* appActions, const juce::Button& button, const juce::String& text)
{
    switch (button.getState())
    {
        case juce::Button::buttonOver:   show (appActions, text); break;
        case juce::Button::buttonNormal: show (appActions, {}); break;
        case juce::Button::buttonDown:   break;
    }
}

void attach (juce::Button& button, AppActions* const& appActions, const juce::String& text)
{
    button.onStateChange = [&button, &appActions, text] { follow (appActions, button, text); };
}

} // namespace kavo::HoverHelp
