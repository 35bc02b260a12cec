#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "audio/SampleFormats.h"
#include "ui/ActionComponent.h"
#include "ui/AudioThumbnailGradient.h"

namespace kavo
{

class SelectedSampleState;

/** The selected sample's waveform with the playhead, in the middle band of the sample panel.

    The waveform comes from the thumbnail's background reading and its five-entry cache; the
    view itself reads no sample data. A click moves the sounding note to that point; a
    command-click sets the start point without storing it.

    Message thread only. */
class WaveformView : public ActionComponent,
                     public juce::ChangeListener
{
public:
    WaveformView();
    ~WaveformView() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Points the thumbnail at the selected file when the path changed; clears it when the file
        is missing, a folder, or cannot be read. */
    void sampleChanged();

    void paintBackground (juce::Graphics& g, const juce::Rectangle<int>& area) const;

    /** Shows the playhead at the fraction of the width. Only the playhead's old and new areas
        are repainted, so a moving playhead costs no redraw of the waveform. */
    void showPlaybackPosition (double fraction);
    void hidePlaybackPosition();

    static constexpr int samplesPerThumbnailSample = 512;
    static constexpr int thumbnailsCached = 5;
    static constexpr float playheadWidth = 2.0f;

    SampleFormats formats;
    juce::AudioThumbnailCache thumbnailCache { thumbnailsCached };
    AudioThumbnailGradient thumbnail { samplesPerThumbnailSample, formats.getFormatManager(), thumbnailCache };
    juce::DrawableRectangle playhead;
    SelectedSampleState* selectedSample = nullptr;
    juce::File currentFile;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};

} // namespace kavo
