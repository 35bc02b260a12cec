#pragma once
// Minimal About and update dialogs, standing in for the window's own until those are built: each
// opens a plain dialog with the right title in the overlay.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kavo
{

class KavoModel;
class Modals;

class AboutWindow
{
public:
    /** Opens the About dialog in modals, which the caller sets first. */
    void show (juce::AudioProcessor::WrapperType wrapperType);

    Modals* modals = nullptr;
};

class UpdateWindow
{
public:
    /** Opens the update dialog for the version in modals, which the caller sets first. */
    void show (const juce::String& version);

    std::shared_ptr<KavoModel> model;
    Modals* modals = nullptr;
};

} // namespace kavo
