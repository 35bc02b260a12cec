/*
 * Builds the left toolbar column and keeps it in step with three states. The layout state sets the
 * panel toggles and shows the update and debug buttons. The MIDI state lights the MIDI dot. The
 * library state enables the tags button and drives the warning icon. Buttons write the left
 * panel's content into the layout state, whose change message then sets the toggles, so the
 * toggles follow the state rather than the clicks. A 40 ms timer counts the MIDI light down and
 * repaints, which also animates the busy spinner drawn in paint.
 */
#include "ui/ToolbarView.h"

#include "app/AppActions.h"
#include "library/LibraryState.h"
#include "state/Identifiers.h"
#include "ui/Colours.h"
#include "ui/HoverHelp.h"
#include "ui/Icons.h"
#include "ui/KavoLookAndFeel.h"

namespace kavo
{

namespace
{
/** Each of red, green and blue c becomes 255 - (255 - c) * 2/3. */
juce::Colour brightenedByAHalf (juce::Colour colour)
{
    // A channel of 0 becomes 85 and a channel of 255 stays 255; alpha is kept unchanged.
    const auto brighten = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (255.0 - (255.0 - c) * 2.0 / 3.0); };
    return juce::Colour (brighten (colour.getRed()), brighten (colour.getGreen()), brighten (colour.getBlue()),
                         colour.getAlpha());
}

// A source counts as busy when any of these three status bits is set.
constexpr int busyStatusMask = SourceStatus::Scanning | SourceStatus::Tagging | SourceStatus::Analysing;
} // namespace

// Each IconSet is declared before its button, so its images exist when the button receives their
// raw pointers, and the icon set keeps them.
ToolbarView::ToolbarView()
    : tagsIcons (IconSet::create (Icon::tag)),
      tagsButton ("Tags", tagsIcons.normal.get(), tagsIcons.over.get(), tagsIcons.normalOn.get(), tagsIcons.overOn.get(),
                  TRANS ("Show tags panel")),
      librariesIcons (IconSet::create (Icon::monitor)),
      librariesButton ("Libraries", librariesIcons.normal.get(), librariesIcons.over.get(), librariesIcons.normalOn.get(),
                       librariesIcons.overOn.get(), TRANS ("Show libraries panel")),
      settingsIcons (IconSet::create (Icon::cog)),
      settingsButton ("Settings", settingsIcons.normal.get(), settingsIcons.over.get(), settingsIcons.normalOn.get(),
                      settingsIcons.overOn.get(), TRANS ("Show help and settings")),
      updateIcons (IconSet::create (Icon::bell)),
      updateButton ("Update", updateIcons.normal.get(), updateIcons.over.get(), updateIcons.normalOn.get(),
                    updateIcons.overOn.get(), TRANS ("Click to show available update"))
{
}

ToolbarView::~ToolbarView()
{
    // Stops the ticks first, so no repaint runs while the rest of the view is torn down.
    stopTimer();

    // Each pointer is set only in componentCreate, so only listeners actually registered are
    // removed.
    if (midiState != nullptr)
        midiState->removeChangeListener (this);

    if (layoutState != nullptr)
        layoutState->removeChangeListener (this);

    if (libraryState != nullptr)
        libraryState->removeChangeListener (this);
}

void ToolbarView::componentCreate()
{
    for (auto* button : { &librariesButton, &tagsButton, &settingsButton, &updateButton })
        button->setEdgeIndent (3);

    midiButton.setEdgeIndent (3);

    addAndMakeVisible (librariesButton);
    addChildComponent (warningIcon);
    addAndMakeVisible (tagsButton);
    addAndMakeVisible (settingsButton);
    addAndMakeVisible (midiButton);
    // The debug button stays hidden until the layout state's showDiagnostic turns it on.
    debugButton.setButtonText ("!");
    addChildComponent (debugButton);

    // Switches the left panel by writing the layout state; the toggles follow from that state's
    // change message.
    debugButton.onClick = [this] { getModel().layoutState->leftPanelContent = ID::DebugView.toString(); };

    favouritesButton.appActions = appActions;
    favouritesButton.componentCreate();
    addAndMakeVisible (favouritesButton);

    // The bell is green: an update is good news.
    updateIcons.normal->replaceColour (lookAndFeelColour (*this, iconColourId), ColourScheme::Confirm);
    // The pressed image gets a lighter green from brightenedByAHalf.
    updateIcons.normalOn->replaceColour (lookAndFeelColour (*this, iconOnColourId), brightenedByAHalf (ColourScheme::Confirm));
    updateButton.setImages (updateIcons.normal.get(), updateIcons.normalOn.get());
    addChildComponent (updateButton);

    warningIcon.drawBacking = true;
    // Clicks pass through the warning icon to the libraries button it overlaps.
    warningIcon.setInterceptsMouseClicks (false, false);

    librariesButton.onClick = [this] { getModel().layoutState->leftPanelContent = ID::LibrariesView.toString(); };
    // The tags and libraries buttons likewise only write the layout state, and the toggles follow
    // its change message.
    tagsButton.onClick = [this] { getModel().layoutState->leftPanelContent = ID::TagsView.toString(); };
    settingsButton.onClick = [this] { if (appActions != nullptr) appActions->showSettings(); };
    updateButton.onClick = [this] { if (appActions != nullptr) appActions->downloadUpdate(); };

    HoverHelp::attach (tagsButton, appActions, "The Tags Panel shows all of your tags in alphabetical order. Select or multiselect tags to filter your sample list.");
    HoverHelp::attach (librariesButton, appActions, "Libraries are folders on your computer that will be scanned for samples. Add them in the Library Panel.");
    HoverHelp::attach (settingsButton, appActions, "The settings panel shows global KAVO Trovel options as well as help and support resources.");
    HoverHelp::attach (updateButton, appActions, "An KAVO Trovel update is available. Click the bell icon to get the download link.");
    HoverHelp::attach (midiButton, appActions, "Indicator light momentarily turns green when MIDI On message is received.");

    auto& model = getModel();
    layoutState = model.layoutState.get();
    layoutState->addChangeListener (this);
    // Sends a message at once, so the toggles, update bell and debug button match the state
    // without waiting for its next change.
    layoutState->sendChangeMessage();

    midiState = model.midiState.get();
    midiState->addChangeListener (this);
    // This first MIDI message also flashes the light once, since any MIDI state change lights it.
    midiState->sendChangeMessage();

    libraryState = &appActions->getLibraryState();
    // No message is sent here, so the tags button keeps its enabled state until the library state
    // next changes. The warning is still checked at every callback, the first layout message
    // included.
    libraryState->addChangeListener (this);

    // Starts the 40 ms tick that counts down the MIDI light and repaints the column.
    startTimer (timerIntervalMs);
}

KavoModel& ToolbarView::getModel() const
{
    return appActions->getModel();
}

void ToolbarView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == layoutState)
    {
        // Reads leftPanelContent once and compares it with each panel ID below.
        const auto content = layoutState->leftPanelContent.get();
        const auto setToggles = [this] (bool tags, bool libraries, bool settings)
        {
            tagsButton.setToggleState (tags, juce::dontSendNotification);
            librariesButton.setToggleState (libraries, juce::dontSendNotification);
            settingsButton.setToggleState (settings, juce::dontSendNotification);
        };

        // Any other content leaves the three toggles as they were.
        if (content == ID::TagsView.toString())
            setToggles (true, false, false);
        else if (content == ID::LibrariesView.toString())
            setToggles (false, true, false);
        else if (content == ID::SettingsView.toString())
            setToggles (false, false, true);

        // The update bell and debug button show or hide with every layout message.
        updateButton.setVisible (layoutState->updateAvailable.get());
        debugButton.setVisible (layoutState->showDiagnostic.get());
    }
    else if (source == midiState)
    {
        {
            // Locked because timerCallback and isMidiLit use the same pair. Every MIDI state
            // change relights the dot for midiLitTicks more ticks.
            const juce::ScopedLock lock (midiLock);
            midiLit = true;
            midiTicks = midiLitTicks;
        }

        repaint();
    }
    else if (libraryState != nullptr && source == libraryState)
    {
        // The tags button is disabled while the library has no sources.
        tagsButton.setEnabled (! libraryState->getSources().empty());
    }

    // Runs after every message, whatever its source.
    updateWarningSign();
}

void ToolbarView::updateWarningSign()
{
    // The icon shows while at least one source is marked as keep-missing. Without a library state
    // it is left as it was.
    if (libraryState != nullptr)
        warningIcon.setVisible (! libraryState->getSourceIdsMarkedAsKeepMissing().empty());
}

void ToolbarView::timerCallback()
{
    {
        const juce::ScopedLock lock (midiLock);

        // Stops at -1: nothing to count once the light is out.
        const auto ticks = midiTicks;

        // With midiLitTicks 4, the count goes 4, 3, 2, 1, 0. On the tick that reads 0 the light
        // goes out and the count becomes -1, which is the fifth tick after the message, 160 to 200
        // ms later.
        if (ticks >= 0)
            midiTicks = ticks - 1;

        if (ticks == 0)
            midiLit = false;
    }

    // Repaints on every tick, lit or not, which keeps the spinner turning.
    repaint();
}

bool ToolbarView::isMidiLit() const
{
    const juce::ScopedLock lock (midiLock);
    return midiLit;
}

int ToolbarView::countBusyLibraries() const
{
    if (libraryState == nullptr)
        return 0;

    int busy = 0;

    // Counts sources whose status has any busy bit set.
    for (const auto& source : libraryState->getSources())
        if ((source->status.load() & busyStatusMask) != 0)
            ++busy;

    return busy;
}

void ToolbarView::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeelColour (*this, toolbarBackgroundColourId));

    // The MIDI dot sits 4 px above the MIDI button and 26 px in from the inset.
    g.setColour (isMidiLit() ? ColourScheme::MidiIndicatorGreen : ColourScheme::DarkGreyText);
    g.fillEllipse ((float) (inset + 26), (float) (midiButton.getY() - 4), 7.0f, 7.0f);

    // The spinner is drawn only while a source is scanning, tagging or analysing, and each timer
    // repaint moves it on.
    if (countBusyLibraries() > 0)
    {
        // The spinner is drawn in the active colour while the libraries panel is open and in grey
        // otherwise.
        const bool librariesShown = layoutState != nullptr
                                    && layoutState->leftPanelContent.get() == ID::LibrariesView.toString();
        getLookAndFeel().drawSpinningWaitAnimation (g, librariesShown ? ColourScheme::Active : ColourScheme::GreyText,
                                                    inset + 8, librariesButton.getY() + 6, 14, 13);
    }
}

void ToolbarView::resized()
{
    const auto x = inset;
    const auto h = getHeight();

    // The top group hangs from fixed y offsets and the bottom group from the height. At h 600,
    // settings sit at y 552 and libraries at y 510. The warning icon shares the libraries button's
    // top, 18 px further right.
    tagsButton.setBounds (x + 1, 16, 28, 30);
    favouritesButton.setBounds (x + 1, 54, 35, 35);
    debugButton.setBounds (x, 166, 30, 30);
    updateButton.setBounds (x, h - 174, 31, 31);
    midiButton.setBounds (x + 1, h - 131, 28, 28);
    librariesButton.setBounds (x + 1, h - 90, 28, 29);
    warningIcon.setBounds (x + 19, h - 90, 13, 13);
    settingsButton.setBounds (x, h - 48, 31, 31);
}

} // namespace kavo
