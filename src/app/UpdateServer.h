#pragma once

#include <juce_core/juce_core.h>

namespace kavo
{

/** Where the maker's update server is, and the addresses built on it. Tests point the base
    address at a server of their own. */
namespace UpdateServer
{
/** "https://kavoaudio.com" unless changed. */
juce::String getBaseUrl();

/** Replaces the base address (message thread, before any request). */
void setBaseUrl (const juce::String& baseUrl);

/** The address of a page of the server, e.g. "/trovel/releasenotes.php". */
juce::URL getUrl (const juce::String& path);

/** The version as a request may carry it: trimmed, and only when it reads as three dot-separated
    decimal numbers; otherwise empty. */
juce::String validVersion (const juce::String& text);

/** Connection and stall time-out of a request to the server. */
constexpr int requestTimeoutMs = 3000;
} // namespace UpdateServer

} // namespace kavo
