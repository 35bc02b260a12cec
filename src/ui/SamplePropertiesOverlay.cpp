/*
 * Positions the start flag over the waveform from the selected sample's start point and turns
 * drags of the flag into new start points. Each change of the selected sample state re-runs
 * resized. mouseDown records where in the flag the press landed, mouseDrag writes the clamped
 * fraction live through AppActions, and mouseUp saves it once. componentCreate must run after
 * appActions is set.
 */
#include "ui/SamplePropertiesOverlay.h"

#include "app/AppActions.h"

namespace kavo
{

SamplePropertiesOverlay::SamplePropertiesOverlay()
{
    // Only the flag takes clicks; the layer hears them through the listener registered on the flag
    // in componentCreate.
    setInterceptsMouseClicks (false, true);
}

SamplePropertiesOverlay::~SamplePropertiesOverlay()
{
    if (selectedSample != nullptr)
        selectedSample->removeChangeListener (this);

    startMarker.removeMouseListener (this);
}

void SamplePropertiesOverlay::componentCreate()
{
    addAndMakeVisible (startMarker);
    startMarker.addMouseListener (this, true);
    startMarker.appActions = appActions;

    selectedSample = appActions->getModel().selectedSampleState.get();
    selectedSample->addChangeListener (this);
    selectedSample->sendChangeMessage();
}

void SamplePropertiesOverlay::changeListenerCallback (juce::ChangeBroadcaster*)
{
    resized();
}

void SamplePropertiesOverlay::resized()
{
    if (selectedSample == nullptr)
        return;

    // Example: a width of 218 gives a range of 200, so a start point of 0.25 puts the flag's left
    // edge at x = 50.
    const auto range = (float) juce::jmax (0, getMarkerRange());
    startMarker.setBounds ((int) (range * selectedSample->startPoint.get()), 0,
                           SampleStartMarker::width, SampleStartMarker::height);
}

void SamplePropertiesOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (selectedSample == nullptr || e.eventComponent != &startMarker)
        return;

    draggedMarker = &startMarker;
    // mouseDrag subtracts this offset, so the point of the flag that was grabbed stays under the
    // pointer instead of the flag's left edge jumping to it.
    dragOffset = e.getEventRelativeTo (draggedMarker).getPosition();
}

void SamplePropertiesOverlay::mouseDrag (const juce::MouseEvent& e)
{
    const auto range = getMarkerRange();

    if (draggedMarker == nullptr || range <= 0)
        return;

    const auto x = juce::jlimit (0, range, draggedMarker->getX() + e.getEventRelativeTo (draggedMarker).getPosition().x - dragOffset.x);

    // Exactly 0 and 1 at the ends: the position is clamped before it is divided.
    appActions->setSelectedItemStartPoint ((double) x / (double) range);
    draggedMarker->setTopLeftPosition (x, 0);

    if (auto* panel = getParentComponent())
        panel->repaint();
}

void SamplePropertiesOverlay::mouseUp (const juce::MouseEvent&)
{
    if (draggedMarker == nullptr)
        return;

    // Only a press that began on the flag reaches the save, and clearing the pointer first means
    // the save happens once per press.
    draggedMarker = nullptr;
    appActions->saveSelectedItemStartPoint();
}

} // namespace kavo
