/*
 * Draws and drives the MIDI playback-mode selector and the tempo-sync switch. The arrow buttons
 * and clicks on the mode label ask the controller to step the mode, and the switch passes its new
 * state to it. The view learns the resulting state only through SamplerState change messages.
 * componentCreate subscribes to these and triggers one, so appActions must be set before
 * componentCreate runs. Hovering over the controls routes help text through HoverHelp.
 */
#include "ui/PlaybackControls.h"

#include "app/AppActions.h"
#include "state/Identifiers.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/HoverHelp.h"
#include "ui/KavoLookAndFeel.h"

namespace kavo
{

namespace
{
const juce::String modeHelp { "\"Loop\"- playback loops until note end. \"Full\"- plays full sample once at note on. \"Stop\"- plays until note end. " };
} // namespace

//==============================================================================
ArrowHoverButton::ArrowHoverButton (float arrowDirection)
    : juce::Button ({}),
      normalColour (ColourScheme::DarkGreyText),
      hoverColour (ColourScheme::HoverOnWhite),
      direction (arrowDirection)
{
    // A right-pointing triangle in the unit square, with its tip at (1, 0.5); paintButton scales
    // it to the button's size.
    arrowPath.addTriangle (0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);

    // A negative direction turns the triangle half a turn about the square's centre so it points
    // left; its bounds stay the unit square.
    if (direction < 0.0f)
        arrowPath.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi, 0.5f, 0.5f));
}

void ArrowHoverButton::paintButton (juce::Graphics& g, bool, bool isButtonDown)
{
    // This works on a copy so the stored unit path is not rescaled on every paint.
    auto path = arrowPath;
    const auto bounds = path.getBounds();
    // The arrow is scaled to the button less 3 pixels on each axis, which leaves room for the
    // shadow; an 11 by 11 button gives a scale of 8.
    const auto sx = ((float) getWidth() - 3.0f) / bounds.getWidth();
    const auto sy = ((float) getHeight() - 3.0f) / bounds.getHeight();
    // While pressed, the arrow shifts one pixel along its direction (-1 or +1).
    const auto dx = isButtonDown ? direction : 0.0f;

    // This scales the path and moves the scaled bounds' origin to 0,0, plus the press offset on x.
    path.applyTransform (juce::AffineTransform (sx, 0.0f, dx - bounds.getX() * sx, 0.0f, sy, -bounds.getY() * sy));

    // The shadow shrinks from radius 4 to 2 while pressed, so the arrow looks pushed in.
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x4c), isButtonDown ? 2 : 4, {}).drawForPath (g, path);
    g.setColour (isMouseOver() ? hoverColour : normalColour);
    g.fillPath (path);
}

//==============================================================================
PlaybackControls::PlaybackControls()
{
    previousButton.setTooltip ("Previous MIDI playback mode");
    previousButton.setBounds (20, 13, 11, 11);
    addAndMakeVisible (previousButton);

    modeLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    modeLabel.setFont (fonts::labelFont().withPointHeight (13.5f));
    modeLabel.setJustificationType (juce::Justification::centredRight);
    modeLabel.setText ("Full", juce::dontSendNotification);
    modeLabel.setTooltip ("Sets playback behavior in response to MIDI input");
    modeLabel.setBounds (31, 11, 100, 12);
    modeLabel.addMouseListener (this, false);
    addAndMakeVisible (modeLabel);

    nextButton.setTooltip ("Next MIDI mode");
    nextButton.setBounds (130, 13, 11, 11);
    addAndMakeVisible (nextButton);

    syncButton.setTooltip ("Sync tempo to DAW");
    syncButton.setBounds (170, 8, 150, 17);
    addAndMakeVisible (syncButton);

    // appActions is only assigned after construction, so each handler checks it before calling the
    // controller.
    previousButton.onClick = [this] { if (appActions != nullptr) appActions->previousMidiPlaybackMode(); };
    nextButton.onClick = [this] { if (appActions != nullptr) appActions->nextMidiPlaybackMode(); };
    // By the time onClick runs, the toggle has already flipped, so this passes the new state.
    syncButton.onClick = [this] { if (appActions != nullptr) appActions->setStretchToHost (syncButton.getToggleState()); };

    // onStateChange fires on hover and press changes, so the help text follows the pointer over
    // each button.
    previousButton.onStateChange = [this] { HoverHelp::follow (appActions, previousButton, "Cycle to previous MIDI playback mode."); };
    nextButton.onStateChange = [this] { HoverHelp::follow (appActions, nextButton, "Cycle to next MIDI playback mode."); };
    syncButton.onStateChange = [this] { HoverHelp::follow (appActions, syncButton, "Sample length will be stretched or compressed to match DAW tempo."); };
}

PlaybackControls::~PlaybackControls()
{
    // samplerState stays null if componentCreate never ran, and then there is nothing to
    // unsubscribe.
    if (samplerState != nullptr)
        samplerState->removeChangeListener (this);

    modeLabel.removeMouseListener (this);
}

void PlaybackControls::componentCreate()
{
    // Requires appActions to be non-null; unlike the click handlers, this has no guard.
    samplerState = appActions->getModel().samplerState.get();
    samplerState->addChangeListener (this);
    // This broadcast reaches every listener of SAMPLER, this view included, so the label and
    // switch get their first values from the stored state.
    samplerState->sendChangeMessage();
}

void PlaybackControls::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updatePlaybackModeText();

    // A restored state moves the switch only; the controller is not called.
    syncButton.setToggleState (samplerState->stretchMode.get(), juce::dontSendNotification);
}

juce::String PlaybackControls::modeName (const juce::String& storedMode)
{
    // Only the two known identifiers map to their names; any other value, including an empty one,
    // shows as "Stop".
    if (storedMode == ID::MIDI_MODE_LOOP.toString())
        return "Loop";

    if (storedMode == ID::MIDI_MODE_FULL.toString())
        return "Full";

    return "Stop";
}

void PlaybackControls::updatePlaybackModeText()
{
    // This is ignored before componentCreate, when there is no state to read yet.
    if (samplerState != nullptr)
        modeLabel.setText (modeName (samplerState->midiPlaybackMode.get()), juce::dontSendNotification);
}

//==============================================================================
void PlaybackControls::mouseUp (const juce::MouseEvent& e)
{
    // This listener receives events from the label as well as from the component itself; only
    // clicks on the label count.
    if (e.eventComponent != &modeLabel || appActions == nullptr)
        return;

    // A click on the label steps forward like the right arrow, and the text is refreshed at once
    // rather than waiting for the change message.
    appActions->nextMidiPlaybackMode();
    updatePlaybackModeText();
}

void PlaybackControls::mouseEnter (const juce::MouseEvent& e)
{
    if (e.eventComponent != &modeLabel)
        return;

    HoverHelp::show (appActions, modeHelp);
    modeLabel.setColour (juce::Label::textColourId, ColourScheme::HoverOnWhite);
}

void PlaybackControls::mouseExit (const juce::MouseEvent& e)
{
    // The help text stays up while the left button is held, for instance during a press that drags
    // off a control.
    if (! e.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});

    if (e.eventComponent == &modeLabel)
        modeLabel.setColour (juce::Label::textColourId, juce::Colours::white);
}

//==============================================================================
void PlaybackControls::paint (juce::Graphics& g)
{
    g.setColour (findColour (playbackControlsBackgroundColourId));
    // The background is a fixed 285 by 32 rounded panel, whatever the component's size.
    g.fillRoundedRectangle (0.0f, 0.0f, 285.0f, 32.0f, 2.0f);

    g.setColour (ColourScheme::DarkGreyText);
    g.setFont (fonts::labelFont().withPointHeight (13.0f));
    // Narrowed rather than cut when the platform's glyphs run wider than the space before the
    // mode's name, and kept a few pixels clear of it.
    g.drawFittedText ("MIDI mode:", juce::Rectangle<int> (32, 11, 66, 12).withTrimmedRight (4), juce::Justification::centredLeft, 1, 0.8f);
}

} // namespace kavo
