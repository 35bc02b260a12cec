#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>

namespace kavo
{

/** One HTTP request of the online services, sent through libcurl on the calling thread.

    libcurl directly rather than juce::WebInputStream: a request must be abortable from another
    thread (switching analytics off, closing an instance during an update check), and JUCE 7.0.5's
    cancel() frees the curl handles from the calling thread while connect() may still be using them
    on the requesting one. Here the transfer's own progress callback aborts it, on the thread that
    runs it, within a fraction of a second. */
struct HttpRequest
{
    juce::String url;

    /** Sent as a POST when set; otherwise the request is a GET. */
    bool isPost = false;
    std::string postBody;

    juce::String userAgent;

    /** Time allowed to connect, and for the whole exchange. */
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 30000;

    /** Most bytes of the answer's body that are kept; a longer body fails the request. 0 discards
        the body. */
    size_t maxBodyBytes = 0;

    /** An answer, or status 0 when none came: no connection, a time-out, an abort, or a body
        longer than maxBodyBytes. */
    struct Response
    {
        int status = 0;
        std::string body;
    };

    /** Sends the request and waits for the answer; setting `abort` from any thread ends the wait. */
    Response perform (const std::atomic<bool>& abort) const;
};

} // namespace kavo
