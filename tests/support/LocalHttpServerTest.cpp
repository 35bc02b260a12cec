/*
 * These tests drive the server end to end with blocking juce::WebInputStream clients, while the
 * server answers on its own thread. The first sends a GET with an extra header and then a POST
 * through a handler that depends on the request index. It reads the record back and checks that
 * the record survives stop. The second has the handler drop every connection and checks that the
 * client sees no status while the request is still recorded.
 */
#include "support/LocalHttpServer.h"

#include <gtest/gtest.h>

namespace kavo::test
{

TEST (LocalHttpServer, RecordsRequestsAndAnswersWithTheChosenStatusAndBody)
{
    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    EXPECT_GT (server.getPort(), 0);
    EXPECT_EQ (server.getBaseUrl(), "http://127.0.0.1:" + juce::String (server.getPort()));

    server.setHandler ([] (const LocalHttpServer::Request& request, int index)
    {
        LocalHttpServer::Response r;
        // Index 0 is the GET below and index 1 the POST, so 404 followed by 200 shows that
        // requests reach the handler in order.
        r.status = index == 0 ? 404 : 200;
        r.body = "echo:" + request.getBodyText();
        r.headers.set ("X-Test", "yes");
        return r;
    });

    {
        juce::WebInputStream get (juce::URL (server.getBaseUrl() + "/version.json?x=1"), false);
        get.withExtraHeaders ("X-Client: kavo");
        ASSERT_TRUE (get.connect (nullptr));
        EXPECT_EQ (get.getStatusCode(), 404);
        EXPECT_EQ (get.readEntireStreamAsString(), "echo:");
        EXPECT_EQ (get.getResponseHeaders()["X-Test"], "yes");
    }

    {
        juce::WebInputStream post (juce::URL (server.getBaseUrl() + "/batch").withPOSTData ("a=1\nb=2"), true);
        ASSERT_TRUE (post.connect (nullptr));
        EXPECT_EQ (post.getStatusCode(), 200);
        EXPECT_EQ (post.readEntireStreamAsString(), "echo:a=1\nb=2");
    }

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, "/version.json?x=1");
    // The lower-case name still finds X-Client, since the recorded headers compare names without
    // case.
    EXPECT_EQ (requests[0].headers["x-client"], "kavo");
    EXPECT_EQ (requests[0].body.getSize(), 0u);
    EXPECT_EQ (requests[1].method, "POST");
    EXPECT_EQ (requests[1].path, "/batch");
    EXPECT_EQ (requests[1].getBodyText(), "a=1\nb=2");

    server.stop();
    EXPECT_FALSE (server.isRunning());
    EXPECT_EQ (server.getNumRequests(), 2) << "the record survives the stop";
}

TEST (LocalHttpServer, CanDropTheConnectionWithoutAnAnswer)
{
    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    server.setHandler ([] (const LocalHttpServer::Request&, int) { return LocalHttpServer::Response::drop(); });

    juce::WebInputStream get (juce::URL (server.getBaseUrl() + "/"), false);
    get.connect (nullptr);
    // Without any answer there is no status line, so the status stays below every HTTP status.
    EXPECT_FALSE (get.getStatusCode() >= 100);
    // The request is recorded even though the handler dropped its connection.
    EXPECT_TRUE (server.waitForRequests (1));
}

} // namespace kavo::test
