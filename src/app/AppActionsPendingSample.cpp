/*
 * Handles preview playback, the start point and the MIDI playback mode of the selected sample, and
 * dragging or revealing its file. Each setter changes the shared model state first and the sampler
 * afterwards. A null sampler skips only the audio side. The start point is also written to the
 * local database, stored under the file's id as text with six significant digits. Sampler voices
 * are scanned while the sampler's lock is held.
 */
#include "app/AppActions.h"

#include "plugin/PluginProcessor.h"

#include <locale>
#include <sstream>
#include <string>

namespace kavo
{

namespace
{
/** The shortest general form with six significant digits: 0.25, 0.123457, 1. */
std::string sixSignificantDigits (double value)
{
    std::ostringstream text;
    // The classic locale keeps the decimal point a dot whatever the user's locale (0.25, never
    // 0,25), so the stored text reads back the same.
    text.imbue (std::locale::classic());
    // The stream's default precision of six gives the general form: 0.1234567 becomes 0.123457.
    text << value;
    return text.str();
}

/** A voice plays the preview note and is not fading out. */
bool isPreviewSounding (const TimeStretchSampler& sampler)
{
    const juce::ScopedLock sl (sampler.getLock());

    for (int i = 0; i < sampler.getNumVoices(); ++i)
        if (const auto* voice = sampler.getVoice (i); voice->isPlaying() && voice->isPlayOnce() && ! voice->isInRelease())
            return true;

    return false;
}
} // namespace

bool AppActions::playSelectedSample (bool toggle) const
{
    if (model->selectedItem == nullptr)
        log ("AppActions:: Nothing selected to play, sending note on anyway");

    if (sampler == nullptr)
        return false;

    if (toggle && isPreviewSounding (*sampler))
    {
        sampler->stopPreview();
        return false;
    }

    sampler->playPreview();
    return true;
}

void AppActions::setSelectedItemStartPoint (double start)
{
    // The model state takes the value unclamped; only the item's start point is limited to 0 to 1,
    // so 1.3 is stored there as 1.0.
    model->selectedSampleState->startPoint = (float) start;

    if (auto& item = model->selectedItem)
    {
        item->startPoint = juce::jlimit (0.0, 1.0, start);
        item->sendChangeMessage();
    }
    else
    {
        log ("AppActions:: Model has no selected item. This needs fixing.");
    }

    // The sampler also receives the unclamped value.
    if (sampler != nullptr)
        sampler->setStartPoint (start);
}

void AppActions::saveSampleStart (int fileId, double start) const
{
    log ("AppActions:: Save sample start " + juce::String (fileId) + " -> " + juce::String (std::to_string (start)));

    try
    {
        const auto lock = localDataService.lockStatements();

        if (auto* query = localDataService.replaceFileInfoQuery.get())
        {
            query->reset();
            query->bind (1, fileId);
            query->bind (2, ID::startPoint.toString().toStdString());
            // Stored with six significant digits (0.000123457), whereas std::to_string in the log
            // gives six decimals (0.000123).
            query->bind (3, sixSignificantDigits (start));
            query->exec();
            query->reset();
        }
    }
    catch (const std::exception& e)
    {
        log ("LocalDataService:: Exception setting sample property " + juce::String (e.what()));
    }
}

void AppActions::previousMidiPlaybackMode()
{
    stepMidiPlaybackMode (-1);
}

void AppActions::nextMidiPlaybackMode()
{
    stepMidiPlaybackMode (1);
}

void AppActions::stepMidiPlaybackMode (int step)
{
    if (sampler == nullptr)
        return;

    // Clamping makes an out-of-range mode step from 0 or 2; adding 3 keeps the sum non-negative,
    // so stepping -1 from mode 0 gives (0 - 1 + 3) % 3 = 2.
    const auto current = juce::jlimit (0, 2, sampler->getMidiPlaybackMode());
    const auto mode = (current + step + 3) % 3;
    sampler->setMidiPlaybackMode (mode);

    // The name is picked by mode index, so mode 0 is stored as ID::MIDI_MODE_LOOP, 1 as FULL and 2
    // as STOP.
    const juce::Identifier names[] = { ID::MIDI_MODE_LOOP, ID::MIDI_MODE_FULL, ID::MIDI_MODE_STOP };
    model->samplerState->midiPlaybackMode = names[mode].toString();
}

void AppActions::setStretchToHost (bool on)
{
    log ("AppActions::setStretchToHost " + juce::String (on ? " yes." : " no."));
    model->samplerState->stretchMode = on;

    if (sampler != nullptr)
        sampler->setStretchToHost (on);

    // The processor's latency is updated only after the sampler has the new mode.
    if (processor != nullptr)
        processor->updateLatency();
}

void AppActions::dragFilesFromApp() const
{
    if (model->selectedItem == nullptr)
        return;

    // The file goes out by its full path; false means the drop target may not move it.
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ model->selectedItem->file.getFullPathName() }, false);
}

int AppActions::showRevealMenu()
{
   #if JUCE_MAC
    const juce::String revealText { "Reveal in finder" };
   #else
    const juce::String revealText { "Show in folder" };
   #endif

    juce::PopupMenu menu;
    menu.addItem (revealItemId, revealText);
    // Returns the chosen item's id, or 0 when the menu is dismissed.
    return menu.show();
}

void AppActions::showCurrentFileInFolder() const
{
    if (model->selectedItem != nullptr)
        model->selectedItem->file.revealToUser();
}

} // namespace kavo
