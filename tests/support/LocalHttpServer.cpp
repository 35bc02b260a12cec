/*
 * One worker thread accepts connections on a loopback listener and serves each one to completion
 * before taking the next. readRequest gathers the head up to the blank line and then reads the
 * body by Content-Length. serve records the request and copies the handler under the lock, calls
 * the handler outside it, and writes the answer through writeAll. The lock guards only the
 * handler, the recorded requests and the counters, so tests on other threads can read them while
 * the thread runs. stop ends the thread before closing the listener, because run waits on that
 * listener on every pass.
 */
#include "support/LocalHttpServer.h"

#include <csignal>
#include <cstring>
#include <string_view>

namespace kavo::test
{

namespace
{
constexpr int ioTimeoutMs = 5000;
// A head that grows past this size without reaching its blank line ends the request unanswered.
constexpr size_t maxHeaderBytes = 64 * 1024;

juce::String reasonPhrase (int status)
{
    switch (status)
    {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        // Any other status still gets a phrase, so the status line stays well formed.
        default:  return "Status";
    }
}
} // namespace

LocalHttpServer::LocalHttpServer()
    : juce::Thread ("LocalHttpServer")
{
    // A fresh server answers 200 with an empty body until a test sets its own handler.
    setResponse (200);
}

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

bool LocalHttpServer::start (int portToUse)
{
    // Restarting closes any old listener first; recorded requests and the request counter are
    // kept.
    stop();

   #if ! JUCE_WINDOWS
    // StreamingSocket::write sends without MSG_NOSIGNAL: answering a client that already hung up
    // must not end the test program.
    std::signal (SIGPIPE, SIG_IGN);
   #endif

    listener = std::make_unique<juce::StreamingSocket>();

    if (! listener->createListener (portToUse, "127.0.0.1"))
    {
        listener.reset();
        return false;
    }

    // Port 0 asks the system for a free port, so the port actually bound is read back from the
    // socket.
    port = listener->getBoundPort();
    startThread();
    return true;
}

void LocalHttpServer::stop()
{
    if (listener == nullptr)
        return;

    // The accept loop looks every 100 ms; a handler that blocks must be released by the test.
    stopThread (10000);
    // The listener is closed only once the thread is stopped, since run uses it on each pass.
    listener->close();
    listener.reset();
}

juce::String LocalHttpServer::getBaseUrl() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

void LocalHttpServer::setHandler (Handler newHandler)
{
    const juce::ScopedLock sl (lock);
    handler = std::move (newHandler);
}

void LocalHttpServer::setResponse (int status, const juce::String& body)
{
    // Status and body are captured by value, so the handler does not depend on the caller's
    // string.
    setHandler ([status, body] (const Request&, int)
    {
        Response r;
        r.status = status;
        r.body = body;
        return r;
    });
}

std::vector<LocalHttpServer::Request> LocalHttpServer::getRequests() const
{
    const juce::ScopedLock sl (lock);
    return requests;
}

int LocalHttpServer::getNumRequests() const
{
    const juce::ScopedLock sl (lock);
    return (int) requests.size();
}

int LocalHttpServer::getNumHangUps() const
{
    const juce::ScopedLock sl (lock);
    return hangUps;
}

void LocalHttpServer::clearRequests()
{
    const juce::ScopedLock sl (lock);
    requests.clear();
}

bool LocalHttpServer::waitForRequests (int count, int timeoutMs) const
{
    // This polls every 5 ms. Past the deadline it checks once more, so a request recorded during
    // the last sleep still counts.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (getNumRequests() < count)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return getNumRequests() >= count;

        juce::Thread::sleep (5);
    }

    return true;
}

//==============================================================================
void LocalHttpServer::run()
{
    while (! threadShouldExit())
    {
        // Waiting at most 100 ms keeps threadShouldExit checked often enough for stop to end the
        // thread.
        if (listener->waitUntilReady (true, 100) != 1)
            continue;

        std::unique_ptr<juce::StreamingSocket> connection (listener->waitForNextConnection());

        if (connection != nullptr)
            serve (*connection);
    }
}

void LocalHttpServer::serve (juce::StreamingSocket& connection)
{
    Request request;

    if (! readRequest (connection, request))
        return;

    Handler currentHandler;
    int index = 0;

    {
        const juce::ScopedLock sl (lock);
        requests.push_back (request);
        // clearRequests does not reset requestCount. After a clear, indexes keep rising while the
        // stored list starts over.
        index = requestCount++;
        // The handler runs on a copy outside the lock, so a handler that blocks does not hold up
        // setHandler or the getters on other threads.
        currentHandler = handler;
    }

    // Without a handler the answer is the default Response: 200 with an empty text/plain body.
    const auto response = currentHandler != nullptr ? currentHandler (request, index) : Response();

    if (response.dropConnection)
        return;

    const auto body = response.body.toStdString();
    juce::String head;
    head << "HTTP/1.1 " << response.status << " " << reasonPhrase (response.status) << "\r\n"
         << "Content-Type: " << response.contentType << "\r\n"
         << "Connection: close\r\n";

    // Endless answers leave out the length, so the client reads until the connection is closed.
    if (! response.endless)
        head << "Content-Length: " << (int) body.size() << "\r\n";

    for (int i = 0; i < response.headers.size(); ++i)
        head << response.headers.getAllKeys()[i] << ": " << response.headers.getAllValues()[i] << "\r\n";

    head << "\r\n";

    const auto headText = head.toStdString();

    // Only an endless answer whose head was fully written reaches the loop below. Every other case
    // writes the body once and returns, and run closes the connection by destroying it.
    if (! writeAll (connection, headText.data(), (int) headText.size()) || ! response.endless)
    {
        writeAll (connection, body.data(), (int) body.size());
        return;
    }

    while (! threadShouldExit())
    {
        if (! writeAll (connection, body.data(), (int) body.size()))
        {
            const juce::ScopedLock sl (lock);
            // A failed write is taken as the client hanging up; a loop that ends because of stop
            // is not counted.
            ++hangUps;
            return;
        }

        juce::Thread::sleep (1);
    }
}

bool LocalHttpServer::readRequest (juce::StreamingSocket& connection, Request& request)
{
    juce::MemoryBlock received;
    char buffer[4096];
    size_t headerEnd = 0;

    auto readSome = [&]
    {
        if (connection.waitUntilReady (true, ioTimeoutMs) != 1)
            return false;

        const auto n = connection.read (buffer, (int) sizeof (buffer), false);

        if (n <= 0)
            return false;

        received.append (buffer, (size_t) n);
        return true;
    };

    for (;;)
    {
        const auto* data = static_cast<const char*> (received.getData());
        // An empty block may have no data pointer, so an empty view is used instead of a null one.
        const std::string_view text (data != nullptr ? data : "", received.getSize());
        const auto pos = text.find ("\r\n\r\n");

        if (pos != std::string_view::npos)
        {
            headerEnd = pos + 4;
            break;
        }

        // The size check comes before the read, so a head that never ends stops after about 64 KiB
        // plus at most one 4096-byte read.
        if (received.getSize() > maxHeaderBytes || ! readSome())
            return false;
    }

    juce::StringArray lines;
    // Only the head, up to and including its blank line, is split; body bytes already received
    // stay in received for later.
    lines.addTokens (juce::String::fromUTF8 (static_cast<const char*> (received.getData()), (int) headerEnd), "\r\n", {});
    lines.removeEmptyStrings();

    if (lines.isEmpty())
        return false;

    // A request line such as "GET /batch?x=1 HTTP/1.1" gives method GET and path /batch?x=1.
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});
    request.method = requestLine[0];
    request.path = requestLine[1];

    for (int i = 1; i < lines.size(); ++i)
        request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim(),
                             lines[i].fromFirstOccurrenceOf (":", false, false).trim());

    // A missing or negative Content-Length counts as 0, and such a request is recorded with an
    // empty body.
    const auto contentLength = (size_t) juce::jmax ((juce::int64) 0, request.headers["Content-Length"].getLargeIntValue());

    // The interim answer goes out only while no body bytes have arrived; a client that sent its
    // body along with the head gets none.
    if (contentLength > 0 && request.headers["Expect"].equalsIgnoreCase ("100-continue")
        && received.getSize() == headerEnd)
    {
        const char* interim = "HTTP/1.1 100 Continue\r\n\r\n";

        if (! writeAll (connection, interim, (int) std::strlen (interim)))
            return false;
    }

    // This reads until the whole body is in; any bytes past it are left unused, since the
    // connection closes after the answer.
    while (received.getSize() < headerEnd + contentLength)
        if (! readSome())
            return false;

    request.body.append (static_cast<const char*> (received.getData()) + headerEnd, contentLength);
    return true;
}

bool LocalHttpServer::writeAll (juce::StreamingSocket& connection, const void* data, int numBytes)
{
    auto* p = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        // Each chunk waits up to 5 s for the socket to take data. A timeout or a failed write ends
        // the call with false, which serve's endless loop counts as a hang-up.
        if (connection.waitUntilReady (false, ioTimeoutMs) != 1)
            return false;

        const auto n = connection.write (p, numBytes);

        if (n <= 0)
            return false;

        p += n;
        numBytes -= n;
    }

    return true;
}

} // namespace kavo::test
