// What the settings and debug panels ask of the controller: links, the clipboard, the plug-in
// format and the preview stretcher's options.
#include "app/AppActions.h"

#include "plugin/InstanceSide.h"

namespace kavo
{

void AppActions::openLink (const juce::URL& url)
{
    platformActions->openLink (url);
}

void AppActions::copyToClipboard (const juce::String& text)
{
    platformActions->copyTextToClipboard (text);
}

juce::AudioProcessor::WrapperType AppActions::getWrapperType() const noexcept
{
    return instance != nullptr ? instance->getWrapperType() : juce::AudioProcessor::wrapperType_Undefined;
}

void AppActions::setStretcherOptions (StretcherOptions change)
{
    if (sampler != nullptr)
        sampler->setStretcherOptions (change);
}

int AppActions::getStretcherOptions() const noexcept
{
    return sampler != nullptr ? sampler->getStretcherOptions() : 0;
}

} // namespace kavo
