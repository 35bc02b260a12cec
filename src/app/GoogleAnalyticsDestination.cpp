/*
 * Queues analytics hits in memory and sends them in batches of POST requests from a thread of its
 * own, keeping a file of undelivered hits between runs. logEvent appends to a capped deque under
 * queueLock. run copies the front of that deque into a batch and sends it with the lock released,
 * then removes the sent hits only after a 2xx answer, so a failed batch is tried again later.
 * hitsInFlight ties the queue to the attempt under way. stop ends the thread, closes the queue and
 * writes what is left to the unsent-events file, which the next destination's thread reads back
 * and deletes before its first attempt.
 */
#include "app/GoogleAnalyticsDestination.h"

#include "app/HttpRequest.h"
#include "state/AppDataFolder.h"
#include "state/TextFile.h"

#include <string>

namespace kavo
{

namespace
{
const juce::String fileName { AnalyticsSettings::unsentEventsFileName };

// An empty File when the data folder has no path; saveUnloggedEvents and restoreUnloggedEvents
// compare against juce::File() and then skip the file altogether.
juce::File findUnsentEventsFile()
{
    const auto folder = AppDataFolder::getAppDataFolder();

    if (folder.getFullPathName().isEmpty())
        return {};

    return folder.getChildFile (fileName);
}

// The bytes escape keeps as they are; every other byte, including each byte of a multi-byte UTF-8
// character, is percent-encoded.
bool isUnreservedByte (juce::uint8 c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == '.' || c == '~' || c == '(' || c == ')';
}

// A count with its noun for the log: 1 gives "1 hit" and 3 gives "3 hits".
juce::String hitCount (size_t n)
{
    return juce::String ((juce::int64) n) + (n == 1 ? " hit" : " hits");
}

/** Room for a full queue of hits, three elements each, with some to spare. */
constexpr juce::int64 maxUnsentEventsFileBytes = 2 * 1024 * 1024;
constexpr int maxUnsentEventsFileElements = 4096;

/** The file's root element; none when it does not parse, or was damaged by a crash, a full disk
    or an edit (see readTextFile). */
std::unique_ptr<juce::XmlElement> parseUnsentEventsFile (const juce::File& file)
{
    // readTextFile is given both a byte limit and an element limit; when it returns no text the
    // parse is skipped and the caller gets nullptr, the same as for text that is not XML.
    const auto text = readTextFile (file, TextFormat::xml, maxUnsentEventsFileBytes, maxUnsentEventsFileElements);
    return text.has_value() ? juce::parseXML (*text) : nullptr;
}
} // namespace

//==============================================================================
GoogleAnalyticsDestination::GoogleAnalyticsDestination (const AnalyticsSettings& s)
    : juce::Thread ("GoogleAnalyticsThread"),
      settings (s),
      unsentEventsFile (findUnsentEventsFile()),
      currentPeriodMs (juce::jmax (1, s.basePeriodMs))
{
    // The thread starts at once and may restore saved hits while logEvent is already queuing new
    // ones; run puts the restored ones in front.
    startThread();
    log ("Analytics Destination created");
}

GoogleAnalyticsDestination::~GoogleAnalyticsDestination()
{
    // With false there is no last attempt: whatever is still queued goes straight to the file, and
    // after an explicit stop this call returns at once.
    stop (false);
    log ("Analytics Destination destroyed");
}

//==============================================================================
void GoogleAnalyticsDestination::logEvent (const Hit& hit)
{
    const juce::ScopedLock sl (queueLock);

    // closed is set only after the thread has ended and the queue was taken for the file, so every
    // hit accepted here is either sent or saved.
    if (closed)
    {
        log ("Analytics:: Sending stopped; a hit was dropped");
        return;
    }

    queue.push_back (hit);
    dropOverflowLocked();
}

void GoogleAnalyticsDestination::dropOverflowLocked()
{
    // A cap below 1 is treated as 1, so the newest hit always stays.
    const auto cap = (size_t) juce::jmax (1, settings.maxQueuedHits);
    size_t dropped = 0;

    // Example: cap 20, an attempt carrying 5 hits and a 21st hit logged; the oldest hit, which is
    // in flight, is popped and hitsInFlight drops to 4, so a later delivery pops exactly the 4
    // sent hits that remain.
    while (queue.size() > cap)
    {
        queue.pop_front();

        // The dropped hit may belong to the attempt under way: it is no longer in the queue.
        if (hitsInFlight > 0)
            --hitsInFlight;

        ++dropped;
    }

    if (dropped == 0)
        return;

    // A running total for the log only; it is never reset.
    droppedHits += (juce::int64) dropped;
    log ("Analytics:: Queue full (" + hitCount (cap) + "): dropped "
         + (dropped == 1 ? juce::String ("the oldest hit") : "the " + juce::String ((juce::int64) dropped) + " oldest hits")
         + "; " + juce::String (droppedHits) + " dropped so far");
}

int GoogleAnalyticsDestination::getNumQueuedHits() const
{
    const juce::ScopedLock sl (queueLock);
    return (int) queue.size();
}

//==============================================================================
void GoogleAnalyticsDestination::run()
{
    {
        // Restoring happens once, on this thread and before any attempt, so reading the file never
        // holds up the constructor.
        std::deque<Hit> restored;
        restoreUnloggedEvents (restored);

        if (! restored.empty())
        {
            const juce::ScopedLock sl (queueLock);
            // Restored hits are older than anything queued since start, so they go ahead; if the
            // sum passes the cap, the restored ones are dropped first.
            queue.insert (queue.begin(), restored.begin(), restored.end());
            dropOverflowLocked();
        }
    }

    while (! threadShouldExit())
    {
        juce::Array<Hit> batch;

        {
            const juce::ScopedLock sl (queueLock);
            // Hits are copied, not removed: until the service confirms them they stay in the
            // queue, count toward the cap and are part of what stop saves.
            const auto n = juce::jmin ((int) queue.size(), getMaximumBatchSize());

            for (int i = 0; i < n; ++i)
                batch.add (queue[(size_t) i]);

            // Zero when the queue is empty; such a pass sends nothing but still signals
            // attemptFinished and waits a period.
            hitsInFlight = n;
        }

        const auto attemptStart = juce::Time::getMillisecondCounter();

        if (! batch.isEmpty())
        {
            // The lock is released during the request, so logEvent on other threads is never held
            // up by the network.
            const bool delivered = logBatchedEvents (batch);
            const juce::ScopedLock sl (queueLock);

            // Pops hitsInFlight rather than batch.size(), because overflow during the request may
            // already have removed some sent hits from the front.
            if (delivered)
                for (int i = 0; i < hitsInFlight && ! queue.empty(); ++i)
                    queue.pop_front();

            hitsInFlight = 0;
        }

        // Wakes stop(true), which waits on this event between its checks of the queue.
        attemptFinished.signal();

        // Wait until the period has passed since the attempt began; stop() wakes the thread.
        for (;;)
        {
            if (threadShouldExit())
                return;

            // exchange clears the request, so one stop(true) causes one early attempt.
            if (attemptNowRequested.exchange (false))
                break;

            // Unsigned subtraction stays right across a wrap of the millisecond counter. The
            // period counts from the start of the attempt: with a period of 60000 ms and a request
            // of 2000 ms, the thread waits about 58000 ms more.
            const auto elapsed = (int) (juce::Time::getMillisecondCounter() - attemptStart);
            const auto period = currentPeriodMs.load();

            if (elapsed >= period)
                break;

            // notify() from stop ends this wait early; the loop then checks the exit flag and the
            // attempt request again.
            wait (period - elapsed);
        }
    }
}

bool GoogleAnalyticsDestination::logBatchedEvents (const juce::Array<Hit>& batch)
{
    const auto body = buildBatchBody (batch, settings.propertyId);

    // Never the body: it holds the user id.
    log ("Analytics:: Sending " + hitCount ((size_t) batch.size()) + " ("
         + juce::String ((juce::int64) body.getNumBytesAsUTF8()) + " bytes)");

    // A stop before the request leaves the batch queued without opening a connection.
    if (stopRequested.load())
    {
        log ("Analytics:: Batch not sent: sending stopped");
        return false;
    }

    const int status = post (settings.getBatchUrl(), body);
    // Read again after the request, so a stop during the transfer never counts as delivered,
    // whatever status came back.
    const bool cancelled = stopRequested.load();
    const bool delivered = ! cancelled && isDeliveredStatus (status);
    // A cancelled attempt counts as a failure here too. Example: base 60000, max 3600000, current
    // 60000 and a 500 answer give a next period of 120000.
    const auto period = nextPeriodMs (currentPeriodMs.load(), delivered, settings.basePeriodMs, settings.maxPeriodMs);
    currentPeriodMs = period;

    if (delivered)
        log ("Analytics:: Batch delivered (HTTP " + juce::String (status) + ")");
    else if (cancelled)
        log ("Analytics:: Batch cancelled: sending stopped");
    else
        log ("Analytics:: Batch not delivered (" + (status > 0 ? "HTTP " + juce::String (status) : juce::String ("no answer"))
             + "); next attempt in " + juce::String (period) + " ms");

    return delivered;
}

int GoogleAnalyticsDestination::post (const juce::String& url, const juce::String& body)
{
    HttpRequest request;
    request.url = url;
    request.isPost = true;
    request.postBody = body.toStdString();
    request.userAgent = "KAVO Trovel/1.0.0";
    request.connectTimeoutMs = juce::jmax (1, settings.requestTimeoutMs);
    // Example: requestTimeoutMs 10000 allows 10 s to connect and 30 s for the whole exchange; a
    // value below 1 gives 1 ms and 3 ms.
    request.totalTimeoutMs = request.connectTimeoutMs * 3;

    // The stop flag aborts a request under way.
    return request.perform (stopRequested).status;
}

void GoogleAnalyticsDestination::stopLoggingEvents()
{
    stopRequested = true;
}

void GoogleAnalyticsDestination::resumeLoggingEvents()
{
    stopRequested = false;
}

void GoogleAnalyticsDestination::stop (bool deliverQueuedFirst)
{
    if (stopped)
        return;

    stopped = true;

    if (deliverQueuedFirst)
    {
        // Shut-down: give the thread one base period to deliver what is queued, attempting at once.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, settings.basePeriodMs);
        // Reset before requesting the attempt, so a signal left over from an earlier attempt does
        // not end the first wait.
        attemptFinished.reset();
        attemptNowRequested = true;
        notify();

        // Ends as soon as the queue is empty, otherwise looks again at least every 50 ms until the
        // deadline; hits still queued then are saved below.
        while (getNumQueuedHits() > 0)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= deadline)
                break;

            attemptFinished.wait ((double) juce::jmin<juce::uint32> (deadline - now, 50));
        }
    }

    // The exit flag lets the thread leave its wait loop, the stop flag aborts any request under
    // way, and notify cuts the current wait short.
    signalThreadShouldExit();
    stopLoggingEvents();
    notify();

    // An aborted request returns within about a second; the bound only guards against a stall.
    if (! stopThread (15000))
        log ("Analytics:: The sending thread did not stop");

    std::deque<Hit> unsent;

    {
        const juce::ScopedLock sl (queueLock);
        // Closing and emptying happen in one locked step, so a later logEvent is dropped and
        // logged instead of going into a deque that nothing sends or saves.
        closed = true;
        unsent.swap (queue);
        hitsInFlight = 0;
    }

    if (! unsent.empty())
        saveUnloggedEvents (unsent);
}

//==============================================================================
bool GoogleAnalyticsDestination::saveUnloggedEvents (const std::deque<Hit>& hits)
{
    if (hits.empty())
        return true;

    // Without a data folder the hits are lost and false is returned.
    if (unsentEventsFile == juce::File())
    {
        log ("Analytics:: No data folder: " + hitCount (hits.size()) + " not saved");
        return false;
    }

    std::unique_ptr<juce::XmlElement> root;

    if (unsentEventsFile.existsAsFile())
    {
        root = parseUnsentEventsFile (unsentEventsFile);

        // A file that does not parse or has another root is overwritten, so its content is lost
        // rather than merged.
        if (root == nullptr || root->getTagName() != "events")
        {
            log ("Analytics:: " + fileName + " was not an events file; it is replaced");
            root.reset();
        }
    }

    if (root == nullptr)
        root = std::make_unique<juce::XmlElement> ("events");

    // New hits follow the existing children, so hits from earlier runs stay ahead, oldest first.
    for (const auto& hit : hits)
        root->addChildElement (hitToXml (hit).release());

    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";

    // The whole document, old and new hits together, is written back in one go.
    if (! root->writeTo (unsentEventsFile, format))
    {
        log ("Analytics:: Could not write " + fileName + ": " + hitCount (hits.size()) + " not saved");
        return false;
    }

    log ("Analytics:: Saved " + hitCount (hits.size()) + " to " + fileName);
    return true;
}

void GoogleAnalyticsDestination::restoreUnloggedEvents (std::deque<Hit>& restored)
{
    if (unsentEventsFile == juce::File() || ! unsentEventsFile.existsAsFile())
        return;

    // Unlike saveUnloggedEvents, this leaves a bad file on disk untouched.
    const auto root = parseUnsentEventsFile (unsentEventsFile);

    if (root == nullptr)
    {
        log ("Analytics:: " + fileName + " ignored: not readable XML");
        return;
    }

    if (root->getTagName() != "events")
    {
        log ("Analytics:: " + fileName + " ignored: its root is \"" + root->getTagName() + "\", not \"events\"");
        return;
    }

    std::deque<Hit> hits;

    // Text nodes and elements with other tags are skipped; the tag is matched ignoring case.
    for (auto* child : root->getChildIterator())
        if (! child->isTextElement() && child->getTagName().equalsIgnoreCase ("google_analytics_event"))
            hits.push_back (hitFromXml (*child));

    // Restoring a file that stays would send its hits again at every start.
    if (! unsentEventsFile.deleteFile())
    {
        // Hits are handed over only after the file is gone; a file that cannot be deleted keeps
        // them for a later start rather than having them sent twice.
        log ("Analytics:: " + fileName + " could not be deleted; its hits are not restored");
        return;
    }

    log ("Analytics:: Restored " + hitCount (hits.size()) + " from " + fileName);

    for (auto& hit : hits)
        restored.push_back (std::move (hit));
}

std::unique_ptr<juce::XmlElement> GoogleAnalyticsDestination::hitToXml (const Hit& hit)
{
    auto element = std::make_unique<juce::XmlElement> ("google_analytics_event");
    element->setAttribute ("name", hit.name);
    element->setAttribute ("type", hit.eventType);
    // Stored as an int; hitFromXml casts it back to uint32.
    element->setAttribute ("timestamp", (int) hit.timestamp);
    element->setAttribute ("user_id", hit.userID);

    auto* parameters = element->createNewChildElement ("parameters");

    // Parameters and user properties each become attributes of their own child element, one
    // attribute per key.
    for (int i = 0; i < hit.parameters.size(); ++i)
        parameters->setAttribute (hit.parameters.getAllKeys()[i], hit.parameters.getAllValues()[i]);

    auto* userProperties = element->createNewChildElement ("user_properties");

    for (int i = 0; i < hit.userProperties.size(); ++i)
        userProperties->setAttribute (hit.userProperties.getAllKeys()[i], hit.userProperties.getAllValues()[i]);

    return element;
}

GoogleAnalyticsDestination::Hit GoogleAnalyticsDestination::hitFromXml (const juce::XmlElement& element)
{
    Hit hit;
    hit.name = element.getStringAttribute ("name");
    // A missing attribute comes back as an empty string or 0.
    hit.eventType = element.getIntAttribute ("type", 0);
    hit.timestamp = (juce::uint32) element.getIntAttribute ("timestamp", 0);
    hit.userID = element.getStringAttribute ("user_id");

    for (auto* child : element.getChildIterator())
    {
        const auto& tag = child->getTagName();
        // Child tags are matched ignoring case; any other child is ignored.
        auto* target = tag.equalsIgnoreCase ("parameters")        ? &hit.parameters
                     : tag.equalsIgnoreCase ("user_properties")   ? &hit.userProperties
                                                                  : nullptr;

        if (target != nullptr)
            for (int i = 0; i < child->getNumAttributes(); ++i)
                target->set (child->getAttributeName (i), child->getAttributeValue (i));
    }

    return hit;
}

//==============================================================================
juce::String GoogleAnalyticsDestination::escape (const juce::String& value)
{
    static const char* const hexDigits = "0123456789ABCDEF";
    juce::MemoryOutputStream out;

    // Walks the UTF-8 bytes up to the terminating zero.
    for (auto* p = value.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (juce::uint8) *p;

        if (isUnreservedByte (c))
        {
            out.writeByte ((char) c);
        }
        else
        {
            out.writeByte ('%');
            // High half of the byte, then low half: a space becomes "%20", "&" becomes "%26" and
            // "é" (bytes C3 A9) becomes "%C3%A9".
            out.writeByte (hexDigits[c >> 4]);
            out.writeByte (hexDigits[c & 15]);
        }
    }

    return out.toString();
}

juce::String GoogleAnalyticsDestination::buildHitLine (const Hit& hit, const juce::String& propertyId)
{
    juce::String line;
    // Only values and the user id are escaped; the property id and keys go in as they are.
    // Example: property "P", parameter ea = "a b" and user id "u1" give
    // "v=1&aip=1&tid=P&ea=a%20b&cid=u1".
    line << "v=1&aip=1&tid=" << propertyId;

    const auto& keys = hit.parameters.getAllKeys();
    const auto& values = hit.parameters.getAllValues();

    for (int i = 0; i < keys.size(); ++i)
        line << "&" << keys[i] << "=" << escape (values[i]);

    line << "&cid=" << escape (hit.userID);
    return line;
}

juce::String GoogleAnalyticsDestination::buildBatchBody (const juce::Array<Hit>& batch, const juce::String& propertyId)
{
    juce::StringArray lines;

    for (const auto& hit : batch)
        lines.add (buildHitLine (hit, propertyId));

    return lines.joinIntoString ("\n");
}

int GoogleAnalyticsDestination::nextPeriodMs (int currentMs, bool delivered, int baseMs, int maxMs) noexcept
{
    // The base is at least 1 ms, so a delivery never sets a period of zero.
    const auto base = (juce::int64) juce::jmax (1, baseMs);

    if (delivered)
        return (int) base;

    // 64-bit arithmetic keeps doubling near INT_MAX from overflowing, and a max below the base is
    // raised to the base. Example: base 1000, max 8000 and a failed attempt at 6000 give
    // min(12000, 8000) = 8000; a current 300 counts as 1000 and gives 2000.
    const auto ceiling = juce::jmax (base, (juce::int64) maxMs);
    const auto doubled = juce::jmax (base, (juce::int64) currentMs) * 2;
    return (int) juce::jmin (doubled, ceiling);
}

} // namespace kavo
