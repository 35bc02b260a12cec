/*
 * Keeps the update server's base address in one function-local static that getBaseUrl, setBaseUrl
 * and getUrl share, and checks the version text a request may carry.
 */
#include "app/UpdateServer.h"

namespace kavo::UpdateServer
{

namespace
{
juce::String& baseUrl()
{
    static juce::String url { "https://kavoaudio.com" };
    return url;
}

bool isDecimalNumber (const juce::String& token)
{
    return token.isNotEmpty() && token.length() <= 9 && token.containsOnly ("0123456789");
}
} // namespace

juce::String getBaseUrl()
{
    return baseUrl();
}

void setBaseUrl (const juce::String& url)
{
    baseUrl() = url;
}

juce::URL getUrl (const juce::String& path)
{
    return juce::URL (getBaseUrl() + path);
}

juce::String validVersion (const juce::String& text)
{
    const auto version = text.trim();
    const auto tokens = juce::StringArray::fromTokens (version, ".", {});

    if (tokens.size() != 3)
        return {};

    for (const auto& token : tokens)
        if (! isDecimalNumber (token))
            return {};

    return version;
}

} // namespace kavo::UpdateServer
