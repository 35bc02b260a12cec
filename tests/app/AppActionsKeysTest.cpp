/*
 * Table-driven check of the keyboard shortcuts. Each case prepares state with its before step and
 * sends one key press through AppActions::keyPressed. It then compares the returned flag with the
 * expected one, checks the effect, and checks the log for exactly one keyPressed line for that key
 * plus any extra line the case names. All cases share one library, model and settings file, so
 * some of them depend on the cases that run before them. At the end, keyStateChanged is checked to
 * be unconsumed both for a key going down and for one coming up.
 */
#include "app/ControllerTestSupport.h"
#include "app/AppActionsTestAccess.h"

#include <functional>

namespace kavo::test
{

namespace
{

using AppActionsKeysTest = ControllerTest;

// Short modifier names for the case table; shift | alt combines them for the diagnostic toggle.
constexpr auto none = juce::ModifierKeys::noModifiers;
constexpr auto shift = juce::ModifierKeys::shiftModifier;
constexpr auto alt = juce::ModifierKeys::altModifier;

} // namespace

TEST_F (AppActionsKeysTest, EachShortcutActsAndIsConsumedAsTheTableSays)
{
    addLibrary ({ "Kick 01.wav", "Snare 01.wav" });
    const auto kick = item ("Kick 01.wav");
    auto& layout = *model().layoutState;
    auto& settings = *model().settings;
    // The autoPlay cases delete this file before the key, so finding it again proves that this
    // key's own save wrote it.
    const auto settingsFile = home->getDataFolder().getChildFile ("settings.xml");

    // consumed is what keyPressed must return, before readies state, and effect must be true
    // afterwards. A key can act without being consumed, as the "a" cases show.
    struct Case
    {
        const char* what;
        juce::KeyPress key;
        bool consumed;
        std::function<void()> before;
        std::function<bool()> effect;
        juce::String logLine; // besides the key's own line; empty for none
    };

    // Set by the before lambdas and read by the effect lambdas. Each case that compares against
    // them notes them itself just before its key.
    bool diagnosticWas = false, autoPlayWas = false;
    const auto noteDiagnostic = [&] { diagnosticWas = layout.showDiagnostic.get(); };
    const auto diagnosticFlipped = [&] { return layout.showDiagnostic.get() != diagnosticWas; };
    const auto diagnosticKept = [&] { return layout.showDiagnostic.get() == diagnosticWas; };
    const auto noteAutoPlay = [&] { autoPlayWas = settings.autoPlay.get(); settingsFile.deleteFile(); };
    const auto autoPlayFlippedAndSaved = [&]
    {
        // The saved attribute must carry the new value as 1 or 0. For example, if autoPlay turns
        // true, the file must contain autoPlay="1".
        return settings.autoPlay.get() != autoPlayWas
            && settingsFile.loadFileAsString().contains ("autoPlay=\"" + juce::String (settings.autoPlay.get() ? 1 : 0) + "\"");
    };
    const auto autoPlayKept = [&] { return settings.autoPlay.get() == autoPlayWas; };
    // Each call returns a lambda that keeps the panel name. A case can then set one panel before
    // the key and check for another after it.
    const auto panelIs = [&layout] (const char* panel) { return [&layout, panel] { return layout.leftPanelContent.get() == panel; }; };
    const auto setPanel = [&layout] (const char* panel) { return [&layout, panel] { layout.leftPanelContent = panel; }; };
    const auto nothing = [] {};

    // Order matters. "shift left" runs with the selection that "left" cleared. The second shift
    // alt space must flip the diagnostic back. "l when shown" follows "l", and "right" makes the
    // kick a favourite because it starts as none.
    const Case cases[] = {
        { "left", juce::KeyPress (juce::KeyPress::leftKey), true, [&] { model().selectedItem.reset(); }, [] { return true; },
          "AppActions:: Nothing selected to play, sending note on anyway" },
        { "shift left", juce::KeyPress (juce::KeyPress::leftKey, shift, 0), true, nothing, [] { return true; },
          "AppActions:: Nothing selected to play, sending note on anyway" },
        { "right", juce::KeyPress (juce::KeyPress::rightKey), true, [&] { model().selectItem (kick); },
          [&] { return actions().getFavouritesModel().isFavourite (kick->id); }, "AppActions:: Toggle favourite for item " + juce::String (kick->id) },
        { "shift alt space", juce::KeyPress (juce::KeyPress::spaceKey, shift | alt, ' '), true, noteDiagnostic, diagnosticFlipped, {} },
        { "shift alt space again", juce::KeyPress (juce::KeyPress::spaceKey, shift | alt, ' '), true, noteDiagnostic, diagnosticFlipped, {} },
        { "space", juce::KeyPress (juce::KeyPress::spaceKey, none, ' '), false, noteDiagnostic, diagnosticKept, {} },
        { "shift space", juce::KeyPress (juce::KeyPress::spaceKey, shift, ' '), false, noteDiagnostic, diagnosticKept, {} },
        { "shift F10", juce::KeyPress (juce::KeyPress::F10Key, shift, 0), true, noteDiagnostic, diagnosticFlipped, {} },
        { "F10", juce::KeyPress (juce::KeyPress::F10Key), false, noteDiagnostic, diagnosticKept, {} },
        { "F1", juce::KeyPress (juce::KeyPress::F1Key), true, [&] { modals().closeModal(); },
          [&] { return modals().isVisible() && modals().titleLabel.getText() == "KAVO Trovel"; }, {} },
        { "F2", juce::KeyPress (juce::KeyPress::F2Key), true, setPanel ("TagsView"), panelIs ("SettingsView"), "AppActions::showSettings" },
        { "a", juce::KeyPress ('a', none, 'a'), false, noteAutoPlay, autoPlayFlippedAndSaved, "SettingsState:: Settings file written" },
        { "shift a", juce::KeyPress ('a', shift, 'A'), false, noteAutoPlay, autoPlayFlippedAndSaved, "SettingsState:: Settings file written" },
        { "f", juce::KeyPress ('f', none, 'f'), true, nothing, [] { return true; }, "AppActions::toggleShowFavourites" },
        { "l", juce::KeyPress ('l', none, 'l'), true, setPanel ("TagsView"), panelIs ("LibrariesView"), {} },
        { "l when shown", juce::KeyPress ('l', none, 'l'), true, nothing, panelIs ("LibrariesView"), {} },
        { "shift l", juce::KeyPress ('l', shift, 'L'), true, setPanel ("TagsView"), panelIs ("LibrariesView"), {} },
        { "r", juce::KeyPress ('r', none, 'r'), true, [&] { model().selectedItem.reset(); },
          [&] { return model().selectedItem != nullptr; }, {} },
        { "t", juce::KeyPress ('t', none, 't'), true, setPanel ("LibrariesView"), panelIs ("TagsView"), {} },
        { "b", juce::KeyPress ('b', none, 'b'), false, noteAutoPlay, autoPlayKept, {} },
        { "z", juce::KeyPress ('z', none, 'z'), false, noteAutoPlay, autoPlayKept, {} },
        { "digit", juce::KeyPress ('1', none, '1'), false, noteAutoPlay, autoPlayKept, {} },
        // Characters whose low byte is a shortcut letter: never taken for it.
        { "U+0141", juce::KeyPress (0x141, none, (juce::juce_wchar) 0x141), false, noteAutoPlay, autoPlayKept, {} },
        { "U+0166", juce::KeyPress (0x166, none, (juce::juce_wchar) 0x166), false, setPanel ("LibrariesView"), panelIs ("LibrariesView"), {} },
        { "U+0154", juce::KeyPress (0x154, none, (juce::juce_wchar) 0x154), false, setPanel ("LibrariesView"), panelIs ("LibrariesView"), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Runs before the capture starts, so any log lines that before writes are not counted
        // against the case.
        c.before();

        LogCapture log;
        EXPECT_EQ (actions().keyPressed (c.key, editor.get()), c.consumed);
        EXPECT_TRUE (c.effect());

        // Every key logs its description exactly once, whether it was consumed or not.
        EXPECT_EQ (log.count ("AppActions::keyPressed " + c.key.getTextDescription()), 1);

        // An empty logLine means that only the key's own line is checked.
        if (c.logLine.isNotEmpty())
        {
            EXPECT_TRUE (log.contains (c.logLine));
        }
    }

    // keyStateChanged is answered false both for a key going down and for one coming up.
    EXPECT_FALSE (actions().keyStateChanged (true, editor.get()));
    EXPECT_FALSE (actions().keyStateChanged (false, editor.get()));
}

} // namespace kavo::test
