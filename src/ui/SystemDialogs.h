#pragma once

#include <juce_core/juce_core.h>

namespace kavo
{

/** The system's own dialogs that the engine asks for without knowing the window system. */
namespace SystemDialogs
{
/** The system's folder chooser, "Choose a directory", starting at the folder; an empty File when
    the user cancels. */
juce::File chooseFolder (const juce::File& startFolder);

/** The warning box "Error creating folder": blocking on the message thread, asynchronous on any
    other, where it must not stall a worker. */
void showDataFolderError();
} // namespace SystemDialogs

} // namespace kavo
