// The read and write operations of the library database service that the tagger, the library
// jobs, the analysis service and the controller call.
#include "library/LocalDataService.h"

#include "library/ScopedSavepoint.h"
#include "library/StoredLibraries.h"
#include "library/StoredPath.h"
#include "library/SearchIndex.h"
#include "tagging/TagExistingJob.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace kavo
{

namespace
{
/** A modification time in whole seconds, as the folders and files tables keep it; 0 when the
    entry cannot be examined. */
juce::int64 wholeSecondsMs (const juce::File& file)
{
    const auto ms = file.getLastModificationTime().toMilliseconds();
    return ms > 0 ? (ms / 1000) * 1000 : 0;
}

int primaryCode (const SQLite::Exception& e)
{
    return e.getErrorCode() & 0xff;
}

/** Whether the schema's index of file names is there; the search objects replace it. */
bool hasFilesNameIndex (SQLite::Database& database)
{
    SQLite::Statement query (database, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'files_name'");
    return query.executeStep() && query.getColumn (0).getInt() > 0;
}

/** selectFileByNameInSourceQuery through search_files_name: the files whose search rows are
    written, by name, and those from pending_from on (still to be written) by id; a file named
    in both is one row all the same. A file without rows of file_tags, which no write of this
    system leaves, is not among them, as no search lists it. Prepared when asked: the search
    objects are made after the service has prepared its statements. */
const char* const selectFileBySearchNameInSource =
    "SELECT files.length, files.loop, sample_meta.tempo, files.id FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id "
    "WHERE files.id IN (SELECT file_id FROM search_files WHERE file_name = ?2 COLLATE NOCASE "
                       "UNION ALL SELECT id FROM files WHERE id >= (SELECT pending_from FROM search_state WHERE id = 0) AND name = ?2) "
    "AND files.name = ?2 AND files.path = ?1 AND +files.source_id = ?3 LIMIT 2";

/** The file's measure from a row of its length, loop flag and tempo (NULL without sample_meta). */
AnalysisResult storedMeasure (int fileId, const SQLite::Statement& row)
{
    return { fileId, row.getColumn (0).getDouble(), row.getColumn (1).getInt() != 0,
             row.getColumn (2).isNull() ? 0.0 : row.getColumn (2).getDouble() };
}

/** The text for a LIKE ... ESCAPE '\' pattern that matches it literally: a tag name such as
    "100%" or "hi_hat" must not act as a wildcard. */
std::string escapeLikePattern (const juce::String& text)
{
    std::string escaped;

    for (const char c : text.toStdString())
    {
        if (c == '\\' || c == '%' || c == '_')
            escaped += '\\';

        escaped += c;
    }

    return escaped;
}

/** Begins a transaction of the service for the message thread's write on its own thread, waiting
    as a job does for another connection's write lock and for the turn of a job of this instance,
    behind a dialog of the host. */
class WriteLockJob : public ThreadWithModal
{
public:
    WriteLockJob (const LocalDataService& dataService, JobHost* host)
        : ThreadWithModal (TRANS ("Waiting for the library database"), false, false, host, stopWaitMs, {}),
          service (dataService),
          user (juce::Thread::getCurrentThreadId())
    {
    }

    ~WriteLockJob() override { waitForJobToEnd(); }

    void run() override
    {
        try
        {
            transaction = std::make_unique<LocalDataService::Transaction> (service, WriteLockWait(), user);
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }
    }

    /** The transaction begun, or null with what stopped it. */
    std::unique_ptr<LocalDataService::Transaction> takeTransaction (juce::String& whyNot)
    {
        if (transaction == nullptr)
            whyNot = failure.isNotEmpty() ? failure : juce::String ("the wait was stopped");

        return std::move (transaction);
    }

private:
    static constexpr int stopWaitMs = 10000;

    const LocalDataService& service;
    const juce::Thread::ThreadID user;
    std::unique_ptr<LocalDataService::Transaction> transaction;
    juce::String failure;
};

/** A user's write that waits for its turn, counted while it waits: a job's next transaction
    waits behind it. Under the statement lock. */
class WaitingUserWrite
{
public:
    WaitingUserWrite (int& waitingCount, bool isUserWrite) : count (waitingCount), counted (isUserWrite)
    {
        if (counted)
            ++count;
    }

    ~WaitingUserWrite()
    {
        if (counted)
            --count;
    }

private:
    int& count;
    const bool counted;

    JUCE_DECLARE_NON_COPYABLE (WaitingUserWrite)
};

bool isMessageThread (juce::Thread::ThreadID thread)
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->getCurrentMessageThread() == thread;
}
} // namespace

//==================================================================================================
LocalDataService::Transaction::Transaction (const LocalDataService& owner)
    : Transaction (owner, WriteLockWait())
{
}

LocalDataService::Transaction::Transaction (const LocalDataService& owner, WriteLockWait wait)
    : Transaction (owner, std::move (wait), juce::Thread::getCurrentThreadId())
{
}

LocalDataService::Transaction::Transaction (const LocalDataService& owner, WriteLockWait wait, juce::Thread::ThreadID user)
    : service (owner),
      holder (user),
      userWrite (isMessageThread (user)),
      belowLoop (user != juce::Thread::getCurrentThreadId())
{
    auto lock = service.lockStatements();
    const WaitingUserWrite waiting (service.userWritesWaiting, userWrite);

    for (;;)
    {
        if (! service.usable || service.database == nullptr)
            throw std::runtime_error ("the library database is not open");

        // Never inside another thread's transaction: a rollback of that one would take this one's
        // writes with it.
        if (service.isTurnTakenFor (holder, userWrite))
        {
            // The user's write below cannot end before this returns: waiting for it is no use.
            if (service.isUserWriteBelow() || ! wait.waitForTurn (lock))
                throw SQLite::Exception ("another write of this instance is under way", SQLITE_BUSY);

            continue;
        }

        const int changesBefore = WriteLockWait::changesOf (*service.database);

        try
        {
            transaction = std::make_unique<SQLite::Transaction> (*service.database, SQLite::TransactionBehavior::IMMEDIATE);

            if (userWrite)
                heldByMessageThread.emplace (*service.database);

            service.searchRows = SearchRows::notAsked;
            service.openTransaction = this;
            return;
        }
        catch (const std::exception& e)
        {
            if (! wait.tryAgain (e, *service.database, changesBefore, lock))
                throw;
        }
    }
}

LocalDataService::Transaction::~Transaction()
{
    if (abandoned)
        return;

    const auto lock = service.lockStatements();
    end();
}

void LocalDataService::Transaction::commit()
{
    if (abandoned)
        throw Closed();

    const auto lock = service.lockStatements();

    if (service.searchRows == SearchRows::deferred)
        SearchIndex::writeDeferredRows (*service.database);

    transaction->commit();
    end();
}

void LocalDataService::Transaction::end()
{
    // Rolls back unless committed.
    transaction.reset();
    heldByMessageThread.reset();
    service.searchRows = SearchRows::noTransaction;

    if (service.openTransaction == this)
        service.openTransaction = nullptr;
}

void LocalDataService::Transaction::abandon()
{
    end();
    abandoned = true;
}

bool LocalDataService::isTurnTakenFor (juce::Thread::ThreadID user, bool userWrite) const
{
    // A thread's second transaction inside its own is SQLite's to refuse. One begun on behalf of
    // another thread (a user's write's wait) waits for any open one, that thread's short ones too.
    if (openTransaction != nullptr)
        return user != juce::Thread::getCurrentThreadId() || ! ownsOpenTransaction();

    return ! userWrite && userWritesWaiting > 0;
}

LocalDataService::Turn LocalDataService::takeTurn() const
{
    if (openTransaction == nullptr || ownsOpenTransaction())
        return Turn::now;

    return juce::MessageManager::existsAndIsCurrentThread() ? Turn::readOnly : Turn::waitForIt;
}

bool LocalDataService::ownsOpenTransaction() const
{
    return openTransaction != nullptr && openTransaction->holder == juce::Thread::getCurrentThreadId() && ! isUserWriteBelow();
}

bool LocalDataService::isUserWriteBelow() const
{
    // belowLoop is the message thread's once the transaction is open: asked there only.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return false;

    const auto lock = lockStatements();
    return openTransaction != nullptr && openTransaction->userWrite && openTransaction->belowLoop;
}

JobHost* LocalDataService::currentJobHost() const
{
    return jobHost != nullptr ? jobHost() : nullptr;
}

void LocalDataService::deferSearchRowsFrom (juce::int64 fileId) const
{
    // Outside a Transaction nobody would write them: the triggers do.
    if (searchRows != SearchRows::notAsked)
        return;

    searchRows = SearchIndex::deferRowsFrom (*database, fileId) ? SearchRows::deferred : SearchRows::byTriggers;
}

//==================================================================================================
void LocalDataService::getAllTagCounts() const
{
    const auto outcome = guarded ("getAllTagCounts", { &LocalDataService::countFilesPerTagQuery }, { "Couldn't get tag counts " }, [this]
    {
        for (const auto& tag : tagsModel->getTags())
        {
            tag->useCount = 0;
            tag->inUse = false;
        }

        auto& query = bound (*countFilesPerTagQuery);

        while (query.executeStep())
        {
            const int tagId = query.getColumn (0).getInt();
            const int count = query.getColumn (1).getInt();

            // A link to a tag that was never loaded counts for nothing.
            if (auto tag = tagsModel->getTagById (tagId))
            {
                tag->useCount = count;
                tag->inUse = count > 0;
            }
        }

        query.reset();
    });

    if (outcome == Outcome::unusable)
        return;

    tagsModel->root->sendChangeMessage();
    tagsModel->root->sendTreeStructureMessage();
}

int LocalDataService::deleteFileTagRows (int fileId, int tagId) const
{
    const int removed = bound (*deleteFileTagQuery, fileId, tagId).exec();

    if (removed > 0)
        bound (*addTagUseCountQuery, -removed, tagId).exec();

    return removed;
}

bool LocalDataService::removeTagFromFile (int fileId, int tagId) const
{
    int removed = 0;

    const auto outcome = guarded ("removeTagFromFile", { &LocalDataService::deleteFileTagQuery, &LocalDataService::addTagUseCountQuery },
                                  { "Exception remove tag from file : " }, [&]
    {
        // Both statements or neither, also inside a job's transaction.
        ScopedWrite write (*database, "removeTagFromFile");
        removed = deleteFileTagRows (fileId, tagId);
        write.commit();
    });

    if (outcome != Outcome::done)
        return false;

    // A link that was not there lowers nothing.
    return tagsModel->addTagCount (tagId, -removed);
}

void LocalDataService::deleteFileRows (int fileId, std::vector<std::pair<int, int>>& removedPerTag) const
{
    log ("Delete file by id " + juce::String (fileId));

    // The links first, so no row is deleted under the cursor that lists them.
    std::vector<int> tagIds;
    auto& select = bound (*selectTagIdsOfFileQuery, fileId);

    while (select.executeStep())
        tagIds.push_back (select.getColumn (0).getInt());

    select.reset();

    for (const auto tagId : tagIds)
    {
        log ("Removing tag from file " + juce::String (fileId) + ". Tag " + juce::String (tagId));

        if (const int removed = deleteFileTagRows (fileId, tagId); removed > 0)
            removedPerTag.emplace_back (tagId, removed);
    }

    for (auto* statement : { deleteFileByIdQuery.get(), deleteSampleMetaQuery.get(), deleteFavouriteQuery.get() })
        bound (*statement, fileId).exec();
}

void LocalDataService::forgetDeletedFiles (const std::vector<int>& fileIds, const std::vector<std::pair<int, int>>& removedPerTag) const
{
    for (const auto& [tagId, removed] : removedPerTag)
        tagsModel->addTagCount (tagId, -removed);

    for (const auto fileId : fileIds)
        favouritesModel->removeFavouriteById (fileId);
}

void LocalDataService::deleteFileById (int fileId)
{
    std::vector<std::pair<int, int>> removedPerTag;

    const std::initializer_list<Slot> statements { &LocalDataService::selectTagIdsOfFileQuery, &LocalDataService::deleteFileTagQuery,
                                                   &LocalDataService::addTagUseCountQuery, &LocalDataService::deleteFileByIdQuery,
                                                   &LocalDataService::deleteSampleMetaQuery, &LocalDataService::deleteFavouriteQuery };

    const auto outcome = guarded ("deleteFileById", statements, { "Exception deleting file " }, [&]
    {
        // Afresh on each attempt: a job's attempt may meet another host's lock and run again.
        removedPerTag.clear();

        ScopedWrite write (*database, "deleteFileById");
        deleteFileRows (fileId, removedPerTag);
        write.commit();
    });

    // The models follow only what was stored.
    if (outcome == Outcome::done)
        forgetDeletedFiles ({ fileId }, removedPerTag);
}

std::optional<int> LocalDataService::changeSourceStatus (int sourceId, int setBits, int clearBits) const
{
    if (sourceId == -1)
        return std::nullopt;

    // Called from the message loop of a user's write that holds its transaction open: neither a
    // part of that write (its rollback would take this along) nor lost, it follows the write.
    if (isUserWriteBelow() && WriteTurn::isTaken())
    {
        log ("A write of the window is under way, the status of library " + juce::String (sourceId) + " follows it");
        WriteTurn::run ([self = selfReference(), sourceId, setBits, clearBits]
        {
            if (self != nullptr)
                self->changeSourceStatus (sourceId, setBits, clearBits);
        });

        return std::nullopt;
    }

    std::optional<int> stored;

    // Not written(): the analysis changes statuses on the message thread too, where a dialog of
    // its own would only get in the user's way; a status not stored is changed again later. On
    // the message thread it still takes a short transaction of its own, waiting for a job's
    // portion as for another host's lock, so that no job's rollback can take it along.
    std::unique_ptr<Transaction> own;

    if (juce::MessageManager::existsAndIsCurrentThread() && isUsable() && ! isInTransactionOfThisThread())
    {
        try
        {
            own = std::make_unique<Transaction> (*this);
        }
        catch (const std::exception& e)
        {
            logFailure ({ "Exception updating source status ", juce::String (sourceId) }, e);
            return std::nullopt;
        }
    }

    guarded ("changeSourceStatus", { &LocalDataService::updateSourceStatusQuery }, { "Exception updating source status " }, [&]
    {
        stored.reset();
        auto& update = bound (*updateSourceStatusQuery, setBits, clearBits, sourceId);

        while (update.executeStep())
            stored = update.getColumn (0).getInt();

        update.reset();

        // Under the statement lock, so the library in memory takes this process's changes in
        // the order they were stored.
        if (stored.has_value() && own == nullptr)
            libraryState->updateSourceStatus (sourceId, *stored);
    });

    if (own != nullptr)
    {
        const auto lock = lockStatements();

        try
        {
            if (stored.has_value())
            {
                own->commit();
                libraryState->updateSourceStatus (sourceId, *stored);
            }
        }
        catch (const std::exception& e)
        {
            logFailure ({ "Exception updating source status ", juce::String (sourceId) }, e);
            stored.reset();
        }

        own.reset();
    }

    if (stored.has_value())
        log ("Set source status " + juce::String (sourceId) + " -> " + juce::String (*stored));

    return stored;
}

void LocalDataService::setSourceStatus (int sourceId, int status) const
{
    changeSourceStatus (sourceId, status, ~status);
}

void LocalDataService::getFavourites() const
{
    // The model is shared by every instance: it changes only once the whole set has been read.
    std::set<int> stored;

    const auto outcome = guarded ("getFavourites", { &LocalDataService::selectAllFavouritesQuery }, { "Error getting all favourites " }, [&]
    {
        auto& query = bound (*selectAllFavouritesQuery);

        while (query.executeStep())
            stored.insert (query.getColumn (0).getInt());

        query.reset();
    });

    if (outcome == Outcome::done)
        favouritesModel->replaceFavourites (std::move (stored));
}

//==================================================================================================
bool LocalDataService::addNewTaggedFileFromDisk (const juce::File& file, const FileSource& source,
                                                 const std::vector<std::shared_ptr<TagNode>>& tags,
                                                 std::vector<int>* linkedTagIds) const
{
    const auto folderPath = StoredPath::folderOf (file, source.folder);
    const auto fileName = file.getFileName().toStdString();
    const auto timestamp = wholeSecondsMs (file);

    juce::int64 fileId = -1;
    bool stored = false;
    std::vector<int> linked;

    const auto outcome = guarded ("addNewTaggedFileFromDisk", { &LocalDataService::replaceFileQuery, &LocalDataService::insertFileTagQuery },
                                  { "Exception adding tagged file " }, [&]
    {
        linked.clear();
        auto& insertFile = bound (*replaceFileQuery, "", folderPath, 1, (int64_t) timestamp, source.id, fileName, -1, 0);

        try
        {
            insertFile.exec();
        }
        catch (const SQLite::Exception& e)
        {
            if (primaryCode (e) != SQLITE_CONSTRAINT)
                throw;

            insertFile.tryReset();
            log ("File not added to db because of CONSTRAINT error");
            return;
        }

        fileId = database->getLastInsertRowid();

        // Before its rows: those of a deferred file pass the triggers by.
        deferSearchRowsFrom (fileId);

        const auto insertLink = [&] (int tagId)
        {
            if (bound (*insertFileTagQuery, (int64_t) fileId, tagId, folderPath, fileName, source.id, -1, 0).exec() > 0)
                linked.push_back (tagId);
        };

        // A tag another host has deleted meanwhile is passed over by the insert.
        for (const auto& tag : tags)
            insertLink (tag->id);

        if (linked.empty())
            insertLink (0);

        stored = true;
    });

    if (linkedTagIds != nullptr)
        *linkedTagIds = stored ? linked : std::vector<int>();

    // A files row without its links would be a sample no search finds: take it out again.
    if (outcome == Outcome::failed && fileId > 0)
        removeUnlinkedFile (fileId);

    return stored;
}

void LocalDataService::removeUnlinkedFile (juce::int64 fileId) const
{
    const auto lock = lockStatements();

    try
    {
        SQLite::Statement removeLinks (*database, "DELETE FROM file_tags WHERE file_id = ?");
        removeLinks.bind (1, (int64_t) fileId);
        removeLinks.exec();

        bound (*deleteFileByIdQuery, (int64_t) fileId).exec();
    }
    catch (const std::exception&)
    {
        // The failure that left the file is logged; the pass's transaction decides what stays.
        deleteFileByIdQuery->tryReset();
    }
}

//==================================================================================================
std::shared_ptr<TagNode> LocalDataService::createUserTag (const juce::String& name, bool skipStoredFiles) const
{
    log ("Creating user tag " + name);

    // The tag's links may be made behind a dialog, with the write lock held: other writes of the
    // process wait for their turn meanwhile.
    const bool nested = WriteTurn::isTaken();
    const WriteTurn::Scope turn;

    // Its id is chosen once the write lock is held.
    const auto matchName = name.toLowerCase().toStdString();
    auto tag = std::make_shared<TagNode> (name, -1, tagsModel->root);
    tag->isUserTag = true;

    // Stored with the tag; the model indexes it only once the tag is committed.
    tag->names.push_back (matchName);

    std::unique_ptr<Transaction> transaction;
    UserTagLinks links;

    try
    {
        // An empty name would be contained in every file name.
        if (name.trim().isEmpty())
            throw std::invalid_argument ("the tag name is empty");

        transaction = storeUserTag (tag, ! nested);

        if (! skipStoredFiles)
            links = linkStoredFiles (*tag, *transaction);

        transaction->commit();
        tagTreeSaved();
    }
    catch (const Closed&)
    {
        // The service went while the tag waited or was matched: nothing of it may be touched.
        return {};
    }
    catch (const std::exception& e)
    {
        {
            const auto lock = lockStatements();
            resetStatements ({ &LocalDataService::tagFilesByNameQuery, &LocalDataService::selectFilesByNameQuery,
                               &LocalDataService::tagFileByIdQuery, &LocalDataService::addTagUseCountQuery });
            transaction.reset();
        }

        log ("Exception creating user tag " + juce::String (e.what()));
        return {};
    }

    // Committed: now the views, the matcher and the counts may know the tag.
    tag->names.clear();
    tagsModel->addNameToTag (tag, matchName);
    tagsModel->addTag (tag);
    tagMatcher->insertKeyword (matchName);
    tagsModel->addTagCount (tag->id, links.linked);

    if (links.markersRemoved > 0)
        tagsModel->addTagCount (0, -links.markersRemoved);

    return tag;
}

std::unique_ptr<LocalDataService::Transaction> LocalDataService::storeUserTag (const std::shared_ptr<TagNode>& tag, bool mayWait) const
{
    {
        const auto lock = lockStatements();

        if (! checkUsable ("createUserTag"))
            throw std::runtime_error ("the library database is not open");
    }

    // Not under the statement lock: a wait on a job thread needs it.
    auto transaction = beginWaitingBehind (mayWait);
    const auto lock = lockStatements();

    // A tree still waiting for its save goes first: tags stored without it would hide it for good.
    writeUnsavedTagTree();

    // With the write lock held, every tag another host has made is stored already, and no other
    // host can pick the same id before this transaction ends.
    tag->id = nextUserTagId();

    // Another host may have stored a tag of this name meanwhile.
    if (isTagNameTakenByAnotherTag (*tag))
        throw std::runtime_error ("the tag could not be stored");

    // An INSERT, never a REPLACE: a new tag must not take the row of another.
    SQLite::Statement insert (*database, "INSERT INTO tags VALUES (?, ?, ?, 0)");
    insert.bind (1, tag->id);
    insert.bind (2, tag->name.toStdString());
    insert.bind (3, tagsModel->root->id);
    insert.exec();
    raiseTagIdMark (tag->id);

    for (const auto& name : tag->names)
    {
        bound (*replaceTagNameQuery, tag->id, name).exec();
        replaceTagNameQuery->reset();
    }

    return transaction;
}

int LocalDataService::nextUserTagId() const
{
    int largest = userTagIdsAbove;

    for (const auto& entry : tagsModel->getTagsById())
        largest = std::max (largest, entry.first);

    largest = std::max (largest, largestStoredTagId());

    // Nor any id given before: other hosts may still keep something under a deleted tag's id.
    largest = std::max (largest, storedTagIdMark());

    return largest + 1;
}

int LocalDataService::largestStoredTagId() const
{
    int largest = database->execAndGet ("SELECT coalesce (max (id), 0) FROM tags").getInt();

    // A deleted tag whose links are still being removed holds its id too.
    if (SearchIndex::hasDeletedTagsTable (*database))
        largest = std::max (largest, database->execAndGet ("SELECT coalesce (max (tag_id), 0) FROM search_deleted_tags").getInt());

    return largest;
}

void LocalDataService::recordTagIdMarkIfMissing() const
{
    // A file made before the mark was kept: its stored ids are all that is known of the ids
    // given on it, and a reset would forget them. Only user tags' ids need it.
    guarded ("recordTagIdMark", {}, { "Exception recording the largest tag id " }, [this]
    {
        const auto needsMark = [this] { return ! hasTagIdMark() && largestStoredTagId() > userTagIdsAbove; };

        if (! needsMark())
            return;

        // Its holder cannot let go while this start-up runs.
        if (WriteLockWait::isHeldByMessageThread (*database))
        {
            log ("Another write of this host holds the library database, the largest tag id is recorded at a later start");
            return;
        }

        ScopedWrite write (*database, "recordTagIdMark");

        // Asked again with the write lock held: another host may have recorded it meanwhile.
        if (needsMark())
            raiseTagIdMark (largestStoredTagId());

        write.commit();
    });
}

bool LocalDataService::hasTagIdMark() const
{
    SQLite::Statement query (*database, "SELECT 1 FROM appmeta WHERE name = ?");
    query.bind (1, tagIdMarkName);
    return query.executeStep();
}

int LocalDataService::storedTagIdMark() const
{
    SQLite::Statement query (*database, "SELECT CAST (value AS INTEGER) FROM appmeta WHERE name = ?");
    query.bind (1, tagIdMarkName);
    return query.executeStep() ? query.getColumn (0).getInt() : 0;
}

void LocalDataService::raiseTagIdMark (int tagId) const
{
    SQLite::Statement raise (*database, "INSERT INTO appmeta (name, value) VALUES (?1, ?2) "
                                        "ON CONFLICT (name) DO UPDATE SET value = max (CAST (value AS INTEGER), ?2)");
    raise.bind (1, tagIdMarkName);
    raise.bind (2, tagId);
    raise.exec();
}

std::unique_ptr<LocalDataService::Transaction> LocalDataService::beginWaitingBehind (bool mayWait) const
{
    try
    {
        return std::make_unique<Transaction> (*this);
    }
    catch (const std::exception& e)
    {
        if (! WriteLockWait::isBusy (e) || ! mayWait || ! juce::MessageManager::existsAndIsCurrentThread() || currentJobHost() == nullptr)
            throw;
    }

    log ("Waiting for the library database");
    const auto self = selfReference();
    std::unique_ptr<Transaction> transaction;
    juce::String failure;

    {
        const RunningJob::Life life (jobBehindWindow, self);
        WriteLockJob job (*this, currentJobHost());
        runBehindWindow (job, self);
        transaction = job.takeTransaction (failure);
    }

    // The job's end ran the message loop as well.
    if (self == nullptr)
        throw Closed();

    throwIfStoppedBehindWindow();

    if (transaction == nullptr)
        throw std::runtime_error (failure.toStdString());

    // The job has gone: from here on the write's own work runs in it.
    const auto lock = lockStatements();
    transaction->belowLoop = false;
    return transaction;
}

juce::WeakReference<LocalDataService> LocalDataService::selfReference() const
{
    return juce::WeakReference<LocalDataService> (const_cast<LocalDataService*> (this));
}

void LocalDataService::runBehindWindow (ThreadWithModal& job, const juce::WeakReference<LocalDataService>& self) const
{
    stoppedBehindWindow = false;

    if (! jobBehindWindow.run (job, self))
        throw Closed();
}

void LocalDataService::throwIfStoppedBehindWindow() const
{
    // What a job stopped by its window's or instance's closing leaves is never stored.
    if (stoppedBehindWindow)
        throw std::runtime_error ("the window closed before the write was done");
}

void LocalDataService::stopWaitingBehindWindow()
{
    if (jobBehindWindow.isRunning())
        stoppedBehindWindow = true;

    jobBehindWindow.stop();
}

LocalDataService::UserTagLinks LocalDataService::linkStoredFiles (const TagNode& tag, Transaction& transaction) const
{
    UserTagLinks links;
    links.linked = config.useRegex ? linkFilesHoldingTheWord (tag, transaction) : linkFilesContainingTheName (tag);

    const auto lock = lockStatements();

    // A file that now has a tag is no longer untagged.
    SQLite::Statement removeMarkers (*database, "DELETE FROM file_tags WHERE tag_id = 0 AND file_id IN "
                                                "(SELECT file_id FROM file_tags WHERE tag_id = ?)");
    removeMarkers.bind (1, tag.id);
    links.markersRemoved = removeMarkers.exec();

    if (links.markersRemoved > 0)
        bound (*addTagUseCountQuery, -links.markersRemoved, 0).exec();

    log ("Tag Count " + juce::String (links.linked));
    bound (*addTagUseCountQuery, links.linked, tag.id).exec();
    return links;
}

int LocalDataService::linkFilesContainingTheName (const TagNode& tag) const
{
    const auto lock = lockStatements();
    return bound (*tagFilesByNameQuery, tag.id, escapeLikePattern (tag.name)).exec();
}

int LocalDataService::linkFilesHoldingTheWord (const TagNode& tag, Transaction& transaction) const
{
    std::map<int, std::string> candidates;

    {
        const auto lock = lockStatements();
        auto& select = bound (*selectFilesByNameQuery, escapeLikePattern (tag.name));

        while (select.executeStep())
            candidates.emplace (select.getColumn (0).getInt(), select.getColumn (1).getString());

        select.reset();
    }

    // Asked now: the wait for the write lock ran the message loop, in which the window may have closed.
    auto* host = currentJobHost();

    if (host == nullptr)
        throw std::runtime_error ("no window to show the job in");

    // The statement lock is not held while the job runs: the message loop goes on.
    const auto self = selfReference();
    std::vector<int> matchingIds;

    {
        // The transaction lives in the caller's frame, whatever goes meanwhile.
        const RunningJob::Life life (jobBehindWindow, self);
        const juce::ScopedValueSetter<bool> belowTheJob (transaction.belowLoop, true);
        TagExistingJob job (host, std::move (candidates));
        job.setTag (tag.name, tag.id);
        runBehindWindow (job, self);
        matchingIds = std::move (job.matchingIds);
    }

    if (self == nullptr)
        throw Closed();

    // Cancel keeps the matches so far; a window that went stopped the job midway, or as it
    // ended, and a part of the matches is no answer.
    throwIfStoppedBehindWindow();

    if (currentJobHost() == nullptr)
        throw std::runtime_error ("the window closed while the tag was applied");

    const auto lock = lockStatements();
    int linked = 0;

    for (const auto fileId : matchingIds)
        linked += bound (*tagFileByIdQuery, tag.id, fileId).exec();

    return linked;
}

//==================================================================================================
void LocalDataService::addFolder (const juce::File& folder, int sourceId)
{
    const auto path = folder.getFullPathName().toStdString();
    const auto modified = juce::Time (wholeSecondsMs (folder)).toISO8601 (true).toStdString();

    guarded ("addFolder", { &LocalDataService::replaceFolderQuery }, { "Exception adding folder " },
             [&] { bound (*replaceFolderQuery, path, sourceId, modified).exec(); });
}

void LocalDataService::writeSourceTotal (int sourceId, int total)
{
    guarded ("writeSourceTotal", { &LocalDataService::updateSourceFileCountQuery }, { "Exception writing source total " },
             [&] { bound (*updateSourceFileCountQuery, total, sourceId).exec(); });
}

LocalDataService::NewFileSource LocalDataService::addFileSource (const juce::String& name, const juce::File& folder, int status, int fileCount)
{
    NewFileSource added;

    guarded ("addFileSource", { &LocalDataService::replaceFileSourceQuery }, { "Exception adding library " }, [&]
    {
        auto& insert = bound (*replaceFileSourceQuery, name.toStdString(), folder.getFullPathName().toStdString(), status, fileCount, 0, 0);

        try
        {
            insert.exec();
        }
        catch (const SQLite::Exception& e)
        {
            // reset() would throw the step's error again.
            insert.tryReset();

            if (e.getExtendedErrorCode() != SQLITE_CONSTRAINT_UNIQUE)
                throw;

            // Another instance added this path since the caller looked.
            added.pathTaken = true;
            return;
        }

        insert.reset();
        added.id = (int) database->getLastInsertRowid();
    });

    return added;
}

bool LocalDataService::addTagUseCount (int tagId, int count) const
{
    return guarded ("addTagUseCount", { &LocalDataService::addTagUseCountQuery }, { "Exception updating tag count : " },
                    [&] { bound (*addTagUseCountQuery, count, tagId).exec(); })
        == Outcome::done;
}

bool LocalDataService::writeSourceTaggedCount (int sourceId, int taggedCount) const
{
    return guarded ("writeSourceTaggedCount", { &LocalDataService::updateSourceTaggedCountQuery }, { "Exception writing tagged count " },
                    [&] { bound (*updateSourceTaggedCountQuery, taggedCount, sourceId).exec(); })
        == Outcome::done;
}

std::optional<LocalDataService::SourceCounts> LocalDataService::storeSourceCounts (int sourceId, std::optional<int> notYetStored) const
{
    std::optional<SourceCounts> stored;

    guarded ("storeSourceCounts", {}, { "Exception storing the counts of library ", juce::String (sourceId) }, [&]
    {
        // One snapshot from the count to the update, also when called outside a transaction.
        ScopedWrite write (*database, "storeSourceCounts");
        const auto counts = writeSourceCounts (sourceId, notYetStored);
        write.commit();
        stored = counts;
    });

    return stored;
}

std::optional<LocalDataService::SourceCounts> LocalDataService::writeSourceCounts (int sourceId, std::optional<int> notYetStored) const
{
    // Counted by SQLite in the writer's transaction: a host's own tally misses what other
    // hosts stored or removed meanwhile. The old counts on the right are the row's before.
    const auto storedFiles = libraryFileCount->filesOf (sourceId);

    SQLite::Statement update (*database, "UPDATE filesources SET "
                                         "file_count = ?2 + coalesce (?3, max (0, file_count - tagged_count)), "
                                         "tagged_count = ?2 WHERE id = ?1");
    update.bind (1, sourceId);
    update.bind (2, storedFiles);

    if (notYetStored.has_value())
        update.bind (3, std::max (0, *notYetStored));

    if (update.exec() == 0)
        return {};

    SQLite::Statement select (*database, "SELECT file_count, tagged_count FROM filesources WHERE id = ?");
    select.bind (1, sourceId);

    if (! select.executeStep())
        return {};

    return SourceCounts { select.getColumn (0).getInt(), select.getColumn (1).getInt() };
}

std::map<juce::String, juce::String> LocalDataService::getFileInfo (int fileId) const
{
    std::map<juce::String, juce::String> properties;

    guarded ("getFileInfo", { &LocalDataService::selectFileInfoQuery }, { "Exception getting sample properties " }, [&]
    {
        auto& query = bound (*selectFileInfoQuery, fileId);

        while (query.executeStep())
            properties[juce::String::fromUTF8 (query.getColumn (1).getText())] = juce::String::fromUTF8 (query.getColumn (2).getText());

        query.reset();
    });

    return properties;
}

void LocalDataService::writeSampleTempo (int fileId, double tempo) const
{
    {
        const auto lock = lockStatements();

        if (! checkUsable ("writeSampleTempo"))
            return;
    }

    // As the other writes the user asks for: another host's lock is waited for behind the dialog.
    const bool nested = WriteTurn::isTaken();
    const WriteTurn::Scope turn;
    std::unique_ptr<Transaction> transaction;

    // A service gone meanwhile throws Closed, which the caller lets through untouched.
    if (juce::MessageManager::existsAndIsCurrentThread() && ! isInTransactionOfThisThread())
        transaction = beginWaitingBehind (! nested);

    {
        const auto lock = lockStatements();

        try
        {
            // Both or neither: inside the transaction above, or one of its own.
            ScopedWrite write (*database, "writeSampleTempo");

            // A file never measured has no sample_meta row yet: the statement makes it, with the
            // file's own length and loop, so the analysis still finds it unmeasured. No row at
            // all means the file is no longer stored.
            if (bound (*updateSampleTempoQuery, tempo, fileId).exec() == 0)
                throw std::runtime_error ("no stored sample with id " + std::to_string (fileId));

            // The analysis measures the file later, and keeps this tempo.
            bound (*replaceFileInfoQuery, fileId, tempoSetByUser, "1").exec();
            write.commit();
        }
        catch (const std::exception&)
        {
            // The transaction rolls back as it goes.
            updateSampleTempoQuery->tryReset();
            replaceFileInfoQuery->tryReset();
            throw;
        }
    }

    if (transaction != nullptr)
        transaction->commit();
}

bool LocalDataService::writeAnalysisResult (const AnalysisResult& result)
{
    const auto outcome = tryWriteAnalysisResult (result);
    return outcome == WriteOutcome::written || outcome == WriteOutcome::dropped;
}

LocalDataService::WriteOutcome LocalDataService::tryWriteAnalysisResult (const AnalysisResult& result, bool waitWhenBusy,
                                                                         AnalysisResult* landed, bool replaceUnreadable)
{
    const std::initializer_list<Slot> statements { &LocalDataService::updateFileAnalysisQuery, &LocalDataService::updateFileTagsAnalysisQuery,
                                                   &LocalDataService::replaceSampleMetaQuery, &LocalDataService::selectStoredAnalysisQuery };
    const int loop = result.isLoop ? 1 : 0;
    auto outcome = WriteOutcome::failed;

    guarded ("writeAnalysisResult", statements, { "Exception in writeAnalysisResult " }, [&]
    {
        // The wait belongs to the connection: it is taken off and put back under the statement
        // lock, so no other statement runs without it meanwhile.
        struct BusyTimeout
        {
            BusyTimeout (SQLite::Database& db, bool wait) : database (db), changed (! wait) { if (changed) database.setBusyTimeout (0); }
            ~BusyTimeout() { if (changed) WriteLockWait::install (database); }
            SQLite::Database& database;
            const bool changed;
        };

        const BusyTimeout busyTimeout (*database, waitWhenBusy);

        // A transaction of this connection under way (a job's portion, or a write of the user's
        // that waits behind a dialog) is written into later, as another host's lock is.
        if (sqlite3_get_autocommit (database->getHandle()) == 0)
        {
            outcome = WriteOutcome::busy;
            return;
        }

        // Read back only for a caller that shows it, under the same write lock as the write.
        const auto readBack = [&]
        {
            if (landed == nullptr)
                return;

            auto& stored = *selectStoredAnalysisQuery;
            bound (stored, result.fileId);

            if (stored.executeStep())
                *landed = storedMeasure (result.fileId, stored);

            stored.reset();
        };

        try
        {
            // Immediate: whether the file is still unmeasured is decided under the write lock, so
            // no other host's write falls between that check and this one.
            SQLite::Transaction transaction (*database, SQLite::TransactionBehavior::IMMEDIATE);

            // Measured meanwhile (by another instance, at selection, or by another host), or gone
            // (its library removed, everything reset): what is stored stays, and a sample_meta row
            // would be an orphan that a later file of the same id inherits. The caller shows what
            // is stored instead.
            if (bound (*updateFileAnalysisQuery, result.lengthMs, loop, result.fileId, loopSetByUser, replaceUnreadable ? 1 : 0).exec() == 0)
            {
                log ("Write analysis result : file " + juce::String (result.fileId) + " is measured already or no longer stored, result dropped");
                readBack();
                outcome = WriteOutcome::dropped;
                return;
            }

            bound (*updateFileTagsAnalysisQuery, result.fileId).exec();
            bound (*replaceSampleMetaQuery, result.fileId, result.tempo, tempoSetByUser).exec();
            readBack();
            transaction.commit();
            outcome = WriteOutcome::written;
        }
        catch (const SQLite::Exception& e)
        {
            // The transaction has rolled back by now.
            resetStatements (statements);
            outcome = classifyWriteFailure (e);
        }
    });

    return outcome;
}

LocalDataService::WriteOutcome LocalDataService::classifyWriteFailure (const SQLite::Exception& e) const
{
    if (e.getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY)
    {
        log ("Write analysis result : result already written!");
        return WriteOutcome::written;
    }

    if (primaryCode (e) == SQLITE_BUSY)
    {
        log ("Write analysis result : Database is busy.");
        return WriteOutcome::busy;
    }

    log ("Write analysis result : SQLITE error " + juce::String (e.getErrorCode()) + ":"
         + juce::String (e.getExtendedErrorCode() / 256));
    return WriteOutcome::failed;
}

bool LocalDataService::setSampleProperty (int fileId, const juce::String& property, const juce::String& value) const
{
    return written ("setSampleProperty", { &LocalDataService::replaceFileInfoQuery }, { "Exception setting sample property " },
                    [&] { bound (*replaceFileInfoQuery, fileId, property.toStdString(), value.toStdString()).exec(); })
        == Outcome::done;
}

bool LocalDataService::updateFileLoop (int fileId, bool loop)
{
    const std::initializer_list<Slot> flags { &LocalDataService::updateSampleLoopQuery, &LocalDataService::updateFileTagsLoopQuery,
                                              &LocalDataService::updateFileLoopQuery };
    const std::initializer_list<Slot> statements { &LocalDataService::updateSampleLoopQuery, &LocalDataService::updateFileTagsLoopQuery,
                                                   &LocalDataService::updateFileLoopQuery, &LocalDataService::replaceFileInfoQuery };

    return written ("updateFileLoop", statements, { "Exception updating file loop " }, [&]
    {
        // All or none; an exception rolls the write back. The sample_meta row may not be made yet
        // (the analysis makes it from the files row), but the files row must be there.
        ScopedWrite write (*database, "updateFileLoop");

        for (const auto member : flags)
            if (bound (*(this->*member), loop ? 1 : 0, fileId).exec() == 0 && member == &LocalDataService::updateFileLoopQuery)
                throw std::runtime_error ("no stored sample with id " + std::to_string (fileId));

        // The analysis measures the file later, and keeps this flag.
        bound (*replaceFileInfoQuery, fileId, loopSetByUser, "1").exec();
        write.commit();
    }) == Outcome::done;
}

//==================================================================================================
void LocalDataService::getAllFileSources() const
{
    loadFileSources();
}

std::optional<std::set<int>> LocalDataService::loadFileSources() const
{
    std::optional<std::set<int>> stored;

    guarded ("getAllFileSources", { &LocalDataService::selectAllFileSourcesQuery }, { "Couldn't get file sources from DB " }, [&]
    {
        auto& query = bound (*selectAllFileSourcesQuery);
        stored = StoredLibraries::load (query, *libraryState, "LocalDataService::getAllFileSources exception ");
        query.reset();
    });

    return stored;
}

void LocalDataService::syncFileSources() const
{
    const auto stored = loadFileSources();

    if (! stored.has_value())
        return;

    for (const auto& source : libraryState->getSources())
    {
        if (stored->count (source->id) > 0)
            continue;

        log ("Library " + juce::String (source->id) + " " + source->getName() + " is no longer stored; another instance removed it");
        libraryState->removeFileSource (source->id, source->folder);
    }
}

bool LocalDataService::isLibraryStored (int sourceId) const
{
    bool stored = false;

    guarded ("isLibraryStored", {}, { "Exception looking up library ", juce::String (sourceId) }, [&]
    {
        SQLite::Statement query (*database, "SELECT count(id) FROM filesources WHERE id = ?");
        query.bind (1, sourceId);
        stored = query.executeStep() && query.getColumn (0).getInt() > 0;
    });

    return stored;
}

LocalDataService::StoredSample LocalDataService::checkFileExists (const juce::String& path, int probableId) const
{
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    const auto folder = file.getParentDirectory();
    StoredSample stored;

    guarded ("checkFileExists", { &LocalDataService::selectAllFileSourcesQuery, &LocalDataService::selectFileByIdInSourceQuery,
                                  &LocalDataService::selectFileByNameInSourceQuery, &LocalDataService::selectFileInSourceQuery },
             { "Exception checking path exists " }, [&]
    {
        // Folders that differ only in letter case are two folders where names are case-sensitive:
        // a library whose root is written exactly as the path comes first. One matching only
        // without case (a case-insensitive volume reached by another spelling) is the fallback.
        struct Match
        {
            int sourceId = -1;
            juce::String relativePath;
        };

        Match exact, loose;
        const auto folderPath = folder.getFullPathName();
        auto& libraries = bound (*selectAllFileSourcesQuery);

        while (exact.sourceId < 0 && libraries.executeStep())
        {
            const auto rootPath = juce::String::fromUTF8 (libraries.getColumn (2).getText());

            // A library whose folder is missing, or named by no absolute path, holds no file.
            if (! juce::File::isAbsolutePath (rootPath))
                continue;

            const juce::File root (rootPath);
            const auto id = libraries.getColumn (0).getInt();
            const auto rootWithSeparator = juce::File::addTrailingSeparator (root.getFullPathName());
            const bool looseWanted = loose.sourceId < 0;

            if (folderPath == root.getFullPathName())
                exact = { id, "." };
            else if (folderPath.startsWith (rootWithSeparator))
                exact = { id, folderPath.substring (rootWithSeparator.length()) };
            else if (looseWanted && folderPath.equalsIgnoreCase (root.getFullPathName()))
                loose = { id, "." };
            else if (looseWanted && folder.isAChildOf (root))
                loose = { id, folder.getRelativePathFrom (root) };
        }

        libraries.reset();

        const auto& match = exact.sourceId >= 0 ? exact : loose;
        const auto& relativePath = match.relativePath;
        stored.sourceId = match.sourceId;

        if (stored.sourceId < 0)
        {
            log ("Source folder not found for " + path);
            return;
        }

        log ("Checking file exists with relative path " + relativePath);

        // The same relative file may lie in two libraries: the library's id is asked for too.
        const auto storedFolder = relativePath.toStdString();
        const auto name = file.getFileName().toStdString();
        int rows = 0;
        int columns = 0;

        const auto read = [&] (SQLite::Statement& query)
        {
            columns = query.getColumnCount();

            for (; rows < 2 && query.executeStep(); ++rows)
                if (rows == 0)
                    stored.measure = storedMeasure (query.getColumn (3).getInt(), query);

            query.reset();
        };

        if (probableId > 0)
            read (bound (*selectFileByIdInSourceQuery, storedFolder, name, stored.sourceId, probableId));

        // Where the id names another file, the files of that name (compared without case) are
        // found through an index of names, then compared exactly: the schema's index, or the
        // search objects' that takes its place. Without either, the library's files are read.
        if (rows == 0)
        {
            // The indexes and the rows in one snapshot: another host's build of the search
            // objects drops the schema's index.
            ScopedSavepoint snapshot (*database, "checkFileExists");

            if (hasFilesNameIndex (*database))
            {
                read (bound (*selectFileByNameInSourceQuery, storedFolder, name, stored.sourceId));
            }
            else if (SearchIndex::holdsFileNames (*database))
            {
                SQLite::Statement query (*database, selectFileBySearchNameInSource);
                read (bound (query, storedFolder, name, stored.sourceId));
            }
            else
            {
                read (bound (*selectFileInSourceQuery, storedFolder, name, stored.sourceId));
            }

            snapshot.release();
        }

        log ("Check exists col count " + juce::String (columns));
        log ("Check File Exists in db " + juce::String (rows));
        stored.found = rows == 1;

        if (! stored.found)
            stored.measure = {};
    });

    return stored;
}

} // namespace kavo
