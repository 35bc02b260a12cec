#include "ui/HoverHelp.h"

#include "app/AppActions.h"

namespace kavo
{

void writeHoverHelp (AppActions* actions, const juce::String& text)
{
    if (actions != nullptr)
        actions->getModel().layoutState->tooltip = text;
}

void writeButtonHoverHelp (AppActions* actions, const juce::Button& button, const juce::String& text)
{
    if (button.getState() == juce::Button::buttonOver)
        writeHoverHelp (actions, text);
    else if (button.getState() == juce::Button::buttonNormal)
        writeHoverHelp (actions, {});
}

} // namespace kavo
