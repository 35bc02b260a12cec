// Two instances of the built plug-in in one host process, their windows opened and closed in the
// orders a user does, as JUCE's hosting shows them (its VST3 windows share one run loop): the
// window left open goes on working. Its background analysis measures the library an earlier
// session left unmeasured; it draws again what another window covered and shows what is typed into
// its search field (real X events on the display, read back from the screen); once the last window
// has closed, a restored sample plays on MIDI notes. A host may also keep a view it does not show
// while the last window closes: the plug-in's messages must go on all the same (a long sample's
// sound reaches the instance as one of them), and the view, shown later, draws and takes typing.
//
// A click into the search field of the window, after the user clicked into a window of the host's
// own, gives the field the keys typed next, also where the table had them before.
//
// JUCE's LV2 hosting now and then embeds a plug-in's new window one pixel wide (it reads the
// window's size before the plug-in has set it), and it keeps the keyboard focus in a window of its
// own: its rows check what the plug-in does, not what the screen shows.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "audio/TimeStretchSampler.h"
#include "multihost/HostProcess.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"
#include "ui/Colours.h"

#include <map>
#include <tuple>
#include <vector>

#include "hosting/X11Desktop.h"

namespace
{

using kavo::test::pumpUntil;
using kavo::test::X11Desktop;

enum class Format { vst3, lv2 };

enum class Step { openA, openB, closeA, deleteA, keepViewOfA };

/** The sample the restored state names once the last window has closed: a short one is read at
    once; a long one is read on the sampler's loading thread and its sound handed over by a message
    on the plug-in's message thread. */
enum class RestoredSample { shortMp3, longWav };

struct WindowOrder
{
    const char* name;
    std::vector<Step> steps;
    RestoredSample restored = RestoredSample::shortMp3;
};

const WindowOrder windowOrders[] {
    { "AThenBOpenedAClosed", { Step::openA, Step::openB, Step::closeA } },
    { "BThenAOpenedAClosed", { Step::openB, Step::openA, Step::closeA } },
    { "BothOpenedAClosedThenDeleted", { Step::openA, Step::openB, Step::closeA, Step::deleteA } },
    { "OnlyBOpened", { Step::openB } },
    // A's view is made and kept, never shown, as B's window opens and (as the last) closes.
    { "AViewKeptUnshownBOpened", { Step::keepViewOfA, Step::openB }, RestoredSample::longWav },
    { "BOpenedAViewKeptUnshown", { Step::openB, Step::keepViewOfA }, RestoredSample::longWav },
};

// The library's files and their lengths in milliseconds, as the analysis stores them.
const std::map<juce::String, int> libraryLengths { { "one.wav", 500 }, { "two.wav", 750 }, { "three.wav", 1000 } };

// Where the windows go on the test display: B's search bar is never under A's window.
const juce::Rectangle<int> screenArea { 0, 0, 1280, 1024 };
const juce::Point<int> placeOfA { 0, 388 }, placeOfB { 391, 0 };

// The editor's search bar: a Grey2 band 54 pixels high whose last four rows are Active, with the
// search field 12 pixels down and 45 in.
constexpr int searchBarWidth = 889, searchBarHeight = 54;
const juce::Rectangle<int> searchTextArea { 50, 16, 600, 22 };
// The name in the table's first row, from the editor's top left.
const juce::Point<int> firstRowName { 455, 141 };

/** The plug-in's editor in a borderless window of the host's own, at a fixed place on the screen,
    as a host shows it; deleting it closes the plug-in's window as a host does. */
class HostWindow : public juce::Component
{
public:
    HostWindow (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, juce::Point<int> topLeft)
        : editor (std::move (editorToShow))
    {
        setOpaque (true);
        setTopLeftPosition (topLeft);

        if (editor != nullptr)
        {
            addAndMakeVisible (*editor);
            setSize (editor->getWidth(), editor->getHeight());
        }

        addToDesktop (0);
        setVisible (true);
    }

    ~HostWindow() override
    {
        editor.reset();
    }

    bool hasEditor() const noexcept { return editor != nullptr; }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void childBoundsChanged (juce::Component* child) override { setSize (child->getWidth(), child->getHeight()); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** An opaque window of one colour that the test puts over another window and takes away. */
class Cover : public juce::Component
{
public:
    static inline const juce::Colour colour { 0xffff00ff };

    explicit Cover (juce::Rectangle<int> area)
    {
        setOpaque (true);
        setBounds (area);
        addToDesktop (0);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colour); }
};

/** A window of the host's own beside the plug-in's, as a host's mixer: a click into it takes the
    keyboard focus, as the host's windows do. */
class HostFocusWindow : public juce::Component
{
public:
    static inline const juce::Colour colour { 0xff808080 };

    explicit HostFocusWindow (juce::Rectangle<int> area)
    {
        setOpaque (true);
        setWantsKeyboardFocus (true);
        setBounds (area);
        addToDesktop (0);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colour); }
};

void PrintTo (Format format, std::ostream* out) { *out << (format == Format::vst3 ? "VST3" : "LV2"); }
void PrintTo (const WindowOrder& order, std::ostream* out) { *out << order.name; }

class PluginWindowsTest : public ::testing::TestWithParam<std::tuple<Format, WindowOrder>>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (desktop.isOpen()) << "no display";
        home = std::make_unique<kavo::test::TemporaryHome>();

        // No update check from a test: it would reach the maker's server.
        const auto data = home->getDataFolder();
        ASSERT_TRUE (data.createDirectory());
        ASSERT_TRUE (data.getChildFile ("settings.xml")
                         .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SETTINGS autoCheckForUpdates=\"0\"/>\n"));

        // An earlier session stored the library and measured none of its files.
        const auto folder = home->getHome().getChildFile ("Library");
        ASSERT_TRUE (folder.createDirectory());

        for (const auto& [name, lengthMs] : libraryLengths)
            ASSERT_TRUE (writeSine (folder.getChildFile (name), lengthMs));

        kavo::test::hosts::HostProcess adding (home->getHome(), { "add", folder.getFullPathName() });
        ASSERT_TRUE (adding.finish()) << adding.describe();
        ASSERT_EQ (count ("SELECT count(*) FROM files WHERE length = -1"), (int) libraryLengths.size());

        // Away from every window, so no hover changes what the test reads back.
        desktop.movePointer ({ 1279, 1023 });

        plugins = std::make_unique<Plugins> (std::get<0> (GetParam()));
        ASSERT_TRUE (plugins->isLoaded());
        a = plugins->instantiate();
        b = plugins->instantiate();
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cout << "The plug-in's log:\n" << pluginLog() << std::endl;

        windowOfA.reset();
        windowOfB.reset();
        keptViewOfA.reset();
        a.reset();
        b.reset();
        plugins.reset();
        home.reset();
    }

    /** The plug-in format and the built plug-in's description in it. */
    class Plugins
    {
    public:
        explicit Plugins (Format format)
        {
            if (format == Format::vst3)
            {
                pluginFormat = std::make_unique<juce::VST3PluginFormat>();
                const auto bundle = juce::File (KAVO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
                pluginFormat->findAllTypesForFile (found, bundle.getFullPathName());
            }
            else
            {
                auto lv2 = std::make_unique<juce::LV2PluginFormat>();
                lv2->searchPathsForPlugins (juce::FileSearchPath (juce::File (KAVO_LV2_BUNDLE).getParentDirectory().getFullPathName()),
                                            true, false);
                lv2->findAllTypesForFile (found, KAVO_LV2_URI);
                pluginFormat = std::move (lv2);
            }
        }

        bool isLoaded() const { return found.size() == 1; }

        std::unique_ptr<juce::AudioPluginInstance> instantiate()
        {
            juce::String error;
            auto instance = pluginFormat->createInstanceFromDescription (*found[0], 44100.0, 512, error);
            EXPECT_TRUE (error.isEmpty()) << error;
            return instance;
        }

    private:
        std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
        juce::OwnedArray<juce::PluginDescription> found;
    };

    static bool writeSine (const juce::File& file, int lengthMs)
    {
        const int samples = 44100 * lengthMs / 1000;
        juce::AudioBuffer<float> buffer (1, samples);

        for (int i = 0; i < samples; ++i)
            buffer.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 44100.0));

        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    }

    juce::File database() const { return home->getDataFolder().getChildFile ("kavo.db3"); }

    /** The first column of the first row; -1 while the database is busy or cannot be read. */
    int count (const char* sql) const
    {
        try
        {
            SQLite::Database db (database().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
            db.setBusyTimeout (1000);
            return db.execAndGet (sql).getInt();
        }
        catch (const std::exception&)
        {
            return -1;
        }
    }

    std::map<juce::String, int> storedLengths() const
    {
        std::map<juce::String, int> lengths;

        try
        {
            SQLite::Database db (database().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
            db.setBusyTimeout (1000);
            SQLite::Statement query (db, "SELECT name, length FROM files");

            while (query.executeStep())
                lengths[juce::String (query.getColumn (0).getString())] = query.getColumn (1).getInt();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "cannot read the stored lengths: " << e.what();
        }

        return lengths;
    }

    /** The lines of the log the plug-in writes (the one written last: the library's adding left
        one too), from the given line on. */
    juce::StringArray pluginLogFrom (int line) const
    {
        juce::File latest;

        for (const auto& entry : juce::RangedDirectoryIterator (home->getDataFolder(), false, "*.txt"))
            if (latest == juce::File() || entry.getModificationTime() > latest.getLastModificationTime())
                latest = entry.getFile();

        auto lines = juce::StringArray::fromLines (latest.loadFileAsString());
        lines.removeRange (0, line);
        return lines;
    }

    int pluginLogLength() const { return pluginLogFrom (0).size(); }

    static bool anyContains (const juce::StringArray& lines, const char* text)
    {
        for (const auto& line : lines)
            if (line.contains (text))
                return true;

        return false;
    }

    juce::String pluginLog() const
    {
        for (const auto& entry : juce::RangedDirectoryIterator (home->getDataFolder(), false, "*.txt"))
            return juce::StringArray::fromLines (entry.getFile().loadFileAsString()).joinIntoString ("\n");

        return "(none)";
    }

    /** Shows the editor in a window at its place and waits until the plug-in has drawn its search
        bar there. */
    std::unique_ptr<HostWindow> open (std::unique_ptr<juce::AudioProcessorEditor> editor, juce::Point<int> place)
    {
        auto window = std::make_unique<HostWindow> (std::move (editor), place);
        EXPECT_TRUE (window->hasEditor());

        if (! checksTheScreen())
            return window;

        EXPECT_TRUE (pumpUntil ([this, place] { return showsSearchBar (place); }))
            << "the window did not draw its search bar; the screen there shows "
            << desktop.pixelAt (place + juce::Point<int> { 3, 3 }).toString() << " and "
            << desktop.pixelAt (place + juce::Point<int> { 3, searchBarHeight - 2 }).toString();
        return window;
    }

    static bool checksTheScreen() { return std::get<0> (GetParam()) == Format::vst3; }

    bool showsSearchBar (juce::Point<int> place) const
    {
        return desktop.pixelAt (place + juce::Point<int> { 3, 3 }) == kavo::ColourScheme::Grey2
               && desktop.pixelAt (place + juce::Point<int> { 3, searchBarHeight - 2 }) == kavo::ColourScheme::Active;
    }

    void run (Step step)
    {
        switch (step)
        {
            case Step::openA: windowOfA = open (viewOf (*a), placeOfA); break;
            case Step::openB: windowOfB = open (viewOf (*b), placeOfB); break;
            case Step::closeA: windowOfA.reset(); break;
            case Step::deleteA: a.reset(); break;
            case Step::keepViewOfA:
                keptViewOfA = viewOf (*a);
                EXPECT_NE (keptViewOfA, nullptr);
                break;
        }
    }

    static std::unique_ptr<juce::AudioProcessorEditor> viewOf (juce::AudioPluginInstance& plugin)
    {
        return std::unique_ptr<juce::AudioProcessorEditor> (plugin.createEditorIfNeeded());
    }

    /** The window at the place draws its search bar again after a window passed over it, and shows
        what is typed into its search field. */
    void checkDrawsAndTakesTyping (juce::Point<int> place)
    {
        // A window passes over the search bar and goes: the plug-in draws the bar again as it was.
        const juce::Rectangle<int> bar { place.x, place.y, searchBarWidth, searchBarHeight };
        const auto before = desktop.capture (bar);

        {
            Cover cover (bar.expanded (0, 10).getIntersection (screenArea));
            ASSERT_TRUE (pumpUntil ([&] { return X11Desktop::allOf (desktop.capture (bar), Cover::colour); }));
        }

        EXPECT_TRUE (pumpUntil ([&] { return X11Desktop::same (desktop.capture (bar), before); }))
            << "the search bar was not drawn again after a window covered it";

        // A click into the search field takes the focus (its hint goes), and what is typed shows there.
        const auto field = searchTextArea + place;
        const auto unfocused = desktop.capture (field);
        desktop.click (field.getPosition() + juce::Point<int> { 250, 11 });
        ASSERT_TRUE (pumpUntil ([&] { return X11Desktop::differingColumns (desktop.capture (field), unfocused) > 0; }))
            << "the click into the search field changed nothing";

        const auto focused = desktop.capture (field);
        desktop.type ("snare");
        EXPECT_TRUE (pumpUntil ([&] { return X11Desktop::differingColumns (desktop.capture (field), focused) >= 20; }))
            << "what was typed into the search field does not show";
    }

    /** The file the restored state names. */
    juce::File restoredSampleFile() const
    {
        if (std::get<1> (GetParam()).restored == RestoredSample::shortMp3)
            return juce::File (KAVO_TEST_FIXTURES_DIR).getChildFile ("sine440-880_stereo_44k_1s.mp3");

        const auto file = home->getHome().getChildFile ("long.wav");
        const auto lengthMs = (int) (kavo::TimeStretchSampler::backgroundLoadSeconds * 1000.0) + 5000;
        EXPECT_TRUE (writeSine (file, lengthMs));
        return file;
    }

    /** Blocks of B's output with a note held in the first few; true when any of it sounds. */
    bool soundsOnANote()
    {
        juce::AudioBuffer<float> buffer (juce::jmax (b->getTotalNumInputChannels(), b->getTotalNumOutputChannels()), 512);
        bool sounded = false;

        for (int block = 0; block < 8; ++block)
        {
            juce::MidiBuffer midi;

            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            if (block == 6)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);

            buffer.clear();
            b->processBlock (buffer, midi);
            sounded = sounded || buffer.getMagnitude (0, buffer.getNumSamples()) > 0.01f;
        }

        return sounded;
    }

    /** The plug-in's state blob as the host keeps it in a session, for B to restore. */
    juce::MemoryBlock hostStateFor (const juce::MemoryBlock& blob)
    {
        juce::MemoryBlock hostState;

        if (std::get<0> (GetParam()) == Format::vst3)
        {
            // JUCE's VST3 hosting keeps the component's state, base64 in XML.
            juce::XmlElement xml ("VST3PluginState");
            xml.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (xml, hostState);
            return hostState;
        }

        // JUCE's LV2 hosting keeps the plug-in's LV2 state as Turtle, where the plug-in stores its
        // blob, base64, under StateString: B's own state with the blob swapped in.
        b->getStateInformation (hostState);
        auto turtle = hostState.toString();
        const auto key = turtle.indexOf ("StateString");
        const auto open = turtle.indexOfChar (key, '"');
        const auto close = turtle.indexOfChar (open + 1, '"');
        EXPECT_TRUE (key >= 0 && open > key && close > open) << turtle;
        turtle = turtle.replaceSection (open + 1, close - open - 1, blob.toBase64Encoding());
        hostState.replaceAll (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
        return hostState;
    }

    kavo::test::DisplayLock displayLock;
    X11Desktop desktop;
    std::unique_ptr<kavo::test::TemporaryHome> home;
    std::unique_ptr<Plugins> plugins;
    std::unique_ptr<juce::AudioPluginInstance> a, b;
    std::unique_ptr<HostWindow> windowOfA, windowOfB;
    std::unique_ptr<juce::AudioProcessorEditor> keptViewOfA;
};

TEST_P (PluginWindowsTest, TheWindowLeftOpenGoesOnWorking)
{
    for (const auto step : std::get<1> (GetParam()).steps)
        run (step);

    ASSERT_NE (windowOfB, nullptr);

    // The analysis measures every file and stores its length.
    ASSERT_TRUE (pumpUntil ([this] { return count ("SELECT count(*) FROM files WHERE length = -1") == 0; }))
        << "files left unmeasured: " << count ("SELECT count(*) FROM files WHERE length = -1");
    EXPECT_EQ (storedLengths(), libraryLengths);

    if (checksTheScreen())
        ASSERT_NO_FATAL_FAILURE (checkDrawsAndTakesTyping (placeOfB)) << "in B's window";

    // The last window closes; a sample named by a restored state plays on MIDI notes.
    windowOfB.reset();

    const auto state = juce::ValueTree::fromXml (
        "<WAVE version=\"2\"><SAMPLER midiPlaybackMode=\"MIDI_MODE_LOOP\" stretchMode=\"0\"/>"
        "<SELECTED_SAMPLE samplePath=\"" + restoredSampleFile().getFullPathName()
        + "\" sampleId=\"0\" sampleSource=\"0\"/></WAVE>");
    juce::MemoryOutputStream blob;
    state.writeToStream (blob);
    const auto restored = hostStateFor (blob.getMemoryBlock());

    b->enableAllBuses();
    b->prepareToPlay (44100.0, 512);
    b->setStateInformation (restored.getData(), (int) restored.getSize());
    EXPECT_TRUE (pumpUntil ([this] { return soundsOnANote(); })) << "the restored sample does not sound";
    b->releaseResources();

    // The view the host kept is shown at last.
    if (keptViewOfA != nullptr)
    {
        windowOfA = open (std::move (keptViewOfA), placeOfA);

        if (checksTheScreen())
            ASSERT_NO_FATAL_FAILURE (checkDrawsAndTakesTyping (placeOfA)) << "in A's window, shown late";
    }
}

/** The window of B alone. Under VST3 only: JUCE's LV2 hosting keeps the keyboard focus in a window
    of its own. */
class PluginWindowFocusTest : public PluginWindowsTest
{
};

TEST_P (PluginWindowFocusTest, OneClickIntoTheSearchFieldAfterTheHostsWindowTakesTheKeys)
{
    for (const auto step : std::get<1> (GetParam()).steps)
        run (step);

    ASSERT_NE (windowOfB, nullptr);

    // A click on the table's first row selects it, and the table takes the keyboard focus. The rows
    // come from the page loader's thread: the click is repeated until there is one.
    auto from = pluginLogLength();
    auto nextClick = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (pumpUntil ([&]
    {
        if (juce::Time::getMillisecondCounter() >= nextClick)
        {
            desktop.click (placeOfB + firstRowName);
            nextClick += 1000;
        }

        return anyContains (pluginLogFrom (from), "Item Selected");
    })) << "a click on the first row selected nothing";

    // The user works in the host's window: it takes the keyboard focus from the plug-in's.
    HostFocusWindow mixer ({ 0, 700, 300, 200 });
    ASSERT_TRUE (pumpUntil ([&] { return desktop.pixelAt (mixer.getBounds().getCentre()) == HostFocusWindow::colour; }));
    desktop.click (mixer.getBounds().getCentre());
    ASSERT_TRUE (pumpUntil ([&] { return mixer.hasKeyboardFocus (false); })) << "the host's window did not take the keyboard focus";

    // One click into the search field: the plug-in's window takes the keyboard focus, and the keys
    // typed next, at a typist's pace after the click, go to the field. It shows them and searches;
    // none reaches the table, whose End would select its last row, or the window's key shortcuts.
    const auto field = searchTextArea + placeOfB;
    const auto unfocused = desktop.capture (field);
    from = pluginLogLength();
    desktop.click (field.getPosition() + juce::Point<int> { 250, 11 });
    ASSERT_TRUE (pumpUntil ([&] { return ! mixer.hasKeyboardFocus (false); })) << "the plug-in's window did not take the keyboard focus";

    desktop.press ("End");
    desktop.type ("two");
    ASSERT_TRUE (pumpUntil ([&] { return X11Desktop::differingColumns (desktop.capture (field), unfocused) >= 20; }))
        << "what was typed does not show in the search field; the plug-in's log since the click:\n"
        << pluginLogFrom (from).joinIntoString ("\n");
    EXPECT_TRUE (pumpUntil ([&] { return anyContains (pluginLogFrom (from), "searchInBackground"); })) << "no search ran";

    const auto logged = pluginLogFrom (from);
    EXPECT_FALSE (anyContains (logged, "AppActions::keyPressed")) << "keys reached the window's shortcuts:\n" << logged.joinIntoString ("\n");
    EXPECT_FALSE (anyContains (logged, "Item Selected")) << "a key selected a row:\n" << logged.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (Focus, PluginWindowFocusTest,
                          ::testing::Combine (::testing::Values (Format::vst3), ::testing::Values (WindowOrder { "BAlone", { Step::openB } })),
                          [] (const ::testing::TestParamInfo<PluginWindowFocusTest::ParamType>&) { return std::string ("Vst3"); });

INSTANTIATE_TEST_SUITE_P (WindowOrders, PluginWindowsTest,
                          ::testing::Combine (::testing::Values (Format::vst3, Format::lv2), ::testing::ValuesIn (windowOrders)),
                          [] (const ::testing::TestParamInfo<PluginWindowsTest::ParamType>& info)
                          {
                              return std::string (std::get<0> (info.param) == Format::vst3 ? "Vst3_" : "Lv2_")
                                     + std::get<1> (info.param).name;
                          });

} // namespace
