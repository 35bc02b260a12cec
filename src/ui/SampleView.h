#pragma once

#include "ui/ActionComponent.h"
#include "ui/AddTagSelector.h"
#include "ui/FavouriteButton.h"
#include "ui/PlaybackControls.h"
#include "ui/PreviewButton.h"
#include "ui/SamplePropertiesOverlay.h"
#include "ui/TagButtonCollection.h"
#include "ui/WaveformView.h"

namespace kavo
{

class LibraryState;
class SelectedSampleState;
class TagNode;

/** The strip at the bottom of the right panel that shows the selected sample: its name, its
    favourite heart, its tags as removable chips, its waveform with the start flag and the
    playhead, the drag handle, the preview button and the MIDI playback controls. While no
    existing file is selected it hides its children and paints a hint instead; a missing file's
    path too long for the panel is shortened there, and the whole line is the panel's tooltip.

    A 40 ms timer shows the preview's Play or Stop button and moves the playhead. It reads only
    what the audio thread publishes (PreviewPosition), never the sampler's voices.

    The add-tag field is a child of the panel's parent, so that it can grow upwards over the
    sample table.

    Message thread only. */
class SampleView : public ActionComponent,
                   public juce::SettableTooltipClient,
                   public juce::ChangeListener,
                   public juce::Timer
{
public:
    SampleView();
    ~SampleView() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    /** Asks "Remove tag from sample?" in the window's small popup at the mouse, and removes the
        tag from the selected sample on Yes. Nothing happens outside a window. */
    void confirmRemoveTag (const std::shared_ptr<TagNode>& tag);

    /** The path as it fits in `width` pixels of `font`: whole when it fits, else with an ellipsis
        in place of its middle, keeping as much of its start as fits beside the file name. When
        not even the name fits, the ellipsis is followed by as much of the name's end as fits;
        when not even the ellipsis fits, the result is empty. */
    static juce::String shortenedPath (const juce::String& path, const juce::Font& font, float width);

    static constexpr int timerMs = 40;
    /** Space kept free left and right of the hint's lines. */
    static constexpr int hintMargin = 10;

    SelectedSampleState* selectedSample = nullptr;
    LibraryState* libraryState = nullptr;
    bool sampleShown = false;
    bool tagSelectorAdded = false;

    juce::DrawableButton dragButton { "Drag Audio", juce::DrawableButton::ImageFitted };
    FavouriteButton favouriteButton;
    juce::Label nameLabel;
    AddTagSelector tagSelector;
    TagButtonCollection tagButtons;
    WaveformView waveform;
    SamplePropertiesOverlay propertiesOverlay;
    PlaybackControls playbackControls;
    PreviewButton previewButton;

private:
    /** The children shown while an existing file is selected (the tag field aside). */
    juce::Array<juce::Component*> sampleChildren();
    void showSample (bool shouldShow);
    void setUpHeartAndChips();
    void showHeartAndChips();
    void layOutTagField();
    /** "File missing : " and the full path while the hint names a missing file, else empty. */
    juce::String missingFileHint() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleView)
};

} // namespace kavo
