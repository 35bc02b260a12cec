// settings.xml as found on disk: read by a new settings object, then saved and read again.
#include "FuzzSupport.h"

#include "state/SettingsState.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = kavo::fuzz::dataFolder().getChildFile ("settings.xml");
    file.replaceWithData (data, size);

    {
        juce::SharedResourcePointer<kavo::SettingsState> settings;
        settings->autoPlay = ! settings->autoPlay.get();
        settings->saveXML();
    }

    juce::SharedResourcePointer<kavo::SettingsState> reread;
    return reread->autoPlay.get() ? 0 : 0;
}
