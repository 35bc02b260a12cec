#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace kavo
{

/** A ValueTree listener whose structural callbacks do nothing, for classes that only care about
    property changes. */
class ValueTreePropertyChangeListener : public juce::ValueTree::Listener
{
public:
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}
};

/** Base of the state wrappers: bound to one branch of the state tree, it turns every property
    change of that branch (not of deeper descendants) into a change message. */
class ValueTreeWrapper : public ValueTreePropertyChangeListener,
                         public juce::ChangeBroadcaster
{
public:
    ValueTreeWrapper (const juce::ValueTree& branch, juce::UndoManager* undoManager);
    ~ValueTreeWrapper() override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** The branch this wrapper is bound to. */
    juce::ValueTree& getBranch() noexcept { return branch; }

protected:
    /** Removes the given properties through the undo manager and sends one change message. */
    void removeProperties (std::initializer_list<juce::Identifier> properties);

    juce::ValueTree branch;
    juce::UndoManager* undoManager;

    JUCE_DECLARE_NON_COPYABLE (ValueTreeWrapper)
};

/** Wrapper of the LAYOUT branch. */
class LayoutState : public ValueTreeWrapper
{
public:
    LayoutState (const juce::ValueTree& branch, juce::UndoManager* undoManager);
    ~LayoutState() override;

    /** Everything but the window size goes back to its default. */
    void resetToDefault();

    juce::CachedValue<bool> leftPanelOpen;
    juce::CachedValue<int> uiWidth;
    juce::CachedValue<int> uiHeight;
    juce::CachedValue<juce::String> leftPanelContent;
    juce::CachedValue<juce::String> tagPanelContent;
    juce::CachedValue<bool> updateAvailable;
    juce::CachedValue<juce::String> tooltip;
    juce::CachedValue<bool> showDiagnostic;
    juce::CachedValue<int> sampleRow;
    juce::CachedValue<int> firstVisibleRowInSampleList;
    juce::CachedValue<juce::String> lastChosenDirectory;
};

/** Wrapper of the SAMPLER branch. */
class SamplerState : public ValueTreeWrapper
{
public:
    SamplerState (const juce::ValueTree& branch, juce::UndoManager* undoManager);
    ~SamplerState() override;

    void resetToDefault();

    /** The sampler's MIDI playback mode (0 loop, 1 full, 2 stop) that a midiPlaybackMode value
        names; any other text is stop. */
    static int modeFromText (const juce::String& text);

    /** The midiPlaybackMode value of a mode; any mode but 0 and 1 is stop. */
    static juce::String textOfMode (int mode);

    juce::CachedValue<juce::String> midiPlaybackMode;
    juce::CachedValue<bool> stretchMode;
};

/** Wrapper of the MIDI branch. */
class MidiState : public ValueTreeWrapper
{
public:
    MidiState (const juce::ValueTree& branch, juce::UndoManager* undoManager);
    ~MidiState() override;

    juce::CachedValue<bool> midiReceived;
};

} // namespace kavo
