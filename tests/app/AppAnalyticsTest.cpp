/*
 * Tests the analytics client at two levels. The first covers its static helpers: event texts, hit
 * parameters, percent-escaping, hit lines and batch bodies, user ids, retry periods and the XML
 * form of a hit. The second drives the singleton client against a LocalHttpServer on 127.0.0.1.
 * The fixture starts a server for each test and points the client's destination settings at it
 * with a 20 ms base period. On teardown it switches the client off and deletes it, so every test
 * begins with a new instance. Outcomes are read from the server's recorded requests, the captured
 * log and the unsent-events file in the data folder.
 */
#include "support/DamagedFiles.h"
#include "support/TestSupport.h"
#include "support/LocalHttpServer.h"

#include "app/AppAnalytics.h"
#include "app/GoogleAnalyticsDestination.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <iostream>
#include <set>
#include <thread>

namespace kavo::test
{

namespace
{
using Hit = GoogleAnalyticsDestination::Hit;
using Request = LocalHttpServer::Request;
using Response = LocalHttpServer::Response;

// Property id given to every test destination, and expected verbatim after tid= in the built hit
// lines.
const juce::String testPropertyId { "UA-123456789-1" };

// A batch body joins its hit lines with "\n" and no trailing newline, so each token here is one
// hit.
juce::StringArray bodyLines (const Request& request)
{
    return juce::StringArray::fromTokens (request.getBodyText(), "\n", {});
}

/** The value of one pair of a hit line ("" when the key is absent). */
juce::String pairValue (const juce::String& line, const juce::String& key)
{
    // The key must equal the text before the first '='. The value is returned still escaped, as
    // sent, so "t=event&ev=12" with key "ev" gives "12".
    for (const auto& pair : juce::StringArray::fromTokens (line, "&", {}))
        if (pair.upToFirstOccurrenceOf ("=", false, false) == key)
            return pair.fromFirstOccurrenceOf ("=", false, false);

    return {};
}

// Keys in the order they appear in the line, so tests can check parameter order as well as
// presence.
juce::StringArray pairKeys (const juce::String& line)
{
    juce::StringArray keys;

    for (const auto& pair : juce::StringArray::fromTokens (line, "&", {}))
        keys.add (pair.upToFirstOccurrenceOf ("=", false, false));

    return keys;
}

// Recomputes the id the client should use from the same device identifiers. The deprecation
// warning of that call is silenced only around it.
juce::String expectedUserId()
{
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    return AppAnalytics::makeUserId (juce::SystemStats::getDeviceIdentifiers());
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

/** Waits (without timing anything) until the condition holds. */
bool waitFor (const std::function<bool()>& condition)
{
    // Any time limit on the wait belongs to pumpUntil in the test support code.
    return pumpUntil (condition);
}
} // namespace

//==============================================================================
// Pure functions: texts, parameters, escaping, ids, periods.

TEST (AnalyticsEvents, EachNumberHasItsActionText)
{
    // The numbers are cast to the enum rather than named, so this pins each enumerator's numeric
    // value and its text together.
    const std::vector<std::pair<int, juce::String>> table {
        { 0, "Startup" },
        { 1, "Shutdown" },
        { 2, "Main window opened" },
        { 3, "Main window closed" },
        { 4, "Library added" },
        { 5, "Library removed" },
        { 6, "Sources added at startup" },
        { 7, "Files could not be tagged" },
        { 8, "Files could not be tagged by parent folder" },
        { 9, "Files could not be tagged on 1st pass" },
        { 10, "Milliseconds taken to complete tagging" },
    };

    for (const auto& [number, text] : table)
        EXPECT_EQ (AppAnalytics::getEventAction ((AnalyticsEvent) number), text) << number;

    // Numbers just outside 0 to 10 on both sides give an empty action text.
    EXPECT_EQ (AppAnalytics::getEventAction ((AnalyticsEvent) 11), "");
    EXPECT_EQ (AppAnalytics::getEventAction ((AnalyticsEvent) -1), "");
    EXPECT_EQ ((int) AnalyticsEvent::LibraryAdded, 4);
    EXPECT_EQ ((int) AnalyticsEvent::TaggingTimeMs, 10);
}

TEST (AnalyticsEvents, HitParametersComeInOrderWithScAndEvOnlyWhereTheyBelong)
{
    // Keys every hit carries, in the order makeHitParameters adds them.
    const juce::StringArray common { "t", "ec", "cd1", "cd2", "cd3", "an", "av", "ea" };

    auto keysOf = [] (AnalyticsEvent e, const juce::String& value)
    {
        return AppAnalytics::makeHitParameters (e, value).getAllKeys();
    };

    // These events take no value: the "7" passed in adds no ev pair.
    for (auto e : { AnalyticsEvent::Startup, AnalyticsEvent::Shutdown, AnalyticsEvent::LibraryRemoved })
        EXPECT_EQ (keysOf (e, "7"), common) << (int) e;

    // The main-window events add sc after the common keys, and any value given (even "3") adds no
    // ev.
    auto withSc = common;
    withSc.add ("sc");
    EXPECT_EQ (keysOf (AnalyticsEvent::MainWindowOpened, ""), withSc);
    EXPECT_EQ (keysOf (AnalyticsEvent::MainWindowClosed, "3"), withSc);
    EXPECT_EQ (AppAnalytics::makeHitParameters (AnalyticsEvent::MainWindowOpened, {})["sc"], "start");
    EXPECT_EQ (AppAnalytics::makeHitParameters (AnalyticsEvent::MainWindowClosed, {})["sc"], "end");

    auto withEv = common;
    withEv.add ("ev");

    // The events that carry a number add ev only when the value is non-empty. LibraryRemoved (5)
    // is not among them and was checked above.
    for (int e : { 4, 6, 7, 8, 9, 10 })
    {
        EXPECT_EQ (keysOf ((AnalyticsEvent) e, "12"), withEv) << e;
        EXPECT_EQ (AppAnalytics::makeHitParameters ((AnalyticsEvent) e, "12")["ev"], "12");
        EXPECT_EQ (keysOf ((AnalyticsEvent) e, ""), common) << "an empty value is ignored";
    }

    // Exact values for one full hit. cd1 to cd3, an and av come from the running system and the
    // product, not from the event.
    const auto p = AppAnalytics::makeHitParameters (AnalyticsEvent::LibraryAdded, "12");
    const std::pair<const char*, juce::String> values[] = {
        { "t", "event" },
        { "ec", "info" },
        { "cd1", juce::SystemStats::getOperatingSystemName() }, // nothing added to the framework's name
        { "cd2", "Unknown" },                                    // the test program is no host the framework knows
        { "cd3", "1.0.0" },
        { "an", "KAVO Trovel" },
        { "av", "1.0.0" },
        { "ea", "Library added" },
        { "ev", "12" },
    };

    for (const auto& [key, value] : values)
        EXPECT_EQ (p[key], value) << key;

    // A number outside 0 to 10 sends the hit without ea.
    EXPECT_EQ (keysOf ((AnalyticsEvent) 42, "1"), juce::StringArray ({ "t", "ec", "cd1", "cd2", "cd3", "an", "av" }));
}

#if JUCE_LINUX
TEST (AnalyticsEvents, OnLinuxCd1IsTheSystemsNameAlone)
{
    // No kernel release, no distribution.
    EXPECT_EQ (AppAnalytics::getOperatingSystemDescription(), juce::String ("Linux"));
}
#endif

TEST (AnalyticsHitLine, EscapesEveryByteButLettersDigitsAndAFewMarks)
{
    // Space, '&' and '=' become %20, %26 and %3D, and each byte of a multi-byte UTF-8 character is
    // escaped on its own in upper-case hex.
    EXPECT_EQ (GoogleAnalyticsDestination::escape (juce::String (juce::CharPointer_UTF8 ("a b&c=d \xc3\xa9"))),
               "a%20b%26c%3Dd%20%C3%A9");
    // Letters, digits and these six marks pass through unchanged.
    EXPECT_EQ (GoogleAnalyticsDestination::escape ("AZaz09_-.~()"), "AZaz09_-.~()");
    // '%' itself is escaped to %25 so an escaped line can't be misread, along with '/', '?', '+'
    // and newline.
    EXPECT_EQ (GoogleAnalyticsDestination::escape ("100%/x?y+z\n"), "100%25%2Fx%3Fy%2Bz%0A");
    // An empty string escapes to an empty string.
    EXPECT_EQ (GoogleAnalyticsDestination::escape (""), "");
}

TEST (AnalyticsHitLine, LineHasThePairsInOrderAndTheUserIdLast)
{
    Hit hit;
    hit.name = "event";
    hit.eventType = 0;
    hit.timestamp = 1234;
    hit.userID = "1f3a";
    hit.parameters = AppAnalytics::makeHitParameters (AnalyticsEvent::LibraryAdded, "12");

    // The line opens with the fixed v, aip and tid pairs, then the hit's parameters in their own
    // order with escaped values, and ends with cid taken from userID.
    const auto line = GoogleAnalyticsDestination::buildHitLine (hit, testPropertyId);
    EXPECT_EQ (line, "v=1&aip=1&tid=UA-123456789-1&t=event&ec=info&cd1="
                         + GoogleAnalyticsDestination::escape (AppAnalytics::getOperatingSystemDescription())
                         + "&cd2=Unknown&cd3=1.0.0&an=KAVO%20Trovel&av=1.0.0&ea=Library%20added&ev=12&cid=1f3a");

    // Two hits that differ only in parameters. The body must be exactly their two lines joined by
    // one "\n".
    juce::Array<Hit> batch { hit, hit };
    batch.getReference (1).parameters = AppAnalytics::makeHitParameters (AnalyticsEvent::MainWindowClosed, {});
    const auto body = GoogleAnalyticsDestination::buildBatchBody (batch, testPropertyId);
    EXPECT_EQ (body, line + "\n" + GoogleAnalyticsDestination::buildHitLine (batch[1], testPropertyId));
    EXPECT_FALSE (body.endsWith ("\n"));
    EXPECT_TRUE (body.endsWith ("&ea=Main%20window%20closed&sc=end&cid=1f3a"));
}

TEST (AnalyticsUserId, IsLowerCaseHexOfTheUnsigned64BitHashOfTheJoinedIds)
{
    // Formats the 64-bit hash as unsigned lower-case hex with no leading zeros, so for example the
    // ids "abc" and "00:11:22" are hashed as the single text "abc:00:11:22".
    const auto expected = [] (const juce::String& joined)
    {
        char text[24] = {};
        std::snprintf (text, sizeof (text), "%llx", (unsigned long long) joined.hashCode64());
        return juce::String (text);
    };

    EXPECT_EQ (AppAnalytics::makeUserId ({ "abc", "00:11:22" }), expected ("abc:00:11:22"));
    EXPECT_EQ (AppAnalytics::makeUserId ({ "single" }), expected ("single"));

    // A hash that is negative as a signed number is written as its unsigned value: 16 digits.
    juce::StringArray ids;

    // Looks for an id list whose joined text has a negative signed hash. The ASSERT below stops
    // the test if none of the 1000 candidates has one.
    for (int i = 0; i < 1000; ++i)
    {
        ids = { "device" + juce::String (i), "x" };

        if (ids.joinIntoString (":").hashCode64() < 0)
            break;
    }

    ASSERT_LT (ids.joinIntoString (":").hashCode64(), 0);
    const auto id = AppAnalytics::makeUserId (ids);
    // A negative signed value has its top bit set, so as unsigned it needs all 16 hex digits and
    // the first digit can't be '0'.
    EXPECT_EQ (id.length(), 16);
    EXPECT_EQ (id, id.toLowerCase());
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_NE (id[0], '0');
}

TEST (AnalyticsSettingsTest, ProductDefaultsAndTheTestProgramsGuard)
{
    // Defaults of a freshly built settings object, i.e. what the product uses unless told
    // otherwise.
    const AnalyticsSettings product;
    EXPECT_EQ (product.collectionBaseUrl, "https://collect.kavoaudio.com");
    EXPECT_EQ (product.getBatchUrl(), "https://collect.kavoaudio.com/batch");
    EXPECT_EQ (product.basePeriodMs, 1000);
    EXPECT_EQ (product.maxPeriodMs, 3600000);
    EXPECT_EQ (AnalyticsSettings::maxBatchSize, 20);
    EXPECT_EQ (GoogleAnalyticsDestination::getMaximumBatchSize(), 20);

    // Two upper-case letters, a hyphen, nine digits, a hyphen and one digit.
    const auto& id = product.propertyId;
    // Checks the property id's shape only, by character class and position, never its value.
    ASSERT_EQ (id.length(), 14);
    EXPECT_TRUE (id.substring (0, 2).containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    EXPECT_EQ (id[2], '-');
    EXPECT_TRUE (id.substring (3, 12).containsOnly ("0123456789"));
    EXPECT_EQ (id[12], '-');
    EXPECT_TRUE (id.substring (13).containsOnly ("0123456789"));

    // TestMain points every new client at a closed port on 127.0.0.1.
    EXPECT_TRUE (AppAnalytics::getDefaultDestinationSettings().collectionBaseUrl.startsWith ("http://127.0.0.1:"));
}

TEST (AnalyticsRetry, PeriodDoublesAfterFailuresStopsAtOneHourAndResetsOnDelivery)
{
    // 60 * 60 * 1000 = 3600000 ms, the cap passed to each call.
    constexpr int hour = 60 * 60 * 1000;
    int period = 1000;
    std::vector<int> seen;

    // Forty failures in a row. Each result must stay positive and within the hour, so doubling may
    // not overflow or pass the cap.
    for (int failure = 0; failure < 40; ++failure)
    {
        period = GoogleAnalyticsDestination::nextPeriodMs (period, false, 1000, hour);
        seen.push_back (period);
        ASSERT_GT (period, 0);
        ASSERT_LE (period, hour);
    }

    // Each failure doubles the period, so seen[i] is 1000 * 2^(i+1): 2000, 4000, 8000, 16000.
    EXPECT_EQ (std::vector<int> (seen.begin(), seen.begin() + 4), (std::vector<int> { 2000, 4000, 8000, 16000 }));
    // seen[10] is 1000 * 2^11 = 2048000, the last doubling still under 3600000.
    EXPECT_EQ (seen[10], 2048000);
    EXPECT_EQ (seen[11], hour); // 4096000 would pass the hour
    EXPECT_EQ (seen.back(), hour);

    // A delivery returns the period to the base whatever it had grown to.
    EXPECT_EQ (GoogleAnalyticsDestination::nextPeriodMs (hour, true, 1000, hour), 1000);
    EXPECT_EQ (GoogleAnalyticsDestination::nextPeriodMs (8000, true, 1000, hour), 1000);
    // At int max, doubling would overflow, so the result is held at the cap, which here is int max
    // itself.
    EXPECT_EQ (GoogleAnalyticsDestination::nextPeriodMs (std::numeric_limits<int>::max(), false, 1000, std::numeric_limits<int>::max()),
               std::numeric_limits<int>::max());
}

TEST (AnalyticsRetry, OnlyA2xxAnswerCountsAsDelivered)
{
    // The range is 200 to 299 inclusive. 199 and 300 lie just outside it, and -1 and 0 stand for
    // no answer at all.
    for (int status : { 200, 201, 204, 299 })
        EXPECT_TRUE (GoogleAnalyticsDestination::isDeliveredStatus (status)) << status;

    for (int status : { -1, 0, 100, 199, 300, 302, 400, 404, 429, 500, 503 })
        EXPECT_FALSE (GoogleAnalyticsDestination::isDeliveredStatus (status)) << status;
}

TEST (AnalyticsUnsentFile, EventElementRoundTripsAndToleratesMissingChildren)
{
    Hit hit;
    hit.name = "event";
    hit.eventType = 0;
    // 0xfffffff0 is 2^32 - 16, so when written as a signed int attribute it reads back as -16.
    hit.timestamp = 0xfffffff0u; // stored as a negative signed int
    hit.userID = "abc123";
    hit.parameters = AppAnalytics::makeHitParameters (AnalyticsEvent::TaggingTimeMs, "250");

    // One element with four attributes in a fixed order and two children: parameters, then
    // user_properties.
    const auto element = GoogleAnalyticsDestination::hitToXml (hit);
    EXPECT_EQ (element->getTagName(), "google_analytics_event");
    ASSERT_EQ (element->getNumAttributes(), 4);
    EXPECT_EQ (element->getAttributeName (0), "name");
    EXPECT_EQ (element->getAttributeName (1), "type");
    EXPECT_EQ (element->getAttributeName (2), "timestamp");
    EXPECT_EQ (element->getAttributeName (3), "user_id");
    EXPECT_EQ (element->getIntAttribute ("timestamp"), -16);
    ASSERT_EQ (element->getNumChildElements(), 2);
    EXPECT_EQ (element->getChildElement (0)->getTagName(), "parameters");
    EXPECT_EQ (element->getChildElement (1)->getTagName(), "user_properties");
    EXPECT_EQ (element->getChildElement (0)->getAttributeName (0), "t");
    // Attribute values keep the plain text; escaping happens only when a hit line is built.
    EXPECT_EQ (element->getChildElement (0)->getStringAttribute ("an"), "KAVO Trovel"); // unescaped

    // Reading back restores every field, including the unsigned timestamp from its negative signed
    // form, and the parameter keys in their order.
    const auto back = GoogleAnalyticsDestination::hitFromXml (*element);
    EXPECT_EQ (back.name, hit.name);
    EXPECT_EQ (back.eventType, 0);
    EXPECT_EQ (back.timestamp, hit.timestamp);
    EXPECT_EQ (back.userID, hit.userID);
    EXPECT_EQ (back.parameters.getAllKeys(), hit.parameters.getAllKeys());
    EXPECT_EQ (back.parameters.getAllValues(), hit.parameters.getAllValues());
    EXPECT_EQ (back.userProperties.size(), 0);

    // An element with no type attribute and no children reads as type 0 with no parameters, rather
    // than failing.
    const auto bare = juce::parseXML ("<google_analytics_event name=\"event\"/>");
    ASSERT_NE (bare, nullptr);
    const auto empty = GoogleAnalyticsDestination::hitFromXml (*bare);
    EXPECT_EQ (empty.eventType, 0);
    EXPECT_EQ (empty.parameters.size(), 0);

    // The parameters child is found even in upper case, and a type attribute is read as given.
    const auto otherCase = juce::parseXML ("<google_analytics_event type=\"3\"><PARAMETERS ea=\"x\"/></google_analytics_event>");
    EXPECT_EQ (GoogleAnalyticsDestination::hitFromXml (*otherCase).parameters["ea"], "x");
    EXPECT_EQ (GoogleAnalyticsDestination::hitFromXml (*otherCase).eventType, 3);
}

//==============================================================================
// The client against a server on 127.0.0.1.

class AppAnalyticsTest : public KavoTest
{
protected:
    // The server must be running before useServer, since the client's base URL is taken from it. A
    // failed ASSERT here stops the test before its body runs.
    void SetUp() override
    {
        KavoTest::SetUp();
        ASSERT_TRUE (server.start());
        // analytics() goes through getInstance, so this call also creates the singleton for the
        // test.
        useServer (server);
    }

    void TearDown() override
    {
        // getInstanceWithoutCreating keeps teardown from making a client just to switch it off.
        // Switching off first lets the client deal with its queue before it is deleted.
        if (auto* a = AppAnalytics::getInstanceWithoutCreating())
            a->setAnalyticsState (false);

        // A fresh client per test, as in a fresh host process.
        AppAnalytics::deleteInstance();
        // The server is stopped only after the client is gone.
        server.stop();
        KavoTest::TearDown();
    }

    AppAnalytics& analytics() { return *AppAnalytics::getInstance(); }

    // A short base period keeps retries fast. The 5 s request timeout bounds how long a held or
    // dead request can block the client.
    void useServer (const LocalHttpServer& s, int basePeriodMs = 20, int maxQueuedHits = 1000)
    {
        AnalyticsSettings settings;
        settings.collectionBaseUrl = s.getBaseUrl();
        settings.propertyId = testPropertyId;
        settings.basePeriodMs = basePeriodMs;
        settings.maxQueuedHits = maxQueuedHits;
        settings.requestTimeoutMs = 5000;
        analytics().setDestinationSettings (settings);
    }

    /** A server address where nothing listens (the server was started and stopped again). */
    void useGoneServer (int maxQueuedHits = 1000)
    {
        LocalHttpServer gone;
        ASSERT_TRUE (gone.start());
        gone.stop();
        useServer (gone, 20, maxQueuedHits);
    }

    juce::File eventsFile() const { return home->getDataFolder().getChildFile ("analytics_events.xml"); }

    /** Hit lines of the requests the server answered with 2xx, in order. */
    juce::StringArray deliveredLines (const std::vector<int>& failedIndexes = {}) const
    {
        // Requests are indexed in arrival order. The caller names the ones answered with a
        // failure, and their lines are left out.
        juce::StringArray lines;
        const auto requests = server.getRequests();

        for (int i = 0; i < (int) requests.size(); ++i)
            if (std::find (failedIndexes.begin(), failedIndexes.end(), i) == failedIndexes.end())
                lines.addArray (bodyLines (requests[(size_t) i]));

        return lines;
    }

    std::unique_ptr<juce::XmlElement> readEventsFile() const { return juce::parseXML (eventsFile()); }

    // True once the client reports no queued hits, i.e. everything was delivered or dropped.
    bool waitUntilNothingQueued() { return waitFor ([this] { return analytics().getNumQueuedHits() == 0; }); }

    // Counts matching lines with >=, so extra matches from later retries still satisfy it.
    bool waitForLogLine (const LogCapture& log, const juce::String& prefix, int count = 1)
    {
        return waitFor ([&] { return log.linesStartingWith (prefix).size() >= count; });
    }

    LocalHttpServer server;
};

TEST_F (AppAnalyticsTest, OffAtProcessStartSoTheFirstStartupIsNeverSent)
{
    LogCapture log;

    // A new client starts switched off: sends are refused, nothing is queued and no destination is
    // built.
    EXPECT_FALSE (analytics().isEnabled());
    EXPECT_FALSE (analytics().sendAnalytics (AnalyticsEvent::Startup, {}));
    EXPECT_FALSE (analytics().sendAnalytics (AnalyticsEvent::LibraryAdded, "3"));
    EXPECT_FALSE (analytics().hasDestination());
    EXPECT_EQ (analytics().getNumQueuedHits(), 0);
    EXPECT_FALSE (log.contains ("Analytics Destination created"));

    // Nothing was kept while off: once on, only the newer event reaches the server.
    analytics().setAnalyticsState (true);
    EXPECT_FALSE (analytics().hasDestination()) << "switching on builds nothing before an event";
    // The destination is built at this first event after switching on, and only this event is
    // sent, because the refused ones were never queued.
    EXPECT_TRUE (analytics().sendAnalytics (AnalyticsEvent::MainWindowOpened, {}));
    ASSERT_TRUE (server.waitForRequests (1));
    ASSERT_TRUE (waitUntilNothingQueued());

    const auto lines = deliveredLines();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (pairValue (lines[0], "ea"), "Main%20window%20opened");

    analytics().setAnalyticsState (false);
    // Switching off with an empty queue writes no events file.
    EXPECT_FALSE (eventsFile().exists());
    EXPECT_EQ (server.getNumRequests(), 1);
}

TEST_F (AppAnalyticsTest, OnSendsTheExactHitLineToBatchAndNeverLogsBodyOrUserId)
{
    LogCapture log;
    analytics().setAnalyticsState (true);
    // One hit and a 200 answer; waiting for an empty queue makes sure the client has handled the
    // answer before the log is checked.
    ASSERT_TRUE (analytics().sendAnalytics (AnalyticsEvent::LibraryAdded, "12"));
    ASSERT_TRUE (server.waitForRequests (1));
    ASSERT_TRUE (waitUntilNothingQueued());

    const auto userId = expectedUserId();
    EXPECT_EQ (analytics().getUserId(), userId);
    EXPECT_FALSE (userId.isEmpty());

    const auto request = server.getRequests().front();
    EXPECT_EQ (request.method, "POST");
    EXPECT_EQ (request.path, "/batch");

    const auto expected = "v=1&aip=1&tid=UA-123456789-1&t=event&ec=info&cd1="
                          + GoogleAnalyticsDestination::escape (AppAnalytics::getOperatingSystemDescription())
                          + "&cd2=Unknown&cd3=1.0.0&an=KAVO%20Trovel&av=1.0.0&ea=Library%20added&ev=12&cid=" + userId;
    EXPECT_EQ (request.getBodyText(), expected);
    // Content-Length must be the body's size in UTF-8 bytes, not its count of characters.
    EXPECT_EQ (request.headers["Content-Length"], juce::String (expected.getNumBytesAsUTF8()));

    // Later events reuse the destination.
    analytics().sendAnalytics (AnalyticsEvent::MainWindowOpened, {});
    analytics().sendAnalytics (AnalyticsEvent::MainWindowClosed, {});
    analytics().sendAnalytics (AnalyticsEvent::Startup, {});
    analytics().sendAnalytics (AnalyticsEvent::LibraryRemoved, "9");
    ASSERT_TRUE (waitFor ([this] { return deliveredLines().size() == 5; }));
    ASSERT_TRUE (waitUntilNothingQueued());

    const auto lines = deliveredLines();
    // lines[1] is MainWindowOpened: the common keys, sc after ea, then cid.
    EXPECT_EQ (pairKeys (lines[1]), juce::StringArray ({ "v", "aip", "tid", "t", "ec", "cd1", "cd2", "cd3", "an", "av", "ea", "sc", "cid" }));
    EXPECT_EQ (pairValue (lines[1], "sc"), "start");
    EXPECT_EQ (pairValue (lines[2], "sc"), "end");
    // Startup has neither sc nor ev.
    EXPECT_EQ (pairKeys (lines[3]), juce::StringArray ({ "v", "aip", "tid", "t", "ec", "cd1", "cd2", "cd3", "an", "av", "ea", "cid" }));
    EXPECT_EQ (pairValue (lines[4], "ea"), "Library%20removed");
    // LibraryRemoved was given "9", but that event takes no value, so no ev pair is sent.
    EXPECT_EQ (pairValue (lines[4], "ev"), "");

    // One destination for all five events, not one per event.
    EXPECT_EQ (log.count ("Analytics Destination created"), 1);
    EXPECT_TRUE (log.contains ("Analytics:: Sending 1 hit (" + juce::String (expected.getNumBytesAsUTF8()) + " bytes)"));
    EXPECT_TRUE (log.contains ("Analytics:: Batch delivered (HTTP 200)"));

    // No log line may contain the user id or any part of a hit line.
    for (const auto& line : log.lines())
    {
        EXPECT_FALSE (line.contains (userId)) << line;
        EXPECT_FALSE (line.contains ("aip=1")) << line;
        EXPECT_FALSE (line.contains ("Library%20added")) << line;
    }
}

TEST_F (AppAnalyticsTest, FortyFiveEventsGoOutAsTwentyTwentyAndFive)
{
    // The first request is held open until all 45 are queued, so the batching is deterministic.
    // Shared with the handler: the server thread may still be waking from it when the test ends.
    auto firstRequestMayAnswer = std::make_shared<juce::WaitableEvent> (true);
    // Only the first request (index 0) is held, for up to 10 s. Later requests are answered 200 at
    // once.
    server.setHandler ([firstRequestMayAnswer] (const Request&, int index)
    {
        if (index == 0)
            firstRequestMayAnswer->wait (10000);

        return Response {};
    });

    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::Startup, {});
    // Waiting until the Startup hit is in flight makes sure it travels alone and all 45 later hits
    // queue behind it.
    ASSERT_TRUE (server.waitForRequests (1));

    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE (analytics().sendAnalytics (AnalyticsEvent::TaggingTimeMs, juce::String (i)));

    firstRequestMayAnswer->signal();
    // After release, the 45 queued hits go out in batches of at most 20, so 1 + 20 + 20 + 5 lines
    // over four requests.
    ASSERT_TRUE (server.waitForRequests (4));
    ASSERT_TRUE (waitUntilNothingQueued());

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 4u);
    EXPECT_EQ (bodyLines (requests[0]).size(), 1);
    EXPECT_EQ (bodyLines (requests[1]).size(), 20);
    EXPECT_EQ (bodyLines (requests[2]).size(), 20);
    EXPECT_EQ (bodyLines (requests[3]).size(), 5);

    const auto lines = deliveredLines();
    ASSERT_EQ (lines.size(), 46);

    // lines[0] is Startup, so hit i sits at i + 1, which shows the order in the queue is kept
    // across batches.
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ (pairValue (lines[i + 1], "ev"), juce::String (i));

    for (const auto& request : requests)
    {
        EXPECT_EQ (request.path, "/batch");
        EXPECT_FALSE (request.getBodyText().endsWith ("\n"));
    }
}

TEST_F (AppAnalyticsTest, FailuresKeepTheBatchAndDoubleThePeriodUntilA2xxResetsIt)
{
    LogCapture log;

    // 500, 404, then a connection closed without an answer, then 200.
    server.setHandler ([] (const Request&, int index)
    {
        Response r;

        if (index == 0)
            r.status = 500;
        else if (index == 1)
            r.status = 404;
        else if (index == 2)
            r.dropConnection = true;

        return r;
    });

    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::Startup, {});
    analytics().sendAnalytics (AnalyticsEvent::MainWindowOpened, {});
    analytics().sendAnalytics (AnalyticsEvent::LibraryAdded, "3");

    // Three failures and one delivery make four requests. The log line is awaited because it may
    // be written after the server has seen the request.
    ASSERT_TRUE (server.waitForRequests (4));
    ASSERT_TRUE (waitUntilNothingQueued());
    ASSERT_TRUE (waitForLogLine (log, "Analytics:: Batch delivered"));

    // Base period 20 ms: doubled after each failure, back to the base after the delivery.
    const auto outcomes = log.linesStartingWith ("Analytics:: Batch");
    ASSERT_GE (outcomes.size(), 4);
    EXPECT_EQ (outcomes[0], "Analytics:: Batch not delivered (HTTP 500); next attempt in 40 ms");
    EXPECT_EQ (outcomes[1], "Analytics:: Batch not delivered (HTTP 404); next attempt in 80 ms");
    EXPECT_EQ (outcomes[2], "Analytics:: Batch not delivered (no answer); next attempt in 160 ms");
    EXPECT_EQ (outcomes[3], "Analytics:: Batch delivered (HTTP 200)");

    // Every failed request began with the oldest hit; the delivered ones carry each hit once.
    const auto requests = server.getRequests();

    // A failed batch stays at the head of the queue, so every retry starts with the oldest hit.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (pairValue (bodyLines (requests[(size_t) i])[0], "ea"), "Startup");

    // Requests 0 to 2 failed, so only request 3 counts, and it carries each of the three hits
    // once.
    const auto delivered = deliveredLines ({ 0, 1, 2 });
    ASSERT_EQ (delivered.size(), 3);
    EXPECT_EQ (pairValue (delivered[0], "ea"), "Startup");
    EXPECT_EQ (pairValue (delivered[1], "ea"), "Main%20window%20opened");
    EXPECT_EQ (pairValue (delivered[2], "ev"), "3");

    analytics().setAnalyticsState (false);
    EXPECT_FALSE (eventsFile().exists()) << "nothing was left to save";
}

TEST_F (AppAnalyticsTest, HitsQueuedWhenSwitchedOffAreSavedAndSentFirstAfterSwitchingOnAgain)
{
    LogCapture log;
    // Nothing listens at the address, so every batch fails and the hits stay queued.
    useGoneServer();

    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::Startup, {});
    analytics().sendAnalytics (AnalyticsEvent::LibraryAdded, "5");

    // The server is gone: the batch fails and the hits stay queued.
    ASSERT_TRUE (waitForLogLine (log, "Analytics:: Batch not delivered (no answer)"));
    EXPECT_EQ (analytics().getNumQueuedHits(), 2);

    // Switching off drops the destination and writes the still-queued hits to the events file.
    analytics().setAnalyticsState (false);
    EXPECT_FALSE (analytics().hasDestination());
    EXPECT_TRUE (log.contains ("Analytics:: Saved 2 hits to analytics_events.xml"));

    const auto root = readEventsFile();
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "events");
    ASSERT_EQ (root->getNumChildElements(), 2);
    // The file starts with an XML declaration naming UTF-8.
    EXPECT_TRUE (eventsFile().loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    const auto* first = root->getChildElement (0);
    EXPECT_EQ (first->getTagName(), "google_analytics_event");
    EXPECT_EQ (first->getStringAttribute ("name"), "event");
    // The default of -1 makes a missing type attribute fail this check instead of reading as 0.
    EXPECT_EQ (first->getIntAttribute ("type", -1), 0);
    EXPECT_TRUE (first->hasAttribute ("timestamp"));
    EXPECT_EQ (first->getStringAttribute ("user_id"), expectedUserId());
    ASSERT_NE (first->getChildByName ("parameters"), nullptr);
    ASSERT_NE (first->getChildByName ("user_properties"), nullptr);
    EXPECT_EQ (first->getChildByName ("parameters")->getStringAttribute ("ea"), "Startup");
    EXPECT_EQ (first->getChildByName ("user_properties")->getNumAttributes(), 0);
    EXPECT_EQ (root->getChildElement (1)->getChildByName ("parameters")->getStringAttribute ("ev"), "5");

    // Switching on again: the saved hits go first, once, and the file is deleted.
    useServer (server);
    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::MainWindowOpened, {});
    ASSERT_TRUE (waitFor ([this] { return deliveredLines().size() >= 3; }));
    ASSERT_TRUE (waitUntilNothingQueued());

    const auto lines = deliveredLines();
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (pairValue (lines[0], "ea"), "Startup");
    EXPECT_EQ (pairValue (lines[1], "ev"), "5");
    EXPECT_EQ (pairValue (lines[2], "ea"), "Main%20window%20opened");
    // A restored hit keeps the user id it was saved with.
    EXPECT_EQ (pairValue (lines[0], "cid"), expectedUserId());
    EXPECT_FALSE (eventsFile().exists());
    EXPECT_TRUE (log.contains ("Analytics:: Restored 2 hits from analytics_events.xml"));

    analytics().setAnalyticsState (false);
    EXPECT_FALSE (eventsFile().exists());
}

TEST_F (AppAnalyticsTest, SavingAppendsToAnExistingEventsFile)
{
    LogCapture log;
    useGoneServer();

    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::Shutdown, {});
    ASSERT_TRUE (waitForLogLine (log, "Analytics:: Batch not delivered"));

    // Another process left a file after this destination had read its own.
    Hit older;
    older.name = "event";
    older.eventType = 0;
    older.timestamp = 7;
    older.userID = "older";
    older.parameters = AppAnalytics::makeHitParameters (AnalyticsEvent::LibraryRemoved, {});
    juce::XmlElement existing ("events");
    existing.addChildElement (GoogleAnalyticsDestination::hitToXml (older).release());
    ASSERT_TRUE (existing.writeTo (eventsFile()));

    // Switching off adds the queued Shutdown hit after the hit already in the file instead of
    // overwriting it.
    analytics().setAnalyticsState (false);

    const auto root = readEventsFile();
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->getNumChildElements(), 2);
    EXPECT_EQ (root->getChildElement (0)->getStringAttribute ("user_id"), "older");
    EXPECT_EQ (root->getChildElement (1)->getChildByName ("parameters")->getStringAttribute ("ea"), "Shutdown");
}

TEST_F (AppAnalyticsTest, AFileWithAnotherRootOrBrokenXmlIsLeftAloneAndLogged)
{
    // Two files the client must not take as an events file: one with another root element, and one
    // with truncated XML.
    for (const auto& [content, logLine] : std::vector<std::pair<juce::String, juce::String>> {
             { "<?xml version=\"1.0\"?>\n<settings autoPlay=\"1\"/>\n",
               "Analytics:: analytics_events.xml ignored: its root is \"settings\", not \"events\"" },
             { "<events><google_analytics_event name=\"ev",
               "Analytics:: analytics_events.xml ignored: not readable XML" } })
    {
        LogCapture log;
        server.clearRequests();
        // Written before switching on, so the destination finds it when it looks for saved hits.
        ASSERT_TRUE (eventsFile().replaceWithText (content, false, false, "\n"));

        analytics().setAnalyticsState (true);
        analytics().sendAnalytics (AnalyticsEvent::Startup, {});
        // The Startup hit is still delivered: an unusable file doesn't block sending.
        ASSERT_TRUE (waitFor ([this] { return deliveredLines().size() == 1; }));
        ASSERT_TRUE (waitUntilNothingQueued());

        EXPECT_TRUE (log.contains (logLine)) << logLine;
        // Byte for byte the same text: an unusable file is never rewritten while nothing needs
        // saving.
        EXPECT_EQ (eventsFile().loadFileAsString(), content);

        analytics().setAnalyticsState (false);
        EXPECT_EQ (eventsFile().loadFileAsString(), content) << "nothing queued, nothing written";
    }
}

TEST_F (AppAnalyticsTest, ADamagedFileIsNeverParsedIsLeftAloneAndIsReplacedAtTheNextSave)
{
    // Each damaged content carries its bytes and a description that labels any failure.
    for (const auto& damaged : damagedXmlContents())
    {
        LogCapture log;
        server.clearRequests();
        ASSERT_TRUE (writeBytes (eventsFile(), damaged.bytes));

        analytics().setAnalyticsState (true);
        analytics().sendAnalytics (AnalyticsEvent::Startup, {});
        ASSERT_TRUE (waitFor ([this] { return deliveredLines().size() == 1; })) << damaged.what;
        ASSERT_TRUE (waitUntilNothingQueued());
        analytics().setAnalyticsState (false);

        EXPECT_TRUE (log.contains ("Analytics:: analytics_events.xml ignored: not readable XML")) << damaged.what;
        juce::MemoryBlock kept;
        ASSERT_TRUE (eventsFile().loadFileAsData (kept));
        // Compared as raw bytes, because the damaged data need not be valid text.
        EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), damaged.bytes) << damaged.what;
    }

    // With hits left to save, a file that isn't an events file is replaced, and the new file holds
    // just that one hit.
    LogCapture log;
    useGoneServer();
    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::Shutdown, {});
    ASSERT_TRUE (waitForLogLine (log, "Analytics:: Batch not delivered"));
    analytics().setAnalyticsState (false);

    EXPECT_TRUE (log.contains ("Analytics:: analytics_events.xml was not an events file; it is replaced"));
    const auto root = readEventsFile();
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getNumChildElements(), 1);
}

TEST_F (AppAnalyticsTest, TheQueueHasACapAndDropsTheOldestFirst)
{
    LogCapture log;
    // A cap of five queued hits at an address where every batch fails.
    useGoneServer (5);

    analytics().setAnalyticsState (true);

    // Eight hits with ev 0 to 7 against a cap of 5: hits 0, 1 and 2 are dropped, oldest first,
    // with one log line each.
    for (int i = 0; i < 8; ++i)
        analytics().sendAnalytics (AnalyticsEvent::FilesNotTagged, juce::String (i));

    EXPECT_EQ (analytics().getNumQueuedHits(), 5);
    EXPECT_TRUE (log.contains ("Analytics:: Queue full (5 hits): dropped the oldest hit; 1 dropped so far"));
    EXPECT_TRUE (log.contains ("Analytics:: Queue full (5 hits): dropped the oldest hit; 3 dropped so far"));
    EXPECT_EQ (log.linesStartingWith ("Analytics:: Queue full").size(), 3);

    analytics().setAnalyticsState (false);

    const auto root = readEventsFile();
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->getNumChildElements(), 5);

    // The saved file holds the five newest, so child i has ev i + 3.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (root->getChildElement (i)->getChildByName ("parameters")->getStringAttribute ("ev"), juce::String (i + 3));
}

TEST_F (AppAnalyticsTest, RestoredHitsCountTowardsTheCap)
{
    LogCapture log;
    // Working server, cap of 5.
    useServer (server, 20, 5);

    juce::XmlElement saved ("events");

    // Eight saved hits with ev 0 to 7 and user id "saved".
    for (int i = 0; i < 8; ++i)
    {
        Hit hit;
        hit.name = "event";
        hit.eventType = 0;
        hit.timestamp = (juce::uint32) i;
        hit.userID = "saved";
        hit.parameters = AppAnalytics::makeHitParameters (AnalyticsEvent::FilesNotTaggedOnFirstPass, juce::String (i));
        saved.addChildElement (GoogleAnalyticsDestination::hitToXml (hit).release());
    }

    ASSERT_TRUE (saved.writeTo (eventsFile()));

    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::Startup, {});
    ASSERT_TRUE (waitFor ([this] { return deliveredLines().size() >= 5; }));
    ASSERT_TRUE (waitUntilNothingQueued());

    // 8 restored + 1 new, at most 5 kept: the 4 oldest restored hits went.
    const auto lines = deliveredLines();
    ASSERT_EQ (lines.size(), 5);

    for (int i = 0; i < 4; ++i)
    {
        // The four oldest restored hits (ev 0 to 3) are gone, so the first four delivered lines
        // carry ev 4 to 7.
        EXPECT_EQ (pairValue (lines[i], "ev"), juce::String (i + 4));
        EXPECT_EQ (pairValue (lines[i], "cid"), "saved");
    }

    EXPECT_EQ (pairValue (lines[4], "ea"), "Startup");
    EXPECT_TRUE (log.contains ("Analytics:: Restored 8 hits from analytics_events.xml"));
    EXPECT_TRUE (log.linesStartingWith ("Analytics:: Queue full (5 hits): dropped").joinIntoString ("\n").endsWith ("; 4 dropped so far"));
    EXPECT_FALSE (eventsFile().exists());
}

TEST_F (AppAnalyticsTest, SwitchingOffCancelsARequestUnderWayAndKeepsItsHits)
{
    LogCapture log;
    auto release = std::make_shared<juce::WaitableEvent> (true);
    // Every request is held until release is signalled, or for at most 10 s.
    server.setHandler ([release] (const Request&, int)
    {
        release->wait (10000);
        return Response {};
    });

    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::MainWindowClosed, {});
    ASSERT_TRUE (server.waitForRequests (1));

    // Switching off while the request is held must cancel it and keep its hit. The handler is
    // released only afterwards, so the request can't have been answered first.
    analytics().setAnalyticsState (false);
    release->signal();

    EXPECT_TRUE (log.contains ("Analytics:: Batch cancelled: sending stopped"));
    const auto root = readEventsFile();
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->getNumChildElements(), 1);
    // The saved hit is the MainWindowClosed event, the one whose request was cancelled.
    EXPECT_EQ (root->getChildElement (0)->getChildByName ("parameters")->getStringAttribute ("sc"), "end");
}

TEST_F (AppAnalyticsTest, ShutDownDeliversWhatItCanWithinOnePeriodAndSavesTheRest)
{
    // Working server and a long period: the hit queued last goes out at shut-down at once.
    useServer (server, 5000);
    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::Startup, {});
    ASSERT_TRUE (server.waitForRequests (1));
    // The Startup hit is delivered first, so only the Shutdown hit is left for shut-down to send.
    ASSERT_TRUE (waitUntilNothingQueued());

    analytics().sendAnalytics (AnalyticsEvent::Shutdown, {});
    AppAnalytics::deleteInstance(); // what the framework does when the last instance goes

    // The Shutdown hit was already delivered when deleteInstance returned, even with a 5 s period,
    // and nothing was left to save.
    const auto lines = deliveredLines();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (pairValue (lines[1], "ea"), "Shutdown");
    EXPECT_FALSE (eventsFile().exists());

    // Server gone: the hits are saved at shut-down.
    LogCapture log;
    // analytics() makes a new instance after deleteInstance, so settings are set again on it.
    useGoneServer();
    analytics().setAnalyticsState (true);
    analytics().sendAnalytics (AnalyticsEvent::Startup, {});
    analytics().sendAnalytics (AnalyticsEvent::Shutdown, {});
    ASSERT_TRUE (waitForLogLine (log, "Analytics:: Batch not delivered"));
    // With the server gone, the failed hits are written to the file as the instance is destroyed.
    AppAnalytics::deleteInstance();

    const auto root = readEventsFile();
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getNumChildElements(), 2);
    EXPECT_TRUE (log.contains ("Analytics Destination destroyed"));
}

TEST_F (AppAnalyticsTest, JobThreadsSendingWhileSwitchingOffAndOnLoseAndDuplicateNothing)
{
    LogCapture log;
    useGoneServer();
    analytics().setAnalyticsState (true);

    // Counts only sends that returned true. Sends made while switched off are refused and must not
    // appear in the file.
    std::atomic<int> accepted { 0 };
    std::atomic<bool> go { false };
    std::vector<std::thread> senders;

    // Four threads send 60 hits each. The value t * 1000 + i is unique across threads because i
    // stays below 60.
    for (int t = 0; t < 4; ++t)
    {
        senders.emplace_back ([&, t]
        {
            // Each thread spins until go is set, so all four start sending together.
            while (! go.load())
                std::this_thread::yield();

            for (int i = 0; i < 60; ++i)
            {
                if (analytics().sendAnalytics (AnalyticsEvent::TaggingTimeMs, juce::String (t * 1000 + i)))
                    ++accepted;

                juce::Thread::sleep (1);
            }
        });
    }

    go = true;

    // Six off-and-on rounds while the threads are sending, so each switch-off saves the queue
    // while new hits are arriving.
    for (int round = 0; round < 6; ++round)
    {
        juce::Thread::sleep (8);
        analytics().setAnalyticsState (false);
        juce::Thread::sleep (3);
        analytics().setAnalyticsState (true);
    }

    for (auto& s : senders)
        s.join();

    // A last switch-off after the threads are joined writes whatever is still queued.
    analytics().setAnalyticsState (false);

    // Nothing could be delivered, so every accepted hit is in the file exactly once.
    const auto root = readEventsFile();
    ASSERT_NE (root, nullptr);
    std::set<juce::String> values;

    // The set drops repeats. If it is as large as the file and equal to the count of accepted
    // sends, no hit was lost or written twice.
    for (auto* e : root->getChildIterator())
        values.insert (e->getChildByName ("parameters")->getStringAttribute ("ev"));

    EXPECT_GT (accepted.load(), 0);
    EXPECT_EQ (root->getNumChildElements(), accepted.load());
    EXPECT_EQ ((int) values.size(), accepted.load());

    // On failure, prints the analytics log lines to stderr, leaving out the frequent batch and
    // sending lines.
    if (HasFailure())
        for (const auto& line : log.lines())
            if (line.contains ("Analytics") && ! line.contains ("Batch") && ! line.contains ("Sending "))
                std::cerr << line << "\n";
}

} // namespace kavo::test
