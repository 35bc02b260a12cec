/*
 * Reads pages of a search result on a worker thread with a read-only connection and a
 * MatchingFiles that live only inside run. load and keepNameOrder, on the message thread, store
 * their wish under the lock and wake or start the thread. run takes the latest request, counts and
 * reads the page, and posts the result to the message thread through a weak reference. When no
 * request waits, run reads the name order and stops as soon as a request arrives. close stops the
 * thread with its exit flag, an interrupt and the progress handler; the lock guards next, the
 * reading flags and runningConnection.
 */
#include "library/PageLoader.h"

#include "library/WriteLockWait.h"

#include <sqlite3.h>

#include <unordered_map>

namespace kavo
{

namespace
{
// The page's files by id; the order of the rows does not matter, slots come from the id list.
const char* const pageRowsQuery = "SELECT ft.*, sample_meta.tempo FROM file_tags ft "
                                  "LEFT JOIN sample_meta ON ft.file_id = sample_meta.id "
                                  "WHERE ft.file_id IN (SELECT value FROM json_each(?))";

// The explicit byte count takes the text exactly as stored rather than up to a first zero byte.
juce::String textOf (const SQLite::Column& column)
{
    return juce::String::fromUTF8 (column.getText(), column.getBytes());
}

// Marks a file already seen whose slot falls outside the page, so its later rows are skipped
// without looking up a slot again.
constexpr size_t passedOver = std::numeric_limits<size_t>::max();
} // namespace

//==================================================================================================
PageFile PageFile::fromRow (SQLite::Statement& row)
{
    // Column 0 is not read and column 2, the tag, is taken by readPage. Columns 1 and 3 to 7 are
    // the file_tags fields.
    PageFile file;
    file.fileId = row.getColumn (1).getInt();
    file.path = textOf (row.getColumn (3));
    file.name = textOf (row.getColumn (4));
    file.sourceId = row.getColumn (5).getInt();
    file.length = row.getColumn (6).getInt();
    file.loop = row.getColumn (7).getInt() != 0;
    // Only a query that selects sample_meta.tempo, as pageRowsQuery does, has a ninth column;
    // otherwise the tempo stays 0.
    file.tempo = row.getColumnCount() > 8 ? row.getColumn (8).getDouble() : 0.0;
    return file;
}

//==================================================================================================
std::vector<PageFile> PageLoader::readPage (SQLite::Database& database, MatchingFiles& matchingFiles, const PageQuery& page)
{
    std::unordered_map<int, int> slots;
    std::unique_ptr<SQLite::Statement> query;

    if (page.useSearchIndex)
    {
        // The ids come in page order, so index i becomes slot i: ids {42, 7, 19} give 42→0, 7→1,
        // 19→2.
        const auto ids = matchingFiles.page (database, page.params, page.params.offset, page.rows);

        for (size_t i = 0; i < ids.size(); ++i)
            slots.emplace (ids[i], (int) i);

        query = std::make_unique<SQLite::Statement> (database, pageRowsQuery);
        // The only parameter is the id list as a JSON array, which json_each turns into the IN
        // set.
        query->bind (1, MatchingFiles::toJsonArray (ids));
    }
    else
    {
        query = std::make_unique<SQLite::Statement> (database, page.plainQuery.toStdString());

        if (page.params.text.isNotEmpty())
            query->bind (1, page.params.text.toStdString());
    }

    // With the index the slots come from the id list; the plain query gives files their slots in
    // the order they first appear, which is result order.
    const auto slotOf = [&] (int fileId)
    {
        if (page.useSearchIndex)
        {
            const auto found = slots.find (fileId);
            return found != slots.end() ? found->second : -1;
        }

        // The argument slots.size() is taken before the insert, so the next new file gets the next
        // slot. The third new file gets slot 2, which page.rows 2 passes over.
        return slots.emplace (fileId, (int) slots.size()).first->second;
    };

    std::vector<PageFile> files;
    std::unordered_map<int, size_t> indexOfFile;

    // A file recurs once per tag row. Only its first row builds the PageFile; each row may add a
    // tag.
    while (query->executeStep())
    {
        const auto fileId = query->getColumn (1).getInt();
        auto found = indexOfFile.find (fileId);

        if (found == indexOfFile.end())
        {
            const auto slot = slotOf (fileId);
            auto index = passedOver;

            // A slot of -1 means the id is not in the index's id list. A slot of rows or more lies
            // past the page.
            if (slot >= 0 && slot < page.rows)
            {
                index = files.size();
                auto file = PageFile::fromRow (*query);
                file.slot = slot;
                files.push_back (std::move (file));
            }

            // Passed-over files are remembered as well, so their later rows skip the slot lookup.
            found = indexOfFile.emplace (fileId, index).first;
        }

        const auto tag = query->getColumn (2);

        // A null tag column is a file row with no tag to add.
        if (found->second != passedOver && ! tag.isNull())
            files[found->second].tagIds.push_back (tag.getInt());
    }

    return files;
}

//==================================================================================================
PageLoader::PageLoader (Delivery deliveryToUse)
    : juce::Thread ("page loader"),
      delivery (std::move (deliveryToUse)),
      weakThis (this)
{
}

PageLoader::~PageLoader()
{
    close();
}

void PageLoader::open (const juce::String& databasePath)
{
    // Closing first joins the thread, so path is never changed while the thread may read it. The
    // next load opens a new connection on the new path.
    close();
    path = databasePath;
}

void PageLoader::close()
{
    {
        const juce::ScopedLock sl (lock);
        // Dropping the waiting request and the name-order wish keeps a later restart from acting
        // on them.
        next.reset();
        nameOrderWanted = false;
        signalThreadShouldExit();

        // At once for the statement running now. Later statements see the stop through the
        // progress handler: SQLite forgets an interrupt once no statement runs.
        if (runningConnection != nullptr)
            sqlite3_interrupt (runningConnection);
    }

    // Wakes a thread sleeping in wait (-1) so that it sees the exit flag; the join then has no
    // timeout.
    notify();
    waitForThreadToExit (-1);
}

void PageLoader::load (int ticket, PageQuery query)
{
    {
        const juce::ScopedLock sl (lock);
        next = Request { ticket, std::move (query) };
    }

    // The thread starts lazily, which also starts it again after close has joined it.
    if (! isThreadRunning())
        startThread();
    else
        notify();
}

void PageLoader::keepNameOrder()
{
    {
        const juce::ScopedLock sl (lock);
        nameOrderWanted = true;
    }

    if (! isThreadRunning())
        startThread();
    else
        notify();
}

bool PageLoader::isIdle() const
{
    const juce::ScopedLock sl (lock);
    // reading stays set from takeRequest until the page is posted, so true means every read page
    // is already queued.
    return ! next.has_value() && ! reading;
}

bool PageLoader::isReadingNameOrder() const
{
    const juce::ScopedLock sl (lock);
    return nameOrderWanted || readingNameOrder;
}

bool PageLoader::hasRequest() const
{
    const juce::ScopedLock sl (lock);
    return next.has_value();
}

std::optional<PageLoader::Request> PageLoader::takeRequest()
{
    const juce::ScopedLock sl (lock);
    // A moved-from optional still holds a value, so the reset is needed for hasRequest to report
    // false.
    auto request = std::move (next);
    next.reset();
    reading = request.has_value();
    return request;
}

SQLite::Database& PageLoader::connectionFor (std::unique_ptr<SQLite::Database>& connection)
{
    if (connection == nullptr)
    {
        connection = std::make_unique<SQLite::Database> (path.toStdString(), SQLite::OPEN_READONLY);
        connectionMap.connectionOpened();

        // The handler runs every stepsBetweenStopChecks steps and aborts the statement once exit
        // is signalled. This stops statements begun after an interrupt.
        sqlite3_progress_handler (connection->getHandle(), stepsBetweenStopChecks, [] (void* loader)
        {
            return static_cast<PageLoader*> (loader)->threadShouldExit() ? 1 : 0;
        }, this);

        // Stored under the lock because close reads it from the calling thread.
        const juce::ScopedLock sl (lock);
        runningConnection = connection->getHandle();
    }

    return *connection;
}

PageRead PageLoader::read (SQLite::Database& database, MatchingFiles& matchingFiles, const PageQuery& query)
{
    PageRead result;

    if (query.count && query.useSearchIndex)
    {
        result.count = matchingFiles.count (database, query.params);
    }
    else if (query.count)
    {
        SQLite::Statement count (database, query.plainCountQuery.toStdString());

        if (query.params.text.isNotEmpty())
            count.bind (1, query.params.text.toStdString());

        // A count query that yields no row counts as 0 matches.
        result.count = count.executeStep() ? count.getColumn (0).getInt() : 0;
    }

    if (query.libraryCountQuery.isNotEmpty())
        result.librarySize = database.execAndGet (query.libraryCountQuery.toStdString()).getInt();

    // When the count was asked for and is 0, the page query is skipped and files stays empty.
    if (query.rows > 0 && (! query.count || result.count > 0))
        result.files = readPage (database, matchingFiles, query);

    return result;
}

void PageLoader::readNameOrder (SQLite::Database& database, MatchingFiles& matchingFiles)
{
    {
        const juce::ScopedLock sl (lock);
        readingNameOrder = true;
        // Clearing the wish at the start lets a keepNameOrder call during the read set it again.
        nameOrderWanted = false;
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    bool done = false, read = false;

    try
    {
        // A request that comes stops the read; the next idle moment starts it again. Hosts
        // starting on the same file at once hold it for a moment: the read waits for them.
        WriteLockWait (WriteLockWait::startUpMs).run (database, [&]
        {
            try
            {
                // keepNameOrder polls this predicate and returns false when stopped. read reports
                // whether any names were actually read.
                done = matchingFiles.keepNameOrder (database, [this] { return threadShouldExit() || hasRequest(); }, &read);
            }
            catch (...)
            {
                // Clears the partly kept names before the error goes on to WriteLockWait and the
                // outer handler.
                matchingFiles.clear();
                throw;
            }
        });
    }
    catch (const std::exception& e)
    {
        // Not tried again until it is asked for again.
        matchingFiles.clear();

        if (! threadShouldExit())
            logger->logMessage ("LocalSearchService:: Exception reading the name order : " + juce::String (e.what()));
    }

    // Logged only for a finished read that actually read something.
    if (done && read)
        logger->logMessage ("LocalSearchService:: Name order read in "
                            + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start)) + " ms");

    const juce::ScopedLock sl (lock);
    readingNameOrder = false;

    // A read stopped by a request, not by exit, asks to be read again, so run resumes it once the
    // request is served.
    if (! done && ! threadShouldExit() && next.has_value())
        nameOrderWanted = true;
}

void PageLoader::run()
{
    std::unique_ptr<SQLite::Database> connection;
    MatchingFiles matchingFiles { true }; // what it keeps belongs to this connection

    while (! threadShouldExit())
    {
        auto request = takeRequest();

        // With neither a request nor a wish, the thread sleeps until load, keepNameOrder or close
        // notifies it.
        if (! request.has_value())
        {
            bool wanted = false;

            {
                const juce::ScopedLock sl (lock);
                wanted = nameOrderWanted;
            }

            if (! wanted)
            {
                wait (-1);
                continue;
            }

            try
            {
                readNameOrder (connectionFor (connection), matchingFiles);
            }
            catch (const std::exception& e)
            {
                // Dropping the wish keeps the loop from retrying a failing open at once; the
                // thread waits for the next call.
                logger->logMessage ("LocalSearchService:: Exception opening the page connection : " + juce::String (e.what()));

                {
                    const juce::ScopedLock sl (lock);
                    nameOrderWanted = false;
                }

                // Never with the lock held: the calls that would wake the thread need it first.
                wait (-1);
            }

            continue;
        }

        std::optional<PageRead> result;

        try
        {
            auto& database = connectionFor (connection);
            connectionMap.searching (database);
            result = read (database, matchingFiles, request->query);
        }
        catch (const std::exception& e)
        {
            if (! threadShouldExit())
                logger->logMessage ("LocalSearchService:: Exception loading page : " + juce::String (e.what()));
        }

        // A stop during the read drops the result undelivered.
        if (threadShouldExit())
            break;

        // The weak reference skips delivery when the loader is gone before the message runs. An
        // empty result reports a failed read.
        juce::MessageManager::callAsync ([target = weakThis, ticket = request->ticket, page = std::move (result)]() mutable
        {
            if (auto* self = target.get())
                self->delivery (ticket, std::move (page));
        });

        const juce::ScopedLock sl (lock);
        // Cleared only after posting, so isIdle never reports idle before the page is queued.
        reading = false;
    }

    // Nobody interrupts a connection that is going.
    const juce::ScopedLock sl (lock);
    reading = false;
    readingNameOrder = false;
    // Cleared under the lock before the connection is destroyed at scope end, so close never
    // interrupts a closed handle.
    runningConnection = nullptr;
}

} // namespace kavo
