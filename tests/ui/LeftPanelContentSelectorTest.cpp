/*
 * Drives the left panel's content selector through the layout state. Setting leftPanelContent and
 * draining messages must show exactly the one view that the name matches and set the header text.
 * The warning icon beside the header follows missing libraries, but only while the libraries view
 * is shown. Checks on bounds and pixels pin the layout of the header, the divider and the tags
 * page.
 */
#include "ui/LeftPanelTestSupport.h"
#include "state/Identifiers.h"
#include "ui/Colours.h"

namespace kavo::test
{

using LeftPanelContentSelectorTest = LeftPanelTest;

TEST_F (LeftPanelContentSelectorTest, ShowsTheContentThatLayoutNamesUnderItsHeader)
{
    auto& panel = selector();
    EXPECT_EQ (panel.headerLabel.getBounds(), juce::Rectangle<int> (5, 9, 120, 24));
    EXPECT_EQ (panel.warningIcon.getBounds(), juce::Rectangle<int> (95, 11, 15, 15));

    // Each case gives a content name, the header it should produce and the one view expected
    // visible, where null means none. The last case comes back to the tags view after the unknown
    // names, so a switch back from the empty state is checked too.
    struct Case { juce::String content; juce::String header; juce::Component* shown; };
    const Case cases[] = {
        { "TagsView", "TAGS", &panel.tagViewSelector },
        { "BrowserView", "BROWSER", &panel.folderBrowser },
        { "LibrariesView", "LIBRARIES", &panel.libraryManagerView },
        { "SettingsView", "SETTINGS", &panel.settingsView },
        { "DebugView", "", &panel.debugView },
        { "tagsview", "", nullptr }, // names are exact
        { "Nothing", "", nullptr },
        { "TagsView", "TAGS", &panel.tagViewSelector },
    };

    for (const auto& c : cases)
    {
        layout().leftPanelContent = c.content;
        // The panel reacts to the layout change through queued messages, so nothing is checked
        // until they are drained.
        drainMessages();
        EXPECT_EQ (panel.headerLabel.getText(), c.header) << c.content;

        for (juce::Component* view : { (juce::Component*) &panel.tagViewSelector, (juce::Component*) &panel.folderBrowser,
                                       (juce::Component*) &panel.libraryManagerView, (juce::Component*) &panel.settingsView,
                                       (juce::Component*) &panel.debugView })
        {
            EXPECT_EQ (view->isVisible(), view == c.shown) << c.content;
            // Hidden and shown views keep the same bounds, so only visibility changes with the
            // content.
            EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (2, 38, 303, 490)) << c.content;
        }
    }

    // The divider under the header.
    const auto image = snapshot (panel);
    // The point y 35 lies between the header, which spans 9 to 33, and the content top at 38,
    // checked within a tolerance of 2.
    EXPECT_TRUE (isNear (pixelAt (image, 150, 35), ColourScheme::Grey3, 2));

    // The tags page: the list above the create-tag field's place.
    auto& tagsPage = panel.tagViewSelector;
    // The list is 434 high, the content height 490 less 56, which leaves room for the button at y
    // 457 (490 - 33), inset 10 on each side (303 - 20 = 283).
    EXPECT_EQ (tagsPage.tagsAtoZView.getBounds(), juce::Rectangle<int> (2, 10, 304, 490 - 56));
    EXPECT_EQ (tagsPage.createTagButton.getBounds(), juce::Rectangle<int> (10, 490 - 33, 303 - 20, 24));
}

TEST_F (LeftPanelContentSelectorTest, TheWarningShowsWithTheLibrariesWhileOneIsMissing)
{
    auto& panel = selector();
    // The header's text colour goes with the icon: Warning while the icon shows, DarkGreyText
    // otherwise.
    const auto headerColour = [&panel] { return panel.headerLabel.findColour (juce::Label::textColourId); };

    layout().leftPanelContent = ID::LibrariesView.toString();
    libraries().createFileSource (1, juce::File ("/samples/Drums"), "Drums", 1, UpToDate, 1, 1);
    drainMessages();
    EXPECT_FALSE (panel.warningIcon.isVisible());
    EXPECT_EQ (headerColour(), ColourScheme::DarkGreyText);

    // A second library kept while missing turns the warning on.
    libraries().createFileSource (2, juce::File ("/gone/Keys"), "Keys", 1, KeepMissing, 1, 1);
    drainMessages();
    EXPECT_TRUE (panel.warningIcon.isVisible());
    EXPECT_EQ (headerColour(), ColourScheme::Warning);

    // Leaving the libraries view hides the icon even though a library is still missing.
    layout().leftPanelContent = ID::TagsView.toString();
    drainMessages();
    EXPECT_FALSE (panel.warningIcon.isVisible());
    EXPECT_EQ (headerColour(), ColourScheme::DarkGreyText);

    // Another library change while the tags are shown leaves the icon hidden.
    libraries().updateSourceStatus (1, KeepMissing);
    drainMessages();
    EXPECT_FALSE (panel.warningIcon.isVisible());

    layout().leftPanelContent = ID::LibrariesView.toString();
    drainMessages();
    // Coming back recomputes from the current libraries: library 1 is now missing, so the icon
    // returns.
    EXPECT_TRUE (panel.warningIcon.isVisible());

    libraries().updateSourceStatus (1, UpToDate);
    libraries().updateSourceStatus (2, UpToDate);
    drainMessages();
    // The icon clears only once both libraries are up to date again.
    EXPECT_FALSE (panel.warningIcon.isVisible());
    EXPECT_EQ (headerColour(), ColourScheme::DarkGreyText);
}

} // namespace kavo::test
