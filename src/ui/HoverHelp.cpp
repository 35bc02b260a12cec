#include "ui/HoverHelp.h"

#include "app/AppActions.h"

namespace kavo::HoverHelp
{

void show (AppActions* appActions, const juce::String& text)
{
    if (appActions != nullptr)
        appActions->getModel().layoutState->tooltip = text;
}

void attach (juce::Button& button, AppActions* const& appActions, const juce::String& text)
{
    button.onStateChange = [&button, &appActions, text]
    {
        switch (button.getState())
        {
            case juce::Button::buttonOver:   show (appActions, text); break;
            case juce::Button::buttonNormal: show (appActions, {}); break;
            case juce::Button::buttonDown:   break;
        }
    };
}

} // namespace kavo::HoverHelp
