/*
 * Supplies the base branch wrapper that turns property changes on its own branch into change
 * messages, and the layout, sampler and MIDI wrappers built on it. Each wrapper binds CachedValues
 * to its branch with defaults in its constructor. Resetting removes properties, so they read as
 * those defaults again, and sends one change message.
 */
#include "state/ValueTreeWrapper.h"

#include "state/Identifiers.h"

namespace kavo
{

ValueTreeWrapper::ValueTreeWrapper (const juce::ValueTree& b, juce::UndoManager* um)
    : branch (b), undoManager (um)
{
    // Paired with the removal in the destructor, so the branch never calls back into a destroyed
    // wrapper.
    branch.addListener (this);
}

ValueTreeWrapper::~ValueTreeWrapper()
{
    branch.removeListener (this);
}

void ValueTreeWrapper::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // Listeners also hear about property changes in child trees; only changes on the branch itself
    // are rebroadcast.
    if (tree == branch)
        sendChangeMessage();
}

void ValueTreeWrapper::removeProperties (std::initializer_list<juce::Identifier> properties)
{
    for (const auto& property : properties)
        branch.removeProperty (property, undoManager);

    // One message after all removals, sent even when none of the properties were present.
    sendChangeMessage();
}

//==============================================================================
LayoutState::LayoutState (const juce::ValueTree& b, juce::UndoManager* um)
    : ValueTreeWrapper (b, um)
{
    leftPanelOpen.referTo (branch, ID::leftPanelOpen, undoManager, true);
    uiWidth.referTo (branch, ID::uiWidth, undoManager, 889);
    uiHeight.referTo (branch, ID::uiHeight, undoManager, 636);
    leftPanelContent.referTo (branch, ID::leftPanelContent, undoManager, ID::TagsView.toString());
    tagPanelContent.referTo (branch, ID::tagPanelContent, undoManager, "atoz");
    updateAvailable.referTo (branch, ID::updateAvailable, undoManager, false);
    tooltip.referTo (branch, ID::tooltip, undoManager, {});
    showDiagnostic.referTo (branch, ID::showDiagnostic, undoManager, false);
    sampleRow.referTo (branch, ID::sampleRow, undoManager, -1);
    firstVisibleRowInSampleList.referTo (branch, ID::firstVisibleRowInSampleList, undoManager, 0);
    lastChosenDirectory.referTo (branch, ID::lastChosenDirectory, undoManager,
                                 juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
}

LayoutState::~LayoutState() = default;

void LayoutState::resetToDefault()
{
    // uiWidth and uiHeight are not in this list, so the window size survives a reset.
    removeProperties ({ ID::leftPanelContent, ID::leftPanelOpen, ID::tagPanelContent, ID::lastChosenDirectory,
                        ID::updateAvailable, ID::tooltip, ID::showDiagnostic, ID::sampleRow,
                        ID::firstVisibleRowInSampleList });
}

//==============================================================================
SamplerState::SamplerState (const juce::ValueTree& b, juce::UndoManager* um)
    : ValueTreeWrapper (b, um)
{
    midiPlaybackMode.referTo (branch, ID::midiPlaybackMode, undoManager, ID::MIDI_MODE_LOOP.toString());
    stretchMode.referTo (branch, ID::stretchMode, undoManager, true);
}

SamplerState::~SamplerState() = default;

void SamplerState::resetToDefault()
{
    removeProperties ({ ID::midiPlaybackMode, ID::stretchMode });
}

int SamplerState::modeFromText (const juce::String& text)
{
    // Example: the loop text gives 0 and the full text gives 1. The stop text, or any other text,
    // gives 2.
    if (text == ID::MIDI_MODE_LOOP.toString())
        return 0;

    return text == ID::MIDI_MODE_FULL.toString() ? 1 : 2;
}

juce::String SamplerState::textOfMode (int mode)
{
    // Any mode other than 0 or 1 gives the stop text, so modeFromText (textOfMode (5)) is 2.
    if (mode == 0)
        return ID::MIDI_MODE_LOOP.toString();

    return mode == 1 ? ID::MIDI_MODE_FULL.toString() : ID::MIDI_MODE_STOP.toString();
}

//==============================================================================
MidiState::MidiState (const juce::ValueTree& b, juce::UndoManager* um)
    : ValueTreeWrapper (b, um)
{
    midiReceived.referTo (branch, ID::midiReceived, undoManager, false);
}

MidiState::~MidiState() = default;

} // namespace kavo
