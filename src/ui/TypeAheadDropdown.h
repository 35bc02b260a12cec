#pragma once

#include "tagging/TagMatcher.h"
#include "ui/ActionComponent.h"
#include "ui/FavouriteTag.h"
#include "ui/KavoLookAndFeel.h"
#include "ui/ListBoxBackground.h"
#include "ui/TagButtonCollection.h"
#include "ui/TopLevelKeyListener.h"

#include <memory>
#include <vector>

namespace kavo
{

class SearchFilterState;
class TagNode;

/** The search field: on one row the favourites chip (while favourites-only is on), a removable
    chip per search tag and the text editor; under the editor a list of tag suggestions.

    Typing writes SEARCH_FILTER searchText and searches: the first key at once (it opens the
    list), later keys once typing has paused for typeAheadDelayMs. Picking a suggestion adds its
    tag to the search. The field itself takes no clicks, only its children, so that the panels
    below stay usable while its bounds cover them. Key presses anywhere in the window reach it
    (Escape closes the list) through a listener on the window's top-level component.

    Message thread only. */
class TypeAheadDropdown : public ActionComponent,
                          public juce::TextEditor::Listener,
                          public juce::KeyListener,
                          public juce::ChangeListener,
                          public juce::SettableTooltipClient,
                          public juce::Timer
{
public:
    class AutoCompleteListBoxModel : public juce::ListBoxModel
    {
    public:
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
        juce::String getTooltipForRow (int row) override;

        std::vector<MatchResult>* matches = nullptr;
        TypeAheadDropdown* dropdown = nullptr;
        /** Set by the layout while the field is taller than the list may be. */
        bool listOverflows = false;
    };

    TypeAheadDropdown();
    ~TypeAheadDropdown() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void componentCreate() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void textEditorTextChanged (juce::TextEditor& textEditor) override;
    void timerCallback() override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    /** Opens the list, or refreshes it while open: writes the trimmed text into searchText,
        searches, and asks for suggestions when the trimmed text is not empty. */
    void setActive();

    /** The suggestions for the text as typed (none for a blank text), shown in the list. */
    void showSuggestions (const juce::String& text);

    /** Closes the list; the text and the search stay as they are. */
    void closeList();

    /** Closes the list, keeps the first n + 1 characters of the text (none when n < 1) as the
        text and searchText, and adds the tag to the search (or takes it out). */
    void selectTag (std::shared_ptr<TagNode> tag, int n);

    static constexpr int rowHeight = 22;
    static constexpr int editorHeight = 24;
    static constexpr int listWidth = 128;
    static constexpr int favouriteChipWidth = 97;

    bool active = false;
    std::vector<MatchResult> matches;
    juce::TextEditor editor;
    juce::ListBox listBox;
    ListBoxBackground listBackground;
    TagButtonCollection tagButtons;
    AutoCompleteListBoxModel model;
    FavouriteTag favouriteTag;
    SearchFilterState* searchFilterState = nullptr;
    Config config;
    std::unique_ptr<ListBoxLookAndFeel> listLookAndFeel;

private:
    void updateParentLayout();
    void searchFor (const juce::String& text);

    /** True when SEARCH_FILTER holds a search that this field did not write and has not shown
        yet: another text, or a search replaced since (a restore, a reset), whatever its text. */
    bool searchWrittenElsewhere() const;

    // SEARCH_FILTER's text as this field last wrote or showed it: any other is written elsewhere.
    juce::String searchTextWritten;

    // SEARCH_FILTER's count of replaced searches when this field last showed its search.
    int searchReplacementsShown = 0;

    TopLevelKeyListener topLevelKeys { *this, *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TypeAheadDropdown)
};

} // namespace kavo
