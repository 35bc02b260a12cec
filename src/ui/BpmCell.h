#pragma once

#include "library/AudioLibraryItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <memory>

namespace kavo
{

class AppActions;

/** The tempo of a row's sample. A loop shows its tempo rounded to a whole number ("?" while it is
    unknown), a one-shot "-". A loop's tempo can be corrected: a double click, or "Edit BPM" from
    the right-click menu, opens an editor reaching 60 pixels to the left of the cell; Return or
    leaving it stores the tempo and selects the sample again so the preview takes it up, Escape
    keeps the old one. */
class BpmCell : public juce::Component,
                public juce::ChangeListener,
                public juce::SettableTooltipClient
{
public:
    BpmCell();
    ~BpmCell() override;

    void setActive (bool isActive);

    /** Follows another sample. An edit under way is dropped: its tempo belongs to the other one. */
    void bind (std::shared_ptr<AudioLibraryItem> newItem);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress&) override { return false; }
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Ends an edit: an accepted tempo goes into the database, and into the item once stored, and
        the item is selected again; anything else is refused like Escape. */
    void finishedEditing();

    /** The editor's text for a tempo: three decimals, rounded half up, without trailing zeros
        or a trailing point. */
    static juce::String formattedBPM (double value);

    /** What the cell shows for a sample: a loop's tempo rounded to a whole number (half to
        even), "?" when that is not above 0; "-" for a one-shot. */
    static juce::String displayedTempo (bool isLoop, double tempo);

    /** Whether an edited tempo is taken: any positive one. A text that is no number reads as 0
        and is refused, so a typo never wipes a measured tempo. */
    static bool isAcceptedTempo (double tempo) { return std::isfinite (tempo) && tempo > 0.0; }

    static constexpr int editMenuItemId = 1000;
    static constexpr int editorOverhang = 60;

    std::function<void()> onClick;
    juce::Font font;
    std::shared_ptr<AudioLibraryItem> item;
    bool active = false;
    bool editing = false;
    juce::TextEditor editor { {} };
    AppActions* actions = nullptr;

private:
    void startEditing();
    void cancelEditing();
    void endEditing();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BpmCell)
};

} // namespace kavo
