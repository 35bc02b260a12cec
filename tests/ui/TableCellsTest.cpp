/*
 * Tests the table's row cells: the tempo cell, the loop indicator and the favourite heart. Each is
 * built by hand, bound to a cached item from a 60-file library, and driven with synthetic mouse
 * and key events. TempoCell places a BpmCell in a parent and pre-fills its editor. The tests then
 * open an edit by double-click or by menu, type text ended by Return or Escape, and check the
 * item, the tempo stored in sample_meta and how many selections the log records. Separate
 * connections to the database file change rows, drop a table or add a refusing trigger, and the
 * cells must cope with each.
 */
#include "ui/TableTestSupport.h"

#include "ui/BpmCell.h"
#include "ui/Colours.h"
#include "ui/FavouriteButton.h"
#include "ui/LoopIndicator.h"

namespace kavo::test
{

namespace
{

using namespace table;

/** A small stored library and its controller; cells are made by the tests and bound to the
    cached items of the first page. */
class TableCellsTest : public TableTest
{
protected:
    // ASSERT_NO_FATAL_FAILURE stops SetUp as soon as the base setup or the library build fails.
    // The controller is started only once the 60 files exist.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (TableTest::SetUp());
        ASSERT_NO_FATAL_FAILURE (makeLibrary (60));
        startController();
    }

    // Item ids are expected to equal 1-based row numbers on the first cached page. The EXPECT
    // reports any test that relies on an id for which this does not hold.
    std::shared_ptr<AudioLibraryItem> itemOf (int id)
    {
        auto item = listModel().getItemAtRow (id - 1);
        EXPECT_EQ (item->id, id);
        return item;
    }

    // Reads sample_meta directly, so it shows what was committed, whatever the in-memory item
    // holds.
    double storedTempo (int id) const { return scalar ("SELECT tempo FROM sample_meta WHERE id = " + std::to_string (id)); }
};

/** A tempo cell laid out in a parent, bound to the item. */
struct TempoCell
{
    // The cell is 40 wide at x 160 in a 200-wide parent. The edit test expects the 100-wide editor
    // to extend left of the cell, to x -60. The editor is pre-filled without notification so that
    // filling it starts no edit.
    TempoCell (AppActions& controller, std::shared_ptr<AudioLibraryItem> item)
    {
        cell.actions = &controller;
        parent.setSize (200, 28);
        parent.addAndMakeVisible (cell);
        cell.setBounds (160, 0, 40, 28);
        cell.bind (item);
        cell.editor.setText (BpmCell::formattedBPM (item->tempo), juce::dontSendNotification);
    }

    // A mouseUp with a click count of 2 at (20, 14), the centre of the 40 by 28 cell.
    void doubleClick() { cell.mouseUp (mouseEvent (cell, { 20, 14 }, {}, 2)); }

    // The text is set silently so that only the key press commits or cancels. Draining then runs
    // whatever work that key posted.
    void type (const juce::String& text, const juce::KeyPress& key)
    {
        cell.editor.setText (text, juce::dontSendNotification);
        cell.editor.keyPressed (key);
        drainMessages();
    }

    juce::Component parent;
    BpmCell cell;
};

const juce::KeyPress returnKey (juce::KeyPress::returnKey);
const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);

// Scans row by row and stops at the first matching pixel; an empty image gives false.
bool anyPixel (const juce::Image& image, const std::function<bool (juce::Colour)>& test)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test (image.getPixelAt (x, y)))
                return true;

    return false;
}

bool near (juce::Colour a, juce::Colour b)
{
    // Each channel must be within 29 of the reference and alpha above 100, so faint anti-aliased
    // or transparent pixels do not count.
    return std::abs (a.getRed() - b.getRed()) < 30 && std::abs (a.getGreen() - b.getGreen()) < 30
        && std::abs (a.getBlue() - b.getBlue()) < 30 && a.getAlpha() > 100;
}

} // namespace

TEST (BpmCellText, TheEditorAndTheCellShowTheTempo)
{
    struct Case { double tempo; bool loop; const char* shown; const char* edited; };
    // The shown text rounds halves to the even neighbour: 119.5 shows 120 but 118.5 shows 118.
    // Zero and negative tempos show "?", and one-shots show "-". The edited text keeps up to three
    // decimals: 0.0005 becomes 0.001 and 99.9996 becomes 100.
    const Case cases[] = {
        { 120.0, true, "120", "120" },    { 97.25, true, "97", "97.25" },   { 0.0, true, "?", "0" },
        { 128.0004, true, "128", "128" }, { -3.5, true, "?", "-3.5" },      { 119.5, true, "120", "119.5" },
        { 118.5, true, "118", "118.5" },  { 98.5, true, "98", "98.5" },     { 100.0, true, "100", "100" },
        { 120.0, false, "-", "120" },     { 0.0, false, "-", "0" },         { 0.0005, true, "?", "0.001" },
        { 99.9996, true, "100", "100" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tempo) + (c.loop ? " loop" : " one-shot"));
        EXPECT_EQ (BpmCell::displayedTempo (c.loop, c.tempo), c.shown);
        EXPECT_EQ (BpmCell::formattedBPM (c.tempo), c.edited);
    }
}

TEST_F (TableCellsTest, TheCellTakesTheTempoOfItsItemWhenItChanges)
{
    auto loop = itemOf (3);
    TempoCell tempo (*controller, loop);
    loop->tempo = 97.25;
    // The cell follows the item's change messages, and the message must be drained before the
    // editor text updates.
    loop->sendChangeMessage();
    drainMessages();
    EXPECT_EQ (tempo.cell.editor.getText(), "97.25");

    // The shown text is drawn: some pixel of the cell is lit.
    const auto image = tempo.cell.createComponentSnapshot (tempo.cell.getLocalBounds());
    EXPECT_TRUE (anyPixel (image, [] (juce::Colour c) { return near (c, ColourScheme::GreyText); }));

    // Once active, the text is drawn in the Active colour rather than GreyText.
    tempo.cell.setActive (true);
    const auto activeImage = tempo.cell.createComponentSnapshot (tempo.cell.getLocalBounds());
    EXPECT_TRUE (anyPixel (activeImage, [] (juce::Colour c) { return near (c, ColourScheme::Active); }));
}

TEST_F (TableCellsTest, AnEditedTempoIsStoredAndTheSampleSelectedOnce)
{
    auto loop = itemOf (3);
    ASSERT_TRUE (loop->loop);
    TempoCell tempo (*controller, loop);
    LogCapture log;

    tempo.doubleClick();
    EXPECT_TRUE (tempo.cell.editing);
    EXPECT_TRUE (tempo.cell.editor.isVisible());
    // The editor is wider than the cell and reaches 60 pixels to its left, inside the parent.
    EXPECT_EQ (tempo.cell.editor.getBounds(), juce::Rectangle<int> (-60, 0, 100, 28));

    tempo.type ("96", returnKey);
    EXPECT_FALSE (tempo.cell.editing);
    EXPECT_FALSE (tempo.cell.editor.isVisible());
    EXPECT_EQ (loop->tempo, 96.0);
    EXPECT_EQ (storedTempo (3), 96.0);
    EXPECT_EQ (selections (log), 1);
    // A committed tempo updates the item and the database, and selects the edited sample exactly
    // once.
    EXPECT_EQ (controller->getModel().selectedItem, loop);

    // Leaving the editor afterwards changes nothing more.
    tempo.cell.finishedEditing();
    drainMessages();
    EXPECT_EQ (selections (log), 1);
}

TEST_F (TableCellsTest, EscapeKeepsTheTempoAndStoresNothing)
{
    auto loop = itemOf (3);
    TempoCell tempo (*controller, loop);
    LogCapture log;

    tempo.doubleClick();
    tempo.type ("96", escapeKey);
    EXPECT_FALSE (tempo.cell.editing);
    EXPECT_FALSE (tempo.cell.editor.isVisible());
    // Escape restores the item's tempo in the editor and stores nothing.
    EXPECT_EQ (tempo.cell.editor.getText(), "120");
    EXPECT_EQ (loop->tempo, 120.0);
    EXPECT_EQ (storedTempo (3), 120.0);
    EXPECT_EQ (selections (log), 0);
}

TEST_F (TableCellsTest, ACellReboundWhileEditingDropsTheEdit)
{
    auto first = itemOf (3);
    auto second = itemOf (6);
    TempoCell tempo (*controller, first);
    LogCapture log;

    tempo.doubleClick();
    tempo.cell.editor.setText ("96", juce::dontSendNotification);
    // Rebinding ends the edit without storing it.
    tempo.cell.bind (second);
    EXPECT_FALSE (tempo.cell.editing);
    EXPECT_FALSE (tempo.cell.editor.isVisible());

    // The Return that was meant for the first sample reaches a cell that edits nothing.
    tempo.cell.editor.keyPressed (returnKey);
    tempo.cell.finishedEditing();
    drainMessages();

    EXPECT_EQ (first->tempo, 120.0);
    EXPECT_EQ (second->tempo, 120.0);
    EXPECT_EQ (storedTempo (3), 120.0);
    EXPECT_EQ (storedTempo (6), 120.0);
    EXPECT_EQ (selections (log), 0);
}

TEST_F (TableCellsTest, ATempoBeingTypedStaysWhileAnotherHostMeasuresTheSample)
{
    // File 8 is unmeasured; the user makes it a loop and starts typing its tempo.
    auto unmeasured = itemOf (8);
    // A length of -1 marks a sample that has not been measured.
    ASSERT_EQ (unmeasured->length, -1);
    ASSERT_TRUE (controller->updateItemLoopState (unmeasured, true));
    TempoCell tempo (*controller, unmeasured);
    tempo.doubleClick();
    ASSERT_TRUE (tempo.cell.editing);
    tempo.cell.editor.setText ("96", juce::dontSendNotification);

    // Meanwhile another host measures it, keeping the user's loop flag; the row takes that up.
    {
        // In one commit, as a host stores a measure: a reading between its statements would
        // show a length of no tempo.
        SQLite::Database other (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        // Both tables and sample_meta are changed in one transaction, so the controller never
        // reads a length without its tempo.
        other.exec ("BEGIN; UPDATE files SET length = 4000, loop = 1 WHERE id = 8; UPDATE file_tags SET length = 4000, loop = 1 WHERE file_id = 8;"
                    "INSERT OR REPLACE INTO sample_meta VALUES (8, 120.0, '', 4000, 1); COMMIT");
    }

    // Waits for the controller to notice the change made by the other connection.
    ASSERT_TRUE (pumpUntil ([&] { return unmeasured->length == 4000; }));
    EXPECT_EQ (unmeasured->tempo, 120.0);
    // The item takes the measured tempo of 120, but the edit in progress and its typed text are
    // left alone.
    EXPECT_TRUE (tempo.cell.editing);
    EXPECT_EQ (tempo.cell.editor.getText(), "96");

    // The user's value wins over the measured one, and the loop flag set earlier survives the
    // measurement.
    tempo.type ("96", returnKey);
    EXPECT_EQ (unmeasured->tempo, 96.0);
    EXPECT_EQ (storedTempo (8), 96.0);
    EXPECT_TRUE (unmeasured->loop);
}

TEST_F (TableCellsTest, EveryPositiveTempoIsTakenButNoTextThatIsNoNumber)
{
    auto loop = itemOf (3);
    TempoCell tempo (*controller, loop);

    struct Case { const char* text; bool taken; double stored; };
    // Any positive number is taken, including values below 20 and above 999, and "96 bpm" is read
    // as its leading 96. Text that is not a number, zero and negatives are refused.
    const Case cases[] = { { "15", true, 15.0 },     { "19.99", true, 19.99 }, { "20", true, 20.0 },   { "999", true, 999.0 },
                           { "999.5", true, 999.5 }, { "1200", true, 1200.0 }, { "0.5", true, 0.5 },   { "abc", false, 0 },
                           { "", false, 0 },         { "0", false, 0 },        { "-96", false, 0 },    { "96 bpm", true, 96.0 },
                           { "128.5", true, 128.5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // before is re-read on each pass because earlier cases have changed the tempo.
        const auto before = loop->tempo;
        LogCapture log;

        tempo.doubleClick();
        tempo.type (c.text, returnKey);
        EXPECT_FALSE (tempo.cell.editing);

        EXPECT_EQ (loop->tempo, c.taken ? c.stored : before);
        EXPECT_EQ (storedTempo (3), c.taken ? c.stored : before);
        // Whether the text was taken or refused, the editor ends up showing the item's tempo in
        // edited form.
        EXPECT_EQ (tempo.cell.editor.getText(), BpmCell::formattedBPM (loop->tempo));
        EXPECT_EQ (selections (log), c.taken ? 1 : 0);
    }
}

TEST_F (TableCellsTest, AFailedTempoWriteIsLoggedAndGoesNoFurther)
{
    auto loop = itemOf (3);
    TempoCell tempo (*controller, loop);

    {
        SQLite::Database db (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        // Without sample_meta, the tempo write throws.
        db.exec ("DROP TABLE sample_meta");
    }

    LogCapture log;
    tempo.doubleClick();
    // The exception is caught and logged once, the edit still closes, and the sample is still
    // selected once.
    EXPECT_NO_THROW (tempo.type ("96", returnKey));
    EXPECT_EQ (log.linesStartingWith ("BpmCell:: Exception storing tempo ").size(), 1);
    EXPECT_FALSE (tempo.cell.editing);
    EXPECT_EQ (selections (log), 1);
}

TEST_F (TableCellsTest, ATempoTheDatabaseRefusesLeavesTheStoredTempoInTheCellAndTheSample)
{
    auto loop = itemOf (3);
    TempoCell tempo (*controller, loop);
    const auto refuse = [this] (bool on)
    {
        SQLite::Database db (databaseFile().getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
        // A trigger makes every update of sample_meta abort, so the write fails inside the
        // database rather than in the code.
        db.exec (on ? "CREATE TRIGGER refuse BEFORE UPDATE ON sample_meta BEGIN SELECT RAISE (ABORT, 'refused'); END"
                    : "DROP TRIGGER refuse");
    };

    refuse (true);
    LogCapture log;
    tempo.doubleClick();
    tempo.type ("96", returnKey);
    EXPECT_EQ (log.linesStartingWith ("BpmCell:: Exception storing tempo ").size(), 1);

    // The refused write changes neither the item nor the editor, both of which keep the stored
    // 120.
    EXPECT_EQ (storedTempo (3), 120.0);
    EXPECT_EQ (loop->tempo, 120.0);
    EXPECT_FALSE (tempo.cell.editing);
    EXPECT_EQ (tempo.cell.editor.getText(), "120");

    // The next edit opens on the stored tempo, and lands once the database takes it.
    refuse (false);
    // The next edit opens on 120, not on the refused 96.
    tempo.doubleClick();
    EXPECT_EQ (tempo.cell.editor.getText(), "120");
    tempo.type ("96", returnKey);
    EXPECT_EQ (storedTempo (3), 96.0);
    EXPECT_EQ (loop->tempo, 96.0);
    EXPECT_EQ (tempo.cell.editor.getText(), "96");
}

TEST_F (TableCellsTest, OnlyALoopsTempoOpensTheEditorOrItsMenu)
{
    auto loop = itemOf (3);
    auto oneShot = itemOf (4);
    ASSERT_FALSE (oneShot->loop);
    TempoCell tempo (*controller, oneShot);
    int clicks = 0;
    tempo.cell.onClick = [&clicks] { ++clicks; };
    // Every menu that opens is answered with the Edit BPM item.
    answerMenus (BpmCell::editMenuItemId);

    tempo.cell.mouseUp (mouseEvent (tempo.cell, { 5, 5 }, rightButton));
    tempo.doubleClick();
    // On a one-shot, neither the right click nor the double click opens a menu or an editor.
    EXPECT_TRUE (menus.isEmpty());
    EXPECT_FALSE (tempo.cell.editing);
    EXPECT_EQ (clicks, 1); // the single click selects the row; the double click does not again

    tempo.cell.bind (loop);
    tempo.cell.mouseUp (mouseEvent (tempo.cell, { 5, 5 }, rightButton));
    EXPECT_EQ (menus, juce::StringArray ("Edit BPM"));
    // On a loop, the right-click menu offers only Edit BPM, and choosing it starts editing.
    EXPECT_TRUE (tempo.cell.editing);
    // Escape closes that edit so the next case starts from rest.
    tempo.type ("", escapeKey);

    // Dismissed: no edit.
    answerMenus (0);
    tempo.cell.mouseUp (mouseEvent (tempo.cell, { 5, 5 }, rightButton));
    EXPECT_FALSE (tempo.cell.editing);

    // The rows were rebuilt while the menu was open: the cell shows another sample now.
    answerMenus (BpmCell::editMenuItemId, [&] { tempo.cell.bind (itemOf (6)); });
    tempo.cell.mouseUp (mouseEvent (tempo.cell, { 5, 5 }, rightButton));
    EXPECT_FALSE (tempo.cell.editing);
}

//==============================================================================
TEST_F (TableCellsTest, TheLoopIndicatorShowsWhatIsKnownOfTheSample)
{
    LoopIndicator indicator;
    indicator.setSize (40, 28);
    const auto lit = [&indicator] (juce::Colour colour)
    {
        return anyPixel (indicator.createComponentSnapshot (indicator.getLocalBounds()),
                         [colour] (juce::Colour c) { return near (c, colour); });
    };

    struct Case { int id; bool drawn; };
    // Unanalysed and unreadable samples draw nothing. A loop and a one-shot both draw, in GreyText
    // when inactive and in Active when active.
    const Case cases[] = { { 8, false }, { 7, false }, { 3, true }, { 4, true } }; // unanalysed, unreadable, loop, one-shot

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        indicator.bind (itemOf (c.id));
        indicator.setActive (false);
        EXPECT_EQ (lit (ColourScheme::GreyText), c.drawn);
        indicator.setActive (true);
        EXPECT_EQ (lit (ColourScheme::Active), c.drawn);
    }

    // A known length without a tempo shows "-".
    auto item = itemOf (4);
    // A zeroed tempo on a sample with a known length still draws.
    item->tempo = 0.0;
    indicator.bind (item);
    indicator.setActive (false);
    EXPECT_TRUE (lit (ColourScheme::GreyText));
}

TEST_F (TableCellsTest, TheLoopMenuTurnsALoopIntoAOneShotAndBackAndStoresIt)
{
    auto oneShot = itemOf (4);
    LoopIndicator indicator;
    indicator.actions = controller.get();
    indicator.setSize (40, 28);
    indicator.bind (oneShot);
    int clicks = 0;
    indicator.onClick = [&clicks] { ++clicks; };

    const auto stored = [this] (const char* table, const char* idColumn)
    {
        // max() folds the rows that match one file into a single value, so the check passes only
        // if at least one of them has the flag.
        return (int) scalar (std::string ("SELECT max(loop) FROM ") + table + " WHERE " + idColumn + " = 4");
    };

    // A left click calls onClick and opens no menu.
    indicator.mouseUp (mouseEvent (indicator, { 5, 5 }));
    EXPECT_EQ (clicks, 1);
    EXPECT_TRUE (menus.isEmpty());

    // A dismissed menu offers Change to Loop to the one-shot and changes nothing.
    answerMenus (0);
    indicator.mouseUp (mouseEvent (indicator, { 5, 5 }, rightButton));
    EXPECT_EQ (menus, juce::StringArray ("Change to Loop"));
    EXPECT_FALSE (oneShot->loop);

    struct Case { const char* menu; bool loop; };
    // Each chosen change flips the flag on the item and in all three tables; the second pass turns
    // the sample back into a one-shot.
    for (const auto& c : { Case { "Change to Loop", true }, Case { "Change to One Shot", false } })
    {
        menus.clear();
        answerMenus (LoopIndicator::changeMenuItemId);
        indicator.mouseUp (mouseEvent (indicator, { 5, 5 }, rightButton));
        EXPECT_EQ (menus, juce::StringArray (c.menu));
        EXPECT_EQ (oneShot->loop, c.loop);
        EXPECT_EQ (stored ("files", "id"), c.loop ? 1 : 0);
        EXPECT_EQ (stored ("file_tags", "file_id"), c.loop ? 1 : 0);
        EXPECT_EQ (stored ("sample_meta", "id"), c.loop ? 1 : 0);
    }

    // Right clicks never call onClick, so only the first left click counted.
    EXPECT_EQ (clicks, 1);
}

TEST_F (TableCellsTest, ALoopMenuChangesTheSampleItWasOpenedOn)
{
    auto first = itemOf (4);
    auto second = itemOf (5);
    auto indicator = std::make_unique<LoopIndicator>();
    indicator->actions = controller.get();
    indicator->bind (first);

    // The rows are rebuilt while the menu is open.
    answerMenus (LoopIndicator::changeMenuItemId, [&] { indicator->bind (second); });
    indicator->mouseUp (mouseEvent (*indicator, { 5, 5 }, rightButton));
    EXPECT_TRUE (first->loop);
    EXPECT_FALSE (second->loop);
    EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = 4"), 1.0);
    EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = 5"), 0.0);

    // The cell itself goes while the menu is open.
    answerMenus (LoopIndicator::changeMenuItemId, [&] { indicator.reset(); });
    // The raw pointer is taken before mouseUp because the callback empties the unique_ptr during
    // that call.
    LoopIndicator* raw = nullptr;
    indicator->bind (first);
    raw = indicator.get();
    raw->mouseUp (mouseEvent (*raw, { 5, 5 }, rightButton));
    // The change still applies to item 4, turning it back into a one-shot, even though the
    // indicator was destroyed while its menu was open.
    EXPECT_FALSE (first->loop);
    EXPECT_EQ (scalar ("SELECT loop FROM files WHERE id = 4"), 0.0);
}

//==============================================================================
TEST_F (TableCellsTest, TheHeartShowsAndFollowsTheFavouriteState)
{
    FavouriteButton heart;
    heart.actions = controller.get();
    heart.setSize (30, 28);
    heart.setEdgeIndent (5);
    int clicks = 0;
    heart.onClick = [&clicks] { ++clicks; };

    auto item = itemOf (2); // not a favourite
    heart.bind (item);
    EXPECT_FALSE (heart.getToggleState());
    EXPECT_EQ (heart.getTooltip(), "Mark sample as favorite");

    const auto centre = [&heart] { return pixelAt (heart, 15, 14); };
    const auto edgeLit = [&heart] (juce::Colour colour)
    {
        return anyPixel (heart.createComponentSnapshot (heart.getLocalBounds()), [colour] (juce::Colour c) { return near (c, colour); });
    };

    // When not a favourite, the heart is only an outline: its centre is transparent and its edge
    // is lit white.
    EXPECT_EQ (centre().getAlpha(), 0); // an outline
    EXPECT_TRUE (edgeLit (juce::Colours::white));
    heart.setState (juce::Button::buttonOver);
    // Hovering lights the edge in HoverOnWhite and writes the heart's quick help to the layout
    // state.
    EXPECT_TRUE (edgeLit (ColourScheme::HoverOnWhite));
    EXPECT_EQ (controller->getModel().layoutState->tooltip.get(),
               "Click the heart icon to add or remove a sample from your favorites list.");
    heart.setState (juce::Button::buttonNormal);

    controller->getFavouritesModel().addFavouriteById (2);
    drainMessages();
    // The heart follows the favourites model once the change is drained: it is filled, with its
    // tooltip switched to the remove text.
    EXPECT_TRUE (heart.getToggleState());
    EXPECT_EQ (heart.getTooltip(), "Remove sample from favorites");
    EXPECT_TRUE (near (centre(), ColourScheme::Active));
    heart.setState (juce::Button::buttonOver);
    // Hovering a filled heart changes its fill to ActiveHover.
    EXPECT_TRUE (near (centre(), ColourScheme::ActiveHover));
    table::snapshot (heart, "heart-favourite-hovered");

    // A click by program does nothing; the favourite state comes only from the item.
    heart.triggerClick();
    drainMessages();
    EXPECT_EQ (clicks, 0);
    EXPECT_TRUE (heart.getToggleState());
}

} // namespace kavo::test
