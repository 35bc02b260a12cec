#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/VariadicBind.h>

#include "library/AnalysisResult.h"
#include "library/AudioLibraryItem.h"
#include "library/FavouritesModel.h"
#include "library/LibraryFileCount.h"
#include "library/LibraryState.h"
#include "library/ScopedSavepoint.h"
#include "library/TagsFollower.h"
#include "library/TagsModel.h"
#include "library/WriteLockWait.h"
#include "library/WriteTurn.h"
#include "state/Config.h"
#include "state/KavoLogger.h"
#include "tagging/JobHost.h"
#include "tagging/TagMatcher.h"
#include "tagging/ThreadWithModal.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kavo
{

/** The read-write service of the library database "kavo.db3": it owns the one
    read-write connection, creates the schema of a new file or migrates an existing one, stamps
    the schema version and prepares the catalogue of 63 statements through which it reads and
    writes the library. The rest of the system calls its named operations.

    Failures never leave the service: a connection that cannot be opened or a statement that cannot
    be prepared is logged in one line and leaves the service unusable (isUsable() false, no
    connection, every statement slot empty); every later call then logs and returns false.

    Threads: the connection and its statements serve the message thread and job threads. Every
    reset/bind/step sequence on a statement, and every read of database->getLastInsertRowid() that
    belongs to it, must be done while holding lockStatements(), so two threads never interleave
    their bindings or cursors on one statement. Hold the lock for one statement sequence (or a few
    that belong together), not across a whole job transaction. */
class LocalDataService
{
public:
    LocalDataService();
    ~LocalDataService();

    /** Opens or creates the database at path, creates the schema or migrates, stamps the version
        and prepares all 63 statements. Never throws; see isUsable() for the outcome. A second
        call first closes what is open. */
    void startup (const juce::String& path);

    /** Prepares again the three statements that store analysis results (each replacing the one
        in its slot). Never throws: false (logged) on an unusable service or a failed prepare,
        which leaves the earlier statements in place. */
    bool createAnalysisQueries();

    /** Writes the appmeta row "dbversion" with the version, unprepared. Does not change dbVersion.
        Never throws: false (logged) on an unusable service or a failed write. */
    bool writeDbVersion (int version);

    /** Drops every prepared statement, then closes the connection. The service is unusable until
        the next startup. */
    void close();

    /** True after a startup that opened the connection and prepared every statement, until close. */
    bool isUsable() const;

    /** Where the user's writes on the message thread wait while another connection holds the
        write lock: the window's dialog overlay, null while no window is open. */
    void setJobHost (JobHostAccessor accessor);

    /** The window or the instance is closing: a user's write that waits (or works) behind the
        window's dialog stops at once and is not stored. Message thread. */
    void stopWaitingBehindWindow();

    /** How many operations of job threads wait for another thread's transaction on the
        connection to end before they begin. */
    int getOperationsWaitingForTurn() const noexcept { return waitingForTurn.load(); }

    /** The lock to hold around each reset/bind/step sequence on one of the statements below. */
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lockStatements() const;

    /** A transaction held across many operations, such as a portion of a tagging pass. It begins
        with the write lock (BEGIN IMMEDIATE), waiting for another connection's as WriteLockWait
        says, so everything it reads is current until it ends. The statement lock is taken only to
        begin, commit and roll back, so the operations of other threads run between the pass's own.
        The search rows of the files added in it are written in one go when it commits (see
        SearchIndex::deferRowsFrom).

        The connection has one transaction at a time, so the threads sharing it take turns: one
        begins once another thread's has ended, waiting as WriteLockWait::waitForTurn says. A
        user's write (the message thread's) goes first: while one waits, a job's next transaction
        waits behind it, so a job gives it the turn between its portions. */
    class Transaction
    {
    public:
        /** Begins; throws when the service is not usable, the lock did not come in time or SQLite
            refuses. */
        explicit Transaction (const LocalDataService& service);

        /** Begins, waiting for the lock as the wait says. */
        Transaction (const LocalDataService& service, WriteLockWait wait);

        /** Begins for the thread that will use it: a job thread waiting for the lock on behalf of
            the message thread's write begins it for the message thread. */
        Transaction (const LocalDataService& service, WriteLockWait wait, juce::Thread::ThreadID user);

        /** Rolls back unless committed. */
        ~Transaction();

        /** Writes the search rows of the files added, then commits. Throws when SQLite refuses;
            the transaction then rolls back when it goes. */
        void commit();

    private:
        friend class LocalDataService;

        /** Rolls back and lets go of the service, which is closing: nothing of it is touched from
            then on. Under the statement lock. */
        void abandon();

        /** Ends the transaction, giving the turn to the next; under the statement lock. */
        void end();

        const LocalDataService& service;
        const juce::Thread::ThreadID holder;
        const bool userWrite;

        /** Set while a job of the user's write runs the message loop above it: begun on a job
            thread for a write waiting behind the window, or open while a new tag is matched.
            Message thread, but for the constructor. */
        bool belowLoop;
        bool abandoned = false;
        std::unique_ptr<SQLite::Transaction> transaction;

        /** A user's write holds the file's write lock for the message thread while it is open:
            a start-up of another instance does not wait for it. */
        std::optional<WriteLockWait::HeldByMessageThread> heldByMessageThread;

        JUCE_DECLARE_NON_COPYABLE (Transaction)
    };

    //==============================================================================================
    // The tag tree.

    /** Fills the tag model and the matcher's keywords from the tags and tag_names tables. While
        the tags table is empty it builds the tree from "tagTree.json" in the data folder, or the
        built-in tree, and saves it, so later starts load it from the database. Never throws. */
    void getAllTags() const;

    /** Writes the tag's row and its match names inside the caller's transaction. A tag whose name
        (compared without case) another stored tag has already is not written. Never throws. */
    void saveTagToDB (const std::shared_ptr<TagNode>& tag) const;

    //==============================================================================================
    // Library operations. Each catches its own failures at this boundary, logs them in one line and
    // returns what its comment says; none throws. They take the statement lock themselves.

    /** Reloads every tag's use count from file_tags, then tells the tag views through the root tag.
        A row of a tag the model does not know is skipped. */
    void getAllTagCounts() const;

    /** Unlinks the tag from the file and lowers the tag's use count, in the database and in the
        model, by the number of links actually removed. Returns whether the tag is still in use
        (false after a failure). */
    bool removeTagFromFile (int fileId, int tagId) const;

    /** Removes the file with its tag links (lowering their use counts), its sample_meta row and its
        favourite, all or nothing; its file_info rows stay. Works inside a caller's transaction too. */
    void deleteFileById (int fileId);

    /** Sets the bits of setBits and clears those of clearBits (clearing wins) in the library's
        stored status, in one statement, so that the bits another writer changed meanwhile (a job,
        the analysis, another host) stay as they are. The library in memory gets the status as
        stored. Returns that status; nothing when the library is not stored, the write failed
        (logged) or the id is -1, and nothing yet when it was asked from the message loop of a
        user's write that holds its transaction open: it is stored once that write has ended. */
    std::optional<int> changeSourceStatus (int sourceId, int setBits, int clearBits) const;

    /** Stores a whole status, every other bit cleared: only for a status that is not derived from
        the one stored. Id -1 does nothing. */
    void setSourceStatus (int sourceId, int status) const;

    /** Replaces the favourites model's set with the stored favourites; a read that fails, or a
        service that is not usable, leaves the model as it is. */
    void getFavourites() const;

    /** Stores one scanned file of the library with one file_tags row per tag that is still
        stored (or one row for "No Tag" when none is). Runs inside the tagger's transaction, whose
        commit writes the file's search rows. Returns false when the file was not stored; a
        half-stored file is taken out again. linkedTagIds, when given, gets the tag ids linked,
        the marker's included. */
    bool addNewTaggedFileFromDisk (const juce::File& file, const FileSource& source,
                                   const std::vector<std::shared_ptr<TagNode>>& tags,
                                   std::vector<int>* linkedTagIds = nullptr) const;

    /** Makes a user tag (id above every id stored or in the model, at least 10001, chosen with the
        write lock held) and stores it in one transaction, never in place of another tag. Unless skipStoredFiles, it also links every stored file whose name contains
        the name (LIKE), or with useRegex holds it as a whole word (a job behind the window's dialog);
        such files lose their "No Tag" row. The tag reaches the tag model and the matcher only
        once committed; after a failure nothing is left and the result is empty. Message thread. */
    std::shared_ptr<TagNode> createUserTag (const juce::String& name, bool skipStoredFiles) const;

    /** Stores a folder of the library with its modification time. */
    void addFolder (const juce::File& folder, int sourceId);

    /** Stores the library's file count. */
    void writeSourceTotal (int sourceId, int total);

    /** What adding a library's row gave: its id, or -1 and whether its path was stored already. */
    struct NewFileSource
    {
        int id = -1;
        bool pathTaken = false;
    };

    /** Stores a new library (tagged and analysed counts 0). A path that is stored already is
        refused by the database: nothing is added and pathTaken says so. */
    NewFileSource addFileSource (const juce::String& name, const juce::File& folder, int status, int fileCount);

    /** Raises the tag's stored use count by count (lowers it when negative). False after a failure. */
    bool addTagUseCount (int tagId, int count) const;

    /** Stores the library's tagged count. False after a failure. */
    bool writeSourceTaggedCount (int sourceId, int taggedCount) const;

    /** A library's file and tagged counts as stored. */
    struct SourceCounts
    {
        int fileCount = 0;
        int taggedCount = 0;
    };

    /** Sets the library's tagged count to its stored files, and its file count to those plus
        notYetStored (files on disk a pass has still to store, or that were refused); without
        notYetStored the stored gap between the two counts stays. Run inside the transaction that
        changed the library's files, so that another host's write cannot come in between. The
        counts as stored, or nothing when the library is gone or the write failed (logged). The
        library in memory is left to the caller, which knows when the transaction is committed. */
    std::optional<SourceCounts> storeSourceCounts (int sourceId, std::optional<int> notYetStored) const;

    /** The stored file_info properties of a file (property -> value); empty when it has none or
        they could not be read. */
    std::map<juce::String, juce::String> getFileInfo (int fileId) const;

    /** Stores a tempo the user typed for a file's sample_meta row, making the row when the file
        has none yet, waiting for another host's lock as written() does. Unlike the other
        operations it throws a database failure to its caller, whose log line names the edit, and
        so it does when the file is no longer stored; does nothing while the service is not usable. */
    void writeSampleTempo (int fileId, double tempo) const;

    /** The file_info properties that mark a sample's loop flag and its tempo as set by the user:
        a measured result never replaces them. */
    static constexpr const char* loopSetByUser = "loopSetByUser";
    static constexpr const char* tempoSetByUser = "tempoSetByUser";

    /** Stores a measured length, and the loop flag and tempo guess where the user set none, in one
        transaction, on a file still unmeasured. True when done, also when the result was dropped
        because the file was measured meanwhile or is gone; false when it was not stored. */
    bool writeAnalysisResult (const AnalysisResult& result);

    /** How a write of an analysis result ended. Only a busy database is worth another try soon;
        any other failure (already logged) would fail the same way again. Dropped: the file was
        measured meanwhile or is no longer stored, and what is stored stays. */
    enum class WriteOutcome { written, dropped, busy, failed };

    /** writeAnalysisResult, telling the outcomes apart. Without waitWhenBusy a database locked by
        another connection answers busy at once instead of after the busy time-out, for callers on
        the message thread that try again later. Once written or dropped, landed (when given) holds
        what the sample holds now, read in the same transaction: the measured length, and the
        user's loop flag and tempo where set; its fileId stays -1 for a file no longer stored. With
        replaceUnreadable the result also lands on a file stored as unreadable (length -2), as a
        sample the preview just read. */
    WriteOutcome tryWriteAnalysisResult (const AnalysisResult& result, bool waitWhenBusy = true,
                                         AnalysisResult* landed = nullptr, bool replaceUnreadable = false);

    /** Stores one property of a sample in file_info, replacing its earlier value. False (logged)
        when it was not stored. */
    bool setSampleProperty (int fileId, const juce::String& property, const juce::String& value) const;

    /** Stores a sample's loop flag in sample_meta (when its row is made), file_tags and files, all
        or nothing. False (logged) when it was rolled back, also when the file is no longer stored. */
    bool updateFileLoop (int fileId, bool loop);

    /** Makes one library in the library state per filesources row. */
    void getAllFileSources() const;

    /** Brings the library state in line with the filesources rows, which another host may have
        changed since they were read: makes the libraries the state lacks and drops the ones no
        longer stored. Message thread. */
    void syncFileSources() const;

    /** Whether the library's filesources row is there; false also when it could not be read.
        Asked inside a Transaction, the answer holds until the transaction ends: another host
        may remove the library at any time in between. */
    bool isLibraryStored (int sourceId) const;

    /** What checkFileExists found of a sample's full path. */
    struct StoredSample
    {
        bool found = false;     ///< exactly one file of that folder and name is stored in the library
        int sourceId = -1;      ///< the library whose folder holds the path; -1 when none does
        AnalysisResult measure; ///< when found: the file's id, length, loop flag and tempo (0 when none)
    };

    /** Which stored file the sample at this full path is: the first library (in the order they
        were added) whose root folder is the sample's folder or holds it, written exactly as the
        path writes it; where none is, the first whose root is the sample's folder compared
        without regard to case, or holds it as this system compares names. Then its file of that
        folder and name. The libraries are read from the database, so that a project's state
        finds its file before any window has loaded them, on whatever thread the host restores
        it. probableId, the id the caller last knew the file by, is looked up first, as the
        primary key answers at once; it is taken only where it still names that file (a
        database made anew numbers its files afresh). */
    StoredSample checkFileExists (const juce::String& path, int probableId = -1) const;

    //==============================================================================================
    // The user's edits of tags, favourites and libraries, and the reset of all data. Each is all
    // or nothing, catches and logs its own failures and takes the statement lock itself. The
    // untagged marker (tag 0) is counted like any tag: its use count is its number of links.

    /** What an edit of one file's tag links stored. */
    struct TagLinkEdit
    {
        int linksAdded = 0;
        int linksRemoved = 0;
        int markersAdded = 0;
        int markersRemoved = 0;
    };

    /** Links the tag to the item's file (file_path is the folder relative to the library root)
        unless it is linked already; a real tag takes the untagged marker's place. Use counts
        follow the rows changed. Nothing after a failure, which leaves every row as it was, and
        nothing when the file is no longer stored. */
    std::optional<TagLinkEdit> linkTag (const AudioLibraryItem& item, const juce::String& filePath, int tagId);

    /** Unlinks the tag from the item's file; a file left without any link gets the marker. */
    std::optional<TagLinkEdit> unlinkTag (const AudioLibraryItem& item, const juce::String& filePath, int tagId);

    /** Deletes the tags (ids above 0, each with the name the user saw) and their names in one
        short write, and records them in search_deleted_tags: from then on no host shows or links them,
        and their links are left to clearDeletedTagRows. A tag whose stored row has another name
        now, or none, is another host's and is left alone. The ids deleted, or nothing after a
        failure. */
    std::optional<std::vector<int>> markTagsDeleted (const std::vector<std::pair<int, juce::String>>& tags);

    /** True while links of deleted tags are left to remove (an edit cut short included). */
    bool hasDeletedTags() const;

    /** Removes the links of every deleted tag, deletedTagPortion files of a tag per write, giving
        the marker to files left without a link of a stored tag; a tag whose links are all gone
        leaves search_deleted_tags. Between writes it asks shouldStop, and posts the share of links
        removed to progress. The number of marker links added, or nothing when stopped or after a
        failure: what is left is removed by a later call. For a job thread. */
    std::optional<int> clearDeletedTagRows (const std::function<bool()>& shouldStop = {},
                                            const std::function<void (double)>& progress = {});

    /** markTagsDeleted, then clearDeletedTagRows at once. The number of marker links added, or
        nothing after a failure. */
    std::optional<int> deleteTags (const std::vector<std::pair<int, juce::String>>& tags);

    /** Files of a deleted tag whose links one write removes. */
    static constexpr int deletedTagPortion = 5000;

    /** The pause between two writes of a long edit, in which other connections' writes get in. */
    static constexpr int writersTurnMs = 2;

    /** Stores or removes the favourite. False after a failure. */
    bool setFavourite (int fileId, bool favourite);

    /** Stores the library's name. False after a failure, also when the library is no longer stored. */
    bool writeSourceName (int sourceId, const juce::String& name);

    /** The tag tree a new library starts with ("tagTree.json" in the data folder, or the
        built-in tree) as rows to store: "No Tag" and every tag below the root, parents first,
        with their match names. Nothing when the user's file holds no usable tree. Message thread. */
    std::optional<std::vector<StoredTag>> readTagTreeRows() const;

    /** Empties every table but the schema version in one transaction, on this connection, so the
        connections of other instances stay valid; the search objects are dropped and made again
        empty around it, and the tag tree's rows (from readTagTreeRows) are stored in the same
        transaction, so no other writer ever finds the tags table empty. Row ids are not handed
        out again, so a result measured for an old file can never land on a new one, nor a tag id.
        Asked between steps, shouldStop cuts it short. False (nothing changed) when cut short or
        after a failure, such as another connection writing. */
    bool clearLibraryData (const std::optional<std::vector<StoredTag>>& tree, const std::function<bool()>& shouldStop = {});

    //==============================================================================================
    // Removing a library and refreshing libraries. Each catches and logs its own failures.

    /** Deletes the library's tag links, measurements, files, folders and row in one transaction,
        then recounts every tag's use and drops favourites whose file is gone. Once committed, the
        tag model's counts are lowered by the links removed (the tag views are not told). False
        when it was rolled back. */
    bool deleteSource (int sourceId);

    /** A folders row: its path and last_modified in milliseconds since 1970 (0 when unreadable). */
    struct StoredFolder
    {
        juce::String path;
        juce::int64 lastModifiedMs = 0;
    };

    /** The library's folders rows; nothing when they could not be read. */
    std::optional<std::vector<StoredFolder>> getStoredFolders (int sourceId) const;

    /** (folder relative to the root, file name) of every stored file of the library, read at once;
        nothing when they could not be read. */
    std::optional<std::set<std::pair<std::string, std::string>>> getStoredFileNames (int sourceId) const;

    /** Adds to names the (folder relative to the root, file name) of each file of the library
        stored with an id above afterId, and raises afterId to the highest id read. Asked inside a
        Transaction, it tells which files other hosts have stored meanwhile. False (logged) when
        they could not be read. */
    bool readStoredFileNamesAfter (int sourceId, juce::int64& afterId, std::set<std::pair<std::string, std::string>>& names) const;

    /** Stores each folder that no library holds yet, in one transaction, unless another host has
        removed the library. False when the library is gone, or the lookup failed part-way. */
    bool addUnscannedFolders (const std::vector<juce::File>& folders, int sourceId);

    /** For each folder (path relative to the root, matched exactly): stored file name -> ids of the
        library's files directly in it. Nothing when they could not be read. */
    std::optional<std::map<std::string, std::map<std::string, std::vector<int>>>>
        getFilesInSourceFolders (int sourceId, const std::set<std::string>& relativePaths) const;

    /** Drops the folder's row and the files stored directly in it (their ids, as
        getFilesInSourceFolders gives them), in one transaction that also stores the library's
        counts, which the library in memory then takes. The number of files dropped, or -1 when
        nothing was. */
    int removeFolderFromSource (int sourceId, const juce::File& folder, const std::vector<int>& fileIds);

    /** Drops the library's files of these ids, all or nothing, in one transaction that takes the
        write lock first and also stores the library's counts, which the library in memory then
        takes. The number of files dropped (those another host dropped already do not count), or
        -1 when nothing was (logged). */
    int removeFilesFromSource (int sourceId, const std::vector<int>& fileIds);

    /** Stores the folder's modification time. */
    bool updateFolderLastModified (const juce::File& folder, juce::int64 modifiedMs);

    //==============================================================================================
    // Scripts and their parsing.

    /** The embedded schema script "--! 4" and migration script "--! 0".."--! 4". */
    static juce::String getSchemaScript();
    static juce::String getMigrationScript();

    /** Splits at every "\n"; an empty stretch is a line, and so is the text after the last "\n". */
    static juce::StringArray splitScriptLines (const juce::String& script);

    /** True for a trimmed line that begins with "--!". */
    static bool isVersionHeader (const juce::String& trimmedLine);

    /** The version of a header: the text after its first four characters, read like C atoi. */
    static int headerVersion (const juce::String& trimmedLine);

    /** C atoi: leading white space, an optional sign, the leading digits; 0 when there are none. */
    static int atoiOf (const juce::String& text);

    struct MigrationSections
    {
        std::map<int, std::vector<juce::String>> sections;
        int targetVersion = 0;
    };

    /** Parses a migration script into its sections, logging each header. */
    MigrationSections parseMigrations (const juce::String& script);

    /** Runs a schema script on the connection (logging each statement); throws on failure. */
    void runSchema (const juce::String& script);

    //==============================================================================================
    /** When start-up prepares a statement of the catalogue. */
    enum class Preparation
    {
        /** Before the migrations: reading and stamping the version needs them. */
        versionCheck,
        /** After the migrations, in catalogue order. */
        afterMigrations,
        /** Last, and again by createAnalysisQueries. */
        analysis
    };

    /** One entry of the statement catalogue: its slot, its name, its SQL and its preparation. */
    struct StatementInfo
    {
        std::unique_ptr<SQLite::Statement> LocalDataService::*member;
        const char* name;
        const char* sql;
        Preparation preparation = Preparation::afterMigrations;
    };

    /** The 63 statements in member order. */
    static const std::vector<StatementInfo>& statementCatalogue();

    //==============================================================================================
    // Members.

    /** The process-wide matcher, given the keywords of every loaded or created tag. */
    juce::SharedResourcePointer<TagMatcher> tagMatcher;

    /** Own copy of the tuning constants and switches (the controller sets useRegex and allParents). */
    Config config;

    /** How long a step of start-up waits for other hosts starting on the same file. */
    static constexpr int firstStartWaitMs = WriteLockWait::startUpMs;

    /** Stored version as read from appmeta; 0 at construction. */
    int dbVersion = 0;

    /** The read-write connection; empty until startup and after close. */
    std::unique_ptr<SQLite::Database> database;

    /** Counts the files of a library on that connection; empty with it. */
    std::unique_ptr<LibraryFileCount> libraryFileCount;

    // The statement catalogue, empty until startup. The service's own: other code calls the
    // named operations above. Use them under lockStatements().
    // replaceFileSourceQuery is a plain INSERT: adding a library whose path is stored already fails
    // with a UNIQUE constraint error (the caller treats it as "this library exists").
    // insertFileTagQuery and tagFileByIdQuery store no link to a tag that is not stored (another
    // host may have deleted it); the marker, tag 0, is always linked.
    std::unique_ptr<SQLite::Statement> selectAppMetaQuery;
    std::unique_ptr<SQLite::Statement> replaceAppMetaQuery;
    std::unique_ptr<SQLite::Statement> selectFilesSequenceQuery;
    std::unique_ptr<SQLite::Statement> countFilesByPathAndNameQuery;
    std::unique_ptr<SQLite::Statement> selectAllFileSourcesQuery;
    std::unique_ptr<SQLite::Statement> countFilesPerSourceQuery;
    std::unique_ptr<SQLite::Statement> selectFilesOnlyTaggedWithQuery;
    std::unique_ptr<SQLite::Statement> replaceTagQuery;
    std::unique_ptr<SQLite::Statement> replaceTagNameQuery;
    std::unique_ptr<SQLite::Statement> deleteTagQuery;
    std::unique_ptr<SQLite::Statement> deleteTagNamesQuery;
    std::unique_ptr<SQLite::Statement> replaceFavouriteQuery;
    std::unique_ptr<SQLite::Statement> deleteFavouriteQuery;
    std::unique_ptr<SQLite::Statement> selectAllFavouritesQuery;
    std::unique_ptr<SQLite::Statement> deleteOrphanFavouritesQuery;
    std::unique_ptr<SQLite::Statement> replaceFolderQuery;
    std::unique_ptr<SQLite::Statement> deleteFolderByPathQuery;
    std::unique_ptr<SQLite::Statement> selectFoldersBySourceQuery;
    std::unique_ptr<SQLite::Statement> deleteFoldersBySourceQuery;
    std::unique_ptr<SQLite::Statement> updateFolderLastModifiedQuery;
    std::unique_ptr<SQLite::Statement> replaceFileQuery;
    std::unique_ptr<SQLite::Statement> deleteFileByIdQuery;
    std::unique_ptr<SQLite::Statement> insertFileTagQuery;
    std::unique_ptr<SQLite::Statement> deleteFileTagQuery;
    std::unique_ptr<SQLite::Statement> deleteFileTagsByTagQuery;
    std::unique_ptr<SQLite::Statement> addTagUseCountQuery;
    std::unique_ptr<SQLite::Statement> selectUsedTagIdsQuery;
    std::unique_ptr<SQLite::Statement> selectAllTagsQuery;
    std::unique_ptr<SQLite::Statement> countFilesPerTagQuery;
    std::unique_ptr<SQLite::Statement> recountTagUseQuery;
    std::unique_ptr<SQLite::Statement> selectTagIdsOfFileQuery;
    std::unique_ptr<SQLite::Statement> selectAllTagNamesQuery;
    std::unique_ptr<SQLite::Statement> replaceFileSourceQuery;
    std::unique_ptr<SQLite::Statement> updateSourceStatusQuery;
    std::unique_ptr<SQLite::Statement> updateSourceFileCountQuery;
    std::unique_ptr<SQLite::Statement> updateSourceNameQuery;
    std::unique_ptr<SQLite::Statement> updateSourceTaggedCountQuery;
    std::unique_ptr<SQLite::Statement> updateSourceAnalysedCountQuery;
    std::unique_ptr<SQLite::Statement> deleteFileSourceQuery;
    std::unique_ptr<SQLite::Statement> deleteFileTagsBySourceQuery;
    std::unique_ptr<SQLite::Statement> deleteFilesBySourceQuery;
    std::unique_ptr<SQLite::Statement> deleteFilesByPathQuery;
    std::unique_ptr<SQLite::Statement> selectFilesBySourceAndPathQuery;
    std::unique_ptr<SQLite::Statement> replaceFileInfoQuery;
    std::unique_ptr<SQLite::Statement> selectFileInfoQuery;
    std::unique_ptr<SQLite::Statement> tagFilesByNameQuery;
    std::unique_ptr<SQLite::Statement> setTagUseCountByNameQuery;
    std::unique_ptr<SQLite::Statement> countFilesByNameQuery;
    std::unique_ptr<SQLite::Statement> selectFilesByNameQuery;
    std::unique_ptr<SQLite::Statement> tagFileByIdQuery;
    std::unique_ptr<SQLite::Statement> countFolderQuery;
    std::unique_ptr<SQLite::Statement> selectFileInSourceQuery;
    std::unique_ptr<SQLite::Statement> selectFileByIdInSourceQuery;
    std::unique_ptr<SQLite::Statement> selectFileByNameInSourceQuery;
    std::unique_ptr<SQLite::Statement> updateFileAnalysisQuery;
    std::unique_ptr<SQLite::Statement> updateFileTagsAnalysisQuery;
    std::unique_ptr<SQLite::Statement> replaceSampleMetaQuery;
    std::unique_ptr<SQLite::Statement> selectStoredAnalysisQuery;
    std::unique_ptr<SQLite::Statement> updateSampleMetaQuery;
    std::unique_ptr<SQLite::Statement> updateSampleTempoQuery;
    std::unique_ptr<SQLite::Statement> updateSampleLoopQuery;
    std::unique_ptr<SQLite::Statement> updateFileTagsLoopQuery;
    std::unique_ptr<SQLite::Statement> updateFileLoopQuery;
    std::unique_ptr<SQLite::Statement> deleteSampleMetaQuery;
    std::unique_ptr<SQLite::Statement> deleteSampleMetaBySourceQuery;

    // model (std::shared_ptr<kavo::KavoModel>) joins here once the service is given it.

    juce::SharedResourcePointer<TagsModel> tagsModel;
    juce::SharedResourcePointer<FavouritesModel> favouritesModel;
    juce::SharedResourcePointer<LibraryState> libraryState;

    juce::SharedResourcePointer<KavoLogger> logger;

    /** Type of the trees appended to appMetaData. */
    const juce::Identifier metaType { "META" };

    /** Tree "AppMetaData": every start-up on an existing file appends one META child holding one
        text property per appmeta row. */
    juce::ValueTree appMetaData { "AppMetaData" };

private:
    using Slot = std::unique_ptr<SQLite::Statement> LocalDataService::*;

    /** What an operation logs when it fails: "LocalDataService:: " + text, then the subject and
        " : " when there is one, then the reason. */
    struct Failure
    {
        const char* text;
        juce::String subject = {};
    };

    /** How a guarded operation ended. */
    enum class Outcome { done, unusable, failed };

    /** How many of these files are stored; the caller holds the statement lock. Throws. */
    int countStoredFiles (const std::vector<int>& fileIds) const;

    /** Deletes the file's rows as deleteFileById does, adding the links removed per tag; the
        caller holds the statement lock and a transaction or savepoint. Throws. */
    void deleteFileRows (int fileId, std::vector<std::pair<int, int>>& removedPerTag) const;

    /** What a removal of stored files is called in the log. */
    struct Removal
    {
        const char* operation;
        const char* failureText;
        juce::String subject = {};
    };

    /** Drops the files of these ids with whatever alsoRemove deletes first, in one write that
        takes the lock first and also stores the library's counts; see removeFilesFromSource. */
    int removeStoredFiles (int sourceId, const std::vector<int>& fileIds, const Removal& removal,
                           const std::function<void()>& alsoRemove = {});

    /** storeSourceCounts' rows, inside the caller's transaction; nothing when the library is not
        stored. Throws. */
    std::optional<SourceCounts> writeSourceCounts (int sourceId, std::optional<int> notYetStored) const;

    /** The models follow the rows that deleteFileRows removed, once they are committed. */
    void forgetDeletedFiles (const std::vector<int>& fileIds, const std::vector<std::pair<int, int>>& removedPerTag) const;

    /** The one way the operations use the connection: under the statement lock, on a usable
        service (else "Database not usable, skipping " + operation is logged). An exception of the
        work is caught here and the failure is logged. Either way the statements named are reset
        afterwards: one left on a row would keep the connection's read of an old snapshot open, and
        with it the write-ahead log from being started over. On a job thread, work that found the
        database locked by another connection, and changed nothing, runs again once the lock is
        free (WriteLockWait). */
    template <typename Work>
    Outcome guarded (const char* operation, std::initializer_list<Slot> statements, const Failure& failure, Work&& work) const
    {
        auto lock = lockStatements();
        WriteLockWait wait;

        for (;;)
        {
            if (! checkUsable (operation))
                return Outcome::unusable;

            // Never part of another thread's transaction: its rollback would undo this work, and
            // this work's failure would be rolled back into it. A job's operation waits its turn.
            const auto turn = takeTurn();

            if (turn == Turn::waitForIt)
            {
                ++waitingForTurn;
                const bool mayGoOn = wait.waitForTurn (lock);
                --waitingForTurn;

                if (mayGoOn)
                    continue;

                logFailure (failure, SQLite::Exception ("another write of this instance is under way", SQLITE_BUSY));
                return Outcome::failed;
            }

            const int changesBefore = WriteLockWait::changesOf (*database);

            try
            {
                if (turn == Turn::readOnly)
                {
                    // The message thread does not wait for a job's portion: it may read in it,
                    // and a change it makes there is undone and reported busy.
                    ScopedSavepoint readsOnly (*database, "readsOnly");
                    work();

                    if (WriteLockWait::changesOf (*database) != changesBefore)
                        throw SQLite::Exception ("a job of this instance is writing", SQLITE_BUSY);

                    readsOnly.release();
                }
                else
                {
                    work();
                }

                resetStatements (statements);
                return Outcome::done;
            }
            catch (const std::exception& e)
            {
                resetStatements (statements);

                // A job's write that met another host's write lock waits for its turn.
                if (wait.tryAgain (e, *database, changesBefore, lock))
                    continue;

                logFailure (failure, e);
                return Outcome::failed;
            }
        }
    }

    /** A write the user asked for, as guarded runs it. On the message thread, outside a
        transaction of its own, it first takes the write lock in a transaction of its own: when
        another connection holds the lock, or a job of this service has its transaction open, past
        one attempt, the wait goes on behind the window's dialog while the message loop runs
        (beginWaitingBehind), and the work runs once the lock is taken; the write holds the
        process's WriteTurn meanwhile. So a job's rollback never takes the user's write with it.
        A service that goes during the wait is left alone: the outcome is failed. */
    template <typename Work>
    Outcome written (const char* operation, std::initializer_list<Slot> statements, const Failure& failure, Work&& work) const
    {
        if (! juce::MessageManager::existsAndIsCurrentThread() || ! isUsable() || isInTransactionOfThisThread())
            return guarded (operation, statements, failure, work);

        const bool nested = WriteTurn::isTaken();
        const WriteTurn::Scope turn;
        std::unique_ptr<Transaction> transaction;

        try
        {
            transaction = beginWaitingBehind (! nested);
        }
        catch (const Closed&)
        {
            // The service went while the write waited: nothing of it may be touched.
            return Outcome::failed;
        }
        catch (const std::exception& e)
        {
            logFailure (failure, e);
            return Outcome::failed;
        }

        auto outcome = guarded (operation, statements, failure, work);

        try
        {
            if (outcome == Outcome::done)
                transaction->commit();
        }
        catch (const std::exception& e)
        {
            logFailure (failure, e);
            outcome = Outcome::failed;
        }

        const auto lock = lockStatements();
        transaction.reset();
        return outcome;
    }

    /** How an operation may use the connection: at once (no transaction of another thread is
        open on it), after waiting for the turn (a job thread, while another thread's transaction
        is open), or only to read (the message thread, inside a job's transaction or below a
        user's write, see isUserWriteBelow). Under the statement lock. */
    enum class Turn { now, waitForIt, readOnly };
    Turn takeTurn() const;

    /** True when the open transaction is the calling thread's own and its work is what runs:
        not a user's write that a job behind the window has taken the message thread from. Under
        the statement lock. */
    bool ownsOpenTransaction() const;

    /** True on the message thread while a user's write has its transaction open lower down the
        stack, and a job of it behind the window runs the message loop this call came from (its
        destructor's loop included). Whatever runs there is not part of that write: it must not
        write into its transaction, nor wait for it, which cannot end before the call returns. */
    bool isUserWriteBelow() const;

    /** The window's dialog overlay, asked now: null while no window is open. Asked again after
        every message loop, since the window may close in any of them. */
    JobHost* currentJobHost() const;

    /** True when the service is usable and no transaction is open on its connection. */
    bool isUsableOutsideTransaction() const;

    /** True when a transaction of the calling thread is open on the connection and its work is
        what runs (ownsOpenTransaction): a write of the thread's own runs inside it. */
    bool isInTransactionOfThisThread() const;

    /** Whether a transaction for this holder must wait: another thread's is open, or (for a
        job's) a user's write waits for its turn. Under the statement lock. */
    bool isTurnTakenFor (juce::Thread::ThreadID holder, bool userWrite) const;

    /** Thrown to a user's write whose service went while it waited behind the window's dialog:
        every frame of the service lets it through without touching anything of the service. */
    struct Closed : std::runtime_error
    {
        Closed() : std::runtime_error ("the library database was closed") {}
    };

    /** Runs a job behind the window's dialog for a user's write (the wait for the lock, the
        matching of a new tag); throws Closed when the service went meanwhile. A job's destructor
        runs the message loop too: the caller holds a RunningJob::Life of jobBehindWindow from
        before the job is made, and asks self again once the job has gone. */
    void runBehindWindow (ThreadWithModal& job, const juce::WeakReference<LocalDataService>& self) const;

    /** Throws when the window or the instance stopped the last job run behind the window. */
    void throwIfStoppedBehindWindow() const;

    /** A reference that goes null when the service goes. */
    juce::WeakReference<LocalDataService> selfReference() const;

    /** The statement reset, with the values bound to its parameters from the first on. */
    template <typename... Values>
    static SQLite::Statement& bound (SQLite::Statement& statement, const Values&... values)
    {
        statement.reset();
        SQLite::bind (statement, values...);
        return statement;
    }

    void log (const juce::String& message) const;
    void logFailure (const Failure& failure, const std::exception& e) const;
    bool checkUsable (const char* operation) const;
    void resetStatements (std::initializer_list<Slot> statements) const;
    bool isTagNameTakenByAnotherTag (const TagNode& tag) const;
    void removeUnlinkedFile (juce::int64 fileId) const;
    WriteOutcome classifyWriteFailure (const SQLite::Exception& e) const;

    /** What a new user tag did to the stored files: links made, untagged markers removed. */
    struct UserTagLinks
    {
        int linked = 0;
        int markersRemoved = 0;
    };

    std::unique_ptr<Transaction> storeUserTag (const std::shared_ptr<TagNode>& tag, bool mayWait) const;

    /** The id of a new user tag, asked with the write lock held: above every id ever given
        (stored, in the model, deleted, or recorded by the mark below), and above 10000. Throws. */
    int nextUserTagId() const;

    /** The largest tag id ever given on this file, kept in appmeta beside the schema version and
        raised in the transaction that gives or deletes an id, so that no id is given twice. 0
        while none is recorded. Throws. */
    int storedTagIdMark() const;
    void raiseTagIdMark (int tagId) const;

    /** The largest id of a stored tag or of a deleted tag whose links are still being removed;
        0 when none. Throws. */
    int largestStoredTagId() const;

    /** Gives a file that has no mark yet the largest id it holds, so that a reset cannot give
        them again. Never throws; a file that another host keeps busy gets it at a later start. */
    void recordTagIdMarkIfMissing() const;
    bool hasTagIdMark() const;
    static constexpr const char* tagIdMarkName = "lastTagId";

    /** Every user tag's id is above this one. */
    static constexpr int userTagIdsAbove = 10000;
    UserTagLinks linkStoredFiles (const TagNode& tag, Transaction& transaction) const;
    int linkFilesContainingTheName (const TagNode& tag) const;
    int linkFilesHoldingTheWord (const TagNode& tag, Transaction& transaction) const;

    /** Makes the libraries the state lacks; the ids of every filesources row, or nothing when they
        could not be read. */
    std::optional<std::set<int>> loadFileSources() const;

    Outcome loadStoredTags (int& rowCount) const;
    Outcome loadStoredTagNames() const;
    void loadAndSaveTagTree() const;

    /** The rows of a tag tree, inside the caller's transaction, on empty tables. Throws. */
    void writeTagTreeRows (const std::vector<StoredTag>& rows) const;

    /** Saves the tree loaded from the file, unless its save is done. Busy with another connection's
        write, it is tried again now and then without waiting, on the message thread. */
    void saveUnsavedTagTree (bool waitWhenBusy) const;

    /** The unsaved tree's rows, inside the caller's transaction, unless another host saved its own. */
    void writeUnsavedTagTree() const;
    void tagTreeSaved() const;

    /** Begins a transaction for a write of the message thread. When another connection holds the
        write lock, or a job of this service its transaction, past one attempt, the wait goes on
        on a job thread behind the window's dialog while the message loop runs; without a window,
        or when the wait may not run the message loop (another write of the process waits in it
        lower down), the busy failure is thrown. Closed when the service went during the wait; a
        close or stop at any moment of the wait, the end of its job included, is thrown too. */
    std::unique_ptr<Transaction> beginWaitingBehind (bool mayWait = true) const;
    int deleteFileTagRows (int fileId, int tagId) const;
    int insertFileTagRow (const AudioLibraryItem& item, const std::string& filePath, int tagId) const;
    int countFileTagRows (int fileId) const;
    bool isTagStored (int tagId) const;
    std::optional<TagLinkEdit> editTagLinks (const AudioLibraryItem& item, const std::string& filePath, int tagId, bool link);
    void closeLocked();

    /** Opens the connection and makes sure it can write; false (logged) when it cannot. */
    bool openReadWrite (const juce::String& path);

    /** True when the file has no table: it is new, or a first start left it empty. */
    bool lacksTables() const;

    /** Gives a file without tables the WAL journal and the schema, in one transaction that waits
        for other hosts starting on the same file at the same time: the first creates the schema,
        the others find it made. True when the file had no schema (this start created it, or
        failed to and left the file without tables). */
    bool createSchemaIfMissing();

    void switchToWal();

    /** Prepares the version check's statements, checks the version and migrates an existing
        file, then prepares the rest; false (logged, everything closed) when one fails. */
    bool prepareStatements (bool isNewFile);

    void prepare (const StatementInfo& info);
    void prepare (Slot member);
    void prepareAll (Preparation preparation);
    void prepareAnalysisQueries();
    void writeDbVersionOrThrow (int version);
    void readAppMeta();
    void migrate();

    /** In the transaction of the step that has every file measured again: marks the loop flag of
        each sample measured before as the user's, and its tempo where above 0, which the new
        measurement keeps. */
    void keepMeasuredLoopFlagsAndTempos();

    /** Whether the open Transaction writes the search rows of its new files when it commits. */
    enum class SearchRows { noTransaction, notAsked, deferred, byTriggers };

    /** Asks, once per Transaction, to write the search rows of the files from this one on at its
        commit. Under the statement lock. */
    void deferSearchRowsFrom (juce::int64 fileId) const;

    struct RetryTimer : juce::Timer
    {
        std::function<void()> onTimer;
        void timerCallback() override { onTimer(); }
    };

    static constexpr int tagTreeRetryMs = 500;

    JobHostAccessor jobHost;
    mutable std::recursive_mutex statementMutex;

    /** The job a user's write runs behind the window's dialog, for the job object's whole life. */
    mutable RunningJob jobBehindWindow;

    /** Set when the window or the instance stopped that job: its write stores nothing. */
    mutable bool stoppedBehindWindow = false;

    /** The Transaction open on the connection, and the user's writes waiting for one (those of
        the message thread); under the statement lock. */
    mutable Transaction* openTransaction = nullptr;
    mutable int userWritesWaiting = 0;
    mutable std::atomic<int> waitingForTurn { 0 };
    mutable bool tagTreeUnsaved = false;
    mutable RetryTimer tagTreeRetry;
    bool usable = false;
    mutable SearchRows searchRows = SearchRows::noTransaction;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LocalDataService)
    JUCE_DECLARE_NON_COPYABLE (LocalDataService)
};

} // namespace kavo
