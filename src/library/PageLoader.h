#pragma once

#include "library/AnalysisResult.h"
#include "library/MatchingFiles.h"
#include "library/QueryParams.h"
#include "state/KavoLogger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>
#include <vector>

struct sqlite3;

namespace kavo
{

/** One file of a page of a search result, as the database stores it. */
struct PageFile
{
    int slot = -1; // place in the page: the result row is the page's first row + slot
    int fileId = 0;
    juce::String path;
    juce::String name;
    int sourceId = 0;
    int length = 0;
    bool loop = false;
    double tempo = 0.0;
    std::vector<int> tagIds; // in the order the rows came

    /** The file of a file_tags row (all its columns, in table order, then the tempo of sample_meta
        when the query has it); no slot and no tags. */
    static PageFile fromRow (SQLite::Statement& row);

    /** Its stored length, loop flag and tempo. */
    AnalysisResult measure() const noexcept { return { fileId, (double) length, loop, tempo }; }
};

/** What it takes to read one page: the search with its offset, the number of slots, and how the
    search runs (through the search index, or the plain query text with the search text as its one
    parameter). A new search also has its matching files counted. */
struct PageQuery
{
    QueryParams params;
    int rows = 0;
    bool useSearchIndex = false;
    juce::String plainQuery;

    bool count = false;
    juce::String plainCountQuery; // without the search index

    juce::String libraryCountQuery; // when set, the library's files are counted too
};

/** The files of a page read, and the number of matching files when it was asked for (-1 when
    not). */
struct PageRead
{
    std::vector<PageFile> files;
    int count = -1;
    int librarySize = -1; // when the query asked for it
};

/** Reads pages of a search result on a thread of its own, so scrolling through a large library
    never waits for the database.

    The thread has its own read-only connection (opened for its first page) and its own
    MatchingFiles, which keeps the names of the library's files; it never touches another
    connection or any model. Only the latest request waits: a new one replaces one that has not
    started. Each page read is handed to the delivery function on the message thread with the
    request's ticket, or with nothing when the read failed (logged); the caller decides whether
    the ticket is still wanted. While no request waits the thread reads the name order once it is
    wanted, giving way to any request that comes. */
class PageLoader : private juce::Thread
{
public:
    using Delivery = std::function<void (int ticket, std::optional<PageRead> read)>;

    explicit PageLoader (Delivery delivery);
    ~PageLoader() override;

    /** The database to read from; the connection is opened by the thread when it first needs it.
        Ends what runs for the previous one. */
    void open (const juce::String& databasePath);

    /** Stops the thread and drops the connection, without waiting for a long query: the query
        under way, and any the thread starts before it has seen the stop, is interrupted. Pages
        not yet delivered never are. */
    void close();

    /** Asks for a page, replacing a request that has not started. Message thread. */
    void load (int ticket, PageQuery query);

    /** Has the library's name order and names read while nothing else waits, so that the
        searches that follow find short texts in memory. Only for a database with the search
        index. Message thread. */
    void keepNameOrder();

    /** True when no request waits or is being read: every page read has been handed to the
        message loop. */
    bool isIdle() const;

    /** True while the name order is read or waits to be. */
    bool isReadingNameOrder() const;

    /** The files of one page, grouped by file whatever order the rows come in; files outside the
        page's slots are passed over. Any thread, with a connection and MatchingFiles it alone
        uses. SQLite errors are thrown. */
    static std::vector<PageFile> readPage (SQLite::Database& database, MatchingFiles& matchingFiles, const PageQuery& query);

private:
    struct Request
    {
        int ticket;
        PageQuery query;
    };

    void run() override;
    std::optional<Request> takeRequest();
    bool hasRequest() const;
    PageRead read (SQLite::Database& database, MatchingFiles& matchingFiles, const PageQuery& query);
    void readNameOrder (SQLite::Database& database, MatchingFiles& matchingFiles);
    SQLite::Database& connectionFor (std::unique_ptr<SQLite::Database>& connection);

    /** Virtual machine steps of a statement between two looks at the stop. */
    static constexpr int stepsBetweenStopChecks = 1000;

    Delivery delivery;
    juce::String path;

    mutable juce::CriticalSection lock;
    std::optional<Request> next;
    bool reading = false;
    bool nameOrderWanted = false;
    bool readingNameOrder = false;
    sqlite3* runningConnection = nullptr; // the thread's connection, for interrupting it
    MatchingFiles::SearchMap connectionMap; // the thread's alone; reading the name order does not count

    juce::SharedResourcePointer<KavoLogger> logger;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PageLoader)
    juce::WeakReference<PageLoader> weakThis;

    JUCE_DECLARE_NON_COPYABLE (PageLoader)
};

} // namespace kavo
