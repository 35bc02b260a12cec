// The left panel in a real window, driven through the window's own mouse entry point as the
// platform's events reach it (under a virtual X display).
#include "ui/LeftPanelTestSupport.h"
#include "ui/MouseTestSupport.h"
#include "state/Identifiers.h"

namespace kavo::test
{

namespace
{

class LeftPanelWindowTest : public LeftPanelTest
{
protected:
    DisplayLock displayLock;

    /** A point of a component in the window's coordinates. */
    juce::Point<int> at (juce::Component& component, juce::Point<int> local)
    {
        return window().getLocalPoint (&component, local);
    }

    TagsAtoZView::TagSectionComponent& section (const juce::String& letter)
    {
        for (auto* s : atoz().holder->sections)
            if (s->getName() == letter)
                return *s;

        throw std::runtime_error ("no section " + letter.toStdString());
    }
};

} // namespace

TEST_F (LeftPanelWindowTest, TagRowsAndHeadersAnswerRealClicks)
{
    addLibrary ({ "Bass 01.wav", "Acid Line.wav" });
    show (ID::TagsView);
    DesktopMouse mouse (window());
    ASSERT_TRUE (pumpUntil ([this] { return window().isShowing(); }));

    auto& bassRow = *section ("B").items.front();
    mouse.click (at (bassRow, { 40, 12 }));
    EXPECT_EQ (searchTagNames(), "Bass");
    EXPECT_EQ (bassRow.getTooltip(), "Click to remove from sample list filter");

    // One click on a header closes its section, a double click leaves it as it was.
    auto& a = section ("A");
    const auto header = at (a, { 60, 10 });
    mouse.click (header);
    EXPECT_FALSE (a.isOpen);

    mouse.move (header);
    mouse.press (header);
    mouse.release (header);
    mouse.press (header);
    mouse.release (header);
    EXPECT_FALSE (a.isOpen);

    // Ctrl on an open header closes every section; on a closed one opens them all.
    mouse.click (at (section ("B"), { 60, 10 }), juce::ModifierKeys::commandModifier);
    drainMessages();

    for (auto* s : atoz().holder->sections)
        EXPECT_FALSE (s->isOpen) << s->getName();

    mouse.click (at (a, { 60, 10 }), juce::ModifierKeys::commandModifier);
    drainMessages();

    for (auto* s : atoz().holder->sections)
        EXPECT_TRUE (s->isOpen) << s->getName();
}

TEST_F (LeftPanelWindowTest, ShiftClickOnAddLibraryAddsEverySubFolder)
{
    const auto packs = home->getHome().getChildFile ("Packs");
    writeTestWav (packs.getChildFile ("Keys/Piano C3.wav"));
    writeTestWav (packs.getChildFile ("Vox/Vocal Hey.wav"));
    answers->folder = packs;

    show (ID::LibrariesView);
    DesktopMouse mouse (window());
    ASSERT_TRUE (pumpUntil ([this] { return window().isShowing(); }));

    mouse.click (at (libraryPanel().addLibraryButton, { 50, 12 }), juce::ModifierKeys::shiftModifier);
    drainMessages();
    ASSERT_TRUE (modals().isVisible());
    EXPECT_EQ (modals().titleLabel.getText(), "Library Scan Results");
    answer (true);

    EXPECT_EQ (answers->chooserOpened, 1);
    EXPECT_EQ (libraries().getSources().size(), 2u);
}

} // namespace kavo::test
