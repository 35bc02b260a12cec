// The window's two edits that touch every row of a library, and opening the window, on the
// synthetic library of 100,000 files (and of 1,000,000 with KAVO_BENCH_1M set) with its search
// index. Every case works on a copy of the library made for it, since the edits destroy data.
//
// The message thread is watched by a probe: a thread of this file posts a message, waits until it
// has run, and posts the next one a millisecond later. How long a probe waited from its post to
// its run is how long the message thread was busy before it got to it, nested message loops (the
// job's, the confirmation's) included, since those dispatch the probes too. `block_max_ms` is the
// longest such wait, within about a millisecond; `block_max_at_ms` when that probe was posted,
// from the confirmation (or from the start of the window); `blocks_over_50ms` how many probes
// waited longer than 50 ms.
//
// BM_DeleteTag: a user tag (id 10001, under the root like the tags of the user) linked to every
// other file, deleted through the window's own operation: deleteTag asks on the window's dialog
// overlay, its OK button is clicked, and the links go on the job behind the progress dialog.
//  - `block_max_ms` from the click until the job has ended, its follow-up search has landed and
//    500 ms more have passed (two rounds of the counts watcher, whose reading of the new counts
//    and tags lands on the message thread); `block_max_over_50ms`, goal under 1.
//  - `total_ms` from the click until the job's dialog is hidden (the job's 25 ms poll has seen
//    its thread end), beside `bare_ms`: a plain `DELETE FROM file_tags WHERE tag_id = ?` of the
//    same tag on a copy of the same library without the search objects (their triggers and
//    search_* tables dropped), which keeps the index of file_tags by tag, so that the plain delete
//    finds its rows through an index as the job does; the median of three runs, each on a fresh
//    copy. `total_over_bare`, goal at most 3.
//    Also shown: `work_ms` until the progress bar reached its end (the last write committed),
//    `returned_ms` until the operation returned to the message loop (after the job's last
//    250 ms of messages) and `settled_ms` until its search landed.
//
// BM_ResetEverything: Reset everything through the window: resetEverything asks, OK is clicked,
// the library is emptied on the job behind the spinner, then the controller starts its services
// again and reloads. `block_max_ms` from the click until the reload's search has landed and
// 500 ms more have passed (goal under 50 ms); `total_ms` until the job's dialog is hidden, beside
// `bare_ms`: a plain `DELETE FROM` of every table the reset empties, in one transaction, on a
// copy without the search objects (median of three); `total_over_bare`, goal at most 2.
// `reload_ms` from the job's end until the reload's search landed (the job's last 250 ms of
// messages included). Both edits also show the largest size of the write-ahead log meanwhile
// (`wal_max_mb`), which what follows the job may have to read or copy into the database.
//
// BM_WindowOpen: an instance made and its window opened on the library (the processor starts the
// controller's services, the window loads its data), until its first search has landed and
// 500 ms more have passed. `block_max_ms`, goal under 50 ms (`block_max_over_50ms`), beside the
// same on an empty library (`empty_block_max_ms`), which shows what the window costs by itself;
// `ready_ms` until the first search landed. A window is opened once on the empty library first,
// so that neither figure carries what the process does only once. (BM_EditorToFirstFrame times
// the window's constructor to a painted frame on another library; it does not wait for the
// search nor watch the message thread.)
//
// The library's root folder is made to exist in the copies, so that no missing-library question
// takes the overlay; the window is left to settle before anything is timed, and every copy is
// flushed to disk before, so that no timed write waits behind it.
#include "SharedModels.h"
#include "TableOnLibrary.h"
#include "WalWatch.h"

#include "library/TagsModel.h"
#include "plugin/PluginProcessor.h"
#include "ui/Modals.h"
#include "ui/PluginEditor.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <unistd.h>

namespace
{

using namespace kavo::bench;

constexpr int halfTagId = 10001;
constexpr double settleMs = 500.0;
constexpr double longBlockMs = 50.0;
constexpr double giveUpMs = 30.0 * 60.0 * 1000.0;

juce::File benchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("tag-deletion-bench");
    folder.createDirectory();
    return folder;
}

void deleteDatabase (const juce::File& file)
{
    for (const auto* suffix : { "", "-wal", "-shm" })
        file.getSiblingFile (file.getFileName() + suffix).deleteFile();
}

/** The libraries are left without a write-ahead log by their last connection's close. The
    copy's pages are on disk before anything is timed, so that no timed write waits behind them. */
void copyDatabase (const juce::File& from, const juce::File& to)
{
    deleteDatabase (to);
    from.copyFileTo (to);
    ::sync();
}

/** The generated library with its root folder on disk and the tag on every other file. The
    links go in with plain SQL through the search triggers, as set-up. */
juce::File preparedLibrary (int numFiles)
{
    static std::map<int, juce::File> made;

    if (const auto found = made.find (numFiles); found != made.end())
        return found->second;

    const auto root = benchFolder().getChildFile ("Library");
    root.createDirectory();

    const auto file = benchFolder().getChildFile ("prepared-" + juce::String (numFiles) + ".db3");
    copyDatabase (generatedLibrary (numFiles), file);

    {
        SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (db);
        SQLite::Statement path (db, "UPDATE filesources SET path = ? WHERE id = 1");
        path.bind (1, root.getFullPathName().toStdString());
        path.exec();

        const auto id = std::to_string (halfTagId);
        db.exec ("INSERT INTO tags VALUES (" + id + ", 'Half Library', -1, 0)");
        db.exec ("INSERT INTO tag_names VALUES (" + id + ", 'half library')");
        db.exec ("INSERT INTO file_tags (file_id, tag_id, file_path, file_name, source_id, length, loop) "
                 "SELECT id, " + id + ", path, name, source_id, length, loop FROM files WHERE id % 2 = 0 ORDER BY id");
        db.exec ("UPDATE tags SET use_count = (SELECT count(*) FROM file_tags WHERE tag_id = " + id + ") WHERE id = " + id);
        transaction.commit();
    }

    made.emplace (numFiles, file);
    return file;
}

/** The prepared library without the search objects; the index of file_tags by tag stays. */
juce::File plainLibrary (int numFiles)
{
    static std::map<int, juce::File> made;

    if (const auto found = made.find (numFiles); found != made.end())
        return found->second;

    const auto file = benchFolder().getChildFile ("plain-" + juce::String (numFiles) + ".db3");
    copyDatabase (preparedLibrary (numFiles), file);

    {
        SQLite::Database db (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (db);
        std::vector<std::pair<std::string, std::string>> objects;
        // Triggers first, as they write to the tables, then the virtual table, which takes its
        // shadow tables with it.
        SQLite::Statement query (db, "SELECT type, name FROM sqlite_master WHERE name LIKE 'search\\_%' ESCAPE '\\' "
                                     "AND type IN ('trigger', 'table') "
                                     "ORDER BY type = 'table', sql NOT LIKE 'CREATE VIRTUAL%'");

        while (query.executeStep())
            objects.emplace_back (query.getColumn (0).getString(), query.getColumn (1).getString());

        for (const auto& [type, name] : objects)
            db.exec ("DROP " + type + " IF EXISTS \"" + name + "\"");

        transaction.commit();
    }

    made.emplace (numFiles, file);
    return file;
}

/** Milliseconds of a plain write, each time on a fresh copy of the plain library: the median of
    three, as one write that waits for the disk varies a lot from run to run. */
double timeBareWrite (int numFiles, const std::function<void (SQLite::Database&)>& write)
{
    const auto scratch = benchFolder().getChildFile ("bare.db3");
    std::vector<double> times;

    for (int run = 0; run < 3; ++run)
    {
        copyDatabase (plainLibrary (numFiles), scratch);

        {
            SQLite::Database db (scratch.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            db.exec ("PRAGMA temp_store=MEMORY");
            const auto start = Clock::now();
            write (db);
            times.push_back (millisecondsSince (start));
        }

        deleteDatabase (scratch);
    }

    return percentile (times, 0.5);
}

/** Puts the library where the instances find theirs, with the shared models as a new process has them. */
void useLibrary (const std::optional<juce::File>& library)
{
    const auto database = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
    deleteDatabase (database);

    if (library.has_value())
        copyDatabase (*library, database);

    clearSharedModels();
}

long long storedCount (const std::string& sql)
{
    const auto database = kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3");
    SQLite::Database db (database.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet (sql).getInt64();
}

//==================================================================================================
/** How long the message thread stays busy in one go, nested message loops included (see the
    comment at the top). */
class BusyWatch : private juce::Thread
{
public:
    BusyWatch() : juce::Thread ("BusyWatch")
    {
        startThread (juce::Thread::Priority::high);
        restart();
    }

    ~BusyWatch() override
    {
        stopThread (1000);
        shared->onProbe = nullptr;
    }

    /** Forgets what was measured; a probe posted before is not counted. Returns once a probe
        of its own has run, so that the next one is on its way before anything blocks. Message
        thread. */
    void restart()
    {
        ++shared->generation;
        shared->longest = 0.0;
        shared->longestAt = 0.0;
        shared->overLong = 0;
        shared->probed = false;
        shared->start = Clock::now();

        while (! shared->probed)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        shared->longest = 0.0;
        shared->longestAt = 0.0;
        shared->overLong = 0;
        shared->start = Clock::now();
    }

    /** Runs on the message thread with each probe. */
    void onProbe (std::function<void()> call) { shared->onProbe = std::move (call); }

    double longestMs() const { return shared->longest; }
    double longestAtMs() const { return shared->longestAt; }
    int longBlocks() const { return shared->overLong; }

private:
    struct Shared
    {
        std::atomic<bool> outstanding { false };
        std::atomic<int> generation { 0 };
        Clock::time_point start;
        double longest = 0.0;
        double longestAt = 0.0;
        int overLong = 0;
        bool probed = false;
        std::function<void()> onProbe;
    };

    void run() override
    {
        while (! threadShouldExit())
        {
            if (! shared->outstanding.exchange (true))
            {
                const auto posted = Clock::now();

                juce::MessageManager::callAsync ([s = shared, posted, generation = shared->generation.load()]
                {
                    s->outstanding = false;

                    if (generation != s->generation)
                        return;

                    s->probed = true;

                    const auto waited = std::chrono::duration<double, std::milli> (Clock::now() - posted).count();

                    if (waited > s->longest)
                    {
                        s->longest = waited;
                        s->longestAt = juce::jmax (0.0, std::chrono::duration<double, std::milli> (posted - s->start).count());
                    }

                    if (waited > longBlockMs)
                        ++s->overLong;

                    if (s->onProbe != nullptr)
                        s->onProbe();
                });
            }

            wait (1);
        }
    }

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

/** When the job's dialog opened and closed after the click: the overlay's visibility changes
    synchronously with showJob and hideJob. */
struct JobDialogWatch : public juce::ComponentListener
{
    explicit JobDialogWatch (kavo::Modals& m) : modals (m) { modals.addComponentListener (this); }
    ~JobDialogWatch() override { modals.removeComponentListener (this); }

    void restart()
    {
        start = Clock::now();
        shown.reset();
        hidden.reset();
    }

    void componentVisibilityChanged (juce::Component&) override
    {
        // The confirmation closing comes first and is passed over.
        if (modals.isVisible() && ! shown.has_value())
            shown = millisecondsSince (start);
        else if (! modals.isVisible() && shown.has_value() && ! hidden.has_value())
            hidden = millisecondsSince (start);
    }

    kavo::Modals& modals;
    Clock::time_point start;
    std::optional<double> shown, hidden;
};

/** Runs the message loop until done() holds between two top-level messages; false at the limit. */
bool runUntil (const std::function<bool()>& done, double limitMs = giveUpMs)
{
    const auto start = Clock::now();

    while (! done())
    {
        if (millisecondsSince (start) > limitMs)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    return true;
}

void runFor (double ms)
{
    const auto start = Clock::now();
    runUntil ([&] { return millisecondsSince (start) >= ms; });
}

/** An instance with its window open, as a host makes them. */
struct OpenWindow
{
    OpenWindow()
        : processor (std::make_unique<QuenzelAudioProcessor>()),
          editor (processor->createEditor())
    {
    }

    ~OpenWindow()
    {
        editor.reset();
        processor.reset();
        runFor (50.0);
    }

    kavo::AppActions& actions() { return processor->getAppActions(); }
    kavo::Modals& modals() { return *processor->getModals(); }
    kavo::LocalSearchService& search() { return kavo::test::Internals::searchService (actions()); }

    /** Lets the start-up checks and the first search land, with nothing left on the overlay. */
    bool settle()
    {
        const bool landed = runUntil ([this] { return ! search().isSearching(); }, 60000.0);
        runFor (settleMs);
        modals().closeModal();
        runMessages();
        return landed;
    }

    std::unique_ptr<QuenzelAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Clicks OK on the confirmation the window shows, and runs the message loop until the job
    behind it has ended and the operation has returned, then until its search has landed and
    settleMs more. Times from the click. */
struct ConfirmedJob
{
    double hiddenMs = 0.0;
    std::optional<double> workMs;
    double returnedMs = 0.0;
    double landedMs = 0.0;
    double blockMaxMs = 0.0;
    double blockMaxAtMs = 0.0;
    int longBlocks = 0;
    double walMegabytes = 0.0;
    bool ended = false;
};

ConfirmedJob confirmAndWait (OpenWindow& window, bool followProgress)
{
    ConfirmedJob result;
    auto& modals = window.modals();

    if (! modals.isVisible())
        return result;

    BusyWatch watch;
    JobDialogWatch dialog (modals);
    WalWatch wal (kavo::AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3"));
    runMessages();

    // The progress bar reaching its end: the job's last write is committed.
    watch.onProbe ([&]
    {
        if (followProgress && dialog.shown.has_value() && ! dialog.hidden.has_value() && ! result.workMs.has_value()
            && modals.progress >= 1.0)
            result.workMs = millisecondsSince (dialog.start);
    });

    watch.restart();
    dialog.restart();
    modals.okButton.triggerClick();

    // Seen between top-level messages, the job's end means the click's handling has returned.
    // A job that never showed has failed to start.
    runUntil ([&]
    {
        return dialog.hidden.has_value() || (! dialog.shown.has_value() && millisecondsSince (dialog.start) > 10000.0);
    });
    result.ended = dialog.hidden.has_value();
    result.returnedMs = millisecondsSince (dialog.start);
    runUntil ([&] { return ! window.search().isSearching(); });
    result.landedMs = millisecondsSince (dialog.start);
    runFor (settleMs);

    result.hiddenMs = dialog.hidden.value_or (0.0);
    result.blockMaxMs = watch.longestMs();
    result.blockMaxAtMs = watch.longestAtMs();
    result.longBlocks = watch.longBlocks();
    result.walMegabytes = wal.largestMegabytes();
    return result;
}

void reportBlocks (benchmark::State& state, double blockMax, double at, int longBlocks)
{
    state.counters["block_max_ms"] = blockMax;
    state.counters["block_max_at_ms"] = at;
    state.counters["blocks_over_50ms"] = longBlocks;
    state.counters["block_max_over_50ms"] = blockMax / longBlockMs;
}

//==================================================================================================
void BM_DeleteTag (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);
    const auto links = numFiles / 2;

    const auto bare = timeBareWrite (numFiles, [&] (SQLite::Database& db)
    {
        SQLite::Statement remove (db, "DELETE FROM file_tags WHERE tag_id = ?");
        remove.bind (1, halfTagId);

        if (remove.exec() != links)
            state.SkipWithError ("the bare delete did not find the tag's links");
    });

    useLibrary (preparedLibrary (numFiles));
    OpenWindow window;

    if (! window.settle())
    {
        state.SkipWithError ("the first search did not land");
        return;
    }

    const auto tag = window.actions().getTagsModel().getTagById (halfTagId);

    if (tag == nullptr)
    {
        state.SkipWithError ("the tag was not loaded");
        return;
    }

    const auto markersBefore = storedCount ("SELECT count(*) FROM file_tags WHERE tag_id = 0");
    ConfirmedJob job;

    for (auto _ : state)
    {
        window.actions().deleteTag (tag);
        job = confirmAndWait (window, true);
    }

    if (! job.ended)
    {
        state.SkipWithError ("the deletion job did not run");
        return;
    }

    if (storedCount ("SELECT count(*) FROM file_tags WHERE tag_id = " + std::to_string (halfTagId)) != 0)
        state.SkipWithError ("links of the tag were left");

    reportBlocks (state, job.blockMaxMs, job.blockMaxAtMs, job.longBlocks);
    state.counters["wal_max_mb"] = job.walMegabytes;
    state.counters["total_ms"] = job.hiddenMs;
    state.counters["work_ms"] = job.workMs.value_or (0.0);
    state.counters["returned_ms"] = job.returnedMs;
    state.counters["settled_ms"] = job.landedMs;
    state.counters["bare_ms"] = bare;
    state.counters["total_over_bare"] = job.hiddenMs / juce::jmax (0.001, bare);
    state.counters["links"] = links;
    state.counters["markers_added"] = (double) (storedCount ("SELECT count(*) FROM file_tags WHERE tag_id = 0") - markersBefore);
}

BENCHMARK (BM_DeleteTag)->Apply (librarySizes)->Iterations (1)->Unit (benchmark::kMillisecond);

//==================================================================================================
void BM_ResetEverything (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);

    const auto bare = timeBareWrite (numFiles, [] (SQLite::Database& db)
    {
        SQLite::Transaction transaction (db);

        for (const auto* table : { "file_tags", "files", "filesources", "folders", "tags", "tag_names", "favourites",
                                   "file_info", "sample_meta" })
            db.exec (std::string ("DELETE FROM ") + table);

        transaction.commit();
    });

    useLibrary (preparedLibrary (numFiles));
    OpenWindow window;

    if (! window.settle())
    {
        state.SkipWithError ("the first search did not land");
        return;
    }

    ConfirmedJob job;

    for (auto _ : state)
    {
        window.actions().resetEverything();
        job = confirmAndWait (window, false);
    }

    if (! job.ended)
    {
        state.SkipWithError ("the reset job did not run");
        return;
    }

    if (storedCount ("SELECT count(*) FROM files") != 0 || window.actions().getSampleListModel().sampleListSize != 0)
        state.SkipWithError ("the library was not emptied");

    reportBlocks (state, job.blockMaxMs, job.blockMaxAtMs, job.longBlocks);
    state.counters["wal_max_mb"] = job.walMegabytes;
    state.counters["total_ms"] = job.hiddenMs;
    state.counters["returned_ms"] = job.returnedMs;
    state.counters["reload_ms"] = job.landedMs - job.hiddenMs;
    state.counters["bare_ms"] = bare;
    state.counters["total_over_bare"] = job.hiddenMs / juce::jmax (0.001, bare);
}

BENCHMARK (BM_ResetEverything)->Apply (librarySizes)->Iterations (1)->Unit (benchmark::kMillisecond);

//==================================================================================================
struct Opening
{
    double blockMaxMs = 0.0;
    double blockMaxAtMs = 0.0;
    int longBlocks = 0;
    double readyMs = 0.0;
    bool landed = false;
};

/** Makes an instance and opens its window on the library in place, as a host does, and runs the
    message loop until its first search has landed and settleMs more. */
Opening openWindow()
{
    Opening opening;
    BusyWatch watch;
    runMessages();
    watch.restart();
    const auto start = Clock::now();

    OpenWindow window;
    opening.landed = runUntil ([&] { return ! window.search().isSearching(); }, 60000.0);
    opening.readyMs = millisecondsSince (start);
    runFor (settleMs);

    opening.blockMaxMs = watch.longestMs();
    opening.blockMaxAtMs = watch.longestAtMs();
    opening.longBlocks = watch.longBlocks();
    return opening;
}

void BM_WindowOpen (benchmark::State& state)
{
    const auto numFiles = (int) state.range (0);

    useLibrary (std::nullopt);
    openWindow();
    useLibrary (std::nullopt);
    const auto empty = openWindow();

    useLibrary (preparedLibrary (numFiles));
    Opening opening;

    for (auto _ : state)
        opening = openWindow();

    if (! opening.landed || ! empty.landed)
        state.SkipWithError ("the first search did not land");

    reportBlocks (state, opening.blockMaxMs, opening.blockMaxAtMs, opening.longBlocks);
    state.counters["ready_ms"] = opening.readyMs;
    state.counters["empty_block_max_ms"] = empty.blockMaxMs;
    state.counters["block_max_over_empty"] = opening.blockMaxMs / juce::jmax (0.001, empty.blockMaxMs);
}

BENCHMARK (BM_WindowOpen)->Apply (librarySizes)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace
