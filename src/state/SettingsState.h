#pragma once

#include "state/KavoLogger.h"
#include "state/ValueTreeWrapper.h"

namespace kavo
{

/** The user's preferences, shared by every plug-in instance of the process and kept in
    "settings.xml" in the data folder. Only properties that were read from the file or changed are
    in the tree (and the file); the others read as their defaults. */
class SettingsState : public juce::ChangeBroadcaster,
                      public ValueTreePropertyChangeListener
{
public:
    SettingsState();
    ~SettingsState() override;

    /** Loads "settings.xml" into the tree; called by the constructor. */
    void readXML();

    /** Rewrites "settings.xml" from the whole tree. */
    void saveXML();

    /** Flips one of the boolean settings and saves. */
    void toggle (juce::CachedValue<bool>& setting);

    /** The only way sendAnalytics changes: flips it, switches the analytics client, saves. */
    void toggleSendAnalytics();

    /** The shortest loop, in milliseconds, for every measure of a sample: minimumLoopLengthMsecs,
        or the default when the file gives no positive number. Message thread. */
    double getMinimumLoopLengthMs() const;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::CachedValue<bool> autoPlay;
    juce::CachedValue<bool> autoCheckForUpdates;
    juce::CachedValue<bool> sendAnalytics;
    juce::CachedValue<bool> showTooltips;
    juce::CachedValue<int> minimumLoopLengthMsecs;
    juce::CachedValue<bool> useSystemFonts;

private:
    static juce::File getSettingsFile();

    juce::SharedResourcePointer<KavoLogger> logger;
    juce::ValueTree settings;
    juce::UndoManager* undoManager = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SettingsState)
};

} // namespace kavo
