#pragma once
// The fixture of the left panel's view tests: an instance with its window on a small real
// database in the test's HOME, libraries of real WAV files, and desktop actions (folder chooser,
// menus, file browser) that the test answers.

#include "app/ControllerTestSupport.h"
#include "support/GoldenImage.h"
#include "ui/PixelTestSupport.h"
#include "ui/TableTestSupport.h"

#include "ui/LeftPanelView.h"
#include "ui/Colours.h"

#include <functional>

namespace kavo::test
{

using table::mouseEvent;
using table::rightButton;

/** Desktop actions answered by the test: the folder to choose (none: cancelled), the menu choice
    (0: dismissed), and what was revealed. */
struct AnsweredPlatformActions : public PlatformActions
{
    struct Answers
    {
        juce::File folder;
        int chooserOpened = 0;
        std::function<int (juce::PopupMenu&)> menu;
        juce::StringArray menuItems;
        juce::StringArray revealed;
    };

    explicit AnsweredPlatformActions (std::shared_ptr<Answers> a) : answers (std::move (a)) {}

    juce::File chooseFolder (const juce::File&) override
    {
        ++answers->chooserOpened;
        return answers->folder;
    }

    int showMenu (juce::PopupMenu& menu) override
    {
        for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
            answers->menuItems.add (juce::String (items.getItem().itemID) + " " + items.getItem().text);

        return answers->menu != nullptr ? answers->menu (menu) : 0;
    }

    void revealToUser (const juce::File& file) override { answers->revealed.add (file.getFullPathName()); }

    std::shared_ptr<Answers> answers;
};

class LeftPanelTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        answers = std::make_shared<AnsweredPlatformActions::Answers>();
        actions().setPlatformActions (std::make_unique<AnsweredPlatformActions> (answers));
    }

    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};
        ControllerTest::TearDown();
    }

    KavoWaveEditor& window() { return dynamic_cast<KavoWaveEditor&> (*editor); }
    LeftPanelContentSelector& selector() { return window().leftPanel->contentSelector; }
    LibraryManagerView& libraryPanel() { return selector().libraryManagerView; }
    TagsAtoZView& atoz() { return selector().tagViewSelector.tagsAtoZView; }
    LayoutState& layout() { return *model().layoutState; }
    LibraryState& libraries() { return actions().getLibraryState(); }

    void show (const juce::Identifier& content)
    {
        layout().leftPanelContent = content.toString();
        drainMessages();
    }

    /** The row view of a library row, or null when the list has none. */
    LibraryManagerItemView* row (int index)
    {
        return dynamic_cast<LibraryManagerItemView*> (libraryPanel().listBox.getComponentForRowNumber (index));
    }

    /** A library record that needs no folder on disk, announced as the add button's job does. */
    void addRecord (int id, const juce::String& path, const juce::String& name, int fileCount, int status,
                    int tagged = 0, int analysed = 0)
    {
        libraries().createFileSource (id, juce::File (path), name, fileCount, status, tagged, analysed);
        libraries().sendActionMessage ("SourceAdded");
        drainMessages();
    }

    static juce::Image snapshot (juce::Component& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }

    /** The tags of the search, by name, joined with ",". */
    juce::String searchTagNames()
    {
        juce::StringArray names;

        for (const auto& tag : model().searchFilterState->getTags())
            names.add (tag->name);

        return names.joinIntoString (",");
    }

    /** The panel with its header as the window draws it, on the left panel's background. */
    juce::Image pictureOfPanel() { return pictureOf (selector(), ColourScheme::Background, 1); }

    std::shared_ptr<AnsweredPlatformActions::Answers> answers;
};

} // namespace kavo::test
