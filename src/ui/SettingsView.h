#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "state/SettingsState.h"
#include "ui/ActionComponent.h"
#include "ui/UpdateWindow.h"

namespace kavo
{

/** The settings panel of the left column: the four user settings as toggles, Reset Everything,
    the update check, links to the tutorials, the About dialog and support, and the version label
    (a right click copies it). Each toggle rewrites "settings.xml" at once; the toggles follow
    SETTINGS, whoever changes it. */
class SettingsView : public ActionComponent,
                     public juce::ChangeListener
{
public:
    SettingsView();
    ~SettingsView() override;

    void componentCreate() override;

    /** Shows the settings in the toggles. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Only the version label's events count: its quick help, and the right click that copies it. */
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** "version 1.0.0" and the plug-in format, e.g. "version 1.0.0 VST3". */
    static juce::String versionText (juce::AudioProcessor::WrapperType wrapperType);

    static constexpr const char* versionHelp
        = "You will need this information when contacting KAVO customer support. Right click to copy to clipboard.";

    juce::Font headingFont;
    /** "HELP & SUPPORT", drawn between the two panels. */
    juce::Font titleFont;
    juce::ToggleButton autoPlayToggle;
    juce::ToggleButton sendAnalyticsToggle;
    juce::ToggleButton autoCheckToggle;
    juce::ToggleButton showTooltipsToggle;
    juce::TextButton checkNowButton;
    juce::TextButton resetEverythingButton;
    LinkButton tutorialsLink;
    LinkButton aboutLink;
    LinkButton supportLink;
    juce::Label versionLabel;
    juce::SharedResourcePointer<SettingsState> settings;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsView)
};

} // namespace kavo
