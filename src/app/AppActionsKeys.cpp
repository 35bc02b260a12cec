// The controller's keyboard shortcuts.
#include "app/AppActions.h"

#include "plugin/PluginProcessor.h"
#include "state/Identifiers.h"

namespace kavo
{

namespace
{
/** Lower case of an ASCII letter; every other character as it is. */
juce::juce_wchar asciiLowerCase (juce::juce_wchar c) noexcept
{
    // Only 'A' to 'Z' are shifted, so 'T' becomes 't'; digits, punctuation and non-ASCII letters
    // pass through unchanged.
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
} // namespace

// Named keys are tested before the typed character, so an arrow or function key never reaches the
// letter switch. Returning true consumes the key; false lets it travel on to other listeners.
bool AppActions::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    log ("AppActions::keyPressed " + key.getTextDescription());

    const auto code = key.getKeyCode();
    const auto modifiers = key.getModifiers();
    auto& layout = *model->layoutState;

    if (code == juce::KeyPress::leftKey)
    {
        playSelectedSample (false);
        return true;
    }

    if (code == juce::KeyPress::rightKey)
    {
        // This toggles the favourite rather than only adding it, so a second press removes the
        // favourite again.
        addSelectedSampleToFavourites();
        return true;
    }

    if ((code == juce::KeyPress::spaceKey && modifiers.isShiftDown() && modifiers.isAltDown())
        || (code == juce::KeyPress::F10Key && modifiers.isShiftDown()))
    {
        layout.showDiagnostic = ! layout.showDiagnostic.get();
        return true;
    }

    if (code == juce::KeyPress::F1Key)
    {
        showAbout();
        return true;
    }

    if (code == juce::KeyPress::F2Key)
    {
        showSettings();
        return true;
    }

    // Letters match in either case and modifiers are ignored, so Shift+T or caps lock still opens
    // the tags view.
    switch (asciiLowerCase (key.getTextCharacter()))
    {
        case 'a':
        {
            // Changes a setting and lets the key travel on.
            model->settings->toggle (model->settings->autoPlay);
            return false;
        }

        case 'f':
            toggleShowFavourites();
            return true;

        case 'l':
            layout.leftPanelContent = ID::LibrariesView.toString();
            return true;

        case 'r':
            selectRandomSample();
            return true;

        case 't':
            layout.leftPanelContent = ID::TagsView.toString();
            return true;

        default:
            return false;
    }
}

// Always false, so key state changes are never consumed here.
bool AppActions::keyStateChanged (bool, juce::Component*)
{
    return false;
}

} // namespace kavo
