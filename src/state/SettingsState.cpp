#include "state/SettingsState.h"

#include "audio/SampleMeasure.h"
#include "state/AppDataFolder.h"
#include "state/Identifiers.h"
#include "state/UsageEvents.h"

namespace kavo
{

SettingsState::SettingsState()
    : settings (ID::SETTINGS)
{
    logger->logMessage ("SettingsState::Construct");
    settings.addListener (this);

    autoPlay.referTo (settings, ID::autoPlay, undoManager, true);
    autoCheckForUpdates.referTo (settings, ID::autoCheckForUpdates, undoManager, true);
    sendAnalytics.referTo (settings, ID::sendAnalytics, undoManager, false);
    showTooltips.referTo (settings, ID::showTooltips, undoManager, true);
    minimumLoopLengthMsecs.referTo (settings, ID::minimumLoopLengthMsecs, undoManager, (int) SampleMeasure::defaultMinLoopLengthMs);
    useSystemFonts.referTo (settings, ID::useSystemFonts, undoManager, false);

    readXML();
}

SettingsState::~SettingsState()
{
    settings.removeListener (this);
}

juce::File SettingsState::getSettingsFile()
{
    const auto folder = AppDataFolder::getAppDataFolder();
    return folder.getFullPathName().isEmpty() ? juce::File() : folder.getChildFile ("settings.xml");
}

void SettingsState::readXML()
{
    const auto file = getSettingsFile();

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        logger->logMessage ("SettingsState:: Settings file doesnt exist");
        return;
    }

    // Only the root element's attributes count, whatever its name; unknown names are kept.
    if (auto xml = juce::parseXML (file))
        settings.copyPropertiesFrom (juce::ValueTree::fromXml (*xml), undoManager);

    logger->logMessage ("SettingsState:: Settings loaded");
}

void SettingsState::saveXML()
{
    const auto file = getSettingsFile();
    bool written = false;

    if (auto xml = juce::parseXML (settings.toXmlString()))
        if (file.getFullPathName().isNotEmpty())
            // writeTo goes through a temporary file moved into place, so a crash never leaves half a file.
            written = xml->writeTo (file);

    logger->logMessage (written ? "SettingsState:: Settings file written" : "SettingsState:: Settings not saved");
}

void SettingsState::toggle (juce::CachedValue<bool>& setting)
{
    setting = ! setting.get();
    saveXML();
}

void SettingsState::toggleSendAnalytics()
{
    sendAnalytics = ! sendAnalytics.get();
    UsageEvents::setEnabled (sendAnalytics.get());
    saveXML();
}

double SettingsState::getMinimumLoopLengthMs() const
{
    const int stored = minimumLoopLengthMsecs.get();
    return stored > 0 ? (double) stored : SampleMeasure::defaultMinLoopLengthMs;
}

void SettingsState::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    sendChangeMessage();
}

} // namespace kavo
