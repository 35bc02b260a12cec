// Minimal selection and preview operations that the shortcuts call, until the full ones are built.
#include "app/AppActions.h"

namespace kavo
{

bool AppActions::playSelectedSample (bool toggle) const
{
    // With nothing selected this only logs, and the preview is still started below.
    if (model->selectedItem == nullptr)
        log ("AppActions:: Nothing selected to play, sending note on anyway");

    if (sampler == nullptr)
        return false;

    if (toggle)
    {
        // In toggle mode, a press while a play-once voice is playing stops the preview instead of
        // restarting it.
        bool previewSounding = false;

        {
            // Hold the sampler's lock so the voices cannot change while they are scanned.
            const juce::ScopedLock sl (sampler->getLock());

            for (int i = 0; i < sampler->getNumVoices(); ++i)
                if (const auto* voice = sampler->getVoice (i); voice->isPlaying() && voice->isPlayOnce())
                    previewSounding = true;
        }

        if (previewSounding)
        {
            sampler->stopPreview();
            return false;
        }
    }

    sampler->playPreview();
    return true;
}

void AppActions::selectItemAtRow (int row)
{
    if (! config.keepPreviewing && sampler != nullptr)
        sampler->stopPreview();

    const auto item = sampleListModel->getItemAtRow (row);

    if (item->id == -1)
        return;

    libraryItemSelected (item, true);
    model->layoutState->sampleRow = row;
}

void AppActions::selectRandomSample()
{
    const int size = sampleListModel->sampleListSize;

    if (size <= 0)
        return;

    // The fixed seed is replaced at once by a random one.
    juce::Random random (1);
    random.setSeedRandomly();
    const int row = random.nextInt (size);

    const auto inLoadedPage = [this, row]
    {
        // A row is loaded when it falls inside the current page: offset 200 with 100 rows covers
        // rows 200 to 299.
        const int slot = row - sampleListModel->pageOffset;
        return slot >= 0 && slot < (int) sampleListModel->rows.size();
    };

    bool wasLoaded = inLoadedPage();

    if (! wasLoaded)
    {
        localSearchService->getMatchingSamples (row);

        // If the fetch did not make the row available by the time it returns, nothing is selected.
        if (! inLoadedPage())
            return;
    }

    selectItemAtRow (row);
    sampleListModel->selectedRow = row;

    // wasLoaded tells the callback whether a new page had to be fetched first.
    if (sampleListModel->onSelectRow != nullptr)
        sampleListModel->onSelectRow (row, wasLoaded);
}

} // namespace kavo
