/*
 * Default desktop actions: each virtual method passes its argument straight to the matching JUCE
 * call or to SystemDialogs, so a subclass can replace any single one. The drag is copy-only and
 * has no source component.
 */
#include "app/PlatformActions.h"

#include "ui/SystemDialogs.h"

namespace kavo
{

bool PlatformActions::dragFiles (const juce::StringArray& paths)
{
    return juce::DragAndDropContainer::performExternalDragDropOfFiles (paths, false, nullptr);
}

void PlatformActions::revealToUser (const juce::File& file)
{
    file.revealToUser();
}

int PlatformActions::showMenu (juce::PopupMenu& menu)
{
    return menu.show();
}

void PlatformActions::openLink (const juce::URL& url)
{
    url.launchInDefaultBrowser();
}

void PlatformActions::copyTextToClipboard (const juce::String& text)
{
    juce::SystemClipboard::copyTextToClipboard (text);
}

juce::File PlatformActions::chooseFolder (const juce::File& startFolder)
{
    return SystemDialogs::chooseFolder (startFolder);
}

} // namespace kavo
