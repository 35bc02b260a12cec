#pragma once
// Helpers of the sample table tests: a library database of a few thousand stored samples (a few
// of them real files), a controller started on it with its data loaded, the table view on that
// controller, the table's colours in the look-and-feel, and mouse events built by hand.

#include "support/TestSupport.h"
#include "audio/AudioTestFiles.h"
#include "ui/Colours.h"

#include "app/AppActions.h"
#include "app/AppActionsTestAccess.h"
#include "app/WaitForSearch.h"
#include "app/PlatformActions.h"
#include "library/TagNode.h"
#include "state/AppDataFolder.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/LibraryTableView.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <memory>

namespace kavo::test::table
{

/** The tag tree of the test library. */
inline constexpr const char* tagTree = R"({
    "Drums": { "names": ["Drums"], "Kick": { "names": ["Kick"] }, "Snare": { "names": ["Snare"] } },
    "Bass": { "names": ["Bass"] },
    "Synth": { "names": ["Synth"] },
    "Loops": { "names": ["Loop"] },
    "Vocals": { "names": ["Vocal"] }
})";

inline const juce::StringArray tagNames { "Kick", "Snare", "Bass", "Synth", "Vocals", "Drums", "Loops" };

/** The table's colours as the look-and-feel defines them. */
inline void setTableColours (juce::LookAndFeel& lookAndFeel)
{
    lookAndFeel.setColour (iconColourId, juce::Colours::white);
    lookAndFeel.setColour (iconOverColourId, ColourScheme::HoverOnWhite);
    lookAndFeel.setColour (iconOnColourId, ColourScheme::Active);
    lookAndFeel.setColour (iconOnOverColourId, ColourScheme::ActiveHover);
    lookAndFeel.setColour (tableRowColourId, ColourScheme::Grey2);
    lookAndFeel.setColour (tableRowOverColourId, ColourScheme::Grey4);
    lookAndFeel.setColour (tableRowSelectedColourId, ColourScheme::Grey3);
    lookAndFeel.setColour (tableRowSelectedOverColourId, ColourScheme::Grey4);
    lookAndFeel.setColour (tableHeaderTextColourId, juce::Colours::white);
    lookAndFeel.setColour (tableHeaderEmptyTextColourId, ColourScheme::Grey4);
}

/** What the test library stores for file id i (1-based); row i - 1 of an unfiltered search. */
struct StoredSample
{
    static juce::String name (int id) { return "Sample " + juce::String (id).paddedLeft ('0', 5) + ".wav"; }
    static bool unreadable (int id) { return id % 50 == 7; }
    static bool unanalysed (int id) { return id % 50 == 8; }
    static bool loop (int id) { return ! unreadable (id) && ! unanalysed (id) && id % 3 == 0; }
    static int length (int id) { return unreadable (id) ? -2 : (unanalysed (id) ? -1 : (loop (id) ? 4000 : 500)); }
    static double tempo (int id) { return length (id) < 0 ? 0.0 : (loop (id) ? 120.0 : 95.0); }
    static bool favourite (int id) { return id % 10 == 1; }
    static bool untagged (int id) { return id % 97 == 0; }

    /** 1 to 5 tags, from a place in the list that moves with the id. */
    static juce::StringArray tags (int id)
    {
        juce::StringArray names;

        if (! untagged (id))
            for (int i = 0; i < 1 + id % 5; ++i)
                names.add (tagNames[(id + i) % tagNames.size()]);

        return names;
    }
};

/** Files of a second library, kept by the user while its folder is missing; they sort last. */
inline juce::String keptMissingName (int i)
{
    return "Zone Missing " + juce::String (i) + ".wav";
}

inline constexpr int keptMissingFiles = 5;
inline constexpr int realFiles = 3;

/** A library database in the data folder, a controller with its data loaded on it, and the table. */
class TableTest : public KavoTest
{
protected:
    /** Notes revealed files and answers menus as the test says, instead of the desktop. */
    struct TablePlatformActions : public PlatformActions
    {
        explicit TablePlatformActions (TableTest& t) : test (t) {}

        bool dragFiles (const juce::StringArray&) override { return true; }
        void revealToUser (const juce::File& file) override { test.revealed.add (file); }

        int showMenu (juce::PopupMenu& menu) override
        {
            return test.menuAnswer != nullptr ? test.menuAnswer (menu) : PlatformActions::showMenu (menu);
        }

        TableTest& test;
    };

    void SetUp() override
    {
        KavoTest::SetUp();
        lookAndFeel = std::make_unique<KavoLookAndFeel>();
        setTableColours (*lookAndFeel);
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
        libraryRoot = home->getHome().getChildFile ("Samples");
    }

    void TearDown() override
    {
        closeTable();
        controller.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        lookAndFeel.reset();
        KavoTest::TearDown();
    }

    juce::File databaseFile() const { return AppDataFolder::getAppDataFolder().getChildFile ("kavo.db3"); }

    /** Stores numFiles samples in a library at libraryRoot (the first few written as real files)
        and the kept missing library; with numFiles 0 the database holds the tag tree only. */
    void makeLibrary (int numFiles)
    {
        ASSERT_TRUE (AppDataFolder::getAppDataFolder().getChildFile ("tagTree.json").replaceWithText (tagTree));

        std::map<juce::String, int> tagIds;
        {
            LocalDataService writer;
            writer.startup (databaseFile().getFullPathName());
            ASSERT_TRUE (writer.isUsable());
            writer.getAllTags();

            for (const auto& tag : writer.tagsModel->getTags())
                tagIds[tag->name] = tag->id;
        }

        if (numFiles == 0)
            return;

        ASSERT_TRUE (libraryRoot.createDirectory());

        for (int id = 1; id <= realFiles; ++id)
            ASSERT_TRUE (writeWav (libraryRoot.getChildFile (StoredSample::name (id)), makeSine (1, 4410, 440.0, 44100.0), 44100.0));

        SQLite::Database db (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction (db);

        SQLite::Statement source (db, "INSERT INTO filesources VALUES (?, ?, ?, ?, ?, ?, ?)");
        const auto addSource = [&source] (int id, const juce::String& name, const juce::File& root, int status, int count)
        {
            source.reset();
            source.bind (1, id);
            source.bind (2, name.toStdString());
            source.bind (3, root.getFullPathName().toStdString());
            source.bind (4, status);
            source.bind (5, count);
            source.bind (6, count);
            source.bind (7, count);
            source.exec();
        };
        addSource (1, "Samples", libraryRoot, 0, numFiles);
        addSource (2, "Gone", home->getHome().getChildFile ("Gone"), KeepMissing, keptMissingFiles);

        SQLite::Statement file (db, "INSERT INTO files VALUES (?, '', '.', 1, 0, ?, ?, ?, ?)");
        SQLite::Statement link (db, "INSERT INTO file_tags VALUES (NULL, ?, ?, '.', ?, ?, ?, ?)");
        SQLite::Statement meta (db, "INSERT INTO sample_meta VALUES (?, ?, '', ?, ?)");
        SQLite::Statement favourite (db, "INSERT INTO favourites VALUES (?)");

        const auto store = [&] (int id, int sourceId, const juce::String& name, int length, bool loop, double tempo,
                                const juce::StringArray& tags)
        {
            file.reset();
            file.bind (1, id);
            file.bind (2, sourceId);
            file.bind (3, name.toStdString());
            file.bind (4, length);
            file.bind (5, loop ? 1 : 0);
            file.exec();

            std::vector<int> ids;
            for (const auto& tag : tags)
                ids.push_back (tagIds.at (tag));

            if (ids.empty())
                ids.push_back (0);

            for (const auto tagId : ids)
            {
                link.reset();
                link.bind (1, id);
                link.bind (2, tagId);
                link.bind (3, name.toStdString());
                link.bind (4, sourceId);
                link.bind (5, length);
                link.bind (6, loop ? 1 : 0);
                link.exec();
            }

            meta.reset();
            meta.bind (1, id);
            meta.bind (2, tempo);
            meta.bind (3, length);
            meta.bind (4, loop ? 1 : 0);
            meta.exec();
        };

        for (int id = 1; id <= numFiles; ++id)
        {
            store (id, 1, StoredSample::name (id), StoredSample::length (id), StoredSample::loop (id),
                   StoredSample::tempo (id), StoredSample::tags (id));

            if (StoredSample::favourite (id))
            {
                favourite.reset();
                favourite.bind (1, id);
                favourite.exec();
            }
        }

        for (int i = 1; i <= keptMissingFiles; ++i)
            store (numFiles + i, 2, keptMissingName (i), 500, false, 95.0, { "Bass" });

        db.exec ("update tags set use_count = (select COUNT(tag_id) from file_tags where tags.id = file_tags.tag_id)");
        transaction.commit();
    }

    /** A controller on the database with its data loaded, as the window's construction leaves
        it, the first search read and the search index built; the analysis timer is stopped. Files
        it would show in the system's file browser are noted in revealed instead. */
    void startController()
    {
        controller = std::make_unique<AppActions>();
        controller->setPlatformActions (std::make_unique<TablePlatformActions> (*this));
        controller->startup();
        controller->loadData();
        controller->stopTimer();
        controller->setEditorBuilt();
        ASSERT_TRUE (waitForSearch (*controller));

        // A library too large to index at once is indexed in the background, a step at a time
        // with the write lock held. A window's write waits for a step behind its dialog; these
        // tests have none, so a write of theirs would make one short attempt and be refused.
        auto& searchService = Internals::searchService (*controller);
        ASSERT_TRUE (pumpUntil ([&searchService] { return ! searchService.isBuildingSearchIndex(); }));
    }

    /** The table on the controller, laid out, with its first change messages handled. */
    void openTable (int width = 900, int height = 28 * 20 + 28)
    {
        view = std::make_unique<LibraryTableView>();
        view->appActions = controller.get();
        view->componentCreate();
        view->setSize (width, height);
        view->setVisible (true);
        drainMessages();
    }

    void closeTable()
    {
        view.reset();
    }

    LibraryTableModel& model() { return *view->tableModel; }
    SampleListModel& listModel() { return controller->getSampleListModel(); }

    /** Runs the message loop until the page the table asked for has been filled in. */
    bool waitForPage() { return pumpUntil ([this] { return ! listModel().loadingPage.has_value(); }); }
    LayoutState& layout() { return *controller->getModel().layoutState; }

    /** The component of a cell of a row on screen, as its type. */
    template <typename Cell>
    Cell* cell (int row, int columnId)
    {
        return dynamic_cast<Cell*> (view->table.getCellComponent (columnId, row));
    }

    /** Answers the menus the controller is asked to show with the given id, noting their items,
        after running meanwhile (what may happen while a real menu runs its message loop). */
    void answerMenus (int chosenId, std::function<void()> meanwhile = {})
    {
        menuAnswer = [this, chosenId, meanwhile] (const juce::PopupMenu& menu)
        {
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                menus.add (it.getItem().text);

            if (meanwhile != nullptr)
                meanwhile();

            return chosenId;
        };
    }

    /** A value read from the database on a connection of the test's own. */
    double scalar (const std::string& sql) const
    {
        SQLite::Database db (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet (sql).getDouble();
    }

    /** Lines saying that a sample was selected. */
    static int selections (const LogCapture& log)
    {
        return log.linesStartingWith ("Model:: KavoModel Item Selected ").size();
    }

    std::unique_ptr<KavoLookAndFeel> lookAndFeel;
    juce::File libraryRoot;
    juce::StringArray menus;
    juce::Array<juce::File> revealed;
    std::function<int (const juce::PopupMenu&)> menuAnswer;
    std::unique_ptr<AppActions> controller;
    std::unique_ptr<LibraryTableView> view;
};

/** A mouse event on the component, at a point in its own coordinates. */
inline juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods = {},
                                    int clicks = 1, juce::Component* originator = nullptr)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(), mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target,
                             originator != nullptr ? originator : &target, now, position.toFloat(), now, clicks, false);
}

inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

/** The component's software-rendered snapshot; also written as a PNG into the folder named by
    KAVO_TEST_SNAPSHOTS, when set, for a person to look at. */
inline juce::Image snapshot (juce::Component& component, const juce::String& name = {})
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    const auto folder = juce::SystemStats::getEnvironmentVariable ("KAVO_TEST_SNAPSHOTS", {});

    if (folder.isNotEmpty() && name.isNotEmpty())
    {
        const auto file = juce::File (folder).getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();

        if (auto stream = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream (image, *stream);
    }

    return image;
}

/** The colour of a pixel of the component's software-rendered snapshot. */
inline juce::Colour pixelAt (juce::Component& component, int x, int y)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f).getPixelAt (x, y);
}

} // namespace kavo::test::table
