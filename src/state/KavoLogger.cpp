#include "state/KavoLogger.h"

namespace kavo
{

KavoLogger::KavoLogger()
    : fileLogger (juce::FileLogger::createDateStampedLogger ("KAVO", "Trovel_", ".txt", "----"))
{
}

KavoLogger::~KavoLogger() = default;

void KavoLogger::logMessage (const juce::String& message)
{
    if (fileLogger != nullptr)
        fileLogger->logMessage (message);
}

juce::File KavoLogger::getLogFile() const
{
    return fileLogger != nullptr ? fileLogger->getLogFile() : juce::File();
}

} // namespace kavo
