#include "state/SettingsState.h"

#include "audio/SampleMeasure.h"
#include "state/AppDataFolder.h"
#include "state/Identifiers.h"
#include "state/TextFile.h"
#include "state/UsageEvents.h"

namespace kavo
{

namespace
{
/** Far above what saveXML writes: one element of a few hundred bytes. */
constexpr juce::int64 maxSettingsFileBytes = 64 * 1024;
constexpr int maxSettingsFileElements = 64;
} // namespace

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

    // A file damaged by a crash or a full disk is left to the defaults, like one that does not parse.
    if (const auto text = readTextFile (file, TextFormat::xml, maxSettingsFileBytes, maxSettingsFileElements))
    {
        // Only the root element's attributes count, whatever its name; unknown names are kept.
        if (auto xml = juce::parseXML (*text))
            settings.copyPropertiesFrom (juce::ValueTree::fromXml (*xml), undoManager);
    }
    else
    {
        logger->logMessage ("SettingsState:: Settings file damaged, defaults apply");
    }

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
