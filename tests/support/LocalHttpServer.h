#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace kavo::test
{

/** A small HTTP/1.1 server for tests, listening on 127.0.0.1 on an ephemeral port.

    It serves one connection at a time on its own thread, records every request (method, path,
    headers, body) and answers it with what the handler returns: by default 200 with an empty body.
    A handler may also drop the connection without an answer, or block (for example on a
    juce::WaitableEvent) to hold a request open. Every answer closes the connection. Requests with
    "Expect: 100-continue" get the interim answer first; bodies are read by Content-Length (chunked
    bodies are not supported). */
class LocalHttpServer : private juce::Thread
{
public:
    struct Request
    {
        juce::String method;
        juce::String path;                 // the request target as sent, e.g. "/batch?x=1"
        juce::StringPairArray headers;     // names compare without case
        juce::MemoryBlock body;

        juce::String getBodyText() const { return body.toString(); }
    };

    struct Response
    {
        int status = 200;
        juce::String body;
        juce::String contentType { "text/plain" };
        juce::StringPairArray headers;     // extra headers
        bool dropConnection = false;       // close without any answer
        bool endless = false;              // no length: the body again and again, about once a
                                           // millisecond, until the client hangs up

        static Response drop() { Response r; r.dropConnection = true; return r; }
    };

    /** Called on the server thread for each request, in order; `index` counts from 0. */
    using Handler = std::function<Response (const Request& request, int index)>;

    LocalHttpServer();
    ~LocalHttpServer() override;

    /** Starts listening on 127.0.0.1 (port 0 picks a free one); false when the port can't be bound. */
    bool start (int port = 0);

    /** Stops listening and ends the server thread; requests already recorded stay. */
    void stop();

    bool isRunning() const { return isThreadRunning(); }
    int getPort() const noexcept { return port; }

    /** "http://127.0.0.1:<port>". */
    juce::String getBaseUrl() const;

    /** Replaces the handler (any thread; the next request uses it). */
    void setHandler (Handler newHandler);

    /** Answers every request with this status and body. */
    void setResponse (int status, const juce::String& body = {});

    /** How many endless answers ended because the client hung up. */
    int getNumHangUps() const;

    std::vector<Request> getRequests() const;
    int getNumRequests() const;
    void clearRequests();

    /** Blocks until at least `count` requests were recorded; returns whether they were. Gives up
        only past the hang limit (see hangMs). */
    bool waitForRequests (int count, int timeoutMs = 120000) const;

private:
    void run() override;
    void serve (juce::StreamingSocket& connection);
    bool readRequest (juce::StreamingSocket& connection, Request& request);
    static bool writeAll (juce::StreamingSocket& connection, const void* data, int numBytes);

    std::unique_ptr<juce::StreamingSocket> listener;
    int port = 0;

    mutable juce::CriticalSection lock;
    Handler handler;
    std::vector<Request> requests;
    int requestCount = 0;
    int hangUps = 0;

    JUCE_DECLARE_NON_COPYABLE (LocalHttpServer)
};

} // namespace kavo::test
