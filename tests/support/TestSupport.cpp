#include "support/TestSupport.h"

#include "state/AppDataFolder.h"
#include "state/KavoLogger.h"

namespace kavo::test
{

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void drainMessages()
{
    bool done = false;
    juce::MessageManager::callAsync ([&done] { done = true; });
    pumpUntil ([&done] { return done; });
}

void KavoTest::SetUp()
{
    home = std::make_unique<TemporaryHome>();
    creationErrorBoxes = 0;
    AppDataFolder::showCreationError = [this] { ++creationErrorBoxes; };
}

void KavoTest::TearDown()
{
    AppDataFolder::showCreationError = [] { ADD_FAILURE() << "Unexpected data folder error box"; };
    home.reset();
}

LogCapture::LogCapture()
{
    file = logger->getLogFile();
    startOffset = file.getSize();
}

juce::StringArray LogCapture::lines() const
{
    juce::FileInputStream in (file);
    juce::StringArray result;

    if (! in.openedOk())
        return result;

    in.setPosition (startOffset);
    const auto text = in.readEntireStreamAsString();
    result.addTokens (text, "\n", {});

    for (auto& line : result)
        line = line.trimCharactersAtEnd ("\r");

    if (! result.isEmpty() && result[result.size() - 1].isEmpty())
        result.remove (result.size() - 1);

    return result;
}

bool LogCapture::contains (const juce::String& line) const
{
    return lines().contains (line);
}

int LogCapture::count (const juce::String& line) const
{
    int n = 0;

    for (const auto& l : lines())
        if (l == line)
            ++n;

    return n;
}

juce::StringArray LogCapture::linesStartingWith (const juce::String& prefix) const
{
    juce::StringArray result;

    for (const auto& l : lines())
        if (l.startsWith (prefix))
            result.add (l);

    return result;
}

} // namespace kavo::test
