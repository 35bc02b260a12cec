#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace kavo
{

/** The one log file of the host process. Every class holds a
    juce::SharedResourcePointer<KavoLogger>, so all plug-in instances write to the same file;
    the file is chosen when the first holder appears and released with the last one. */
class KavoLogger
{
public:
    KavoLogger();
    ~KavoLogger();

    /** Appends one line; never throws, and drops the message when the file cannot be written. */
    void logMessage (const juce::String& message);

    /** The file this logger writes to. */
    juce::File getLogFile() const;

private:
    std::unique_ptr<juce::FileLogger> fileLogger;

    JUCE_DECLARE_NON_COPYABLE (KavoLogger)
};

} // namespace kavo
