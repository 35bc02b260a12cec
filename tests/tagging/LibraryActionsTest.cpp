/*
 * Drives the library-adding actions from start to finish. A folder chooser is stubbed to return a
 * chosen folder, and real audio files are written to disk. The resulting libraries, database rows,
 * dialog texts and action messages are then checked. A change listener on the library state
 * records what the shared dialog showed each time a library appeared while its job still ran.
 * Further tests cover refused folders, failed stores, how a library is named, adds of one library
 * per sub-folder with stopping and window closing, awkward files, and the summary formats.
 */
#include "support/TestSupport.h"

#include "tagging/LibraryJobTestSupport.h"
#include "tagging/ScanAndTagJob.h"

#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace kavo::test
{

namespace
{
/** Writes a short real audio file in the format its extension names. */
void writeAudio (const juce::File& file)
{
    // 2000 samples is enough for a reader to open the file.
    ops::writeAudio (file, 2000);
}

/** What the overlay showed each time a library came into being, on the message thread while its
    job was still running. */
struct JobDialogRecorder : public juce::ChangeListener
{
    struct Seen
    {
        size_t libraries;
        juce::String title, body, cancelText;
        bool progressBar, cancel, ok;
    };

    // Records only when the number of libraries has changed and the dialog still exists. The
    // reading happens on the message thread while the scan job is still running, so the job's
    // dialog texts are captured before it hides.
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        const auto count = state->getSources().size();

        if (count == lastCount || modals == nullptr)
            return;

        lastCount = count;
        seen.push_back ({ count, modals->titleLabel.getText(), modals->bodyLabel.getText(), modals->cancelButton.getText(),
                          modals->progressBar->isVisible(), modals->cancelButton.isVisible(), modals->okButton.isVisible() });

        if (onLibraryCreated)
            onLibraryCreated (count);
    }

    juce::SharedResourcePointer<LibraryState> state;
    // A SafePointer, so that it turns null once a test destroys the dialog mid-batch.
    juce::Component::SafePointer<Modals> modals;
    size_t lastCount = 0;
    std::vector<Seen> seen;
    std::function<void (size_t)> onLibraryCreated;
};

struct LibraryActionsTest : public jobs::ActionsTest
{
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (jobs::ActionsTest::SetUp());

        // Records the folder the chooser would open at and answers with the next choice. An empty
        // File stands for a chooser the user dismissed.
        actions->folderChooser = [this] (const juce::File& start)
        {
            startFolders.push_back (start);
            return nextChoice;
        };

        recorder.modals = modals.get();
        libraryState->addChangeListener (&recorder);
    }

    void TearDown() override
    {
        libraryState->removeChangeListener (&recorder);
        jobs::ActionsTest::TearDown();
    }

    /** Picks the folder as the user would, then lets the queued action messages arrive. */
    bool addLibrary (const juce::File& chosen)
    {
        nextChoice = chosen;
        const bool result = actions->chooseFolderAndCreateSource();
        // The action messages are queued, so the message loop runs briefly for them to arrive
        // before checking.
        pumpFor (20);
        return result;
    }

    bool addLibraries (const juce::File& chosen)
    {
        nextChoice = chosen;
        const bool result = actions->chooseFolderAndCreateSources();
        pumpFor (20);
        return result;
    }

    long long count (const std::string& sql) const { return db::scalar (db::dataFile(), sql); }

    std::shared_ptr<FileSource> libraryNamed (const juce::String& name) const
    {
        for (const auto& source : libraryState->getSources())
            if (source->getName() == name)
                return source;

        return {};
    }

    // A refusal shows a plain notice with OK only: no cancel button, progress bar or warning icon.
    void expectRefused (const juce::String& body)
    {
        EXPECT_TRUE (modals->isVisible());
        EXPECT_EQ (modals->titleLabel.getText(), "Source Exists");
        EXPECT_EQ (modals->bodyLabel.getText(), body);
        EXPECT_TRUE (modals->okButton.isVisible());
        EXPECT_FALSE (modals->cancelButton.isVisible());
        EXPECT_FALSE (modals->progressBar->isVisible());
        EXPECT_FALSE (modals->warningIcon.isVisible());
    }

    JobDialogRecorder recorder;
    std::vector<juce::File> startFolders;
    juce::File nextChoice;
};

const juce::String alreadyPart = "This folder is already part of your library.";
const juce::String containsLibrary = "This folder contains a library that is already part of your library.";
} // namespace

TEST_F (LibraryActionsTest, AddingALibraryStoresItsAudioFilesAndShowsTheSummary)
{
    const auto root = folder ("Packs/Loops.2019");

    // Seven of these are stored. The "._" file is skipped, while the file inside the hidden folder
    // is kept. The text file and the ".asd" file are not audio.
    for (const auto* name : { "Kick Hard.wav", "KICK.WAV", "Bass One.flac", "Snare Kick.aif", "Zzz.ogg", "Qqq.mp3",
                              "._kick.wav", ".hidden/Drum Fill.wav" })
        writeAudio (root.getChildFile (name));

    ASSERT_TRUE (root.getChildFile ("notes.txt").replaceWithText ("not audio"));
    ASSERT_TRUE (root.getChildFile ("Kick Hard.wav.asd").replaceWithText ("not audio either"));

    ASSERT_TRUE (addLibrary (root));

    ASSERT_EQ (startFolders.size(), 1u);
    // The first chooser opens at the home folder, and the chosen root is remembered for the next
    // one.
    EXPECT_EQ (startFolders[0], juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    EXPECT_EQ (model->layoutState->lastChosenDirectory.get(), root.getFullPathName());
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceAdded"));

    // The job's dialog while it ran.
    ASSERT_EQ (recorder.seen.size(), 1u);
    EXPECT_EQ (recorder.seen[0].title, "Tagging");
    EXPECT_TRUE (recorder.seen[0].progressBar);
    EXPECT_TRUE (recorder.seen[0].cancel);
    EXPECT_EQ (recorder.seen[0].cancelText, "Stop");
    EXPECT_FALSE (recorder.seen[0].ok);

    // The name drops the folder's extension, so "Loops.2019" becomes "Loops".
    const auto library = libraryNamed ("Loops");
    ASSERT_NE (library, nullptr);
    EXPECT_EQ (library->folder, root);
    EXPECT_EQ (library->fileCount.load(), 7);
    // A library with files is left Analysing, while an empty one becomes UpToDate (see the
    // empty-folder test).
    EXPECT_EQ (library->status.load(), (int) Analysing);
    EXPECT_EQ (db::text (db::dataFile(), "SELECT name FROM filesources"), "Loops");
    EXPECT_EQ (db::text (db::dataFile(), "SELECT path FROM filesources"), root.getFullPathName().toStdString());

    EXPECT_EQ (count ("SELECT count(*) FROM files"), 7);
    EXPECT_EQ (count ("SELECT count(*) FROM files WHERE name = 'KICK.WAV'"), 1);
    EXPECT_EQ (count ("SELECT count(*) FROM files WHERE name = 'Drum Fill.wav'"), 1);
    EXPECT_EQ (count ("SELECT count(*) FROM files WHERE name LIKE '._%' OR name LIKE '%.txt' OR name LIKE '%.asd'"), 0);

    EXPECT_TRUE (modals->isVisible());
    EXPECT_EQ (modals->titleLabel.getText(), "Library Scan Results");
    // Four files with one tag, one with two and two untagged: seven in all, as the last line says.
    EXPECT_EQ (modals->bodyLabel.getText(), "1 Tag:     4 files\n2 Tags:   1 file\n\n2 untagged files\n\n0 duplicates\n\n7 files scanned\n\n");
    EXPECT_TRUE (modals->okButton.isVisible());
    EXPECT_FALSE (modals->cancelButton.isVisible());

    // The next add starts where the last one chose.
    nextChoice = juce::File();
    // A dismissed chooser adds nothing and returns false. It opened at the last root, and it sends
    // no second message.
    EXPECT_FALSE (actions->chooseFolderAndCreateSource());
    EXPECT_EQ (startFolders.back(), root);
    pumpFor (20);
    EXPECT_EQ (actionMessages.messages.size(), 1);
}

TEST_F (LibraryActionsTest, AfterAnAddTheTagCountsAreTheStoredLinksCountedOffTheMessageThread)
{
    // Statements run on the message thread through the service's connection; the job's run on its own.
    struct MessageThreadStatements
    {
        std::mutex mutex;
        std::vector<std::string> sql;
    } statements;

    // Statements run on the service's connection are traced, but only those issued from the
    // message thread are kept. The job's own statements run on its thread and are ignored.
    sqlite3_trace_v2 (service->database->getHandle(), SQLITE_TRACE_STMT,
                      [] (unsigned, void* context, void*, void* sql)
                      {
                          if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                          {
                              auto& seen = *static_cast<MessageThreadStatements*> (context);
                              const std::lock_guard<std::mutex> guard (seen.mutex);
                              seen.sql.emplace_back (static_cast<const char*> (sql));
                          }

                          return 0;
                      },
                      &statements);

    // A second library adds to the counts of the first; "Zzz" and "Qqq" go to No Tag.
    for (const auto* name : { "Kick One.wav", "Snare Two.wav", "Bass Drum.wav", "Zzz.wav" })
        writeAudio (folder ("First").getChildFile (name));

    for (const auto* name : { "Kick Three.wav", "Kick Snare.wav", "Drum Loop.wav", "Qqq.wav", "Bass Line.wav" })
        writeAudio (folder ("Second").getChildFile (name));

    ASSERT_TRUE (addLibrary (folder ("First")));
    // The first add's summary dialog is closed before the second add.
    modals->closeModal();
    ASSERT_TRUE (addLibrary (folder ("Second")));
    ASSERT_EQ (libraryState->getSources().size(), 2u);

    std::map<int, int> links;
    // Each row comes back as "tag_id|count" and is split at the bar.
    for (const auto& row : db::rows (db::dataFile(), "SELECT tag_id, count(*) FROM file_tags GROUP BY tag_id"))
        links[row.upToFirstOccurrenceOf ("|", false, false).getIntValue()] = row.fromFirstOccurrenceOf ("|", false, false).getIntValue();

    ASSERT_EQ (links[tagId ("Kick")], 3);
    ASSERT_EQ (links[0], 2);

    for (const auto& tag : service->tagsModel->getTags())
    {
        // The counts held in memory must equal the stored links. A tag is in use exactly when it
        // has at least one link.
        EXPECT_EQ (tag->useCount.load(), links[tag->id]) << tag->name;
        EXPECT_EQ (tag->inUse.load(), links[tag->id] > 0) << tag->name;
    }

    sqlite3_trace_v2 (service->database->getHandle(), 0, nullptr, nullptr);

    const std::lock_guard<std::mutex> guard (statements.mutex);
    EXPECT_FALSE (statements.sql.empty()); // the trace saw the message thread's reads

    // The message thread must never have run the grouped count over file_tags itself.
    for (const auto& sql : statements.sql)
        EXPECT_FALSE (sql.find ("FROM file_tags") != std::string::npos && sql.find ("GROUP BY") != std::string::npos) << sql;
}

TEST_F (LibraryActionsTest, RefusesAFolderThatIsInsideOrContainsALibrary)
{
    const auto drums = folder ("Samples/Drums");
    writeAudio (drums.getChildFile ("Kicks/Kick 1.wav"));
    writeAudio (drums.getChildFile ("Snare 1.wav"));
    writeAudio (folder ("Samples/Bass 1.wav"));
    ASSERT_TRUE (addLibrary (drums));
    ASSERT_EQ (libraryState->getSources().size(), 1u);

    const auto rowsBefore = count ("SELECT count(*) FROM files");
    const auto foldersBefore = db::text (db::dataFile(), "SELECT group_concat(path || '=' || source_id) FROM folders");

    struct Case { juce::File chosen; juce::String body; };
    // Paths are compared without regard to letter case. A chosen folder equal to or inside a
    // library is "already part", and one holding a library "contains" it.
    const Case cases[] = {
        { folder ("samples/DRUMS"),       alreadyPart },      // the same root in other letter case
        { drums,                          alreadyPart },
        { drums.getChildFile ("Kicks"),   alreadyPart },
        { folder ("SAMPLES/drums/kicks"), alreadyPart },
        { folder ("Samples"),             containsLibrary },
        { folder ("samples"),             containsLibrary },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen.getFullPathName());
        actionMessages.messages.clear();
        // Each case starts with an empty message list and no dialog left from the case before.
        modals->closeModal();

        ASSERT_TRUE (addLibrary (c.chosen));

        expectRefused (c.body);
        // A refused add still sends SourceAdded, and it changes no library, file or folder row.
        EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceAdded"));
        EXPECT_EQ (libraryState->getSources().size(), 1u);
        EXPECT_EQ (count ("SELECT count(*) FROM filesources"), 1);
        EXPECT_EQ (count ("SELECT count(*) FROM files"), rowsBefore);
        EXPECT_EQ (db::text (db::dataFile(), "SELECT group_concat(path || '=' || source_id) FROM folders"), foldersBefore);
    }

    // A neighbour whose name merely starts like the library is not inside it.
    writeAudio (folder ("Samples/Drums2/Snare 2.wav"));
    // "Drums2" starts with the same letters as "Drums" but is not inside it, so it becomes a
    // second library.
    ASSERT_TRUE (addLibrary (folder ("Samples/Drums2")));
    EXPECT_EQ (libraryState->getSources().size(), 2u);
}

TEST_F (LibraryActionsTest, APathTheDatabaseHoldsAlreadyIsRefusedByItsInsert)
{
    const auto root = folder ("Elsewhere/Bass");
    writeAudio (root.getChildFile ("Bass 1.wav"));

    // Stored, but not among the libraries in memory (as when another instance added it).
    {
        // Writes the library row straight through the service's own insert, under its statement
        // lock, so the database holds a path the library state does not.
        const auto lock = service->lockStatements();
        auto& insert = *service->replaceFileSourceQuery;
        insert.reset();
        insert.bind (1, "Bass");
        insert.bind (2, root.getFullPathName().toStdString());
        insert.bind (3, (int) UpToDate);
        insert.bind (4, 1);
        insert.bind (5, 1);
        insert.bind (6, 1);
        insert.exec();
    }

    ASSERT_TRUE (addLibrary (root));

    // The database refuses a second row for the path, and the user is told the folder is already
    // part.
    expectRefused (alreadyPart);
    EXPECT_EQ (count ("SELECT count(*) FROM filesources"), 1);

    // The stored library is the one this host shows from now on.
    ASSERT_EQ (libraryState->getSources().size(), 1u);
    // The stored row is the one now held in memory, with its stored status and no files.
    EXPECT_EQ (libraryState->getSources().front()->folder, root);
    EXPECT_EQ (libraryState->getSources().front()->status.load(), (int) UpToDate);
    EXPECT_EQ (count ("SELECT count(*) FROM files"), 0);
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceAdded"));
}

TEST_F (LibraryActionsTest, AnAddThatCannotBeStoredIsToldNeverDroppedSilently)
{
    struct Case
    {
        const char* label;
        const char* refusal;
        juce::String title, body;
        long long libraries;
    };

    // A trigger aborts one write per case. Refusing the insert leaves no library row ("Not
    // Added"). Refusing the update of tagged_count keeps the library row but no file rows ("Not
    // Complete"). Both show the warning icon.
    const std::vector<Case> cases {
        { "the library's row", "CREATE TRIGGER refuse BEFORE INSERT ON filesources BEGIN SELECT RAISE(ABORT, 'refused'); END",
          "Library Not Added",
          "The library could not be stored: the library database stayed busy or could not be written. Please add it again.", 0 },
        { "its files", "CREATE TRIGGER refuse BEFORE UPDATE OF tagged_count ON filesources BEGIN SELECT RAISE(ABORT, 'refused'); END",
          "Library Not Complete",
          "Not every file of the library could be stored: the library database stayed busy or could not be written. "
          "Refresh your libraries to complete it.", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto root = folder (juce::String ("Refused/") + c.label);
        writeAudio (root.getChildFile ("Kick.wav"));
        db::exec (db::dataFile(), c.refusal);

        ASSERT_TRUE (addLibrary (root));

        EXPECT_TRUE (modals->isVisible());
        EXPECT_EQ (modals->titleLabel.getText(), c.title);
        EXPECT_EQ (modals->bodyLabel.getText(), c.body);
        EXPECT_TRUE (modals->warningIcon.isVisible());
        EXPECT_EQ (count ("SELECT count(*) FROM filesources"), c.libraries);
        EXPECT_EQ (count ("SELECT count(*) FROM files"), 0);

        modals->closeModal();
        // Each case removes its trigger and every library, in the database and in memory, so the
        // next case starts empty.
        db::exec (db::dataFile(), "DROP TRIGGER refuse; DELETE FROM filesources; DELETE FROM folders");
        libraryState->clearFileSources();
    }
}

TEST_F (LibraryActionsTest, NamesTheLibraryAfterItsFolderOrElseItsParent)
{
    auto existing = [] (std::initializer_list<const char*> names)
    {
        std::vector<std::shared_ptr<FileSource>> libraries;
        int id = 0;

        for (const auto* name : names)
        {
            ++id;
            auto source = std::make_shared<FileSource> (id, juce::File ("/libraries/" + juce::String (id)));
            source->setName (name);
            libraries.push_back (source);
        }

        return libraries;
    };

    struct Case { const char* root; std::vector<std::shared_ptr<FileSource>> libraries; const char* expected; };
    // The folder's name without its extension is used unless a library of that name exists,
    // ignoring case. Then the parent's name is used without its extension, even when that is taken
    // too. "Drum" is not "Drums", so the fifth case keeps the folder's own name.
    const Case cases[] = {
        { "/x/Packs/Loops.2019",   existing ({}),                  "Loops" },
        { "/x/Packs/Drums",        existing ({ "drums" }),         "Packs" },
        { "/x/Packs/Drums",        existing ({ "drums", "Packs" }), "Packs" },
        { "/x/Packs.v2/Drums.old", existing ({ "DRUMS" }),         "Packs" },
        { "/x/Packs/Drums",        existing ({ "Drum" }),          "Drums" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ScanAndTagJob::chooseLibraryName (juce::File (c.root), c.libraries), c.expected) << c.root;

    // End to end: a library of the same name exists already.
    writeAudio (folder ("Old/drums/Kick.wav"));
    writeAudio (folder ("Packs/Drums/Kick.wav"));
    ASSERT_TRUE (addLibrary (folder ("Old/drums")));
    ASSERT_TRUE (addLibrary (folder ("Packs/Drums")));
    EXPECT_NE (libraryNamed ("drums"), nullptr);
    EXPECT_NE (libraryNamed ("Packs"), nullptr);
}

TEST_F (LibraryActionsTest, AnEmptyFolderBecomesAnUpToDateLibrary)
{
    ASSERT_TRUE (folder ("Empty").createDirectory());
    ASSERT_TRUE (addLibrary (folder ("Empty")));

    const auto library = libraryNamed ("Empty");
    ASSERT_NE (library, nullptr);
    EXPECT_EQ (library->fileCount.load(), 0);
    EXPECT_EQ (library->status.load(), (int) UpToDate);
    EXPECT_EQ (modals->titleLabel.getText(), "Library Scan Results");
    // With no files, the summary holds only the duplicates and scan-count lines.
    EXPECT_EQ (modals->bodyLabel.getText(), "\n0 duplicates\n\n0 files scanned\n\n");
}

TEST_F (LibraryActionsTest, ShiftAddMakesOneLibraryPerSubFolder)
{
    const auto parent = folder ("Collection");
    // Alpha, Beta and Gamma each become a library, and Gamma's nested folder is scanned with it.
    // "loose.wav" at the parent belongs to none of them, so five files are scanned.
    writeAudio (parent.getChildFile ("Alpha/Kick One.wav"));
    writeAudio (parent.getChildFile ("Alpha/Snare Kick.wav"));
    writeAudio (parent.getChildFile ("Beta/Bass Line.ogg"));
    writeAudio (parent.getChildFile ("Beta/Zzz.wav"));
    writeAudio (parent.getChildFile ("Gamma/Deep/Qqq.flac"));
    writeAudio (parent.getChildFile ("loose.wav"));

    ASSERT_TRUE (addLibraries (parent));

    EXPECT_EQ (libraryState->getSources().size(), 3u);
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceAdded"));
    ASSERT_NE (actions->batchSummary, nullptr);
    EXPECT_EQ (actions->batchSummary->libraries, 3);
    EXPECT_FALSE (actions->batchSummary->cancelled);

    // The dialog stayed up between the sub-folders, each job with its own line.
    ASSERT_EQ (recorder.seen.size(), 3u);

    for (size_t i = 0; i < 3; ++i)
    {
        const auto name = libraryState->getSources()[i]->folder.getFileName();
        // The recorded body names each library's place in the batch and its folder, in the order
        // the libraries were created.
        EXPECT_EQ (recorder.seen[i].body, "\n\nAdding Library " + juce::String ((int) i + 1) + " of 3.\n" + name);
        EXPECT_TRUE (recorder.seen[i].progressBar);
        EXPECT_EQ (recorder.seen[i].cancelText, "Stop");
    }

    // After a batch, the remembered folder is the last sub-folder added, not the parent.
    EXPECT_EQ (model->layoutState->lastChosenDirectory.get(), libraryState->getSources()[2]->folder.getFullPathName());
    EXPECT_EQ (modals->titleLabel.getText(), "Library Scan Results");
    EXPECT_EQ (modals->bodyLabel.getText(),
               "1 Tag:     2 files\n2 Tags:   1 file\n\n2 untagged  files\n\n0 duplicates\n\n5 files scanned in 3 libraries\n\n");
    EXPECT_TRUE (modals->okButton.isVisible());
    EXPECT_FALSE (modals->cancelButton.isVisible());
}

TEST_F (LibraryActionsTest, StoppingOneScanEndsTheBatchAfterIt)
{
    const auto parent = folder ("Collection");

    for (const auto* sub : { "One", "Two", "Three" })
        writeAudio (parent.getChildFile (sub).getChildFile ("Kick.wav"));

    // Stopping the second job ends the batch before the third library. The two already made are
    // kept and summed.
    recorder.onLibraryCreated = [this] (size_t libraries)
    {
        if (libraries == 2)
            modals->cancelButton.triggerClick();
    };

    ASSERT_TRUE (addLibraries (parent));

    EXPECT_EQ (libraryState->getSources().size(), 2u);
    EXPECT_TRUE (actions->batchSummary->cancelled);
    EXPECT_EQ (actions->batchSummary->libraries, 2);
    EXPECT_EQ (modals->titleLabel.getText(), "Library Scan Results");
    EXPECT_TRUE (modals->bodyLabel.getText().endsWith ("2 files scanned in 2 libraries\n\n"));
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceAdded"));
}

TEST_F (LibraryActionsTest, ShiftAddOfAFolderWithoutSubFolders)
{
    writeAudio (folder ("Flat/Kick.wav"));
    // A folder with no sub-folders makes no library, and the summary still reports zero.
    ASSERT_TRUE (addLibraries (folder ("Flat")));

    EXPECT_TRUE (libraryState->getSources().empty());
    EXPECT_EQ (modals->bodyLabel.getText(), "\n0 duplicates\n\n0 files scanned in 0 libraries\n\n");
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceAdded"));
}

TEST_F (LibraryActionsTest, WithoutAWindowNothingIsScannedButSourceAddedIsSent)
{
    writeAudio (folder ("Drums/Kick.wav"));
    // Without a dialog there is nothing to run the scan in, so nothing is stored, yet SourceAdded
    // is still sent.
    actions->modalsAccessor = [] { return static_cast<Modals*> (nullptr); };

    ASSERT_TRUE (addLibrary (folder ("Drums")));

    EXPECT_TRUE (libraryState->getSources().empty());
    EXPECT_EQ (count ("SELECT count(*) FROM filesources"), 0);
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceAdded"));
}

TEST_F (LibraryActionsTest, ClosingTheWindowDuringABatchEndsIt)
{
    const auto parent = folder ("Collection");

    for (const auto* sub : { "One", "Two", "Three" })
        writeAudio (parent.getChildFile (sub).getChildFile ("Kick.wav"));

    // Destroying the dialog when the first library appears ends the batch as if it had been
    // stopped.
    recorder.onLibraryCreated = [this] (size_t) { modals.reset(); };

    ASSERT_TRUE (addLibraries (parent));

    EXPECT_EQ (libraryState->getSources().size(), 1u);
    EXPECT_TRUE (actions->batchSummary->cancelled);
    EXPECT_EQ (actions->batchSummary->libraries, 1);
    EXPECT_EQ (actionMessages.messages, juce::StringArray ("SourceAdded"));
}

TEST_F (LibraryActionsTest, AwkwardFilesOnDiskNeverStopTheScan)
{
    const auto root = folder ("Awkward");
    writeAudio (root.getChildFile ("Kick \"quoted\" 'single'.wav"));
    writeAudio (root.getChildFile ("100% Kick_01.wav"));
    writeAudio (root.getChildFile (juce::String::fromUTF8 ("Kick \xf0\x9f\xa5\x81 Drum.wav")));
    // A name of 246 letters plus ".wav" is 250 bytes.
    writeAudio (root.getChildFile (juce::String::repeatedString ("k", 246) + ".wav"));
    ASSERT_TRUE (root.getChildFile ("Empty Kick.wav").create());
    // The empty file and the text under a FLAC name are stored like the rest. Together with the
    // unreadable file that makes seven, and all seven count as tagged.
    ASSERT_TRUE (root.getChildFile ("Text Snare.flac").replaceWithText ("not a flac file"));

    const auto locked = root.getChildFile ("Locked Bass.wav");
    writeAudio (locked);
    // Mode 0 makes the file unreadable to its owner.
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);

    // A link back to the root: the walk must not go round for ever.
    ASSERT_TRUE (root.getChildFile ("Sub").createDirectory());
    // The link points back at the root, so following it would repeat the same folders without end.
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("Sub/Loop Back"), true));

    ASSERT_TRUE (addLibrary (root));

    const auto library = libraryNamed ("Awkward");
    ASSERT_NE (library, nullptr);
    EXPECT_EQ (library->fileCount.load(), 7);
    EXPECT_EQ (library->taggedCount.load(), 7);
    EXPECT_EQ (modals->titleLabel.getText(), "Library Scan Results");
    EXPECT_TRUE (modals->bodyLabel.getText().endsWith ("7 files scanned\n\n"));

    int failed = -1;

    for (const auto& line : juce::StringArray::fromLines (modals->bodyLabel.getText()))
        if (line.endsWith (" duplicates"))
            failed = line.getIntValue();

    ASSERT_GE (failed, 0);
    // The duplicates figure counts files the scan could not store, so those plus the stored rows
    // make all seven.
    EXPECT_EQ (count ("SELECT count(*) FROM files") + failed, 7);

    ::chmod (locked.getFullPathName().toRawUTF8(), 0644);
}

TEST_F (LibraryActionsTest, SummaryTextsFollowTheirFormats)
{
    ScanningResults results;
    // Each pair is a number of tags and how many files have it. Zero tags is reported as untagged,
    // and a count of 1 takes "file" rather than "files".
    results.tagsPerFile = { { 0, 2 }, { 1, 3 }, { 2, 1 } };
    EXPECT_EQ (LibraryActions::formatScanSummary (results, 6),
               "1 Tag:     3 files\n2 Tags:   1 file\n\n2 untagged files\n\n0 duplicates\n\n6 files scanned\n\n");

    // The -1 entry does not appear. With failed files, "1 untagged file" is followed directly by
    // the duplicates line, whose figure is the two failed files.
    results.tagsPerFile = { { -1, 4 }, { 0, 1 }, { 1, 1 }, { 3, 2 } };
    results.failedFiles = { juce::File ("/a.wav"), juce::File ("/b.wav") };
    EXPECT_EQ (LibraryActions::formatScanSummary (results, 10),
               "1 Tag:     1 file\n3 Tags:   2 files\n\n1 untagged file\n2 duplicates\n\n10 files scanned\n\n");

    BatchScanSummary batch;
    batch.tagsPerFile = { { 0, 2 }, { 1, 3 }, { 2, 1 } };
    batch.filesScanned = 6;
    batch.libraries = 2;
    EXPECT_EQ (LibraryActions::formatBatchSummary (batch),
               "1 Tag:     3 files\n2 Tags:   1 file\n\n2 untagged  files\n\n0 duplicates\n\n6 files scanned in 2 libraries\n\n");

    // With only untagged files, no tag lines are written, so the text begins with the blank line.
    batch.tagsPerFile = { { 0, 1 } };
    batch.duplicates = 1;
    EXPECT_EQ (LibraryActions::formatBatchSummary (batch),
               "\n1 untagged  file\n1 duplicates\n\n6 files scanned in 2 libraries\n\n");
}

TEST_F (LibraryActionsTest, TheScanJobShowsItsDialog)
{
    // Making the job shows its dialog at once: a progress bar, a cancel button reading "Stop", and
    // no OK.
    ScanAndTagJob job (modals.get(), service.get());

    EXPECT_EQ (modals->titleLabel.getText(), "Add Library");
    EXPECT_TRUE (modals->progressBar->isVisible());
    EXPECT_FALSE (modals->spinner.isVisible());
    EXPECT_TRUE (modals->cancelButton.isVisible());
    EXPECT_EQ (modals->cancelButton.getText(), "Stop");
    EXPECT_FALSE (modals->okButton.isVisible());
    EXPECT_TRUE (job.hideModalWhenDone);

    struct Case { const char* name; bool listed; };
    // Listing is decided by the extension, ignoring case. A leading "._" excludes a file, while a
    // plain leading dot does not. "e.wav.txt" ends in ".txt" and is not listed.
    for (const auto& c : { Case { "KICK.WAV", true }, Case { "._kick.wav", false }, Case { ".hidden.wav", true },
                           Case { "a.Flac", true }, Case { "b.aiff", true }, Case { "c.mp3", true }, Case { "d.OGG", true },
                           Case { "e.wav.txt", false } })
        EXPECT_EQ (ScanAndTagJob::isListedAudioFile (juce::File ("/x/" + juce::String (c.name))), c.listed) << c.name;
}

} // namespace kavo::test
