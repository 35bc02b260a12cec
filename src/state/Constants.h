#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kavo
{

/** Names of the state trees' types, properties and values. The text of each identifier is its own
    name, so it doubles as the stored value where a string is wanted (e.g. "TagsView"). */
namespace ID
{
#define KAVO_DECLARE_ID(name) inline const juce::Identifier name { #name };

// Plug-in state root
KAVO_DECLARE_ID (WAVE)
KAVO_DECLARE_ID (version)

// Layout branch
KAVO_DECLARE_ID (LAYOUT)
KAVO_DECLARE_ID (uiWidth)
KAVO_DECLARE_ID (uiHeight)
KAVO_DECLARE_ID (leftPanelOpen)
KAVO_DECLARE_ID (leftPanelContent)
KAVO_DECLARE_ID (tagPanelStarred)
KAVO_DECLARE_ID (tagPanelContent)
KAVO_DECLARE_ID (lastChosenDirectory)
KAVO_DECLARE_ID (updateAvailable)
KAVO_DECLARE_ID (showDiagnostic)
KAVO_DECLARE_ID (sampleRow)
KAVO_DECLARE_ID (firstVisibleRowInSampleList)

// Sampler branch
KAVO_DECLARE_ID (SAMPLER)
KAVO_DECLARE_ID (midiPlaybackMode)
KAVO_DECLARE_ID (stretchMode)
KAVO_DECLARE_ID (MIDI_MODE_FULL)
KAVO_DECLARE_ID (MIDI_MODE_STOP)
KAVO_DECLARE_ID (MIDI_MODE_LOOP)

// Search filter branch
KAVO_DECLARE_ID (SEARCH_FILTER)
KAVO_DECLARE_ID (searchText)
KAVO_DECLARE_ID (onlyShowFavouriteSounds)
KAVO_DECLARE_ID (showLoops)
KAVO_DECLARE_ID (anyFavouritesInLibrary)
KAVO_DECLARE_ID (favouriteCount)

// Settings tree
KAVO_DECLARE_ID (SETTINGS)
KAVO_DECLARE_ID (autoPlay)
KAVO_DECLARE_ID (autoCheckForUpdates)
KAVO_DECLARE_ID (sendAnalytics)
KAVO_DECLARE_ID (minimumLoopLengthMsecs)
KAVO_DECLARE_ID (showTooltips)
KAVO_DECLARE_ID (useSystemFonts)

// Values of leftPanelContent
KAVO_DECLARE_ID (BrowserView)
KAVO_DECLARE_ID (TagsView)
KAVO_DECLARE_ID (SettingsView)
KAVO_DECLARE_ID (LibrariesView)
KAVO_DECLARE_ID (DebugView)

// Selected sample branch
KAVO_DECLARE_ID (SELECTED_SAMPLE)
KAVO_DECLARE_ID (samplePath)
KAVO_DECLARE_ID (sampleId)
KAVO_DECLARE_ID (sampleSource)
KAVO_DECLARE_ID (favourite)
KAVO_DECLARE_ID (loop)
KAVO_DECLARE_ID (missingLibrary)
KAVO_DECLARE_ID (sampleLength)
KAVO_DECLARE_ID (startPoint)
KAVO_DECLARE_ID (endPoint)
KAVO_DECLARE_ID (loopStart)
KAVO_DECLARE_ID (loopEnd)
KAVO_DECLARE_ID (isStateOnly)

// MIDI branch
KAVO_DECLARE_ID (MIDI)
KAVO_DECLARE_ID (midiReceived)

// Dialog group
KAVO_DECLARE_ID (MODAL)
KAVO_DECLARE_ID (modalVisible)
KAVO_DECLARE_ID (modalResult)
KAVO_DECLARE_ID (MODAL_PROGRESS)
KAVO_DECLARE_ID (MODAL_PROGRESS_SHORT)
KAVO_DECLARE_ID (MODAL_CONFIRMATION)
KAVO_DECLARE_ID (MODAL_WARNING)

KAVO_DECLARE_ID (tooltip)
KAVO_DECLARE_ID (tagList)

#undef KAVO_DECLARE_ID
} // namespace ID

/** The named colours of the interface. */
namespace ColourScheme
{
inline const juce::Colour Background { 0xff0a0a0a };
inline const juce::Colour Grey2 { 0xff0f0f0f };
inline const juce::Colour Grey3 { 0xff171717 };
inline const juce::Colour Grey4 { 0xff1f1f1f };
inline const juce::Colour Grey5 { 0xff333333 };
inline const juce::Colour GreyText { 0xff999999 };
inline const juce::Colour DarkGreyText { 0xff525252 };
inline const juce::Colour Active { 0xff014bff };
inline const juce::Colour ActiveHover { 0xff1d68ff };
inline const juce::Colour HoverOnWhite { 0xffcccccc };
inline const juce::Colour TextSelect { 0xff243359 };
inline const juce::Colour TooltipBackground { 0xff999999 };
inline const juce::Colour TooltipText { 0xff000000 };
inline const juce::Colour Confirm { 0xff20bf00 };
inline const juce::Colour MidiIndicatorGreen { 0xff23bf00 };
inline const juce::Colour CreateTagBackground { 0xff0666ff };
inline const juce::Colour DropdownBackground { 0xff0666ff };
inline const juce::Colour ModalSpinner { 0xff0666ff };
inline const juce::Colour Invalid { 0xff12366d };
inline const juce::Colour MiniCancel { 0xff7f7f7f };
inline const juce::Colour ScrollBar { 0xff004ad8 };
inline const juce::Colour InactiveTag { 0xff999999 };
inline const juce::Colour BrightPink { 0xffff00ff };
inline const juce::Colour TickBoxStroke { 0xff888888 };
inline const juce::Colour TickBoxHover { 0xffaaaaaa };
inline const juce::Colour Warning { 0xffff4203 };
} // namespace ColourScheme

/** The fonts made from the embedded font files. They are built on first use rather than at
    library load, so loading the plug-in does not parse fonts it may never draw. */
namespace fonts
{
const juce::Font& textFont();
const juce::Font& textFontMedium();
const juce::Font& textFontBold();
const juce::Font& labelFont();
const juce::Font& signikaBold();
const juce::Font& Signika13();
const juce::Font& Signika13Bold();
} // namespace fonts

/** Tuning constants and developer switches. Every holder keeps its own copy; the switches are set
    from marker files by the holder's constructor and never change afterwards. */
struct Config
{
    int previewNote = 60;
    double minLoopLengthMs = 1200.0;
    bool logAnalysis = false;
    int analysisFetchLimit = 100;
    int analysisIntervalMs = 1500;
    int analysisFilesPerSlice = 20;
    int resultRetryMs = 70;
    bool useRegex = false;
    bool allParents = false;
    int typeAheadDelayMs = 200;
    bool keepPreviewing = false;
    bool useOpenGL = false;
    bool alwaysUpdateReady = false;
};

} // namespace kavo
