// The controller's selection and preview operations on a real instance: rows selected, played and
// picked at random, pages of the result, start points, the removal of unreadable samples, the MIDI
// mode, host-tempo stretching, the loop filter, and what is handed to the desktop.
#include "app/InstanceTestSupport.h"
#include "multihost/HostProcess.h"
#include "state/Identifiers.h"
#include "state/StateBlob.h"
#include "ui/PixelTestSupport.h"
#include "ui/RightPanelView.h"
#include "ui/TagButton.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace kavo::test
{

namespace
{

// Each test makes its instances through these helpers, and the fixture's TearDown releases
// whatever editor and processor are left. Database reads open a new read-only connection for each
// call, so they see only what the instance has committed. Tests that make several instances in one
// body call closeInstance between them, and call forgetDatabase where each pass needs a database
// of its own.
class SelectionTest : public InstanceTest
{
protected:
    /** An instance prepared to play. */
    void makePreparedInstance()
    {
        makeInstance();
        // Loaded lengths below are counted in frames at this rate: the 0.5 s kick loads as 22050
        // frames and the 1.5 s loop as 1.5 * 44100.
        processor->prepareToPlay (44100.0, 512);
    }

    /** An instance with its window, prepared to play, and the two-sample library. */
    void openWithLibrary()
    {
        makePreparedInstance();
        openWindow();
        // The default library holds Kick.wav (0.5 s) and Snare Loop.wav (1.5 s). The size check
        // confirms that both reached the result list before a test relies on their rows.
        addLibrary();
        ASSERT_EQ (list().sampleListSize, 2);
    }

    /** openWithLibrary, auto-play off, and the row of the file of that name selected: its item. */
    std::shared_ptr<AudioLibraryItem> openWithSampleSelected (const juce::String& fileName)
    {
        openWithLibrary();
        // Auto-play is turned off first, so the selection loads the sample without starting a
        // preview; each test then starts or counts voices itself.
        model().settings->autoPlay = false;
        actions().selectItemAtRow (rowNamed (fileName));
        return model().selectedItem;
    }

    /** A library of files stored with plain SQL (no audio behind them), loaded by the window. */
    void openWithLargeLibrary (int files)
    {
        makeInstance();
        const auto folder = home->getHome().getChildFile ("Large");
        ASSERT_TRUE (folder.createDirectory());

        {
            // The rows go in with plain SQL inside one transaction, which adds thousands of rows
            // at once without writing audio files or running the scan job. The scope closes the
            // connection after the commit, before the window's first search reads the rows.
            SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
            SQLite::Transaction transaction (database);
            // The library gets id 1, and its three bound counts all equal the file count.
            SQLite::Statement library (database, "INSERT INTO filesources VALUES (1, 'Large', ?, 1, ?, ?, ?)");
            library.bind (1, folder.getFullPathName().toStdString());
            library.bind (2, files);
            library.bind (3, files);
            library.bind (4, files);
            library.exec();

            SQLite::Statement file (database, "INSERT INTO files VALUES (?, '', '.', 1, 0, 1, ?, 100, 0)");
            SQLite::Statement tag (database, "INSERT INTO file_tags VALUES (NULL, ?, 0, '.', ?, 1, 100, 0)");

            for (int id = 1; id <= files; ++id)
            {
                // Zero-padded names sort in id order, so row r of the result holds id r + 1: row
                // 1499 is "Sample 01500.wav", id 1500. The random-pick and page tests rely on
                // this.
                const auto name = juce::String::formatted ("Sample %05d.wav", id).toStdString();

                for (auto* statement : { &file, &tag })
                {
                    // A SQLiteCpp statement must be reset before it can run again with new
                    // bindings. Both statements take the id as their first parameter and the name
                    // as their second.
                    statement->reset();
                    statement->bind (1, id);
                    statement->bind (2, name);
                    statement->exec();
                }
            }

            // Without this commit, the transaction's destructor rolls everything back.
            transaction.commit();
        }

        openWindow();
        ASSERT_EQ (list().sampleListSize, files);
    }

    int runQueries (const LogCapture& log) const
    {
        // The page test expects one such line for each page the search service actually reads, and
        // none for a request that the loaded page already covers.
        return log.linesStartingWith ("LocalSearchService:: RunQuery Got").size();
    }

    /** The time ratio a preview of the selected sample plays at, under the host's tempo of 120. */
    double previewRatio()
    {
        auto& sampler = processor->getSampler();
        // The ratio is read while the preview sounds, and the preview is then stopped, so the call
        // leaves no voice behind. Tests compare the result with ratioOf for the tempo stored for
        // the sample.
        sampler.playPreview();
        const auto ratio = sampler.getTimeRatio();
        sampler.stopPreview();
        return ratio;
    }

    static double ratioOf (double tempo) { return TimeStretchSampler::computeTimeRatio (tempo, 120.0); }

    void closeInstance()
    {
        // The editor goes before the processor that made it. Draining the messages lets anything
        // posted during the teardown run before the next instance is made.
        editor.reset();
        processor.reset();
        drainMessages();
    }

    /** The user selects the file's row and types a tempo for it. */
    void typeTempoFor (const juce::File& file, double tempo)
    {
        actions().selectItemAtRow (rowOfFile (file));
        // Both checks make sure the selection landed on that file before the tempo is saved, since
        // rowOfFile gives -1 for a file whose row is not loaded.
        ASSERT_NE (model().selectedItem, nullptr);
        ASSERT_EQ (model().selectedItem->file, file);
        ASSERT_TRUE (actions().saveSampleTempo (model().selectedItem, tempo));
    }

    /** The database deleted, as on another computer with the same sample folders: another library
        is added before the one of the saved file, so the file's old id names a file of that
        library, of the given name. The saved file gets 97 typed again, the other files 60. The id
        of the saved file now, or -1 once a failure was reported. */
    int makeDatabaseAnew (const juce::String& otherName, int oldId, const juce::File& savedFile)
    {
        // Deleting the database files and making a new instance gives a fresh database. The window
        // is opened and auto-play turned off before the libraries are added.
        forgetDatabase();
        makePreparedInstance();
        openWindow();
        model().settings->autoPlay = false;

        // Two files of that name, one in each folder, so the old id names one of them whatever
        // order the scan takes.
        const auto other = addLibrary ("Before " + otherName.upToLastOccurrenceOf (".", false, false),
                                       { { "A/" + otherName, 1.5 }, { "B/" + otherName, 1.5 } });
        addLibrary();

        // The query names the old id's file and its library folder, e.g. "Tom Loop.wav" and the
        // "Before Tom Loop" folder when the other name is "Tom Loop.wav". The check proves that
        // the old id now points into the other library.
        const auto oldIdNow = "SELECT files.name || ' ' || filesources.path FROM files JOIN filesources "
                              "ON filesources.id = files.source_id WHERE files.id = " + std::to_string (oldId);
        EXPECT_EQ (text (oldIdNow), (otherName + " " + other.getFullPathName()).toStdString());

        // Both same-named files get 60. Whichever one the old id names, a restore that went by id
        // would preview at 60 and not at 97.
        for (const auto* folder : { "A", "B" })
            typeTempoFor (other.getChildFile (folder).getChildFile (otherName), 60.0);

        typeTempoFor (savedFile, 97.0);
        const auto newId = model().selectedItem != nullptr ? model().selectedItem->id : -1;
        EXPECT_EQ (storedMeasure (newId), "1500 1 97.0");
        closeInstance();
        // HasFailure counts every failure of the test so far, not only those of this call. Callers
        // skip the case on -1.
        return ::testing::Test::HasFailure() ? -1 : newId;
    }

    /** The stored length, loop flag and tempo of the file, as "1500 1 97.0". */
    static std::string storedMeasure (int fileId)
    {
        // The LEFT JOIN and ifnull give 0.0 as the tempo of a file with no sample_meta row. The
        // tempo is printed with one decimal, so the result can be compared with shownMeasure.
        return text ("SELECT files.length || ' ' || files.loop || ' ' || printf ('%.1f', ifnull (sample_meta.tempo, 0)) FROM files "
                     "LEFT JOIN sample_meta ON sample_meta.id = files.id WHERE files.id = " + std::to_string (fileId));
    }

    static std::string shownMeasure (const SampleFile& item)
    {
        // Uses the same format as storedMeasure, built from the item in memory: the loop flag as 0
        // or 1 and the tempo with one decimal, so 97 reads "97.0".
        return (juce::String (item.length) + " " + juce::String ((int) item.loop) + " " + juce::String (item.tempo, 1)).toStdString();
    }

    /** Where the sounding voice started in its sound, as a fraction, and where it reads now;
        -1 for both while no voice sounds. */
    std::pair<double, double> sounding()
    {
        auto& sampler = processor->getSampler();
        // The lock is held while the voices are read, so the render cannot start or move a voice
        // in between.
        const juce::ScopedLock sl (sampler.getLock());

        // Only the first voice that is playing, not releasing and has a sound counts. Its read
        // position over its sound length gives the fraction: reading at frame 11025 of 44100 gives
        // 0.25.
        for (int i = 0; i < sampler.getNumVoices(); ++i)
            if (const auto* voice = sampler.getVoice (i); voice->isPlaying() && ! voice->isInRelease() && voice->getSoundLength() > 0)
                return { voice->getStartPoint(), voice->getReadPosition() / voice->getSoundLength() };

        return { -1.0, -1.0 };
    }

    /** A host note starts the selected sample: where it starts reading, once it is let go again. */
    double firstNoteStart()
    {
        renderPeak (*processor, 1);
        // Read after one block, before the voice has moved far, so it is where the note began. The
        // further blocks then let the note go, so the next call finds no voice sounding.
        const auto start = sounding().first;
        renderPeak (*processor, 40, 60, false);
        return start;
    }

    // Needs an open window. Casting to a reference throws std::bad_cast if the editor is of
    // another type.
    SampleView& panel() { return dynamic_cast<KavoWaveEditor&> (*editor).rightPanel->sampleView; }

    /** The names of the tag chips the sample panel shows, sorted. */
    juce::StringArray chipNames()
    {
        juce::StringArray names;

        for (const auto& chip : panel().tagButtons.buttons)
            if (chip->tag != nullptr)
                names.add (chip->tag->name);

        // Sorted ignoring case, for comparison with storedTagNames, whose query orders by name.
        names.sort (true);
        return names;
    }

    /** The names of the tags stored for the file, sorted. */
    static juce::StringArray storedTagNames (int fileId)
    {
        // ifnull turns the NULL that group_concat gives for a file with no tags into an empty
        // string.
        const auto joined = text ("SELECT ifnull (group_concat (name, '|'), '') FROM (SELECT tags.name FROM file_tags JOIN tags "
                                  "ON tags.id = file_tags.tag_id WHERE file_tags.file_id = " + std::to_string (fileId) + " ORDER BY tags.name)");
        return juce::StringArray::fromTokens (juce::String (joined), "|", {});
    }

    /** The tag ids a saved state's SELECTED_SAMPLE carries, as the database's text, sorted. */
    static juce::StringArray stateTagIds (const juce::MemoryBlock& state)
    {
        const auto tree = readStateBlob (state.getData(), state.getSize()).getChildWithName (ID::SELECTED_SAMPLE);
        // The ids come as one string joined by "|". removeEmptyStrings drops the empty tokens that
        // an empty list or a stray separator leaves.
        auto ids = juce::StringArray::fromTokens (tree.getProperty ("tagList").toString(), "|", {});
        ids.removeEmptyStrings();
        // Sorted as text, so "10" comes before "9". storedTagIds sorts the same way, which keeps
        // the two lists comparable.
        ids.sort (false);
        return ids;
    }

    static juce::StringArray storedTagIds (int fileId)
    {
        const auto joined = text ("SELECT ifnull (group_concat (tag_id, '|'), '') FROM (SELECT tag_id FROM file_tags WHERE file_id = "
                                  + std::to_string (fileId) + " ORDER BY tag_id)");
        // Has the same shape as stateTagIds, so a saved state's tags can be compared with what the
        // database holds for the file.
        auto ids = juce::StringArray::fromTokens (juce::String (joined), "|", {});
        ids.removeEmptyStrings();
        ids.sort (false);
        return ids;
    }

    static juce::var stateProperty (const juce::MemoryBlock& state, const juce::Identifier& property)
    {
        // A property the state lacks gives a void var, as the test of a project saved without a
        // start point checks.
        return readStateBlob (state.getData(), state.getSize()).getChildWithName (ID::SELECTED_SAMPLE).getProperty (property);
    }

    static std::string storedStart (int fileId)
    {
        // Returning "none" for no row keeps a missing start point apart from a stored "0". A
        // stored value comes back as the text in the row, such as "0.6".
        return text ("SELECT ifnull ((SELECT value FROM file_info WHERE property = 'startPoint' AND id = " + std::to_string (fileId)
                     + "), 'none')");
    }

    /** A Command-click on the waveform at the fraction of its width: the start point moves there. */
    double commandClickWaveform (double fraction)
    {
        auto& waveform = panel().waveform;
        // The x is rounded to a whole pixel, and the fraction that pixel stands for is returned.
        // At a width of 601, 0.25 gives x = 150, returned as about 0.2496.
        const auto x = juce::roundToInt (fraction * waveform.getWidth());
        const juce::Point<float> at ((float) x, 10.0f);
        const auto now = juce::Time::getCurrentTime();
        // The event goes straight to the waveform's mouseUp with the Command modifier, bypassing
        // the desktop's mouse handling. Its press position and time are the same as the release's.
        waveform.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::commandModifier,
                                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &waveform, &waveform,
                                            now, at, now, 1, false));
        return (double) x / (double) waveform.getWidth();
    }

    /** Where the sample panel's start flag stands, as a fraction of its range. */
    double markerShows()
    {
        const auto& overlay = panel().propertiesOverlay;
        // markerStep is one pixel of this range. Tests allow it as tolerance, since the flag
        // stands at the start point truncated to whole pixels.
        return (double) overlay.startMarker.getX() / (double) overlay.getMarkerRange();
    }

    /** One flag step: the flag stands at the start point truncated to whole pixels. */
    double markerStep() { return 1.0 / (double) panel().propertiesOverlay.getMarkerRange(); }

    /** The saved state with SELECTED_SAMPLE's property taken out, as an older version saved it. */
    static juce::MemoryBlock without (const juce::MemoryBlock& state, const juce::Identifier& property)
    {
        auto tree = readStateBlob (state.getData(), state.getSize());
        // Only SELECTED_SAMPLE's property is removed. blobOf then writes the tree back in the form
        // restoreState reads.
        tree.getChildWithName (ID::SELECTED_SAMPLE).removeProperty (property, nullptr);
        return blobOf (tree);
    }

    /** The restore on the message thread, or on a host's while the message thread waits. */
    void restore (const juce::MemoryBlock& state, bool onHostThread)
    {
        if (onHostThread)
        {
            // performWhileWaiting runs the restore on the host object's thread while the message
            // thread waits for it. The HostThread is destroyed at the end of this block.
            HostThread host;
            host.performWhileWaiting ([this, &state] { restoreState (*processor, state); });
        }
        else
        {
            restoreState (*processor, state);
        }

        // Delivers what the restore posted to the message loop, so the test sees the restore's
        // full result afterwards.
        drainMessages();
    }

    /** Lets every sounding note go, and what the stretcher still holds of them, so the next
        render holds only what a new note plays. */
    void silence()
    {
        auto& sampler = processor->getSampler();
        sampler.stopPreview(); // releases every voice

        // Runs at most 400 blocks. While voices play, the condition short-circuits before
        // rendering. Once none play, the condition renders a block itself, and the loop ends at
        // the first block whose peak is 0.
        for (int block = 0; block < 400 && (playingVoices (sampler) > 0 || renderPeak (*processor, 1, 60, false) > 0.0f); ++block)
            renderPeak (*processor, 1, 60, false);

        // Both conditions are asserted again, so output that outlasts the 400 blocks fails here
        // rather than in the next render.
        ASSERT_EQ (playingVoices (sampler), 0);
        ASSERT_EQ (renderPeak (*processor, 1, 60, false), 0.0f);
    }

    /** Deletes the database, as a new computer's would be. */
    static void forgetDatabase()
    {
        // The -wal and -shm files are deleted too, so no file of the old database remains beside
        // the new one.
        for (const auto* name : { "kavo.db3", "kavo.db3-wal", "kavo.db3-shm" })
            AppDataFolder::getAppDataFolder().getChildFile (name).deleteFile();
    }
};

} // namespace

//==================================================================================================
TEST_F (SelectionTest, ARowIsSelectedLoadedAndPlayedAndARowNotLoadedSelectsNothing)
{
    // Each pass writes or deletes the config/keepPreviewing marker before making its instance.
    // deleteFile also succeeds when the file is absent, so the first pass starts clean.
    for (const bool keepPreviewing : { false, true })
    {
        SCOPED_TRACE (keepPreviewing ? "keepPreviewing" : "default");
        const auto marker = AppDataFolder::getAppDataFolder().getChildFile ("config/keepPreviewing");
        ASSERT_TRUE (keepPreviewing ? marker.create().wasOk() : marker.deleteFile());

        openWithLibrary();
        auto& sampler = processor->getSampler();
        const auto row = rowNamed ("Kick.wav");
        const auto item = list().getItemAtRow (row);

        // Selecting the row sets the selected item, the state's path, the layout's row and the
        // sampler's id. It also loads the 0.5 s kick as 22050 frames and, with auto-play left as
        // the instance starts, starts one preview.
        actions().selectItemAtRow (row);
        EXPECT_EQ (model().selectedItem, item);
        EXPECT_EQ (model().selectedSampleState->samplePath.get(), item->file.getFullPathName());
        EXPECT_EQ (model().layoutState->sampleRow.get(), row);
        EXPECT_EQ (sampler.getSelectedSampleId(), item->id);
        EXPECT_EQ (loadedSoundLength (sampler), 22050);
        EXPECT_EQ (soundingPreviews (sampler), 1);

        // A row of a page not loaded yet: the preview stops (unless kept), nothing else changes.
        const auto placeholder = list().getItemAtRow (5000);
        // Row 5000 lies past the two rows, so the list hands out a placeholder whose id is -1.
        ASSERT_EQ (placeholder->id, -1);
        actions().selectItemAtRow (5000);
        EXPECT_EQ (soundingPreviews (sampler), keepPreviewing ? 1 : 0);
        EXPECT_EQ (model().selectedItem, item);
        EXPECT_EQ (model().layoutState->sampleRow.get(), row);

        // The instance is released before the next pass makes one under the other marker setting.
        editor.reset();
        processor.reset();
    }
}

TEST_F (SelectionTest, PlayingTheSelectedSampleStartsOrTogglesThePreview)
{
    openWithLibrary();
    auto& sampler = processor->getSampler();

    {
        LogCapture log;
        EXPECT_TRUE (actions().playSelectedSample (false));
        // With nothing selected, the call still returns true and sends the note, as the log line
        // says.
        EXPECT_TRUE (log.contains ("AppActions:: Nothing selected to play, sending note on anyway"));
    }

    model().settings->autoPlay = false;
    actions().selectItemAtRow (rowNamed ("Snare Loop.wav"));
    ASSERT_EQ (soundingPreviews (sampler), 0);

    struct Step { bool toggle; bool result; int sounding; };
    // Traced from the loaded, silent loop: a toggle starts the preview (1). A play without toggle
    // leaves it sounding and returns true. A toggle then stops it and returns false, and a last
    // toggle starts it again.
    const Step steps[] = { { true, true, 1 }, { false, true, 1 }, { true, false, 0 }, { true, true, 1 } };

    for (const auto& step : steps)
    {
        EXPECT_EQ (actions().playSelectedSample (step.toggle), step.result);
        EXPECT_EQ (soundingPreviews (sampler), step.sounding);
    }

    // Without a sampler nothing plays.
    AppActions bare;
    // A bare AppActions has no processor and so no sampler, so playing returns false.
    EXPECT_FALSE (bare.playSelectedSample (false));
}

TEST_F (SelectionTest, ARandomPickComesFromTheWholeResultAndLoadsItsPageFirst)
{
    // 2500 rows are more than the 1000-row page, so a random pick can land outside the loaded
    // page.
    openWithLargeLibrary (2500);

    std::vector<std::pair<int, bool>> picks;
    // The callback reports each selected row and whether its page was loaded. It captures picks by
    // reference and is cleared before the test body ends.
    list().rowSelectedCallback = [&picks] (int row, bool wasLoaded) { picks.emplace_back (row, wasLoaded); };

    bool sawLoaded = false, sawNew = false;

    // Up to 60 picks are made, stopping once one pick has landed inside the page loaded before it
    // and another outside it.
    for (int pick = 0; pick < 60 && ! (sawLoaded && sawNew); ++pick)
    {
        // Captured before the pick, since a pick outside the page loads a new page and moves these
        // values.
        const auto firstBefore = list().paging.firstRow;
        const auto rowsBefore = (int) list().rows.size();

        // A row outside the loaded page waits for its page, read in the background.
        {
            LogCapture log;
            actions().selectRandomSample();
            // No page is read synchronously inside the call: a pick outside the page waits for a
            // page read in the background.
            EXPECT_EQ (log.count ("LocalSearchService::getMatchingSamples"), 0);
        }

        // Waits for this pick's callback. wasLoaded must then be true, since the callback comes
        // only once the row's page is there.
        ASSERT_TRUE (pumpUntil ([&] { return (int) picks.size() == pick + 1; }));

        const auto [row, wasLoaded] = picks.back();
        SCOPED_TRACE (row);
        ASSERT_GE (row, 0);
        ASSERT_LT (row, 2500);
        EXPECT_TRUE (wasLoaded);
        EXPECT_EQ (list().selectedRow, row);
        EXPECT_EQ (model().selectedItem, list().getItemAtRow (row));
        // Row r names id r + 1, so row 0 is "Sample 00001.wav".
        EXPECT_EQ (model().selectedItem->name, juce::String::formatted ("Sample %05d.wav", row + 1));
        (firstBefore <= row && row < firstBefore + rowsBefore ? sawLoaded : sawNew) = true;
    }

    EXPECT_TRUE (sawLoaded);
    EXPECT_TRUE (sawNew);

    // An empty result picks nothing.
    model().searchFilterState->searchText = "no such sample";
    // The search is run directly rather than through the field, so the size is 0 before the pick.
    search().getMatchingSamples (0);
    ASSERT_EQ (list().sampleListSize, 0);
    picks.clear();
    actions().selectRandomSample();
    EXPECT_TRUE (picks.empty());
    EXPECT_EQ (list().selectedRow, -1);
    // Cleared so that no later selection calls into the vector the lambda refers to.
    list().rowSelectedCallback = nullptr;
}

TEST_F (SelectionTest, PageRequestsQueryOnlyForRowsNotLoaded)
{
    openWithLargeLibrary (2500);
    // The first window goes. The old instance is then replaced by one whose data is loaded without
    // any window being built.
    editor.reset();

    // A window under construction: its table's requests are not acted on.
    processor = std::make_unique<QuenzelAudioProcessor>();
    // loadData without createEditor leaves isEditorBuilt false, the state in which the table's
    // viewport requests are ignored.
    actions().loadData();
    ASSERT_FALSE (actions().isEditorBuilt());
    ASSERT_TRUE (waitForSearch (actions()));

    {
        LogCapture log;
        // The request is ignored while the window is unbuilt: no page is read, and the first page,
        // rows 0 to 999, stays loaded.
        actions().setSampleListViewport ({ 1500, 1000 });
        EXPECT_EQ (runQueries (log), 0);
        EXPECT_EQ (list().paging, (Paging { 0, 1000 }));
    }

    // From here on, viewport requests are acted on.
    actions().setEditorBuilt();
    // A placeholder for a row of an unloaded page. The pointer is kept to check at the end that
    // this same object is filled in.
    const auto waiting = list().getItemAtRow (1600);
    ASSERT_EQ (waiting->id, -1);

    struct Case { Paging request; bool queries; Paging loaded; int firstId; };
    // Traced over 2500 rows: 200+500 lies inside 0..999 and reads nothing. 1500+1000 ends at row
    // 2499 and reads a page. 1600+900 ends at that same row, inside the loaded page, and reads
    // nothing. 2000+1000 reaches past the end and reads from 2000, and going back to 0 reads
    // again.
    const Case cases[] = {
        { { 0, 1000 }, false, { 0, 1000 }, 1 },         // the loaded page
        { { 200, 500 }, false, { 0, 1000 }, 1 },        // inside it
        { { 1500, 1000 }, true, { 1500, 1000 }, 1501 }, // the end of the result
        { { 1600, 900 }, false, { 1500, 1000 }, 1501 },
        { { 2000, 1000 }, true, { 2000, 1000 }, 2001 }, // past the end
        { { 0, 1000 }, true, { 0, 1000 }, 1 },          // back to the start
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.request.firstRow) + "+" + juce::String (c.request.numRows));
        LogCapture log;
        actions().setSampleListViewport (c.request);
        // waitForPage returns at once when no page is loading, so the cases that read nothing do
        // not wait.
        ASSERT_TRUE (waitForPage());

        EXPECT_EQ (runQueries (log), c.queries ? 1 : 0);
        EXPECT_EQ (list().paging, c.loaded);
        EXPECT_EQ (list().getItemAtRow (c.loaded.firstRow)->id, c.firstId);
        EXPECT_EQ (list().sampleListSize, 2500);
        EXPECT_TRUE (log.linesStartingWith ("SampleListModel:: Set sample list size").isEmpty()); // not counted again
        if (c.queries)
        {
            EXPECT_TRUE (list().pendingRows.empty()); // placeholders are made again on demand
        }
    }

    // The placeholder the table showed for row 1600 became that row's item when its page came.
    EXPECT_EQ (waiting->id, 1601);
}

TEST_F (SelectionTest, OperationsWithoutASelectionSayWhatIsMissing)
{
    openWithLibrary();

    struct Case { const char* line; std::function<void()> operation; };
    const Case cases[] = {
        { "AppActions:: Trying to select null library item", [this] { actions().libraryItemSelected (nullptr, true); } },
        { "AppActions:: Model has no selected item. This needs fixing.", [this] { actions().setSelectedItemStartPoint (0.0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        LogCapture log;
        c.operation();
        // Exactly this one line: each operation stops at its check without logging anything else.
        EXPECT_EQ (log.lines(), juce::StringArray (c.line));
        EXPECT_EQ (model().selectedItem, nullptr);
        EXPECT_EQ (model().selectedSampleState->samplePath.get(), "");
    }
}

//==================================================================================================
TEST_F (SelectionTest, StartPointsAreClampedAndStoredWithSixSignificantDigits)
{
    openWithLibrary();
    const auto item = list().getItemAtRow (rowNamed ("Kick.wav"));
    const auto storedStart = [] (int id)
    {
        return text ("SELECT value FROM file_info WHERE property = 'startPoint' AND id = " + std::to_string (id));
    };

    struct Case { double start; const char* logged; const char* stored; };
    // Saved values are clamped to 0..1, with NaN taken as 0. The log prints six decimals and the
    // database keeps six significant digits without trailing zeros: 0.25 is logged as 0.250000 but
    // stored as 0.25, and 1.5 becomes 1.
    const Case cases[] = {
        { 0.1234567, "0.123457", "0.123457" },
        { 0.25, "0.250000", "0.25" },
        { 1.5, "1.000000", "1" },
        { -0.2, "0.000000", "0" },
        { std::numeric_limits<double>::quiet_NaN(), "0.000000", "0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.logged);
        LogCapture log;
        // Id 7 is used as given. Each save replaces its startPoint row, which the count of 1
        // checks.
        actions().saveSampleStart (7, c.start);
        EXPECT_TRUE (log.contains ("AppActions:: Save sample start 7 -> " + juce::String (c.logged)));
        EXPECT_EQ (storedStart (7), c.stored);
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_info WHERE id = 7"), 1);
    }

    // Moving the marker: state, item and sampler alike.
    {
        LogCapture log;
        // Moving the marker before any selection only logs the missing selection.
        actions().setSelectedItemStartPoint (0.5);
        EXPECT_TRUE (log.contains ("AppActions:: Model has no selected item. This needs fixing."));
    }

    model().settings->autoPlay = false;
    actions().selectItemAtRow (rowNamed ("Kick.wav"));
    auto& sampler = processor->getSampler();

    struct Move { double start; double expected; };

    // A move uses the same clamp: 1.5 lands on 1, and -0.2 and NaN on 0. The state holds a float,
    // hence the float comparison.
    for (const auto& move : { Move { 0.25, 0.25 }, Move { 1.5, 1.0 }, Move { -0.2, 0.0 },
                              Move { std::numeric_limits<double>::quiet_NaN(), 0.0 } })
    {
        SCOPED_TRACE (move.start);
        actions().setSelectedItemStartPoint (move.start);
        EXPECT_FLOAT_EQ (model().selectedSampleState->startPoint.get(), (float) move.expected);
        EXPECT_DOUBLE_EQ (item->startPoint, move.expected);

        // Voice 0 is read under the sampler's lock, which is released at the end of each pass.
        const juce::ScopedLock sl (sampler.getLock());
        EXPECT_DOUBLE_EQ (sampler.getVoice (0)->getStartPoint(), move.expected);
    }

    EXPECT_EQ (scalar ("SELECT count(*) FROM file_info WHERE id = " + std::to_string (item->id)), 0); // moving stores nothing
}

TEST_F (SelectionTest, AStartPointSetBeforeTheFirstNoteIsWhereThatNoteStarts)
{
    openWithLibrary();
    model().settings->autoPlay = false;
    auto& sampler = processor->getSampler();

    struct Case
    {
        const char* what;
        const char* file;
        double start;
        bool hostNote; // else the preview button
    };

    // Each selection loads its sample without playing it; the user moves the start marker, then
    // plays. The second comes after the first has sounded.
    const Case cases[] = {
        { "the window's first selection, played by the preview button", "Snare Loop.wav", 0.5, false },
        { "the next selection, played by a host note", "Kick.wav", 0.25, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        actions().selectItemAtRow (rowNamed (c.file));
        ASSERT_EQ (model().selectedItem->file.getFileName(), c.file);
        // No voice sounds before the start point is set, so the sound found afterwards is the one
        // this case starts.
        ASSERT_EQ (playingVoices (sampler), 0);

        actions().setSelectedItemStartPoint (c.start);

        // A host note is one rendered block. The preview button's path is playSelectedSample.
        if (c.hostNote)
            renderPeak (*processor, 1);
        else
            ASSERT_TRUE (actions().playSelectedSample (false));

        const auto [start, reading] = sounding();
        // The voice must begin exactly at the start point. After one block, or a preview's start,
        // it has read less than a tenth further.
        EXPECT_DOUBLE_EQ (start, c.start);
        EXPECT_GE (reading, c.start);
        EXPECT_LT (reading, c.start + 0.1);

        sampler.stopPreview();
        // The voice is stopped and rendered out, so the next case begins with no voice.
        renderPeak (*processor, 40, 60, false);
        ASSERT_EQ (playingVoices (sampler), 0);
    }
}

TEST_F (SelectionTest, TheSamplePanelShowsTheTagsTheSelectedRowShows)
{
    const auto selected = openWithSampleSelected ("Kick.wav");
    ASSERT_NE (selected, nullptr);

    const auto shownInPanel = [this]
    {
        juce::StringArray names;

        for (const auto& tag : model().selectedSampleState->getTags())
            names.add (tag->name);

        return names.joinIntoString (", ");
    };

    const auto ofRow = [&selected]
    {
        juce::StringArray names;

        for (const auto& tag : selected->tags)
            names.add (tag->name);

        return names.joinIntoString (", ");
    };

    const auto before = shownInPanel();
    ASSERT_FALSE (before.contains ("Bass"));

    // Another host's user tags the sample; this window hears of it at its next search.
    hosts::HostProcess host (home->getHome(), { "tag-file", "Kick.wav", "Bass" });
    // A separate process, run to its end, adds the Bass tag. Its description goes into the failure
    // message if it does not finish.
    ASSERT_TRUE (host.finish()) << host.describe();
    actions().refreshSearch();
    ASSERT_TRUE (waitForSearch (actions()));
    // After the search, the row's item carries Bass: the search brings the new tags into the same
    // object the window has selected.
    ASSERT_TRUE (ofRow().contains ("Bass")) << ofRow();

    // The row's item is the selected one, and the panel shows what it shows.
    EXPECT_EQ (list().getItemAtRow (rowNamed ("Kick.wav")), selected);
    // The panel's state may follow a message later, hence pumpUntil rather than a single
    // comparison.
    EXPECT_TRUE (pumpUntil ([&] { return shownInPanel() == ofRow(); })) << shownInPanel() << " / " << ofRow();

    auto& panel = dynamic_cast<KavoWaveEditor&> (*editor).rightPanel->sampleView;
    EXPECT_TRUE (pumpUntil ([&]
    {
        for (const auto& chip : panel.tagButtons.buttons)
            if (chip->tag != nullptr && chip->tag->name == "Bass")
                return true;

        return false;
    }));
}

TEST_F (SelectionTest, AStartPointTheDatabaseRefusesGoesBackToTheStoredOne)
{
    openWithLibrary();
    model().settings->autoPlay = false;
    const auto row = rowNamed ("Kick.wav");
    const auto item = list().getItemAtRow (row);
    actions().selectItemAtRow (row);
    auto& sampler = processor->getSampler();

    struct Case { const char* what; bool storedBefore; double expected; };
    const Case cases[] = {
        { "nothing stored yet", false, 0.0 },
        { "a start point stored before", true, 0.25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // The second case first stores 0.25, while writes are still allowed.
        if (c.storedBefore)
        {
            ASSERT_TRUE (actions().saveSampleStart (item->id, c.expected));
        }

        // The marker dragged, then let go while the database refuses the write.
        exec ("CREATE TRIGGER refuse BEFORE INSERT ON file_info BEGIN SELECT RAISE (ABORT, 'refused'); END");
        // The trigger refuses only inserts. Yet in the second case, where a row already exists,
        // the save is refused as well, so a stored start point is written by inserting.
        actions().setSelectedItemStartPoint (0.6);
        EXPECT_FALSE (actions().saveSampleStart (item->id, 0.6));
        exec ("DROP TRIGGER refuse");

        // The refused save leaves the stored row as it was. The item, the state and the sampler
        // all go back to it: 0.25, or 0.0 when nothing was stored.
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_info WHERE property = 'startPoint' AND id = " + std::to_string (item->id)),
                   c.storedBefore ? 1 : 0);
        EXPECT_DOUBLE_EQ (item->startPoint, c.expected);
        EXPECT_FLOAT_EQ (model().selectedSampleState->startPoint.get(), (float) c.expected);

        const juce::ScopedLock sl (sampler.getLock());
        EXPECT_DOUBLE_EQ (sampler.getVoice (0)->getStartPoint(), c.expected);
    }
}

TEST_F (SelectionTest, StoredStartPointsAreReadOncePerItem)
{
    openWithLibrary();
    const auto row = rowNamed ("Kick.wav");
    const auto id = list().getItemAtRow (row)->id;

    struct Case { const char* property; const char* value; double expected; };
    // The property name matches in any letter case, and a value past 1 is clamped. Text that is
    // not a number reads as 0, and an endPoint row is not taken as a start point.
    const Case cases[] = {
        { "startPoint", "0.4", 0.4 },
        { "STARTPOINT", "0.3", 0.3 },
        { "startPoint", "1.5", 1.0 },
        { "startPoint", "not a number", 0.0 },
        { "endPoint", "0.5", 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.property) + "=" + c.value);
        // Each case leaves exactly one file_info row.
        exec ("DELETE FROM file_info");
        exec ("INSERT INTO file_info VALUES (" + std::to_string (id) + ", '" + c.property + "', '" + c.value + "')");

        // A new search reads the rows again, whose items read their properties at their next selection.
        search().getMatchingSamples (0);
        const auto item = list().getItemAtRow (row);
        // A fresh search makes new items, whose properties are not read yet.
        ASSERT_FALSE (item->propertiesLoaded);

        actions().selectItemAtRow (row);
        EXPECT_TRUE (item->propertiesLoaded);
        EXPECT_DOUBLE_EQ (item->startPoint, c.expected);

        // The stored value changes, but the second selection keeps what the first one read,
        // because each item reads its properties only once.
        exec ("UPDATE file_info SET value = '0.9'");
        actions().selectItemAtRow (row);
        EXPECT_DOUBLE_EQ (item->startPoint, c.expected);
    }
}

//==================================================================================================
TEST_F (SelectionTest, AnUnreadableSampleIsOfferedForRemovalAtEachSelectionUntilRemoved)
{
    openWithLibrary();
    auto& sampler = processor->getSampler();
    // Loading the loop first gives a loaded length to compare with, since a broken sample's
    // selection must not replace it.
    actions().selectItemAtRow (rowNamed ("Snare Loop.wav"));
    const auto loadedBefore = loadedSoundLength (sampler);

    const auto row = rowNamed ("Kick.wav");
    const auto item = list().getItemAtRow (row);
    auto* library = libraries().getFileSourceById (item->sourceId);
    ASSERT_NE (library, nullptr);
    ASSERT_TRUE (item->file.deleteFile());
    // With its file gone and its length set to -2, selecting the kick logs a broken sample.
    item->length = -2;

    auto* modals = processor->getModals();
    // Each selection of the broken row keeps it selected, leaves the loaded sound as it was, and
    // opens the question again.
    const auto offered = [&]
    {
        LogCapture log;
        actions().selectItemAtRow (row);
        EXPECT_TRUE (log.contains ("AppActions::libraryItemSelected broken sample. " + item->file.getFullPathName()));
        EXPECT_EQ (model().selectedItem, item);
        EXPECT_EQ (model().selectedSampleState->samplePath.get(), item->file.getFullPathName());
        EXPECT_EQ (loadedSoundLength (sampler), loadedBefore);
        return pumpUntil ([modals] { return modals->isVisible(); });
    };

    ASSERT_TRUE (offered());
    EXPECT_EQ (modals->titleLabel.getText(), "Error reading sample");
    EXPECT_EQ (modals->bodyLabel.getText(), "Couldn't read " + item->file.getFullPathName()
                                                + "\n\nWould you like to remove it from the library database?");
    EXPECT_EQ (modals->okButton.getText(), "Keep");
    EXPECT_EQ (modals->cancelButton.getText(), "Remove");
    EXPECT_TRUE (modals->warningIcon.isVisible());
    EXPECT_EQ (modals->width, 540);

    // "Keep" is the OK button, so both file rows stay.
    modals->okButton.triggerClick();
    pumpFor (50);
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 2);

    ASSERT_TRUE (offered());
    // "Remove" is the cancel button. The file row and its tags are deleted, and the library's
    // stored count drops from 2 to 1.
    modals->cancelButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return list().sampleListSize == 1; }));

    EXPECT_EQ (scalar ("SELECT count(*) FROM files WHERE id = " + std::to_string (item->id)), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id = " + std::to_string (item->id)), 0);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 1);
    // The stored count reaches the library in memory at the counts watcher's next look.
    EXPECT_TRUE (pumpUntil ([library] { return library->fileCount.load() == 1; }));
    // The result list's library size follows, and the kick's row is gone.
    EXPECT_EQ (list().librarySize, 1);
    EXPECT_EQ (rowNamed ("Kick.wav"), -1);
}

TEST_F (SelectionTest, ARemovalAnsweredAfterItsLibraryWentOrThatTheDatabaseRefusesChangesNoCount)
{
    openWithLibrary();
    const auto item = list().getItemAtRow (rowNamed ("Kick.wav"));
    auto* modals = processor->getModals();
    // removeSample opens the question, and the Remove answer is its cancel button. The 50 ms of
    // message loop afterwards let the answer's work run.
    const auto answerRemove = [&]
    {
        actions().removeSample ("Couldn't read it", item->id, item->sourceId);
        ASSERT_TRUE (pumpUntil ([modals] { return modals->isVisible(); }));
        modals->cancelButton.triggerClick();
        pumpFor (50);
    };

    // The database refuses the delete: nothing is lowered.
    exec ("CREATE TRIGGER refuse BEFORE DELETE ON files BEGIN SELECT RAISE (ABORT, 'refused'); END");
    {
        LogCapture log;
        answerRemove();
        EXPECT_TRUE (log.contains ("AppActions:: Sample " + juce::String (item->id) + " not removed"));
    }

    // The refused delete lowers no count anywhere: not in the database, the library in memory or
    // the list.
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 2);
    EXPECT_EQ (scalar ("SELECT file_count FROM filesources"), 2);
    EXPECT_EQ (libraries().getFileSourceById (item->sourceId)->fileCount.load(), 2);
    EXPECT_EQ (list().librarySize, 2);
    exec ("DROP TRIGGER refuse");

    // The library is removed while the question is open.
    actions().removeSample ("Couldn't read it", item->id, item->sourceId);
    ASSERT_TRUE (pumpUntil ([modals] { return modals->isVisible(); }));
    // The library is removed while the question is still open, so the answer finds no library.
    libraries().removeFileSource (item->sourceId, libraries().getSourceFolderFromId (item->sourceId));

    LogCapture log;
    modals->cancelButton.triggerClick();
    pumpFor (50);
    EXPECT_TRUE (log.contains ("AppActions:: Library " + juce::String (item->sourceId) + " is gone, nothing to remove"));
    // Both file rows remain after that answer.
    EXPECT_EQ (scalar ("SELECT count(*) FROM files"), 2);
}

//==================================================================================================
TEST_F (SelectionTest, TheMidiModeStepsBothWays)
{
    makeInstance();
    openWindow();
    auto& sampler = processor->getSampler();
    auto& mode = model().samplerState->midiPlaybackMode;

    struct Case { int from; bool forward; int to; const char* text; };
    // Forward goes 0, 1, 2 and back to 0, and backward goes the reverse way. The state shows 0 as
    // MIDI_MODE_LOOP, 1 as MIDI_MODE_FULL and 2 as MIDI_MODE_STOP. An out-of-range 7 lands on 0
    // going forward and on 1 going back.
    const Case cases[] = {
        { 0, true, 1, "MIDI_MODE_FULL" }, { 1, true, 2, "MIDI_MODE_STOP" }, { 2, true, 0, "MIDI_MODE_LOOP" },
        { 0, false, 2, "MIDI_MODE_STOP" }, { 2, false, 1, "MIDI_MODE_FULL" }, { 1, false, 0, "MIDI_MODE_LOOP" },
        { 7, true, 0, "MIDI_MODE_LOOP" }, { 7, false, 1, "MIDI_MODE_FULL" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + (c.forward ? " next" : " previous"));
        sampler.setMidiPlaybackMode (c.from);
        c.forward ? actions().nextMidiPlaybackMode() : actions().previousMidiPlaybackMode();
        EXPECT_EQ (sampler.getMidiPlaybackMode(), c.to);
        EXPECT_EQ (mode.get(), c.text);
    }

    // Without a sampler SAMPLER stays as it is.
    AppActions bare;
    // createOrUpdateState gives the bare controller a samplerState to read. With no sampler to
    // step, the state keeps MIDI_MODE_LOOP.
    bare.getModel().createOrUpdateState();
    bare.nextMidiPlaybackMode();
    bare.previousMidiPlaybackMode();
    EXPECT_EQ (bare.getModel().samplerState->midiPlaybackMode.get(), "MIDI_MODE_LOOP");
}

TEST_F (SelectionTest, StretchingToTheHostReportsTheLatencyOfTheStretcherOnceItExists)
{
    makeInstance();
    openWindow();
    auto& stretchMode = model().samplerState->stretchMode;

    struct Case { bool prepared; bool on; const char* line; };
    // The cases run in order: the first two before any prepareToPlay, and the last two after
    // preparing at 48000 Hz.
    const Case cases[] = { { false, true, "AppActions::setStretchToHost  yes." }, { false, false, "AppActions::setStretchToHost  no." },
                           { true, true, "AppActions::setStretchToHost  yes." }, { true, false, "AppActions::setStretchToHost  no." } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);

        if (c.prepared)
            processor->prepareToPlay (48000.0, 512);

        LogCapture log;
        actions().setStretchToHost (c.on);
        EXPECT_TRUE (log.contains (c.line));
        EXPECT_EQ (stretchMode.get(), c.on);
        EXPECT_EQ (processor->getSampler().isStretchToHost(), c.on);

        // No item loaded: the stretch path's delay at ratio 1.
        const auto stretchDelay = TimeStretchSampler::computeStretchDelay (processor->getSampler().getStretcherLatency(), 1.0);
        // Before preparing, the latency reads 1025 either way. Once prepared, it is the stretch
        // path's delay with stretching on and 0 with it off.
        EXPECT_EQ (processor->getLatencySamples(), ! c.prepared ? 1025 : (c.on ? stretchDelay : 0));
    }
}

TEST_F (SelectionTest, TheLoopFlagIsStoredInThreeTablesOrNotAtAllAndTheLoopFilterSearchesAgain)
{
    openWithLibrary();
    const auto kick = list().getItemAtRow (rowNamed ("Kick.wav"));
    const auto snare = list().getItemAtRow (rowNamed ("Snare Loop.wav"));

    // Each file gets a sample_meta row with its loop flag at 0, so all three tables start unset.
    for (const auto& item : { kick, snare })
        exec ("INSERT OR REPLACE INTO sample_meta VALUES (" + std::to_string (item->id) + ", 0, '', -1, 0)");

    // Builds three digits, from sample_meta, from the highest of the file's file_tags rows and
    // from files, so "111" means all three are set.
    const auto loops = [] (int id)
    {
        const auto n = std::to_string (id);
        return std::to_string (scalar ("SELECT loop FROM sample_meta WHERE id = " + n))
             + std::to_string (scalar ("SELECT max(loop) FROM file_tags WHERE file_id = " + n))
             + std::to_string (scalar ("SELECT loop FROM files WHERE id = " + n));
    };

    EXPECT_TRUE (actions().updateItemLoopState (kick, true));
    EXPECT_EQ (loops (kick->id), "111");
    EXPECT_TRUE (kick->loop);
    EXPECT_EQ (loops (snare->id), "000");

    // The last of the three fails: the first two are rolled back, and the item keeps the stored flag.
    exec ("CREATE TRIGGER refuse BEFORE UPDATE OF loop ON files BEGIN SELECT RAISE (ABORT, 'refused'); END");
    {
        LogCapture log;
        EXPECT_FALSE (actions().updateItemLoopState (snare, true));
        EXPECT_EQ (log.linesStartingWith ("LocalDataService:: Exception updating file loop ").size(), 1);
    }

    EXPECT_EQ (loops (snare->id), "000");
    EXPECT_FALSE (snare->loop);
    exec ("DROP TRIGGER refuse");

    // With writes allowed again, memory follows each stored flag.
    EXPECT_TRUE (actions().updateItemLoopState (snare, true));
    EXPECT_TRUE (snare->loop);
    EXPECT_TRUE (actions().updateItemLoopState (snare, false));
    EXPECT_FALSE (snare->loop);

    struct Case { LoopOneShotFilter filter; int showLoops; juce::StringArray names; };
    // After the flags set above, the kick is a loop and the loop file is not. So LoopsOnly
    // (showLoops 2) lists the kick, OneShotsOnly (1) lists the loop file, and All (0) lists both.
    const Case cases[] = { { LoopOneShotFilter::LoopsOnly, 2, { "Kick.wav" } },
                           { LoopOneShotFilter::OneShotsOnly, 1, { "Snare Loop.wav" } },
                           { LoopOneShotFilter::All, 0, { "Kick.wav", "Snare Loop.wav" } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.showLoops);
        LogCapture log;
        actions().showLoopState (c.filter);
        ASSERT_TRUE (waitForSearch (actions()));
        EXPECT_TRUE (log.contains ("AppActions::showLoopState " + juce::String (c.showLoops)));
        EXPECT_TRUE (log.contains ("Model:: Model: show loop state " + juce::String (c.showLoops)));
        EXPECT_EQ (model().searchFilterState->showLoops.get(), c.showLoops);

        juce::StringArray names;
        // Collects the names of every row of the new result, sorted case-sensitively so the
        // comparison does not depend on the result's order.
        for (int row = 0; row < list().sampleListSize; ++row)
            names.add (list().getItemAtRow (row)->file.getFileName());

        names.sort (false);
        EXPECT_EQ (names, c.names);
    }
}

TEST_F (SelectionTest, EditsOfASampleNeverMeasuredAreStoredAndStillThereAfterReopening)
{
    // The first instance's window stays open: it holds the analyser turn (and measures nothing
    // meanwhile); this one, as every later one, never measures.
    QuenzelAudioProcessor measuring;
    // The window is declared after its processor, so it is destroyed first at the end of the test.
    const std::unique_ptr<juce::AudioProcessorEditor> measuringWindow (measuring.createEditor());
    measuring.getAppActions().stopTimer();
    openWithSampleSelected ("Kick.wav");
    const auto kick = list().getItemAtRow (rowNamed ("Kick.wav"));
    ASSERT_EQ (model().selectedItem, kick);
    const auto id = std::to_string (kick->id);
    ASSERT_EQ (scalar ("SELECT count(*) FROM sample_meta"), 0);
    // A length of -1 in files marks a file not yet measured, and there is no sample_meta row yet.
    ASSERT_EQ (scalar ("SELECT length FROM files WHERE id = " + id), -1);

    struct Case
    {
        const char* what;
        std::function<bool (AppActions&, const std::shared_ptr<AudioLibraryItem>&)> edit;
        std::function<bool (const AudioLibraryItem&)> shows;
    };

    const Case cases[] = {
        { "tempo", [] (auto& controller, const auto& item) { return controller.saveSampleTempo (item, 97.5); },
          [] (const auto& item) { return item.tempo == 97.5; } },
        { "start point", [] (auto& controller, const auto& item)
          {
              // The marker is let go where it was dragged to.
              controller.setSelectedItemStartPoint (0.25);
              return controller.saveSampleStart (item->id, 0.25);
          },
          [] (const auto& item) { return item.startPoint == 0.25; } },
        { "loop flag", [] (auto& controller, const auto& item) { return controller.updateItemLoopState (item, true); },
          [] (const auto& item) { return item.loop; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (c.edit (actions(), kick));
        EXPECT_TRUE (c.shows (*kick));
    }

    // The row the tempo made still leaves the file to be measured.
    EXPECT_EQ (text ("SELECT coalesce ((SELECT tempo || '|' || length || '|' || loop FROM sample_meta WHERE id = " + id + "), 'no row')"),
               "97.5|-1|1");
    // The row's length stays -1 like the files table's, and its loop flag is the one the last case
    // set.
    EXPECT_EQ (scalar ("SELECT length FROM files WHERE id = " + id), -1);

    editor.reset();
    processor.reset();
    makeInstance();
    model().settings->autoPlay = false;
    openWindow();
    ASSERT_TRUE (waitForPage());

    const auto row = rowNamed ("Kick.wav");
    ASSERT_GE (row, 0);
    actions().selectItemAtRow (row);
    const auto reopened = list().getItemAtRow (row);
    // A new instance makes new items, so the values checked below come from the database, not from
    // the first instance's memory.
    ASSERT_NE (reopened, kick);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (c.shows (*reopened));
    }

    // The fixture's instance is closed here, before the local instance and its window go at the
    // end of the body.
    editor.reset();
    processor.reset();
}

TEST_F (SelectionTest, AnEditOfASampleAnotherHostRemovedIsNotTakenAndMemoryKeepsItsOwn)
{
    openWithLibrary();
    const auto kick = list().getItemAtRow (rowNamed ("Kick.wav"));
    const auto id = std::to_string (kick->id);
    const auto tagsBefore = kick->tags;
    const auto snare = actions().getTagsModel().getTagByName ("snare");
    ASSERT_NE (snare, nullptr);

    // Another host drops the file while its row still shows here.
    exec ("DELETE FROM file_tags WHERE file_id = " + id + "; DELETE FROM files WHERE id = " + id);

    struct Case
    {
        const char* what;
        std::function<bool()> edit;
        std::function<bool()> unchanged;
    };

    // Each edit reports failure, and memory keeps its value: tempo 0, loop off, and the tags as
    // they were before.
    const Case cases[] = {
        { "tempo", [&] { return actions().saveSampleTempo (kick, 97.5); }, [&] { return kick->tempo == 0.0; } },
        { "loop flag", [&] { return actions().updateItemLoopState (kick, true); }, [&] { return ! kick->loop; } },
        { "tag", [&]
          {
              actions().addTagToLibraryItem (kick, snare);
              // A tag edit reports through a "Tag Not Saved" dialog rather than a return value, so
              // the dialog's presence counts as the failure.
              return ! showsDialog ("Tag Not Saved");
          },
          [&] { return kick->tags == tagsBefore; } },
        { "tag taken off", [&]
          {
              // The previous case's dialog is closed first, so the check after this edit sees only
              // its own dialog.
              modals()->closeModal();
              // Takes off the first tag the kick carried before the file was dropped.
              actions().removeTagFromLibraryItem (kick, kick->tags.front());
              return ! showsDialog ("Tag Not Saved");
          },
          [&] { return kick->tags == tagsBefore; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (c.edit());
        EXPECT_TRUE (c.unchanged());
    }

    // Nothing reached the database: there is no sample_meta row and no tag row for the dropped
    // file.
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_meta"), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags WHERE file_id = " + id), 0);
}

//==================================================================================================
TEST_F (SelectionTest, DragRevealAndTheMenuGoToTheDesktopWithTheSelectedFile)
{
    openWithLibrary();
    // The recorder answers every menu with revealMenuItemId.
    auto record = recordPlatform (AppActions::revealMenuItemId);

    // Nothing selected: nothing is dragged or revealed.
    actions().dragFilesFromApp();
    actions().showCurrentFileInFolder();
    // Row 5000 is a placeholder past the two rows, so there is no file to reveal.
    actions().showFileInFolderFromRow (5000);
    EXPECT_TRUE (record->dragged.isEmpty());
    EXPECT_TRUE (record->revealed.isEmpty());

    model().settings->autoPlay = false;
    const auto kick = list().getItemAtRow (rowNamed ("Kick.wav"));
    const auto snare = list().getItemAtRow (rowNamed ("Snare Loop.wav"));
    actions().selectItemAtRow (rowNamed ("Kick.wav"));

    // The drag hands over the selected file's path.
    actions().dragFilesFromApp();
    EXPECT_EQ (record->dragged, juce::StringArray (kick->file.getFullPathName()));

    actions().showCurrentFileInFolder();
    // Revealing the current file gives the kick, and revealing a row gives that row's file, here
    // the loop.
    actions().showFileInFolderFromRow (rowNamed ("Snare Loop.wav"));
    EXPECT_EQ (record->revealed, juce::StringArray (kick->file.getFullPathName(), snare->file.getFullPathName()));

    // The menu holds one item, "Show in folder", whose id 1001 is what the recorder answers.
    EXPECT_EQ (actions().showRevealMenu(), 1001);
    EXPECT_EQ (record->menuItems, juce::StringArray ("1001 Show in folder"));
}

TEST_F (SelectionTest, ARestoredSelectionPlaysTheFileOfItsPathFromTheTempoStoredForIt)
{
    // The user types 97 for a 1.5 s loop, whose length suggests 80, and the host saves the project.
    openWithSampleSelected ("Snare Loop.wav");
    const auto savedFile = model().selectedItem->file;
    const auto savedId = model().selectedItem->id;
    // 97 is stored for the loop, and "1500 1 97.0" is its length, loop flag and tempo.
    ASSERT_TRUE (actions().saveSampleTempo (model().selectedItem, 97.0));
    ASSERT_EQ (storedMeasure (savedId), "1500 1 97.0");
    drainMessages();
    ASSERT_DOUBLE_EQ (previewRatio(), ratioOf (97.0));
    const auto saved = saveState (*processor);
    closeInstance();

    struct Case
    {
        const char* what;
        juce::String otherName; // empty: the project opens on the database it was saved with
    };

    const Case cases[] = {
        { "the same database", {} },
        { "a database made anew, the state's id naming a file of the same name", "Snare Loop.wav" },
        { "a database made anew, the state's id naming a file of another name", "Tom Loop.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // In a new database the file has a new id, which the restore must find by the saved path.
        // A result of -1 means makeDatabaseAnew failed, and the case is skipped.
        const auto fileId = c.otherName.isEmpty() ? savedId : makeDatabaseAnew (c.otherName, savedId, savedFile);

        if (fileId < 0)
            continue;

        for (const bool withWindow : { false, true })
        {
            SCOPED_TRACE (withWindow ? "the window opened after the restore" : "no window");

            // The host opens the project again.
            makeInstance();
            restoreState (*processor, saved);
            EXPECT_EQ (actions().getSelectedSample().file, savedFile);
            // The sampler holds the file's id in the current database, not the saved id.
            EXPECT_EQ (processor->getSampler().getSelectedSampleId(), fileId);
            EXPECT_EQ (shownMeasure (actions().getSelectedSample()), storedMeasure (fileId));
            // The preview plays at 97, not at the 60 typed for the files the old id could name.
            EXPECT_DOUBLE_EQ (previewRatio(), ratioOf (97.0));

            // The project saved next names the file by its id here.
            EXPECT_EQ (model().selectedSampleState->sampleId.get(), fileId);

            if (withWindow)
            {
                // With the window opened after the restore, the selected item is the file of the
                // saved path, carrying its stored values.
                openWindow();
                ASSERT_NE (model().selectedItem, nullptr);
                EXPECT_EQ (model().selectedItem->id, fileId);
                EXPECT_EQ (model().selectedItem->file, savedFile);
                EXPECT_EQ (shownMeasure (*model().selectedItem), storedMeasure (fileId));
                EXPECT_EQ (processor->getSampler().getSelectedSampleId(), fileId);
                EXPECT_DOUBLE_EQ (previewRatio(), ratioOf (97.0));

                // The row shows the selected sample's own item.
                EXPECT_EQ (list().getItemAtRow (rowOfFile (savedFile)), model().selectedItem);
            }

            closeInstance();
        }
    }
}

TEST_F (SelectionTest, ARestoredPathPlaysTheFileOfTheLibraryWrittenAsItIsNotOneDifferingInLetterCase)
{
    // Libraries Lib and lib, each with a Loop.wav of a tempo of its own: the window refuses such a
    // pair, but an older version could store it. Lib was added first.
    makePreparedInstance();
    openWindow();
    model().settings->autoPlay = false;
    const auto other = addLibrary ("Other", { { "Loop.wav", 1.5 } });
    const auto lower = addLibrary ("lib", { { "Loop.wav", 1.5 } });
    // Each Loop.wav gets its own tempo, 60 for the one later under Lib and 97 for lib's, so the
    // preview ratio shows which file a restore chose.
    typeTempoFor (other.getChildFile ("Loop.wav"), 60.0);
    typeTempoFor (lower.getChildFile ("Loop.wav"), 97.0);
    const auto lowerId = model().selectedItem->id;
    const auto saved = saveState (*processor);
    closeInstance();

    const auto upper = home->getHome().getChildFile ("Lib");
    // The folder is moved and its library row renamed with it, leaving two libraries whose names
    // differ only in letter case.
    ASSERT_TRUE (other.moveFileTo (upper));
    exec ("UPDATE filesources SET name = 'Lib', path = '" + upper.getFullPathName().toStdString() + "' WHERE path = '"
          + other.getFullPathName().toStdString() + "'");

    for (const bool withWindow : { false, true })
    {
        SCOPED_TRACE (withWindow ? "the window opened before the restore" : "no window");
        makePreparedInstance();

        if (withWindow)
            openWindow();

        restoreState (*processor, saved);
        drainMessages();
        // The restore takes the library written exactly as saved, "lib", with its tempo of 97.
        EXPECT_EQ (actions().getSelectedSample().file, lower.getChildFile ("Loop.wav"));
        EXPECT_EQ (processor->getSampler().getSelectedSampleId(), lowerId);
        EXPECT_DOUBLE_EQ (previewRatio(), ratioOf (97.0));

        if (withWindow)
        {
            ASSERT_NE (model().selectedItemShown(), nullptr);
            EXPECT_EQ (model().selectedItemShown()->id, lowerId);
            EXPECT_DOUBLE_EQ (model().selectedItemShown()->tempo, 97.0);
        }

        // The project saved next names the same file.
        const auto again = saveState (*processor);
        // The state saved after the restore is restored into a new instance, which must name the
        // same file.
        closeInstance();
        makeInstance();
        restoreState (*processor, again);
        EXPECT_EQ (processor->getSampler().getSelectedSampleId(), lowerId);
        EXPECT_DOUBLE_EQ (previewRatio(), ratioOf (97.0));
        closeInstance();
    }
}

TEST_F (SelectionTest, AnEditMadeWhileASearchIsReadStaysOnTheSelectedSampleAndItsRow)
{
    struct Case
    {
        const char* what;
        std::function<bool (AppActions&, const std::shared_ptr<AudioLibraryItem>&)> edit;
        std::function<bool (const AudioLibraryItem&)> shows;
    };

    const auto hasBass = [] (const AudioLibraryItem& item)
    {
        return std::any_of (item.tags.begin(), item.tags.end(), [] (const auto& tag) { return tag->name == "Bass"; });
    };

    const Case cases[] = {
        { "tempo", [] (auto& controller, const auto& item) { return controller.saveSampleTempo (item, 97.0); },
          [] (const auto& item) { return item.tempo == 97.0; } },
        { "loop flag", [] (auto& controller, const auto& item) { return controller.updateItemLoopState (item, false); },
          [] (const auto& item) { return ! item.loop; } },
        { "tag", [hasBass] (auto& controller, const auto& item)
          {
              controller.addTagToLibraryItem (item, controller.findTagByNameOrSynonym ("Bass"));
              return hasBass (*item);
          },
          hasBass },
    };

    const auto selected = openWithSampleSelected ("Snare Loop.wav");
    ASSERT_NE (selected, nullptr);
    // Before any edit, the loop's stored length, flag and tempo are 1500, 1 and 80.
    ASSERT_EQ (storedMeasure (selected->id), "1500 1 80.0");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // The search is read before the edit is stored, and its result waits in the message loop.
        actions().refreshSearch();
        // The search has begun. The test waits until its page has been read, so the result sits in
        // the message loop before the edit is stored.
        ASSERT_TRUE (search().isSearching());
        // hangMs bounds the wait, and the assert after it fails if the page is still being read.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) hangMs;

        while (search().isReadingPage() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);

        ASSERT_FALSE (search().isReadingPage());
        // The edit lands between the page read and the delivery of the result.
        ASSERT_TRUE (c.edit (actions(), selected));
        ASSERT_TRUE (waitForSearch (actions()));

        // The delivered result keeps the selected item as its row's item, and that item shows the
        // edit and matches the database.
        EXPECT_EQ (list().getItemAtRow (rowNamed ("Snare Loop.wav")), selected);
        EXPECT_EQ (model().selectedItem, selected);
        EXPECT_TRUE (c.shows (*selected));
        EXPECT_EQ (shownMeasure (*selected), storedMeasure (selected->id));
        // The tempo case runs first, so its 97 holds for every later case.
        EXPECT_DOUBLE_EQ (previewRatio(), ratioOf (97.0));
    }
}

TEST_F (SelectionTest, ARestoreWhileTheWindowIsOpenSelectsItsSampleThereAndEveryEditLandsOnIt)
{
    for (const bool onHostThread : { false, true })
    {
        SCOPED_TRACE (onHostThread ? "restored on a host's thread" : "restored on the message thread");

        // The host saved a project with the loop selected; the user has the kick selected now.
        openWithLibrary();
        model().settings->autoPlay = false;
        actions().selectItemAtRow (rowNamed ("Snare Loop.wav"));
        const auto snare = model().selectedItem;
        ASSERT_NE (snare, nullptr);
        const auto saved = saveState (*processor);

        actions().selectItemAtRow (rowNamed ("Kick.wav"));
        const auto kick = model().selectedItem;
        ASSERT_NE (kick, nullptr);
        // The panel shows the kick's tags before the restore, so a later match with the loop's
        // tags shows the restore took effect.
        ASSERT_TRUE (pumpUntil ([&] { return chipNames() == storedTagNames (kick->id); }));

        // The host opens the project again, or a preset of it, with the window open.
        if (onHostThread)
        {
            HostThread host;
            host.performWhileWaiting ([this, &saved] { restoreState (*processor, saved); });
        }
        else
        {
            restoreState (*processor, saved);
        }

        drainMessages();
        // Waits for the restore's messages, then for the search they lead to.
        ASSERT_TRUE (waitForSearch (actions()));

        // The window shows the restored sample, as a window opening on the project would: its row,
        // the panel's tags, and the preview plays it.
        ASSERT_NE (model().selectedItem, nullptr);
        EXPECT_EQ (model().selectedItem->file, snare->file);
        EXPECT_EQ (list().selectedRow, rowOfFile (snare->file));
        EXPECT_TRUE (pumpUntil ([&] { return chipNames() == storedTagNames (snare->id); })) << chipNames().joinIntoString (",");
        EXPECT_EQ (processor->getSampler().getSelectedSampleId(), snare->id);
        // The 1.5 s loop is loaded: 66150 frames at 44100.
        EXPECT_EQ (loadedSoundLength (processor->getSampler()), (int) (1.5 * 44100.0));

        // The sample shown before changes (a tempo typed in its row), and a new search comes.
        ASSERT_TRUE (actions().saveSampleTempo (kick, 90.0));
        actions().refreshSearch();
        ASSERT_TRUE (waitForSearch (actions()));
        drainMessages();
        EXPECT_EQ (model().selectedItem->file, snare->file);
        EXPECT_EQ (chipNames(), storedTagNames (snare->id));
        EXPECT_EQ (model().selectedSampleState->samplePath.get(), snare->file.getFullPathName());

        // What the panel offers: a tag, the heart, the start point by the flag's drag.
        actions().addTagToSelectedItem (actions().findTagByNameOrSynonym ("Bass"));
        actions().addSelectedSampleToFavourites();
        const auto start = 0.25;
        actions().setSelectedItemStartPoint (start);
        actions().saveSelectedItemStartPoint();
        drainMessages();

        // Every edit landed on the loop and none on the kick: the tag, the favourite, and the
        // start point saved as at the flag's release.
        EXPECT_TRUE (storedTagNames (snare->id).contains ("Bass"));
        EXPECT_FALSE (storedTagNames (kick->id).contains ("Bass"));
        // Only the loop's id is in favourites.
        EXPECT_EQ (text ("SELECT group_concat (file_id) FROM favourites"), std::to_string (snare->id));
        EXPECT_NEAR (std::stod (storedStart (snare->id)), start, 1.0e-5);
        EXPECT_EQ (storedStart (kick->id), "none");
        EXPECT_TRUE (pumpUntil ([&] { return chipNames() == storedTagNames (snare->id); })) << chipNames().joinIntoString (",");
        EXPECT_TRUE (model().selectedSampleState->favourite.get());

        // The project saved next names the restored sample with its own tags.
        const auto next = saveState (*processor);
        // The next state names the loop by path and id, carries its stored tag ids, and holds the
        // favourite and the start point.
        EXPECT_EQ (stateProperty (next, ID::samplePath).toString(), snare->file.getFullPathName());
        EXPECT_EQ ((int) stateProperty (next, ID::sampleId), snare->id);
        EXPECT_EQ (stateTagIds (next), storedTagIds (snare->id));
        EXPECT_TRUE ((bool) stateProperty (next, ID::favourite));
        EXPECT_NEAR ((double) stateProperty (next, ID::startPoint), start, 1.0e-5);

        // The instance is closed and the database deleted, so the second pass builds its library
        // anew.
        closeInstance();
        forgetDatabase();
    }
}

TEST_F (SelectionTest, ARestoreWhileTheWindowIsOpenOfASampleNotStoredSelectsNothingAndEditsNothing)
{
    const auto kick = openWithSampleSelected ("Kick.wav");
    ASSERT_NE (kick, nullptr);

    // A project naming a file of no library, whose saved id is the kick's here.
    const auto outside = writeTestWav (home->getHome().getChildFile ("Elsewhere/Tom.wav"), 1.0);
    // The kick's saved state with only its path changed, to a file outside every library; the id
    // still names the kick.
    const auto kickState = saveState (*processor);
    auto tree = readStateBlob (kickState.getData(), kickState.getSize());
    tree.getChildWithName (ID::SELECTED_SAMPLE).setProperty (ID::samplePath, outside.getFullPathName(), nullptr);
    restoreState (*processor, blobOf (tree));
    ASSERT_TRUE (waitForSearch (actions()));

    // The restored file plays; the window selects no row and keeps nothing of the kick.
    EXPECT_EQ (loadedSoundLength (processor->getSampler()), 44100);
    // No item is shown for the outside file, though the state's path names it.
    EXPECT_EQ (model().selectedItemShown(), nullptr);
    EXPECT_EQ (list().selectedRow, -1);
    EXPECT_EQ (model().selectedSampleState->samplePath.get(), outside.getFullPathName());

    // Each edit below must leave the kick's stored tags, the favourites and file_info untouched.
    const auto kickTags = storedTagNames (kick->id);
    actions().addTagToSelectedItem (actions().findTagByNameOrSynonym ("Bass"));
    actions().addSelectedSampleToFavourites();
    commandClickWaveform (0.25);
    actions().dragFilesFromApp();
    drainMessages();

    EXPECT_EQ (storedTagNames (kick->id), kickTags);
    EXPECT_EQ (scalar ("SELECT count(*) FROM favourites"), 0);
    EXPECT_EQ (scalar ("SELECT count(*) FROM file_info"), 0);
    // The next saved state still names the outside file.
    EXPECT_EQ (stateProperty (saveState (*processor), ID::samplePath).toString(), outside.getFullPathName());
}

TEST_F (SelectionTest, AReopenedProjectStartsWhereItWasSaved)
{
    struct Way
    {
        const char* what;
        std::function<double()> move; // returns the start point set
    };

    // The marker's drag stores at its release (a Command-click stores nothing).
    const Way ways[] = {
        { "the marker dragged", [this]
          {
              actions().setSelectedItemStartPoint (0.5);
              actions().saveSelectedItemStartPoint();
              return 0.5;
          } },
    };

    struct Reopening
    {
        const char* what;
        bool databaseAnew;
        bool movedSince; // the file's stored start point moved after the project was saved
    };

    // The same database with the start point unchanged, the same database with the file's stored
    // point moved to 0.75 after saving, and a new database where nothing is stored. Every
    // reopening must start at the project's 0.5.
    const Reopening reopenings[] = {
        { "the same database", false, false },
        { "the same database, the file's start point moved since", false, true },
        { "a database made anew", true, false },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.what);
        forgetDatabase();
        openWithLibrary();
        model().settings->autoPlay = false;
        actions().selectItemAtRow (rowNamed ("Snare Loop.wav"));
        const auto savedFile = model().selectedItem->file;
        const auto savedId = model().selectedItem->id;
        const auto start = way.move();
        // Drained first, so the stored start point can be read.
        drainMessages();
        ASSERT_NEAR (std::stod (storedStart (savedId)), start, 1.0e-5);

        // The start point is stored: a new search, another sample and back keep it.
        actions().refreshSearch();
        ASSERT_TRUE (waitForSearch (actions()));
        actions().selectItemAtRow (rowNamed ("Kick.wav"));
        actions().selectItemAtRow (rowOfFile (savedFile));
        EXPECT_NEAR (model().selectedItem->startPoint, start, 1.0e-5);
        EXPECT_NEAR (model().selectedSampleState->startPoint.get(), start, 1.0e-5);
        // A note plays from the stored point too.
        EXPECT_NEAR (firstNoteStart(), start, 1.0e-5);

        const auto saved = saveState (*processor);
        closeInstance();

        for (const auto& reopening : reopenings)
        {
            SCOPED_TRACE (reopening.what);
            auto fileId = savedId;

            if (reopening.databaseAnew)
                fileId = makeDatabaseAnew ("Tom Loop.wav", savedId, savedFile);

            // A result of -1 means makeDatabaseAnew failed, and that reopening is skipped.
            if (fileId < 0)
                continue;

            // The new database has no start point for the file's new id, while the old one still
            // has the saved point.
            if (reopening.databaseAnew)
                ASSERT_EQ (storedStart (fileId), "none");
            else
                ASSERT_NEAR (std::stod (storedStart (fileId)), start, 1.0e-5);

            if (reopening.movedSince)
            {
                makeInstance();
                // A windowless instance stores 0.75 for the file after the project was saved.
                actions().saveSampleStart (fileId, 0.75);
                closeInstance();
            }

            for (const bool withWindow : { false, true })
            {
                SCOPED_TRACE (withWindow ? "the window opened after the restore" : "no window");
                makePreparedInstance();
                restoreState (*processor, saved);

                if (withWindow)
                {
                    openWindow();
                    ASSERT_NE (model().selectedItem, nullptr);
                    EXPECT_EQ (model().selectedItem->id, fileId);
                    // In the moved case, the project's 0.5 wins over the stored 0.75.
                    EXPECT_NEAR (model().selectedItem->startPoint, start, 1.0e-5);
                    EXPECT_NEAR (model().selectedSampleState->startPoint.get(), start, 1.0e-5);
                }

                EXPECT_NEAR (firstNoteStart(), start, 1.0e-5);
                // The project saved next keeps 0.5 as well.
                EXPECT_NEAR ((double) stateProperty (saveState (*processor), ID::startPoint), start, 1.0e-5);
                closeInstance();
            }
        }
    }
}

TEST_F (SelectionTest, ARestoredStateThatNamesNoSampleLeavesNoSound)
{
    // A fresh instance's project, as an "init" preset: its window was opened, nothing selected.
    makeInstance();
    openWindow();
    const auto empty = saveState (*processor);
    closeInstance();
    ASSERT_EQ (stateProperty (empty, ID::samplePath).toString(), "");

    // A project naming the loop, which the library below holds.
    auto loopTree = readStateBlob (empty.getData(), empty.getSize());
    // The loop is written into Samples, where addLibrary's default library also writes its Snare
    // Loop.wav, so the path names the library's file in the cases with a window.
    const auto loop = writeTestWav (home->getHome().getChildFile ("Samples/Snare Loop.wav"), 1.5);
    loopTree.getChildWithName (ID::SELECTED_SAMPLE).setProperty (ID::samplePath, loop.getFullPathName(), nullptr);
    const auto loopProject = blobOf (loopTree);

    struct Case { const char* what; bool withWindow; bool onHostThread; bool loopRestoredBefore; };
    // Without a window there is no row to select, so both windowless cases start with the loop
    // restored.
    const Case cases[] = {
        { "no window, message thread", false, false, true },
        { "no window, host thread", false, true, true },
        { "window, kick selected, message thread", true, false, false },
        { "window, kick selected, host thread", true, true, false },
        { "window, loop restored, message thread", true, false, true },
        { "window, loop restored, host thread", true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        makePreparedInstance();

        if (c.withWindow)
        {
            openWindow();
            addLibrary();
            model().settings->autoPlay = false;
        }

        if (c.loopRestoredBefore)
            restore (loopProject, false);
        else
            actions().selectItemAtRow (rowNamed ("Kick.wav"));

        if (c.withWindow)
        {
            ASSERT_TRUE (waitForSearch (actions()));
        }

        // Enough blocks for the stretcher's delay: the state stretches to the host.
        ASSERT_GT (renderPeak (*processor, 40), 0.05f);
        // Leaves no voice and no stretcher output, so any sound after the empty restore would be
        // new.
        silence();

        restore (empty, c.onHostThread);

        if (c.withWindow)
        {
            ASSERT_TRUE (waitForSearch (actions()));
        }

        // A note plays nothing, the panel names nothing, and the project saved next names nothing.
        EXPECT_EQ (loadedSoundLength (processor->getSampler()), 0);
        // After the empty state is restored, a note plays nothing.
        EXPECT_EQ (renderPeak (*processor, 40), 0.0f);
        EXPECT_EQ (model().selectedSampleState->samplePath.get(), "");

        if (c.withWindow)
        {
            EXPECT_EQ (model().selectedItemShown(), nullptr);
            EXPECT_FALSE (panel().sampleShown);
        }

        const auto next = saveState (*processor);
        EXPECT_EQ (stateProperty (next, ID::samplePath).toString(), "");
        closeInstance();

        // That project, opened again, is silent too.
        makePreparedInstance();
        // A new instance given that saved state is silent too.
        restoreState (*processor, next);
        EXPECT_EQ (renderPeak (*processor, 40), 0.0f);
        closeInstance();
        // Each case ends with the database deleted, so the next case builds its own.
        forgetDatabase();
    }
}

TEST_F (SelectionTest, AfterARestoreTheFlagTheNextNoteAndTheSavedStateKeepOneStartPoint)
{
    // The project saved the loop starting at 0.25; another project moved its stored point to 0.6.
    const auto loop = openWithSampleSelected ("Snare Loop.wav");
    ASSERT_NE (loop, nullptr);
    actions().setSelectedItemStartPoint (0.25);
    ASSERT_TRUE (actions().saveSelectedItemStartPoint());
    const auto project = saveState (*processor);
    ASSERT_TRUE (actions().saveSampleStart (loop->id, 0.6));
    closeInstance();

    // The loop's row is looked up at each use, since a new search or a new window can move it.
    const auto loopRow = [this, &loop] { return rowOfFile (loop->file); };
    const auto rowItem = [this] (int row) { return list().getItemAtRow (row); };

    // Traced: 0.25 stays while nothing selects the loop again. A click on its row, a tempo edit
    // followed by selecting it, another sample and back, and a new search and back all read the
    // stored 0.6. Setting the loop flag in its row selects nothing and keeps 0.25.
    struct Step
    {
        const char* what;
        std::function<void()> run;
        double start; // where the loop then starts
    };

    // The project's point lasts until the loop is selected again, which reads the stored one.
    const Step steps[] = {
        { "nothing", [] {}, 0.25 },
        { "a click on its selected row", [&] { actions().selectItemAtRow (loopRow()); }, 0.6 },
        { "a tempo typed in its row", [&]
          {
              // As the row's tempo cell does: stored, then the sample selected again for it.
              const auto item = rowItem (loopRow());
              ASSERT_TRUE (actions().saveSampleTempo (item, 100.0));
              actions().libraryItemSelected (item, true);
          }, 0.6 },
        { "its loop flag set in its row", [&]
          {
              const auto item = rowItem (loopRow());
              ASSERT_TRUE (actions().updateItemLoopState (item, ! item->loop));
          }, 0.25 },
        { "another sample and back", [&]
          {
              actions().selectItemAtRow (rowNamed ("Kick.wav"));
              actions().selectItemAtRow (loopRow());
          }, 0.6 },
        { "a new search and back", [&]
          {
              actions().refreshSearch();
              ASSERT_TRUE (waitForSearch (actions()));
              actions().selectItemAtRow (loopRow());
          }, 0.6 },
    };

    // The window is opened before the restore on either thread, or after it. Each order runs every
    // step in a new instance.
    struct Order { const char* what; bool windowBefore; bool onHostThread; };
    const Order orders[] = {
        { "window open, restored on the message thread", true, false },
        { "window open, restored on a host's thread", true, true },
        { "window opened after the restore", false, false },
    };

    for (const auto& order : orders)
    {
        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (order.what) + ", then " + step.what);
            makePreparedInstance();

            if (order.windowBefore)
                openWindow();

            restore (project, order.onHostThread);

            if (! order.windowBefore)
                openWindow();

            ASSERT_TRUE (waitForSearch (actions()));
            step.run();
            drainMessages();
            ASSERT_TRUE (waitForSearch (actions()));

            // The flag shows it, the next note starts there, and the next project holds it.
            const auto start = (double) model().selectedSampleState->startPoint.get();
            EXPECT_NEAR (start, step.start, 1.0e-5);
            // The flag may stand up to one pixel of its range below the start point.
            EXPECT_NEAR (markerShows(), start, markerStep());
            EXPECT_NEAR (firstNoteStart(), start, 1.0e-5);
            EXPECT_NEAR ((double) stateProperty (saveState (*processor), ID::startPoint), start, 1.0e-5);
            // The stored point stays "0.6" whichever step ran, since none of them stores a start
            // point.
            EXPECT_EQ (storedStart (loop->id), "0.6");
            closeInstance();
        }
    }

    // With no window nothing selects it again: the project's point stays.
    makePreparedInstance();
    // Restored on a host's thread with no window, nothing reads the stored point.
    restore (project, true);
    EXPECT_NEAR (firstNoteStart(), 0.25, 1.0e-5);
    EXPECT_NEAR ((double) stateProperty (saveState (*processor), ID::startPoint), 0.25, 1.0e-5);
    EXPECT_EQ (storedStart (loop->id), "0.6");
}

TEST_F (SelectionTest, ACommandClickMovesTheStartPointUntilTheSampleIsSelectedAgain)
{
    const auto loop = openWithSampleSelected ("Snare Loop.wav");
    ASSERT_NE (loop, nullptr);
    actions().setSelectedItemStartPoint (0.6);
    // The stored point is 0.6, and each pass then Command-clicks at 0.25.
    ASSERT_TRUE (actions().saveSelectedItemStartPoint());

    struct Again { const char* what; std::function<void()> run; };
    const Again agains[] = {
        { "another sample and back", [&]
          {
              actions().selectItemAtRow (rowNamed ("Kick.wav"));
              actions().selectItemAtRow (rowOfFile (loop->file));
          } },
        { "a click on its row", [&] { actions().selectItemAtRow (rowOfFile (loop->file)); } },
        { "a new search and back", [&]
          {
              actions().refreshSearch();
              ASSERT_TRUE (waitForSearch (actions()));
              actions().selectItemAtRow (rowOfFile (loop->file));
          } },
    };

    for (const auto& again : agains)
    {
        SCOPED_TRACE (again.what);

        // The flag moves and the next note starts there; nothing is stored.
        const auto clicked = commandClickWaveform (0.25);
        // clicked is the clicked pixel's own fraction, near 0.25.
        drainMessages();
        EXPECT_NEAR (markerShows(), clicked, markerStep());
        EXPECT_NEAR (firstNoteStart(), clicked, 1.0e-5);
        EXPECT_NEAR ((double) stateProperty (saveState (*processor), ID::startPoint), clicked, 1.0e-5);
        // The click stores nothing.
        EXPECT_EQ (storedStart (loop->id), "0.6");

        // Selected again, it shows and plays the stored point.
        again.run();
        drainMessages();
        EXPECT_NEAR (model().selectedSampleState->startPoint.get(), 0.6, 1.0e-5);
        EXPECT_NEAR (markerShows(), 0.6, markerStep());
        EXPECT_NEAR (firstNoteStart(), 0.6, 1.0e-5);
        EXPECT_NEAR ((double) stateProperty (saveState (*processor), ID::startPoint), 0.6, 1.0e-5);
    }
}

TEST_F (SelectionTest, AProjectSavedWithoutAStartPointStartsAtTheStoredOne)
{
    openWithSampleSelected ("Snare Loop.wav");
    actions().setSelectedItemStartPoint (0.6);
    ASSERT_TRUE (actions().saveSelectedItemStartPoint());
    // The saved state loses its startPoint property, while 0.6 stays stored in the database.
    const auto project = without (saveState (*processor), ID::startPoint);
    closeInstance();
    ASSERT_TRUE (stateProperty (project, ID::startPoint).isVoid());

    for (const bool withWindow : { false, true })
    {
        SCOPED_TRACE (withWindow ? "the window opened after the restore" : "no window");
        makePreparedInstance();
        restoreState (*processor, project);

        if (withWindow)
        {
            openWindow();
            drainMessages();
            // The flag stands at the stored point.
            EXPECT_NEAR (markerShows(), 0.6, markerStep());
        }

        EXPECT_NEAR (firstNoteStart(), 0.6, 1.0e-5);
        EXPECT_NEAR ((double) stateProperty (saveState (*processor), ID::startPoint), 0.6, 1.0e-5);
        closeInstance();
    }
}

TEST_F (SelectionTest, AfterARestoreAndEverySearchAfterItTheFirstShownRowStandsRightUnderTheHeader)
{
    // A fresh instance's project, as an "init" preset, and one saved scrolled down to row 100.
    makeInstance();
    openWindow();
    const auto fresh = saveState (*processor);
    closeInstance();
    auto scrolledTree = readStateBlob (fresh.getData(), fresh.getSize());
    // The second project differs only in firstVisibleRowInSampleList, which is set to 100.
    scrolledTree.getChildWithName (ID::LAYOUT).setProperty (ID::firstVisibleRowInSampleList, 100, nullptr);
    const auto scrolled = blobOf (scrolledTree);
    // The instance that made both states leaves a database behind. It is deleted so that each pass
    // builds its own 250-file library.
    forgetDatabase();

    struct Project { const char* what; const juce::MemoryBlock& state; int firstRow; };
    const Project projects[] = { { "fresh", fresh, 0 }, { "scrolled to row 100", scrolled, 100 } };

    // Three heights, two projects, two threads, and scrolled or not make 24 passes, each with its
    // own instance and database.
    for (const auto height : { 636, 648, 671 })
    {
        for (const auto& project : projects)
        {
            for (const bool onHostThread : { false, true })
            for (const bool scrolledBefore : { false, true })
            {
                SCOPED_TRACE (juce::String (height) + " px, " + project.what + (onHostThread ? ", host thread" : ", message thread")
                              + (scrolledBefore ? ", scrolled before" : ""));
                openWithLargeLibrary (250);
                editor->setSize (editor->getWidth(), height);
                drainMessages();

                auto& table = dynamic_cast<KavoWaveEditor&> (*editor).rightPanel->tableView.table;
                const auto rowHeight = table.getRowHeight();
                const auto* viewport = table.getViewport();

                // The user had scrolled somewhere between rows.
                if (scrolledBefore)
                {
                    // 37 rows and 9 pixels down, so the view stands partway into a row.
                    table.getViewport()->setViewPosition (0, 37 * rowHeight + 9);
                    drainMessages();
                }

                restore (project.state, onHostThread);
                ASSERT_TRUE (waitForSearch (actions()));
                drainMessages();
                // After the restore, the view stands exactly on a row boundary: 0 for the fresh
                // project and 100 rows down for the other.
                EXPECT_EQ (viewport->getViewPositionY(), project.firstRow * rowHeight);

                // One configuration also saves a picture of the window.
                if (height == 648 && project.firstRow > 0 && ! onHostThread && scrolledBefore)
                    savePicture (editor->createComponentSnapshot (editor->getLocalBounds()), "window-restored-at-row-100");

                // A search typed after it, and one after that: each starts at the top.
                auto& field = dynamic_cast<KavoWaveEditor&> (*editor).searchView->dropdown;

                for (const auto* text : { "Sample 0024", "Sample 001", "Sample" })
                {
                    field.editor.setText (text, true);
                    drainMessages();
                    // Waits for the field's typing pause to end, then for the search.
                    ASSERT_TRUE (pumpUntil ([&] { return ! field.isTimerRunning(); }));
                    ASSERT_TRUE (waitForSearch (actions()));
                    drainMessages();
                    // Every new result puts the view back at the top.
                    EXPECT_EQ (viewport->getViewPositionY(), 0) << text;
                }

                closeInstance();
                // Each pass ends with its instance closed and its database deleted.
                forgetDatabase();
            }
        }
    }
}

TEST_F (SelectionTest, AProjectSavedAtTheVeryBottomOfTheTableReopensThereWithTheLastRowWhole)
{
    constexpr int files = 250;

    for (const auto height : { 600, 614, 636, 671, 699 })
    {
        SCOPED_TRACE (juce::String (height) + " px");
        openWithLargeLibrary (files);
        editor->setSize (editor->getWidth(), height);
        drainMessages();

        // Dragged down to the end of the table.
        {
            auto& table = dynamic_cast<KavoWaveEditor&> (*editor).rightPanel->tableView.table;
            auto* viewport = table.getViewport();
            // Puts the view's bottom edge on the table's last row: 250 rows times the row height,
            // less the view's height.
            viewport->setViewPosition (0, files * table.getRowHeight() - viewport->getViewHeight());
            drainMessages();
        }

        // The project holds this scroll position.
        const auto project = saveState (*processor);
        closeInstance();

        // The project opened again, in the window of a new instance (a height below the
        // window's opening minimum opens at that minimum).
        makePreparedInstance();
        restoreState (*processor, project);
        openWindow();
        ASSERT_TRUE (waitForSearch (actions()));
        drainMessages();
        // Heights 600 and 614 open at 636, and the others open as saved.
        ASSERT_EQ (editor->getHeight(), juce::jmax (height, 636));

        auto& table = dynamic_cast<KavoWaveEditor&> (*editor).rightPanel->tableView.table;
        const auto* viewport = table.getViewport();
        // The view's bottom must reach the table's bottom exactly, and the message gives any cut
        // in pixels.
        EXPECT_EQ (viewport->getViewPositionY() + viewport->getViewHeight(), files * table.getRowHeight())
            << "the last row is cut by " << files * table.getRowHeight() - viewport->getViewPositionY() - viewport->getViewHeight() << " px";

        if (height == 671)
            savePicture (editor->createComponentSnapshot (editor->getLocalBounds()), "window-reopened-at-the-bottom");

        closeInstance();
        forgetDatabase();
    }
}

TEST_F (SelectionTest, TheSearchFieldShowsTheRestoredSearchAlsoAnEmptyOne)
{
    openWithLibrary();
    const auto emptySearch = saveState (*processor);
    auto snareTree = readStateBlob (emptySearch.getData(), emptySearch.getSize());
    // The second preset differs only in its searchText, "Snare".
    snareTree.getChildWithName (ID::SEARCH_FILTER).setProperty ("searchText", "Snare", nullptr);
    const auto snareSearch = blobOf (snareTree);

    auto& field = dynamic_cast<KavoWaveEditor&> (*editor).searchView->dropdown;

    // "Kick" typed: once its result is shown, and while its search still waits for the pause.
    for (const bool settled : { true, false })
    {
        SCOPED_TRACE (settled ? "its result shown" : "its search on its way");
        // The first letter is drained before the rest, so the field is already in its typing pause
        // when "ick" arrives.
        field.editor.insertTextAtCaret ("K");
        drainMessages();
        field.editor.insertTextAtCaret ("ick");

        if (settled)
        {
            ASSERT_TRUE (pumpUntil ([&] { return ! field.isTimerRunning(); }));
            ASSERT_TRUE (waitForSearch (actions()));
            // "Kick" matches the one row.
            ASSERT_EQ (list().sampleListSize, 1);
        }

        struct Preset { const char* what; const juce::MemoryBlock& state; const char* text; int rows; };
        // The empty search shows both rows, and "Snare" shows only the loop's.
        const Preset presets[] = { { "empty search", emptySearch, "", 2 }, { "Snare", snareSearch, "Snare", 1 } };

        for (const auto& preset : presets)
        {
            SCOPED_TRACE (preset.what);
            restore (preset.state, false);
            ASSERT_TRUE (waitForSearch (actions()));

            // The field, the state and the rows agree, and no pause left brings "Kick" back.
            EXPECT_EQ (field.editor.getText(), preset.text);
            EXPECT_EQ (model().searchFilterState->searchText.get(), preset.text);
            EXPECT_EQ (list().sampleListSize, preset.rows);
            // No typing pause outlives the restore.
            EXPECT_FALSE (field.isTimerRunning());
        }

        // The field is emptied without a change message and the empty search is restored, so the
        // next pass starts from both rows.
        field.editor.setText ({}, false);
        restore (emptySearch, false);
        ASSERT_TRUE (waitForSearch (actions()));
    }
}

TEST_F (SelectionTest, AnEmptySearchRestoredDuringThePauseAfterAKeyEmptiesTheFieldAndSearchesNothingTyped)
{
    openWithLibrary();
    const auto emptySearch = saveState (*processor);
    auto& field = dynamic_cast<KavoWaveEditor&> (*editor).searchView->dropdown;

    for (const bool onHostThread : { false, true })
    {
        SCOPED_TRACE (onHostThread ? "restored on a host's thread" : "restored on the message thread");

        // "K" typed and taken out again: the field's own last search is the empty one, its list
        // still open. Then "Kic" typed, its search waiting for the pause.
        field.editor.insertTextAtCaret ("K");
        drainMessages();
        ASSERT_TRUE (field.listBox.isVisible());
        // Emptied with a change message, so the field's own last search becomes the empty one.
        field.editor.setText ({}, true);
        drainMessages();
        ASSERT_TRUE (pumpUntil ([&] { return ! field.isTimerRunning(); }));
        ASSERT_TRUE (waitForSearch (actions()));
        ASSERT_EQ (model().searchFilterState->searchText.get(), "");
        field.editor.insertTextAtCaret ("Kic");
        drainMessages();
        // After typing "Kic", the field's typing pause is still running when the restore comes.
        ASSERT_TRUE (field.isTimerRunning());

        // The capture starts just before the restore, so the count below covers only what follows
        // it.
        const LogCapture log;
        restore (emptySearch, onHostThread);
        ASSERT_TRUE (waitForSearch (actions()));

        // The field shows the restored search, the table everything, and the pause is over.
        EXPECT_EQ (field.editor.getText(), "");
        EXPECT_FALSE (field.listBox.isVisible());
        EXPECT_FALSE (field.isTimerRunning());
        EXPECT_EQ (list().sampleListSize, 2);

        // Well past where the pause would have ended: nothing typed before the restore is searched.
        pumpFor (3 * Config().typeAheadDelayMs);
        EXPECT_EQ (model().searchFilterState->searchText.get(), "");
        EXPECT_EQ (list().sampleListSize, 2);
        // Only one background search has run since the capture began: the restore's own.
        EXPECT_EQ (log.linesStartingWith ("LocalSearchService::searchChangedInBackground").size(), 1);
    }
}

} // namespace kavo::test
