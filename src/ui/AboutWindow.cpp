/*
 * Builds the About dialog. AboutWindow::show makes a fresh AboutContent and hands it to the Modals
 * overlay, which shows it until OK asks the overlay to close. AboutContent places the version
 * line, an AboutScroller window and the OK button at fixed coordinates, and fills the credits with
 * text that names the plug-in format. On each tick, the scroller's timer moves a tall panel
 * holding the logo and credits up one pixel, until it has risen 300 pixels; then it starts again
 * from the window's bottom edge.
 */
#include "ui/AboutWindow.h"

#include "app/AppAnalytics.h"
#include "ui/Fonts.h"
#include "ui/Modals.h"

namespace kavo
{

namespace
{
// Turns the host's wrapper type into the format line of the credits; any other wrapper type reads
// simply as "Plug-in".
juce::String formatName (juce::AudioProcessor::WrapperType wrapperType)
{
    switch (wrapperType)
    {
        case juce::AudioProcessor::wrapperType_VST3:       return "VST3 plug-in";
        case juce::AudioProcessor::wrapperType_AudioUnit:  return "Audio Unit plug-in";
        case juce::AudioProcessor::wrapperType_LV2:        return "LV2 plug-in";
        case juce::AudioProcessor::wrapperType_Standalone: return "Standalone application";
        default:                                           return "Plug-in";
    }
}
} // namespace

//==================================================================================================
AboutScroller::AboutScroller()
{
    creditsLabel.setFont (fonts::textFont().withPointHeight (12.0f));
    creditsLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    creditsLabel.setJustificationType (juce::Justification::centredTop);

    panel.addAndMakeVisible (logo);
    panel.addAndMakeVisible (creditsLabel);
    addAndMakeVisible (panel);
}

AboutScroller::~AboutScroller()
{
    // Stops the ticks before the panel and labels they move are destroyed.
    stopTimer();
}

void AboutScroller::timerCallback()
{
    // The panel top is windowHeight minus the position: at 1 it sits at 124, just inside the
    // bottom edge, and at 300 it sits at -175. The tick that finds 300 only resets the count, so
    // the panel stays there one extra tick before jumping back to 124.
    if (scrollPosition < scrollLength)
    {
        scrollPosition += 1.0f;
        panel.setTopLeftPosition (panel.getX(), windowHeight - (int) scrollPosition);
        repaint();
    }
    else
    {
        scrollPosition = 0.0f;
    }
}

//==================================================================================================
AboutContent::AboutContent (juce::AudioProcessor::WrapperType wrapperType, Modals* overlay)
    : modals (overlay)
{
    scroller.logo.setBounds (86, 0, 168, 54);
    scroller.creditsLabel.setBounds (0, scroller.logo.getHeight(), 290, 500);
    scroller.panel.setBounds (0, 0, 330, 750);

    // The first step runs at once, so the panel appears at the bottom of the window rather than at
    // the top, where setBounds put it.
    scroller.scrollPosition = 0.0f;
    scroller.timerCallback();
    scroller.startTimer (AboutScroller::intervalMs);

    versionLabel.setText (AppAnalytics::productVersion, juce::dontSendNotification);
    versionLabel.setFont (fonts::textFont().withPointHeight (11.0f));
    versionLabel.setJustificationType (juce::Justification::centred);
    scroller.creditsLabel.setText (creditsText (wrapperType), juce::dontSendNotification);

    // The right edge sits 10 pixels inside the 330-wide content, near its 180-pixel bottom.
    okButton.setTopLeftPosition (320 - okButton.getWidth(), 165);
    okButton.onClick = [this]
    {
        // The overlay can be null, in which case OK does nothing.
        if (modals != nullptr)
            modals->closeModal();
    };

    setSize (330, 180);
    versionLabel.setBounds (0, 0, 330, 15);
    scroller.setBounds (20, 35, 290, 125);

    addAndMakeVisible (versionLabel);
    addAndMakeVisible (scroller);
    addAndMakeVisible (okButton);
}

AboutContent::~AboutContent()
{
    closeDialogShowing (*this);
}

juce::String AboutContent::creditsText (juce::AudioProcessor::WrapperType wrapperType)
{
    return "KAVO Trovel\n"
           "Copyright KAVO\n"
           + formatName (wrapperType) + "\n\n"
           "Free software under the GNU General Public License, version 3 or later.\n\n"
           "Made with\n"
           "JUCE (GPLv3)\n"
           "SQLite and SQLiteCpp\n"
           "Rubber Band Library\n"
           "mpg123, FLAC, Ogg Vorbis\n\n"
           "Fonts\n"
           "Raleway and Signika (SIL Open Font License)\n\n"
           "Icons\n"
           "Material Design Icons (Apache License 2.0)\n\n"
           "Thank you for making music with us.";
}

//==================================================================================================
AboutWindow::AboutWindow() = default;

AboutWindow::~AboutWindow()
{
    content.reset();
}

void AboutWindow::show (juce::AudioProcessor::WrapperType wrapperType)
{
    // Any previous content is destroyed and replaced; without an overlay the new content is built
    // but never shown.
    content = std::make_unique<AboutContent> (wrapperType, modals);

    if (modals != nullptr)
        modals->showModalWithComponent ("KAVO Trovel", content.get(), Modals::centredTitleFlag, 350, 250);
}

} // namespace kavo
