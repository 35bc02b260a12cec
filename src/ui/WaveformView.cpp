#include "ui/WaveformView.h"

#include "app/AppActions.h"
#include "ui/HoverHelp.h"
#include "ui/KavoLookAndFeel.h"

namespace kavo
{

namespace
{
const juce::String waveformHelp { "This is the sample waveform. Drag it to a track in your DAW to add this sample to your session." };
}

WaveformView::WaveformView()
{
    thumbnail.addChangeListener (this);
    playhead.setFill (juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
    addAndMakeVisible (playhead);
}

WaveformView::~WaveformView()
{
    if (selectedSample != nullptr)
        selectedSample->removeChangeListener (this);

    thumbnail.removeChangeListener (this);
}

void WaveformView::componentCreate()
{
    selectedSample = appActions->getModel().selectedSampleState.get();
    selectedSample->addChangeListener (this);
    selectedSample->sendChangeMessage();
}

void WaveformView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &thumbnail)
        repaint();
    else if (source == selectedSample)
    {
        sampleChanged();
        repaint(); // the start point may have moved, and the grey part with it
    }
}

void WaveformView::sampleChanged()
{
    const auto path = selectedSample->samplePath.get();
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    // Exact comparison: on Linux two paths that differ in case name two files.
    if (file == currentFile)
        return;

    currentFile = file;

    // A file that cannot be read must not leave the previous file's waveform under its name.
    if (! file.existsAsFile() || ! thumbnail.setSource (new juce::FileInputSource (file, false)))
        thumbnail.clear();
}

//==============================================================================
void WaveformView::paint (juce::Graphics& g)
{
    const juce::Rectangle<int> area (0, 1, juce::jmax (getWidth(), 0), juce::jmax (getHeight() - 2, 0));
    paintBackground (g, area);

    if (thumbnail.getNumChannels() > 0)
    {
        thumbnail.startFraction = selectedSample != nullptr ? (double) selectedSample->startPoint.get() : 0.0;
        thumbnail.drawChannels (g, area, 0.0, thumbnail.getTotalLength(), 1.0f);
    }
}

void WaveformView::paintBackground (juce::Graphics& g, const juce::Rectangle<int>& area) const
{
    g.setColour (findColour (sampleViewBackgroundColourId).darker (0.4f));
    g.fillRect (area);
}

void WaveformView::showPlaybackPosition (double fraction)
{
    const juce::Rectangle<float> bar ((float) getWidth() * (float) fraction, 0.0f, playheadWidth, (float) getHeight());

    playhead.setVisible (true);

    if (playhead.getRectangle() != juce::Parallelogram<float> (bar))
        playhead.setRectangle (bar);
}

void WaveformView::hidePlaybackPosition()
{
    // Hiding repaints the playhead's area; the waveform under it is unchanged.
    playhead.setVisible (false);
}

//==============================================================================
void WaveformView::mouseUp (const juce::MouseEvent& e)
{
    if (appActions == nullptr || getWidth() <= 0)
        return;

    const auto fraction = (float) e.getMouseDownX() / (float) getWidth();

    // Tries a start point without storing it: selecting the sample again brings back the stored
    // one. Dragging the flag is what stores a start point.
    if (e.mods.isCommandDown())
    {
        appActions->setSelectedItemStartPoint (fraction);
        return;
    }

    appActions->seekPreview (fraction);
}

void WaveformView::mouseEnter (const juce::MouseEvent&)
{
    HoverHelp::show (appActions, waveformHelp);
}

void WaveformView::mouseExit (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});
}

} // namespace kavo
