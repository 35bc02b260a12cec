#pragma once

#include <juce_core/juce_core.h>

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

} // namespace kavo
