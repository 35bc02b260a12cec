/*
 * Wraps two JUCE dialogs behind plain functions: a folder chooser that returns an empty File on
 * cancel, and the data-folder warning box.
 */
#include "ui/SystemDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavo::SystemDialogs
{

juce::File chooseFolder (const juce::File& startFolder)
{
    juce::FileChooser chooser (TRANS ("Choose a directory"), startFolder, "*");
    return chooser.browseForDirectory() ? chooser.getResult() : juce::File();
}

void showDataFolderError()
{
    const auto title = TRANS ("Error creating folder");
    const auto message = TRANS ("The data folder couldn't be created, please contact support");

    // A blocking box may only run on the message thread; on any other thread the async form queues
    // it instead.
    if (juce::MessageManager::existsAndIsCurrentThread())
        juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, title, message, TRANS ("Close"), nullptr);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, TRANS ("Close"), nullptr);
}

} // namespace kavo::SystemDialogs
