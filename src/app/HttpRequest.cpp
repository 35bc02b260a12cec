/*
 * Sends one HTTP request with libcurl's easy interface on the calling thread and returns the
 * status and, within a size limit, the body. Transfer carries the abort flag, the limit and the
 * growing body to the two callbacks: receive stores or discards data, and progress ends the
 * transfer once the flag is set. Each failure, from library set-up to the final status lookup,
 * returns a default Response with status 0.
 */
#include "app/HttpRequest.h"

#include <curl/curl.h>

#include <memory>

namespace kavo
{

namespace
{
struct Transfer
{
    const std::atomic<bool>& abort;
    const size_t maxBodyBytes;
    std::string body;
};

size_t receive (char* data, size_t size, size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*> (userData);
    const auto bytes = size * count;

    // With limit 0 the data is accepted and dropped, so the transfer still succeeds.
    if (transfer.maxBodyBytes == 0)
        return bytes;

    // Returning less than was given fails the transfer.
    if (transfer.body.size() + bytes > transfer.maxBodyBytes)
        return 0;

    transfer.body.append (data, bytes);
    return bytes;
}

int progress (void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero result makes libcurl abort the transfer with an error, on the thread that runs it.
    return static_cast<Transfer*> (userData)->abort.load() ? 1 : 0;
}
} // namespace

HttpRequest::Response HttpRequest::perform (const std::atomic<bool>& abort) const
{
    // Initialised once, on the first call; if that failed, every later request returns status 0
    // without trying.
    static const bool curlReady = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;

    if (! curlReady || abort.load())
        return {};

    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> curl (curl_easy_init(), &curl_easy_cleanup);

    if (curl == nullptr)
        return {};

    // No "Expect: 100-continue" round trip before a body.
    std::unique_ptr<curl_slist, decltype (&curl_slist_free_all)> headers (
        curl_slist_append (nullptr, "Expect:"), &curl_slist_free_all);

    Transfer transfer { abort, maxBodyBytes, {} };
    const auto urlText = url.toStdString();
    const auto agent = userAgent.toStdString();

    auto* c = curl.get();
    curl_easy_setopt (c, CURLOPT_URL, urlText.c_str());

    if (isPost)
    {
        curl_easy_setopt (c, CURLOPT_POST, 1L);
        // postBody belongs to this request and outlives curl_easy_perform, so libcurl reads it in
        // place.
        curl_easy_setopt (c, CURLOPT_POSTFIELDS, postBody.data());
        curl_easy_setopt (c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postBody.size());
    }
    else
    {
        curl_easy_setopt (c, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt (c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt (c, CURLOPT_USERAGENT, agent.c_str());
    // Keeps libcurl from using signals for its time-outs, since requests run on worker threads.
    curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
    // Redirects are not followed: a 3xx answer comes back as its own status.
    curl_easy_setopt (c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (c, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, connectTimeoutMs));
    curl_easy_setopt (c, CURLOPT_TIMEOUT_MS, (long) juce::jmax (1, totalTimeoutMs));
    curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt (c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (c, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt (c, CURLOPT_XFERINFODATA, &transfer);

    if (curl_easy_perform (c) != CURLE_OK)
        return {};

    long status = 0;

    if (curl_easy_getinfo (c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return {};

    // Any status the server sent, error codes included; deciding what counts as success is left to
    // the caller.
    return { (int) status, std::move (transfer.body) };
}

} // namespace kavo
