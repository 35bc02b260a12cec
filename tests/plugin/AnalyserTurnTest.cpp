// The process's analyser turn as users meet it: a library whose files an earlier session left
// unmeasured, and instances of one host whose windows open, close and go in many orders. While a
// window is open every file gets its length and loop flag stored, and two instances never measure
// at once.
#include "app/InstanceTestSupport.h"
#include "multihost/HostProcess.h"
#include "ui/BpmCell.h"
#include "ui/LoopIndicator.h"

#include <functional>
#include <map>

namespace kavo::test
{

namespace
{

/** One situation, acted out in one go on the message thread, before any timer can fire: "+a"
    makes instance a, "-a" deletes it, "oa" opens its window, "ca" closes it, "xa" cancels "Add
    Library" in its window and "sa" cancels "Add each sub-folder" there. */
struct TurnCase
{
    const char* name;
    const char* acts;
};

class AnalyserTurnTest : public InstanceTest
{
protected:
    struct Instance
    {
        std::unique_ptr<QuenzelAudioProcessor> processor;
        std::unique_ptr<juce::AudioProcessorEditor> window; // goes before its processor
    };

    /** A library whose files an earlier session stored and never measured. */
    void SetUp() override
    {
        InstanceTest::SetUp();
        makeInstance();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        addLibrary ("Samples", samples());
        editor.reset();
        processor.reset();
        drainMessages();
        ASSERT_EQ (unmeasured(), (long long) samples().size());
    }

    virtual std::vector<Sample> samples() const { return { { "Kick.wav", 0.5 }, { "Snare Loop.wav", 1.5 }, { "Pad Loop.wav", 2.0 } }; }

    void TearDown() override
    {
        instances.clear();
        drainMessages();
        InstanceTest::TearDown();
    }

    static long long unmeasured() { return scalar ("SELECT count(*) FROM files WHERE length = -1"); }

    static void forgetLengths()
    {
        exec ("UPDATE files SET length = -1, loop = 0; UPDATE file_tags SET length = -1, loop = 0; DELETE FROM sample_meta");
    }

    void act (const char* acts)
    {
        for (auto* next = acts; next[0] != 0 && next[1] != 0; next += 2)
        {
            auto& instance = instances[next[1]];

            switch (next[0])
            {
                case '+': instance.processor = std::make_unique<QuenzelAudioProcessor>(); break;
                case '-': instance.window.reset(); instance.processor.reset(); break;
                case 'o': instance.window.reset (instance.processor->createEditor()); break;
                case 'c': instance.window.reset(); break;
                case 'x':
                case 's':
                {
                    auto& controller = instance.processor->getAppActions();
                    Internals::libraryActions (controller).folderChooser = [] (const juce::File&) { return juce::File(); };
                    controller.addLibrary (next[0] == 's');
                    break;
                }
                default: FAIL() << "no such act " << next[0];
            }
        }
    }

    /** Live instances for which the condition holds. */
    int count (const std::function<bool (QuenzelAudioProcessor&, bool windowOpen)>& condition)
    {
        int n = 0;

        for (auto& [name, instance] : instances)
            if (instance.processor != nullptr && condition (*instance.processor, instance.window != nullptr))
                ++n;

        return n;
    }

    /** Instances whose analyser is on its thread, and those allowed to measure. */
    int measuring()
    {
        return count ([] (auto& processor, bool) { return Internals::analysisThread (processor.getAppActions()).getNumClients() > 0; });
    }

    int enabled()
    {
        return count ([] (auto& processor, bool) { return processor.getAppActions().isAnalyserEnabled(); });
    }

    int openWindows() { return count ([] (auto&, bool windowOpen) { return windowOpen; }); }

    std::map<char, Instance> instances;
};

/** A user's own loop flag and tempo for one sample; unset ones are left to the analysis. */
struct UserChoice
{
    std::optional<bool> loop;
    std::optional<double> tempo;
};

/** Two one-shots and three loops, by length, each with the tempo its length suggests. */
class AnalysisKeepsWhatIsStoredTest : public AnalyserTurnTest
{
protected:
    struct Measure
    {
        Sample sample;
        double tempoGuess;
    };

    static std::vector<Measure> measures()
    {
        return { { { "Kick.wav", 0.5 }, 120.0 }, { { "Snare.wav", 0.8 }, 150.0 }, { { "Hat Loop.wav", 1.5 }, 80.0 },
                 { { "Pad Loop.wav", 2.0 }, 120.0 }, { { "Bass Loop.wav", 3.0 }, 80.0 } };
    }

    std::vector<Sample> samples() const override
    {
        std::vector<Sample> all;

        for (const auto& m : measures())
            all.push_back (m.sample);

        return all;
    }

    /** Every write of a file's length, counted by the database itself. */
    void SetUp() override
    {
        AnalyserTurnTest::SetUp();
        exec ("CREATE TABLE length_writes (file_id INTEGER);"
              "CREATE TRIGGER count_length_writes AFTER UPDATE OF length ON files BEGIN INSERT INTO length_writes VALUES (NEW.id); END");
    }

    AppActions& controller (char name) { return instances.at (name).processor->getAppActions(); }
    AudioFileAnalyser& analyserOf (char name) { return Internals::analyser (controller (name)); }

    /** The analyser's pace, changed while it is off its thread (a slice under way ends first);
        one that was on it goes back on, its next slice at once. */
    void pace (char name, int filesPerSlice, int intervalMs)
    {
        auto& analyser = analyserOf (name);
        const bool wasOn = Internals::analysisThread (controller (name)).getNumClients() > 0;
        analyser.stopAnalysing();
        analyser.config.analysisFilesPerSlice = filesPerSlice;
        analyser.config.analysisIntervalMs = intervalMs;

        if (wasOn)
            analyser.startAnalysing();
    }

    /** One file a slice and the next slice not before the test says: what the analyser fetched
        stays in its list meanwhile. */
    void holdAfterEachFile (char name) { pace (name, 1, 3600 * 1000); }

    /** Back to the usual pace. */
    void release (char name) { pace (name, Config().analysisFilesPerSlice, Config().analysisIntervalMs); }

    /** Instance a opens its window and takes the turn; its first slice measures one file and
        keeps the others in its list, whose names it returns. */
    std::vector<juce::String> holderWithFilesLeft()
    {
        act ("+aoa");
        holdAfterEachFile ('a');
        EXPECT_TRUE (pumpUntil ([this] { return unmeasured() == (long long) measures().size() - 1 && ! analyserOf ('a').hasResults(); }));
        return unmeasuredNames();
    }

    /** Instance b with its window open and its first search read. */
    void openSecondWindow()
    {
        act ("+bob");
        EXPECT_TRUE (waitForSearch (controller ('b')));
    }

    /** Every file measured, no result waiting, and every analyser off its thread: the last fetch
        found nothing. */
    bool analysisDone()
    {
        return pumpUntil ([this]
        {
            return unmeasured() == 0 && count ([] (auto& processor, bool)
            {
                auto& c = processor.getAppActions();
                return Internals::analyser (c).hasResults() || Internals::analysisThread (c).getNumClients() > 0;
            }) == 0;
        });
    }

    static std::vector<juce::String> unmeasuredNames()
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, "SELECT name FROM files WHERE length = -1 ORDER BY name");
        std::vector<juce::String> names;

        while (query.executeStep())
            names.push_back (query.getColumn (0).getString());

        return names;
    }

    /** The row of the instance's result list that shows the file, or -1. */
    static int rowOf (AppActions& c, const juce::String& name)
    {
        auto& list = c.getSampleListModel();

        for (int row = 0; row < (int) list.rows.size(); ++row)
            if (list.rows[(size_t) row] != nullptr && list.rows[(size_t) row]->file.getFileName() == name)
                return list.paging.firstRow + row;

        return -1;
    }

    /** The user, in that instance's window, makes each sample the other of loop and one-shot that
        its length suggests, and types a tempo of 97 for every other one. */
    std::map<juce::String, UserChoice> chooseFor (char name, const std::vector<juce::String>& files)
    {
        auto& c = controller (name);
        std::map<juce::String, UserChoice> choices;
        bool typeTempo = true;

        for (const auto& file : files)
        {
            const auto row = rowOf (c, file);

            if (row < 0)
            {
                ADD_FAILURE() << file << " is not in the window's list";
                continue;
            }

            const auto item = c.getSampleListModel().getItemAtRow (row);

            auto& choice = choices[file];
            choice.loop = lengthOf (file) < 1.2;
            EXPECT_TRUE (c.updateItemLoopState (item, *choice.loop)) << file;

            if (typeTempo)
            {
                choice.tempo = 97.0;
                EXPECT_TRUE (c.saveSampleTempo (item, 97.0)) << file;
            }

            typeTempo = ! typeTempo;
        }

        return choices;
    }

    static double lengthOf (const juce::String& file)
    {
        for (const auto& m : measures())
            if (file == m.sample.name)
                return m.sample.seconds;

        return 0.6; // files added later
    }

    /** Each file's length, loop flag and tempo as the table shows them, measured where the user
        chose nothing. */
    static std::string expected (const std::map<juce::String, UserChoice>& choices, const std::vector<Measure>& all)
    {
        std::vector<Measure> sorted = all;
        std::sort (sorted.begin(), sorted.end(), [] (auto& x, auto& y) { return juce::String (x.sample.name) < juce::String (y.sample.name); });
        juce::StringArray lines;

        for (const auto& m : sorted)
        {
            const auto found = choices.find (m.sample.name);
            const auto choice = found != choices.end() ? found->second : UserChoice {};
            const bool loop = choice.loop.value_or (m.sample.seconds >= 1.2);
            lines.add (m.sample.name + " " + juce::String (juce::roundToInt (m.sample.seconds * 1000)) + " " + juce::String ((int) loop) + " "
                       + juce::String (choice.tempo.value_or (m.tempoGuess), 1));
        }

        return lines.joinIntoString (", ").toStdString();
    }

    static std::string stored()
    {
        return text ("SELECT group_concat (line, ', ') FROM (SELECT files.name || ' ' || files.length || ' ' || files.loop || ' ' "
                     "|| ifnull (sample_meta.tempo, '-') AS line FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id ORDER BY files.name)");
    }

    /** file_tags and sample_meta say what files says, and no length was written twice. */
    static void expectConsistent()
    {
        EXPECT_EQ (scalar ("SELECT count(*) FROM file_tags JOIN files ON files.id = file_tags.file_id "
                           "WHERE file_tags.length IS NOT files.length OR file_tags.loop IS NOT files.loop"), 0);
        EXPECT_EQ (scalar ("SELECT count(*) FROM files LEFT JOIN sample_meta ON sample_meta.id = files.id "
                           "WHERE sample_meta.length IS NOT files.length OR sample_meta.loop IS NOT files.loop"), 0);
        EXPECT_EQ (text ("SELECT ifnull (group_concat (name), '') FROM files WHERE id IN "
                         "(SELECT file_id FROM length_writes GROUP BY file_id HAVING count(*) > 1)"), "");
    }
};

/** Windows of two instances on a library left unmeasured, and what their sample tables show of
    each sample once it is measured: by the other instance, by another host, or at a selection or
    by the analysis of its own instance, whose write finds the file measured already. */
class StoredMeasuresShownTest : public AnalysisKeepsWhatIsStoredTest
{
protected:
    /** What the instance's table shows of each row: the row's length, whether the type cell draws
        an icon, the type cell's tooltip and the tempo the BPM cell shows. */
    std::string shown (char name)
    {
        auto& window = dynamic_cast<KavoWaveEditor&> (*instances.at (name).window);
        auto& table = window.rightPanel->tableView.table;
        juce::StringArray lines;

        for (int row = 0; row < table.getNumRows(); ++row)
        {
            auto* type = dynamic_cast<LoopIndicator*> (table.getCellComponent (LibraryTableModel::typeColumn, row));
            auto* bpm = dynamic_cast<BpmCell*> (table.getCellComponent (LibraryTableModel::bpmColumn, row));

            if (type == nullptr || bpm == nullptr || type->item == nullptr || bpm->item == nullptr)
            {
                lines.add ("row " + juce::String (row) + " has no cells");
                continue;
            }

            lines.add (type->item->name + " " + juce::String (type->item->length) + " " + (drawsSomething (*type) ? "icon" : "blank") + " "
                       + tooltipWord (type->getTooltip()) + " " + BpmCell::displayedTempo (bpm->item->loop, bpm->item->tempo));
        }

        return lines.joinIntoString (", ").toStdString();
    }

    /** What every table must show of the samples as the database stores them. */
    static std::string storedAsShown()
    {
        SQLite::Database database (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query (database, "SELECT files.name, files.length, files.loop, ifnull (sample_meta.tempo, 0) FROM files "
                                           "LEFT JOIN sample_meta ON sample_meta.id = files.id ORDER BY files.name COLLATE NOCASE");
        juce::StringArray lines;

        while (query.executeStep())
        {
            const auto length = query.getColumn (1).getInt();
            const bool loop = query.getColumn (2).getInt() != 0;
            const auto tempo = query.getColumn (3).getDouble();
            lines.add (juce::String (query.getColumn (0).getString()) + " " + juce::String (length) + " " + (length >= 0 ? "icon" : "blank")
                       + " " + (tempo > 0.0 ? (loop ? "Loop" : "One-shot") : "waiting") + " "
                       + (loop ? (tempo > 0.0 ? juce::String (juce::roundToInt (tempo)) : juce::String ("?")) : juce::String ("-")));
        }

        return lines.joinIntoString (", ").toStdString();
    }

    static bool drawsSomething (juce::Component& cell)
    {
        const auto image = cell.createComponentSnapshot (cell.getLocalBounds());
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (pixels.getPixelColour (x, y).getAlpha() > 0)
                    return true;

        return false;
    }

    static juce::String tooltipWord (const juce::String& tooltip)
    {
        return tooltip == LoopIndicator::waitingText ? juce::String ("waiting") : tooltip;
    }

    /** Until every open window's table shows what is stored, with nothing left unmeasured. */
    bool everyWindowShowsWhatIsStored()
    {
        return pumpUntil ([this]
        {
            if (unmeasured() != 0)
                return false;

            const auto stored = storedAsShown();

            for (auto& [name, instance] : instances)
                if (instance.window != nullptr && shown (name) != stored)
                    return false;

            return true;
        });
    }

    /** Another host measures every file left unmeasured; this host's message loop waits meanwhile. */
    void anotherHostMeasures()
    {
        hosts::HostProcess host (home->getHome(), { "--analyse", "open" });
        ASSERT_TRUE (host.finish()) << host.describe();
        ASSERT_TRUE (host.said ("analysed")) << host.describe();
        ASSERT_EQ (unmeasured(), 0);
    }

    /** Instance b's window open with its first search read, and b measuring nothing until told:
        it holds the analyser turn. */
    void holderWindowShowingUnmeasuredRows()
    {
        // Paced before the loop runs: the controller's first check may come while the search is
        // read, and then measures one file at most.
        act ("+bob");
        holdAfterEachFile ('b');
        EXPECT_TRUE (waitForSearch (controller ('b')));
        EXPECT_TRUE (controller ('b').isAnalyserEnabled());
    }

    /** A loop by its length that the window still shows as unmeasured. */
    juce::String unmeasuredLoopIn (char name)
    {
        for (const auto* file : { "Hat Loop.wav", "Pad Loop.wav", "Bass Loop.wav" })
            if (auto item = controller (name).getSampleListModel().itemCache.getItemById (idOf (file)); item != nullptr && item->length == -1)
                return file;

        ADD_FAILURE() << "every loop is measured in the window already";
        return {};
    }

    /** Waits without running the message loop; false past the hang limit. */
    static bool waitOffTheMessageLoop (const std::function<bool()>& condition)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) hangMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (1);
        }

        return true;
    }

    static int idOf (const juce::String& file)
    {
        return (int) scalar ("SELECT id FROM files WHERE name = '" + file.toStdString() + "'");
    }

    /** The user selects the file's row in a window without the analyser turn: the preview reads
        the file, and nothing of it is stored. */
    void selectWithoutTheTurn (char name, const juce::String& file)
    {
        ASSERT_FALSE (controller (name).isAnalyserEnabled());
        controller (name).getModel().settings->autoPlay = false;
        controller (name).selectItemAtRow (rowOf (controller (name), file));

        const auto item = controller (name).getSampleListModel().itemCache.getItemById (idOf (file));
        ASSERT_NE (item, nullptr);
        EXPECT_GT (item->length, 0) << "the preview read " << file;
        previewed = { name, file };
        previewGuess = TimeStretchSampler::guessTempo (item->length);
    }

    /** The user selects the file's row in the window that holds the analyser turn: the length
        the preview read is stored at once. */
    void selectWithTheTurn (char name, const juce::String& file)
    {
        ASSERT_TRUE (controller (name).isAnalyserEnabled());
        controller (name).getModel().settings->autoPlay = false;
        controller (name).selectItemAtRow (rowOf (controller (name), file));
        ASSERT_NE (scalar ("SELECT length FROM files WHERE id = " + std::to_string (idOf (file))), -1);
        previewed = { name, file };
    }

    /** A new search in the window while the file's row stays shown, as typing in the search
        field starts one. */
    void newSearchIn (char name, const juce::String& file)
    {
        controller (name).refreshSearch();
        EXPECT_TRUE (waitForSearch (controller (name)));
        EXPECT_GE (rowOf (controller (name), file), 0);
    }

    /** The user types a tempo in the BPM cell of the file's row. */
    void typeTempoInRow (char name, const juce::String& file, double tempo)
    {
        auto& c = controller (name);
        EXPECT_TRUE (c.saveSampleTempo (c.getSampleListModel().getItemAtRow (rowOf (c, file)), tempo));
    }

    /** Window b selects a loop it shows unmeasured, holding the analyser turn or not; a new search
        comes while its row stays shown, then the tempo is set, and the analysis goes on. */
    void selectSearchAgainThen (bool withTheTurn, const std::function<void (const juce::String& file)>& setTempo)
    {
        if (withTheTurn)
        {
            holderWindowShowingUnmeasuredRows();
        }
        else
        {
            holderWithFilesLeft();
            openSecondWindow();
        }

        const auto file = unmeasuredLoopIn ('b');

        if (withTheTurn)
            selectWithTheTurn ('b', file);
        else
            selectWithoutTheTurn ('b', file);

        newSearchIn ('b', file);
        setTempo (file);
        release (withTheTurn ? 'b' : 'a');
    }

    /** Another host stores the file as unreadable (it cannot read it there); this host's message
        loop waits meanwhile. */
    void anotherHostStoresUnreadable (const juce::String& file)
    {
        hosts::HostProcess host (home->getHome(), { "store-unreadable", file });
        ASSERT_TRUE (host.finish()) << host.describe();
    }

    /** Another host's user types a tempo for the file; this host's message loop waits meanwhile. */
    void anotherHostTypesTempo (const juce::String& file, double tempo)
    {
        hosts::HostProcess host (home->getHome(), { "set-tempo", file, juce::String (tempo) });
        ASSERT_TRUE (host.finish()) << host.describe();
    }

    /** The tempo a preview of the window's selected sample stretches from, as its time ratio at
        the host's tempo (120, none being set). */
    double previewRatio (char name)
    {
        auto& sampler = instances.at (name).processor->getSampler();
        sampler.playPreview();
        const auto ratio = sampler.getTimeRatio();
        sampler.stopPreview();
        return ratio;
    }

    /** The window and file of the case's selection, if it made one, and the tempo the preview
        guessed from the length it read (0 when nothing was read). */
    std::optional<std::pair<char, juce::String>> previewed;
    double previewGuess = 0.0;
};

} // namespace

TEST_F (AnalyserTurnTest, WhileAWindowIsOpenTheUnmeasuredFilesGetMeasuredByOneInstanceAtATime)
{
    const TurnCase cases[] = {
        { "the holder's window open", "+aoa" },
        { "the holder gone while the other window is open", "+a+bob-a" },
        { "the holder's window never opened", "+a+bob" },
        { "the holder's window closed by the user", "+aoa+bobca" },
        { "the holder gone, an earlier instance without a window left", "+a+b+coc-a" },
        { "Add Library cancelled in the holder's window", "+aoaxa" },
        { "Add each sub-folder cancelled in the holder's window", "+aoasa" },
        { "Add Library cancelled in another window than the holder's", "+aoa+bobxb" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetLengths();

        bool twoAtOnce = false;
        const Every watch (1, [this, &twoAtOnce]
        {
            if (measuring() > 1 || enabled() > 1)
                twoAtOnce = true;
        });

        act (c.acts);
        ASSERT_GT (openWindows(), 0);

        // What the table shows once the files are measured: their lengths and which are loops.
        EXPECT_TRUE (pumpUntil ([] { return unmeasured() == 0; }));
        EXPECT_EQ (text ("SELECT group_concat (name || ' ' || length || ' ' || loop, ', ') FROM (SELECT name, length, loop FROM files ORDER BY name)"),
                   "Kick.wav 500 0, Pad Loop.wav 2000 1, Snare Loop.wav 1500 1");
        EXPECT_EQ (enabled(), 1);
        EXPECT_FALSE (twoAtOnce);

        instances.clear();
        drainMessages();
    }
}


TEST_F (AnalysisKeepsWhatIsStoredTest, EachFileIsMeasuredOnceAndWhatTheUserSetStays)
{
    struct Case
    {
        const char* name;
        std::function<std::map<juce::String, UserChoice>()> run;
        std::vector<Measure> files; // what the library holds at the end
    };

    // The last two cases each store one more file, which the later ones keep.
    const auto more = home->getHome().getChildFile ("More");
    const Measure tom { { "Tom.wav", 0.6 }, 100.0 };
    const Measure clap { { "Clap.wav", 0.6 }, 100.0 };
    auto withTom = measures();
    withTom.push_back (tom);
    auto withTomAndClap = withTom;
    withTomAndClap.push_back (clap);

    const Case cases[] = {
        { "one window: a selected sample and edits of samples still in the analyser's list", [&]
          {
              const auto left = holderWithFilesLeft();
              EXPECT_TRUE (waitForSearch (controller ('a')));

              // Selecting a sample stores the length the preview read.
              controller ('a').getModel().settings->autoPlay = false;
              controller ('a').selectItemAtRow (rowOf (controller ('a'), left.front()));
              EXPECT_TRUE (pumpUntil ([&] { return unmeasuredNames().size() == left.size() - 1; }));

              auto choices = chooseFor ('a', left);
              release ('a');
              return choices;
          }, measures() },

        { "edits in a window without the turn before the holder's analysis reaches them", [&]
          {
              const auto left = holderWithFilesLeft();
              openSecondWindow();
              EXPECT_FALSE (controller ('b').isAnalyserEnabled());
              auto choices = chooseFor ('b', left);
              release ('a');
              return choices;
          }, measures() },

        { "the turn handed away with files fetched and left, edits in the other window, the turn back with a library added", [&]
          {
              const auto left = holderWithFilesLeft();
              openSecondWindow();
              act ("ca");
              EXPECT_TRUE (controller ('b').isAnalyserEnabled());
              EXPECT_TRUE (analysisDone());
              auto choices = chooseFor ('b', left);

              // Back in a's window, a library is added: its first slice measures the new file,
              // fetched afresh.
              act ("cb");
              writeTestWav (more.getChildFile ("Tom.wav"), 0.6);
              act ("oa");
              Internals::libraryActions (controller ('a')).folderChooser = [more] (const juce::File&) { return more; };
              controller ('a').addLibrary (false);
              EXPECT_TRUE (pumpUntil ([this] { return unmeasured() == 0 && ! analyserOf ('a').hasResults(); }));
              release ('a');
              return choices;
          }, withTom },

        { "reference: untouched files, and one that a refresh stores later", [&]
          {
              act ("+aoa");
              EXPECT_TRUE (analysisDone());
              writeTestWav (home->getHome().getChildFile ("Samples/Clap.wav"), 0.6);
              exec ("UPDATE folders SET last_modified = '" + juce::Time (0).toISO8601 (true).toStdString() + "'");
              controller ('a').refreshLibraries();
              EXPECT_TRUE (pumpUntil ([] { return scalar ("SELECT count(*) FROM files WHERE name = 'Clap.wav'") == 1; }));
              return std::map<juce::String, UserChoice> {};
          }, withTomAndClap },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetLengths();
        exec ("DELETE FROM length_writes; DELETE FROM file_info");

        LogCapture log;
        const auto choices = c.run();
        EXPECT_TRUE (analysisDone());

        EXPECT_EQ (stored(), expected (choices, c.files));
        expectConsistent();
        EXPECT_EQ (scalar ("SELECT count(*) FROM length_writes"), (long long) c.files.size());

        // No result came for a file measured already.
        EXPECT_TRUE (log.linesStartingWith ("LocalDataService:: Write analysis result : file").isEmpty());

        instances.clear();
        drainMessages();
    }
}

TEST_F (StoredMeasuresShownTest, EveryWindowShowsWhatIsStoredWhoeverMeasuredIt)
{
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };

    const Case cases[] = {
        { "another instance measured the rows before this window opened", [&]
          {
              // b's rows were read unmeasured while its window was open before.
              act ("+bobcb");
              act ("+aoa");
              EXPECT_TRUE (analysisDone());
              act ("ob");
              EXPECT_TRUE (waitForSearch (controller ('b')));
          } },

        { "another instance measured the rows while this window was open", [&]
          {
              holderWithFilesLeft();
              openSecondWindow();
              release ('a');
          } },

        { "another host measured them while both windows were open", [&]
          {
              holderWithFilesLeft();
              openSecondWindow();
              anotherHostMeasures();
              release ('a');
          } },

        { "a selection's length store found the file measured by another host", [&]
          {
              holderWindowShowingUnmeasuredRows();
              anotherHostMeasures();

              // Selected before this host's message loop hears of it: the preview's length is
              // dropped, and the row takes what the other host stored.
              const auto file = unmeasuredLoopIn ('b');
              controller ('b').getModel().settings->autoPlay = false;
              LogCapture log;
              controller ('b').selectItemAtRow (rowOf (controller ('b'), file));
              EXPECT_EQ (log.linesStartingWith ("LocalDataService:: Write analysis result : file").size(), 1);

              const auto item = controller ('b').getSampleListModel().itemCache.getItemById (idOf (file));
              ASSERT_NE (item, nullptr);
              EXPECT_TRUE (item->loop) << file;
              release ('b');
          } },

        { "a window without the turn selected an unmeasured row, which the turn holder measured after", [&]
          {
              holderWithFilesLeft();
              openSecondWindow();
              selectWithoutTheTurn ('b', unmeasuredLoopIn ('b'));
              release ('a');
          } },

        { "a window without the turn selected a row the turn holder had measured just before", [&]
          {
              holderWithFilesLeft();
              openSecondWindow();
              const auto file = unmeasuredLoopIn ('b');

              // Stored at a's selection, and b selects the row before its message loop hears of it.
              EXPECT_TRUE (waitForSearch (controller ('a')));
              controller ('a').getModel().settings->autoPlay = false;
              controller ('a').selectItemAtRow (rowOf (controller ('a'), file));
              ASSERT_NE (scalar ("SELECT length FROM files WHERE id = " + std::to_string (idOf (file))), -1);
              selectWithoutTheTurn ('b', file);
              release ('a');
          } },

        { "a window without the turn selected an unmeasured row, which another host measured", [&]
          {
              holderWithFilesLeft();
              openSecondWindow();
              selectWithoutTheTurn ('b', unmeasuredLoopIn ('b'));
              anotherHostMeasures();
              release ('a');
          } },

        { "a window without the turn selected an unmeasured row, for which another host's user typed a tempo", [&]
          {
              holderWithFilesLeft();
              openSecondWindow();
              const auto file = unmeasuredLoopIn ('b');
              selectWithoutTheTurn ('b', file);
              anotherHostTypesTempo (file, 97.0);
              release ('a');
          } },

        { "a window without the turn selected an unmeasured row, a new search came, and the user typed a tempo in its row", [&]
          { selectSearchAgainThen (false, [&] (const auto& file) { typeTempoInRow ('b', file, 97.0); }); } },

        { "a window without the turn selected an unmeasured row, a new search came, and another host's user typed a tempo", [&]
          { selectSearchAgainThen (false, [&] (const auto& file) { anotherHostTypesTempo (file, 97.0); }); } },

        { "a window without the turn selected an unmeasured row, a new search came, and another host measured it", [&]
          { selectSearchAgainThen (false, [&] (const auto&) { anotherHostMeasures(); }); } },

        { "the turn holder's window selected a row, a new search came, and the user typed a tempo in its row", [&]
          { selectSearchAgainThen (true, [&] (const auto& file) { typeTempoInRow ('b', file, 97.0); }); } },

        { "the turn holder's window selected a row, a new search came, and another host's user typed a tempo", [&]
          { selectSearchAgainThen (true, [&] (const auto& file) { anotherHostTypesTempo (file, 97.0); }); } },

        { "a window without the turn selected an unmeasured row, which another host stored as unreadable", [&]
          {
              holderWithFilesLeft();
              openSecondWindow();
              const auto file = unmeasuredLoopIn ('b');
              selectWithoutTheTurn ('b', file);
              anotherHostStoresUnreadable (file);
              release ('a');
          } },

        { "the controller's check found nothing left to measure while the analyser still held what it fetched", [&]
          {
              holderWindowShowingUnmeasuredRows();

              // b fetches the files, measures one and keeps the others for its next slice.
              auto& analyser = analyserOf ('b');
              analyser.stopAnalysing();
              analyser.startAnalysing();
              Internals::analysisThread (controller ('b')).startThread (juce::Thread::Priority::low);
              ASSERT_TRUE (waitOffTheMessageLoop ([&] { return analyser.hasResults(); }));
              anotherHostMeasures();

              // As its timer, or a library's change, runs it.
              controller ('b').runAnalysisIfRequired();
              release ('b');
          } },

        { "the analysis's results found the files measured by another host", [&]
          {
              holderWindowShowingUnmeasuredRows();

              // Every file measured in one slice, and the results left unwritten: this host's
              // message loop does not run until the other host is done.
              auto& analyser = analyserOf ('b');
              analyser.stopAnalysing();
              analyser.config.analysisFilesPerSlice = 20;
              analyser.startAnalysing();
              Internals::analysisThread (controller ('b')).startThread (juce::Thread::Priority::low);
              ASSERT_TRUE (waitOffTheMessageLoop ([&] { return analyser.hasResults(); }));

              LogCapture log;
              anotherHostMeasures();
              release ('b');
              EXPECT_TRUE (analysisDone());
              EXPECT_FALSE (log.linesStartingWith ("LocalDataService:: Write analysis result : file").isEmpty());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetLengths();
        exec ("DELETE FROM file_info");
        previewed.reset();
        previewGuess = 0.0;

        c.run();
        EXPECT_TRUE (analysisDone());
        EXPECT_TRUE (everyWindowShowsWhatIsStored());

        const auto stored = storedAsShown();

        for (auto& [name, instance] : instances)
        {
            if (instance.window != nullptr)
            {
                EXPECT_EQ (shown (name), stored) << "window " << name;
            }
        }

        // The selected sample holds what is stored, and its preview stretches from the stored
        // tempo; without one (a file stored unreadable) from the tempo it guessed.
        if (previewed.has_value())
        {
            const auto& [name, file] = *previewed;
            const auto id = std::to_string (idOf (file));
            const auto selected = controller (name).getModel().selectedItem;
            ASSERT_NE (selected, nullptr);
            EXPECT_EQ (selected->file.getFileName(), file);
            EXPECT_EQ ((juce::String (selected->length) + " " + juce::String ((int) selected->loop) + " " + juce::String (selected->tempo, 1)).toStdString(),
                       text ("SELECT files.length || ' ' || files.loop || ' ' || printf ('%.1f', sample_meta.tempo) FROM files "
                             "JOIN sample_meta ON sample_meta.id = files.id WHERE files.id = " + id));

            const auto tempo = std::stod (text ("SELECT tempo FROM sample_meta WHERE id = " + id));
            EXPECT_DOUBLE_EQ (previewRatio (name), TimeStretchSampler::computeTimeRatio (tempo > 0.0 ? tempo : previewGuess, 120.0)) << file;
        }

        instances.clear();
        drainMessages();
    }
}

TEST_F (StoredMeasuresShownTest, ATempoAnotherHostStoresForTheUnmeasuredSelectedSampleReachesItBeforeAnyoneMeasuresIt)
{
    // Window b, without the turn, selects a loop nobody has measured; the holder measures nothing
    // until it is released.
    holderWithFilesLeft();
    openSecondWindow();
    const auto file = unmeasuredLoopIn ('b');
    selectWithoutTheTurn ('b', file);
    const auto selected = controller ('b').getModel().selectedItem;
    ASSERT_NE (selected, nullptr);
    const auto previewLength = selected->length;
    EXPECT_DOUBLE_EQ (previewRatio ('b'), TimeStretchSampler::computeTimeRatio (previewGuess, 120.0));

    anotherHostTypesTempo (file, 97.0);
    const auto id = std::to_string (idOf (file));
    ASSERT_EQ (text ("SELECT files.length || ' ' || files.loop || ' ' || printf ('%.1f', sample_meta.tempo) FROM files "
                     "JOIN sample_meta ON sample_meta.id = files.id WHERE files.id = " + id), "-1 0 97.0");

    // The row's item, which is the selected one, takes the tempo, and keeps the length the
    // preview read; the preview stretches from the tempo.
    EXPECT_TRUE (pumpUntil ([&] { return selected->tempo == 97.0; })) << selected->tempo;
    EXPECT_EQ (selected->length, previewLength);
    EXPECT_FALSE (selected->loop);
    EXPECT_EQ (controller ('b').getSampleListModel().getItemAtRow (rowOf (controller ('b'), file)), selected);
    EXPECT_DOUBLE_EQ (previewRatio ('b'), TimeStretchSampler::computeTimeRatio (97.0, 120.0));
    EXPECT_EQ (scalar ("SELECT length FROM files WHERE id = " + id), -1);

    // Measured at last: every window shows what is stored, and the typed tempo stays.
    release ('a');
    EXPECT_TRUE (analysisDone());
    EXPECT_TRUE (everyWindowShowsWhatIsStored());
    EXPECT_EQ (selected->tempo, 97.0);
    EXPECT_DOUBLE_EQ (previewRatio ('b'), TimeStretchSampler::computeTimeRatio (97.0, 120.0));
}

} // namespace kavo::test
