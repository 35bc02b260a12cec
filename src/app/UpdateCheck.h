#pragma once

#include "app/UpdateServer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace kavo
{

/** The one place that names the maker's update server and how long a check waits for it.

    The defaults are the product's; tests replace them process-wide through
    `UpdateCheck::setDefaultSettings` to point the check at a server on 127.0.0.1. A change takes
    effect with the next check. */
struct UpdateServerSettings
{

    /** Path of the file that holds the current version. */
    static constexpr const char* versionPath = "/trovel/kavo.version";

    /** Base address of the update server; empty for the one the whole plug-in uses. */
    juce::String baseUrl;

    /** Time allowed to connect, and for the whole request: a slow or silent server ends the check
        as a failure after this. */
    int timeoutMs = 5000;

    /** The full address of a path on the server. */
    juce::String getUrl (const juce::String& path) const
    {
        return (baseUrl.isNotEmpty() ? baseUrl : UpdateServer::getBaseUrl()).trimCharactersAtEnd ("/") + path;
    }
};

/** A release number "major.minor.patch", compared part by part. */
struct Version
{
    int majorNumber = 0;
    int minorNumber = 0;
    int patchNumber = 0;

    /** The version of a text of one to three dot-separated decimal numbers (up to nine digits
        each) after trimming white space, missing parts 0 ("1.2" is 1.2.0); anything after a third
        "." is ignored ("1.0.0.7" is 1.0.0). Nothing for any other text. */
    static std::optional<Version> parse (const juce::String& text);

    juce::String toString() const;

    /** major × 10000 + minor × 100 + patch, in 32 bits: the figure the check's log shows. */
    int getNumber() const noexcept;

    bool operator< (const Version& other) const noexcept;
};

/** Asks the update server which version is current, on a thread of its own so that a slow or
    silent server never holds up the message thread.

    Message thread: start() and the completion callbacks. Destroying the object aborts a request
    under way and waits for its thread; no callback runs afterwards. */
class UpdateCheck : private juce::Thread
{
public:
    /** The outcome of one check. Only an HTTP 200 whose body is a version counts as an answer. */
    struct Result
    {
        bool answered = false;
        /** The server's version written as "major.minor.patch"; empty without an answer. */
        juce::String version;
    };

    using Callback = std::function<void (const Result&)>;

    UpdateCheck();
    ~UpdateCheck() override;

    /** Starts a check, or joins the one under way; `done` runs on the message thread when it ends. */
    void start (Callback done);

    /** True from start() until the callbacks have run. */
    bool isChecking() const noexcept { return checking; }

    /** The version this build is. */
    static juce::String getCurrentVersion();

    static void setDefaultSettings (const UpdateServerSettings& newDefaults);
    static UpdateServerSettings getDefaultSettings();

    /** Most bytes of a version file that are read. */
    static constexpr size_t maxVersionFileBytes = 64;

private:
    void run() override;
    void finish (const Result& result);

    UpdateServerSettings settings;
    std::vector<Callback> callbacks;
    bool checking = false;
    std::atomic<bool> abortRequest { false };
    juce::WeakReference<UpdateCheck> selfReference;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateCheck)
    JUCE_DECLARE_NON_COPYABLE (UpdateCheck)
};

} // namespace kavo
