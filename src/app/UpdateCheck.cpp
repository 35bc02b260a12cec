/*
 * Asks a server for the newest release version on a worker thread and reports it on the message
 * thread. start collects callbacks and, when no check is running, copies the shared defaults and
 * starts the thread. run makes one GET request and posts a Result through callAsync, and finish
 * clears checking and calls every collected callback. start and finish use callbacks and checking
 * without a lock; only the defaults have one. Version reads up to three dot-separated numbers and
 * orders them part by part.
 */
#include "app/UpdateCheck.h"

#include "app/AppAnalytics.h"
#include "app/HttpRequest.h"

#include <tuple>

namespace kavo
{

namespace
{
juce::CriticalSection defaultsLock;

UpdateServerSettings& defaults()
{
    static UpdateServerSettings settings;
    return settings;
}

bool isVersionNumber (const juce::String& part)
{
    // At most nine digits, so getIntValue fits an int: 999999999 is below 2^31.
    return part.isNotEmpty() && part.length() <= 9 && part.containsOnly ("0123456789");
}
} // namespace

//==============================================================================
std::optional<Version> Version::parse (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text.trim(), ".", {});

    // A build or revision number after the patch does not take part in the comparison.
    parts.removeRange (3, parts.size());

    if (parts.isEmpty())
        return {};

    for (const auto& part : parts)
        if (! isVersionNumber (part))
            return {};

    return Version { parts[0].getIntValue(), parts[1].getIntValue(), parts[2].getIntValue() };
}

juce::String Version::toString() const
{
    return juce::String (majorNumber) + "." + juce::String (minorNumber) + "." + juce::String (patchNumber);
}

int Version::getNumber() const noexcept
{
    // Nine-digit parts overflow 32 bits: wrap as the figure always has rather than overflow.
    return (int) ((juce::uint32) majorNumber * 10000u + (juce::uint32) minorNumber * 100u + (juce::uint32) patchNumber);
}

bool Version::operator< (const Version& other) const noexcept
{
    return std::tie (majorNumber, minorNumber, patchNumber) < std::tie (other.majorNumber, other.minorNumber, other.patchNumber);
}

//==============================================================================
UpdateCheck::UpdateCheck()
    : juce::Thread ("update check")
{
}

UpdateCheck::~UpdateCheck()
{
    // The request notices the flag within a fraction of a second, whatever the server does.
    abortRequest = true;
    // The wait is bounded by the request time-out plus 5000 ms.
    stopThread (settings.timeoutMs + 5000);
}

juce::String UpdateCheck::getCurrentVersion()
{
    return AppAnalytics::productVersion;
}

void UpdateCheck::setDefaultSettings (const UpdateServerSettings& newDefaults)
{
    const juce::ScopedLock sl (defaultsLock);
    defaults() = newDefaults;
}

UpdateServerSettings UpdateCheck::getDefaultSettings()
{
    const juce::ScopedLock sl (defaultsLock);
    return defaults();
}

void UpdateCheck::start (Callback done)
{
    callbacks.push_back (std::move (done));

    // A start during a check only adds its callback; the running check answers all of them.
    if (checking)
        return;

    checking = true;

    // The thread of the last check may still be on its way out after posting its result.
    waitForThreadToExit (-1);

    settings = getDefaultSettings();
    // Lets the posted lambda find out whether this check still exists when it runs.
    selfReference = this;
    startThread();
}

void UpdateCheck::run()
{
    HttpRequest request;
    request.url = settings.getUrl (UpdateServerSettings::versionPath);
    request.userAgent = "KAVO Trovel/" + getCurrentVersion();
    request.connectTimeoutMs = settings.timeoutMs;
    request.totalTimeoutMs = settings.timeoutMs;
    request.maxBodyBytes = maxVersionFileBytes;

    const auto response = request.perform (abortRequest);

    Result result;

    // Only 200 counts; any other status, or a body that does not parse, leaves answered false.
    if (response.status == 200)
    {
        if (const auto version = Version::parse (juce::String::fromUTF8 (response.body.data(), (int) response.body.size())))
        {
            result.answered = true;
            result.version = version->toString();
        }
    }

    juce::MessageManager::callAsync ([self = selfReference, result]
    {
        if (auto* check = self.get())
            check->finish (result);
    });
}

void UpdateCheck::finish (const Result& result)
{
    checking = false;
    // Moved out first, so a callback that calls start begins a new check with an empty list
    // instead of changing the list being walked.
    const auto waiting = std::move (callbacks);
    callbacks.clear();

    for (const auto& callback : waiting)
        callback (result);
}

} // namespace kavo
