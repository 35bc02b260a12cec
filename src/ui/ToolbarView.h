#pragma once

#include "state/ValueTreeWrapper.h"
#include "ui/ActionComponent.h"
#include "ui/DialogButtons.h"
#include "ui/FavouritesToolbarButton.h"
#include "ui/IconButton.h"

namespace kavo
{

class KavoModel;
class LibraryState;

/** The narrow column at the window's left edge: switches the left panel, toggles the favourites
    filter, shows the update bell, flashes the MIDI light, spins while a library is busy and warns
    of a missing library. It repaints itself every 40 ms while the window is open. */
class ToolbarView : public ActionComponent,
                    public juce::Timer,
                    public juce::ChangeListener
{
public:
    ToolbarView();
    ~ToolbarView() override;

    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Whether the MIDI light is on. */
    bool isMidiLit() const;

    static constexpr int timerIntervalMs = 40;
    static constexpr int midiLitTicks = 4;

    int inset = 10;
    int midiTicks = 0;
    LayoutState* layoutState = nullptr;
    MidiState* midiState = nullptr;
    LibraryState* libraryState = nullptr;

    IconSet tagsIcons;
    IconButton tagsButton;
    IconSet librariesIcons;
    IconButton librariesButton;
    WarningIcon warningIcon;
    IconSet settingsIcons;
    IconButton settingsButton;
    IconSet updateIcons;
    IconButton updateButton;
    MidiButton midiButton;
    FavouritesToolbarButton favouritesButton;
    juce::TextButton debugButton;
    bool midiLit = false;
    juce::CriticalSection midiLock;

private:
    KavoModel& getModel() const;
    void updateWarningSign();
    int countBusyLibraries() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolbarView)
};

} // namespace kavo
