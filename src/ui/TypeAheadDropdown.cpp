/*
 * Runs the search field. Typed text searches the filter state and lists matching tags below the
 * editor. Chips for tags already in the search sit before the text, and a favourites chip comes
 * first while only favourites are shown. The first key opens the list and searches at once; later
 * keys restart a pause timer, and when it ends timerCallback searches and refreshes the
 * suggestions. Return, Tab or a click picks a suggestion through selectTag. searchTextWritten and
 * searchReplacementsShown record what this field last wrote and saw, so changeListenerCallback
 * replaces the text only for a search written elsewhere.
 */
#include "ui/TypeAheadDropdown.h"

#include "app/AppActions.h"
#include "library/TagNode.h"
#include "ui/HoverHelp.h"
#include "ui/SuggestionList.h"
#include "ui/Fonts.h"
#include "ui/Colours.h"

namespace kavo
{

namespace
{
const char* const placeholder = "What sounds are you looking for?";
const char* const fieldHelp = "Start typing to search. The KAVO Trovel will automatically search for tags and files names.";

bool isKey (const juce::KeyPress& key, int keyCode)
{
    return key.getKeyCode() == keyCode;
}
} // namespace

//==============================================================================
int TypeAheadDropdown::AutoCompleteListBoxModel::getNumRows()
{
    // Reads the dropdown's matches through the pointer set in its constructor; with no pointer the
    // list is empty.
    return matches != nullptr ? (int) matches->size() : 0;
}

void TypeAheadDropdown::AutoCompleteListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height,
                                                                    bool selected)
{
    const auto numRows = getNumRows();

    if (selected)
    {
        // Only the list's outer corners are rounded.
        const auto w = (float) width, h = (float) height;
        // When the list overflows, the rounded shape extends 5 px past the row width.
        const auto roundedWidth = listOverflows ? w + 5.0f : w;

        // The bottom 5 px of the first row and the top 5 px of the last row are filled square, and
        // middle rows are square throughout. A single row keeps all four corners round.
        if (row == 0)
            SuggestionList::paintHighlight (g, { roundedWidth, h }, numRows == 1 ? juce::Rectangle<float>() : juce::Rectangle<float> (0.0f, h - 5.0f, w, 5.0f));
        else if (row == numRows - 1)
            SuggestionList::paintHighlight (g, { roundedWidth, h }, { roundedWidth, 5.0f });
        else
            SuggestionList::paintHighlight (g, {}, { w, h });
    }

    if (matches == nullptr)
        return;

    // Text is painted only where matchAtRow finds a match for the row.
    if (const auto* match = SuggestionList::matchAtRow (*matches, row))
        SuggestionList::paintRowText (g, *match, width, height);

    // The selection dot sits height - 8 px in from the row's right edge.
    if (selected)
        SuggestionList::paintSelectionDot (g, width - height + 8, height);
}

void TypeAheadDropdown::AutoCompleteListBoxModel::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (matches == nullptr || dropdown == nullptr)
        return;

    // A clicked suggestion goes to selectTag with position 0, which clears the typed text
    // completely.
    if (const auto* match = SuggestionList::matchAtRow (*matches, row))
        dropdown->selectTag (match->tag, 0);
}

juce::String TypeAheadDropdown::AutoCompleteListBoxModel::getTooltipForRow (int)
{
    return TRANS ("Add tags related to your search to refine results");
}

//==============================================================================
TypeAheadDropdown::TypeAheadDropdown()
{
    // The list model reads the live matches vector and calls back through this dropdown.
    model.matches = &matches;
    model.dropdown = this;
}

TypeAheadDropdown::~TypeAheadDropdown()
{
    // The timer stops first, so no pause ends during teardown. The removals mirror the
    // registrations in componentCreate.
    stopTimer();
    editor.removeListener (this);
    editor.removeKeyListener (this);
    editor.removeMouseListener (this);

    if (searchFilterState != nullptr)
        searchFilterState->removeChangeListener (this);

    // The list is detached from listLookAndFeel and from the model before those members are
    // destroyed after this body.
    listBox.setLookAndFeel (nullptr);
    listBox.setModel (nullptr);
}

void TypeAheadDropdown::componentCreate()
{
    editor.addListener (this);
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    editor.setBorder (juce::BorderSize<int> (1));
    // Escape and Return pass on from the editor instead of being consumed by it.
    editor.setEscapeAndReturnKeysConsumed (false);
    editor.addKeyListener (this);
    editor.setFont (fonts::textFont().withPointHeight (15.0f));
    editor.setTextToShowWhenEmpty (TRANS (placeholder), juce::Colours::white);
    editor.setTooltip ("Start typing to search");
    // Losing focus closes the list. The list box takes no focus, so clicking it leaves the editor
    // focused and the list open.
    editor.onFocusLost = [this] { closeList(); };

    addAndMakeVisible (tagButtons);
    addAndMakeVisible (editor);
    addChildComponent (listBox);
    addChildComponent (listBackground);

    tagButtons.onTagClicked = [this] (const std::shared_ptr<TagNode>& tag)
    {
        if (appActions != nullptr)
            appActions->tagSelected (tag);
    };
    // A click on a chip and a click on its cross both go to tagSelected.
    tagButtons.onTagRemoved = tagButtons.onTagClicked;
    tagButtons.removeTooltip = "Remove tag from search";
    tagButtons.removeHelpText = "Remove this tag from your search. It will not be deleted from the tag database.";
    tagButtons.helpText = "Your search includes samples that match this tag.";
    tagButtons.chipTooltip = "Your search includes samples that match this tag";
    tagButtons.actions = appActions;

    listBox.setModel (&model);
    // Always on top, so the list draws above its siblings.
    listBox.setAlwaysOnTop (true);
    listBox.setMouseMoveSelectsRows (true);
    // Clicks in the list leave the keyboard focus, and with it the open list, with the editor.
    listBox.setWantsKeyboardFocus (false);
    listLookAndFeel = std::make_unique<ListBoxLookAndFeel>();
    listLookAndFeel->scrollbarWidth = 14;
    listLookAndFeel->thumbWidthReduction = 6;
    listBox.setLookAndFeel (listLookAndFeel.get());

    if (appActions != nullptr)
    {
        searchFilterState = appActions->getModel().searchFilterState.get();
        // Records the current replacements value, so only later changes to it count as a search
        // written elsewhere.
        searchReplacementsShown = searchFilterState->searchReplacements();
        searchFilterState->addChangeListener (this);
        searchFilterState->sendChangeMessage();
    }

    // The dropdown watches the editor's mouse for mouseUp, enter and exit. It takes no clicks
    // itself; only its children do.
    editor.addMouseListener (this, false);
    setInterceptsMouseClicks (false, true);

    addAndMakeVisible (favouriteTag);
    // The chip is as tall as the field; only its cross takes clicks, not the area below the bar.
    favouriteTag.setInterceptsMouseClicks (false, true);
    favouriteTag.removeButton.onClick = [this]
    {
        if (appActions != nullptr)
            appActions->toggleShowFavourites();
    };
}

//==============================================================================
void TypeAheadDropdown::setActive()
{
    // Opens the list, searches for the trimmed text at once and shows suggestions for the
    // untrimmed text. It does nothing until componentCreate has found a filter state.
    if (appActions == nullptr || searchFilterState == nullptr)
        return;

    active = true;
    matches.clear();

    listBox.setVisible (true);
    listBackground.setVisible (true);
    editor.grabKeyboardFocus();

    const auto text = editor.getText();
    searchFor (text.trim());
    showSuggestions (text);
}

void TypeAheadDropdown::showSuggestions (const juce::String& text)
{
    matches.clear();

    // Whitespace-only text leaves the list empty. The current chips are passed to matchTags along
    // with the text.
    if (appActions != nullptr && text.trim().isNotEmpty())
        matches = appActions->matchTags (text, tagButtons.tags, AppActions::searchFieldMatch);

    listBox.updateContent();
    // Preselects the first row, so Return or Tab picks it without arrowing down.
    SuggestionList::preselectFirstRow (listBox, (int) matches.size());

    // resized runs before the backdrop copies the list's bounds, because the list's height follows
    // the number of matches. The parent then relays out for the field's new height.
    resized();
    listBackground.setBounds (listBox.getBounds());
    updateParentLayout();
    repaint();
}

void TypeAheadDropdown::closeList()
{
    // Clears the active flag first, so the next key opens the list again through setActive instead
    // of restarting the pause.
    active = false;
    listBox.setVisible (false);
    listBackground.setVisible (false);
    resized();
    updateParentLayout();
    repaint();
}

void TypeAheadDropdown::searchFor (const juce::String& text)
{
    if (appActions == nullptr || searchFilterState == nullptr)
        return;

    // The text is recorded before the filter state receives it, so the change message this causes
    // is not taken as a search written elsewhere.
    searchTextWritten = text;
    searchFilterState->searchText = text;
    appActions->refreshSearch();
}

void TypeAheadDropdown::selectTag (std::shared_ptr<TagNode> tag, int n)
{
    // The text and the search below replace what a pending pause would search for.
    stopTimer();
    // The list closes before the editor's text is cut back below.
    closeList();

    const auto text = editor.getText();
    // Keeps the first n + 1 characters, and n below 1 clears the text. With "kick dr" and n 4,
    // "kick " is kept.
    const auto kept = n < 1 ? juce::String() : text.substring (0, n + 1);
    // Set without a change message, so textEditorTextChanged starts no new search or pause.
    editor.setText (kept, false);

    if (searchFilterState != nullptr)
    {
        // Both values are set together, so the state's next change message is not taken as a
        // search written elsewhere.
        searchTextWritten = kept;
        searchFilterState->searchText = kept;
    }

    if (appActions != nullptr)
        appActions->tagSelected (tag);

    // Focus returns to the editor so typing can go on after a pick.
    editor.grabKeyboardFocus();
}

void TypeAheadDropdown::updateParentLayout()
{
    // The owner relays out around the field's new height.
    if (auto* parent = getParentComponent())
        parent->resized();
}

//==============================================================================
void TypeAheadDropdown::textEditorTextChanged (juce::TextEditor& textEditor)
{
    if (&textEditor != &editor)
        return;

    // The first key after the list closed opens it and searches at once. Keys while it is open
    // restart the pause, whose length comes from config.
    if (active)
        startTimer (config.typeAheadDelayMs);
    else
        setActive();
}

void TypeAheadDropdown::timerCallback()
{
    // The timer runs once per pause.
    stopTimer();

    // A search written elsewhere since the last key (a restore) is newer than the pause: its change
    // message, on its way, shows it.
    if (searchWrittenElsewhere())
        return;

    // Closed while the pause ran (Escape, a click elsewhere): the search follows the text, but
    // the list stays closed and the keyboard focus where the user put it.
    if (! active)
    {
        // Searches for the trimmed text without reopening the list.
        searchFor (editor.getText().trim());
        return;
    }

    // Searches and refreshes the suggestions for the text as it stands after the pause.
    setActive();
}

bool TypeAheadDropdown::keyPressed (const juce::KeyPress&)
{
    // Always declines, so keys this component receives directly pass on unhandled.
    return false;
}

bool TypeAheadDropdown::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // Escape closes an open list but still returns false, so the key travels on to other handlers.
    if (isKey (key, juce::KeyPress::escapeKey))
    {
        if (active)
            closeList();

        return false;
    }

    // Keys from any other component get only the Escape handling above.
    if (originatingComponent != &editor)
        return false;

    const auto numRows = (int) matches.size();

    if (isKey (key, juce::KeyPress::downKey) || isKey (key, juce::KeyPress::upKey))
    {
        // Up and Down move the suggestion selection and are consumed, so the editor never receives
        // them.
        SuggestionList::stepSelection (listBox, numRows, isKey (key, juce::KeyPress::downKey) ? 1 : -1);
        return true;
    }

    if (isKey (key, juce::KeyPress::returnKey) || isKey (key, juce::KeyPress::tabKey))
    {
        // With the list closed, Return and Tab pass on unhandled.
        if (! active)
            return false;

        // With no row selected, the key only closes the list. A picked match keeps the text up to
        // its position.
        if (const auto* match = SuggestionList::matchAtRow (matches, listBox.getSelectedRow()))
        {
            const auto picked = *match;
            selectTag (picked.tag, picked.position);
        }
        else
        {
            closeList();
        }

        return true;
    }

    // The editor sees the key after this listener: an empty text means nothing is left to delete.
    if (isKey (key, juce::KeyPress::backspaceKey) && editor.getText().isEmpty() && appActions != nullptr)
    {
        // Backspace in an empty field passes the last chip's tag to selectTag, or with no chips
        // turns off the favourites filter. It returns false, so the editor still sees the key.
        if (! tagButtons.tags.empty())
            selectTag (tagButtons.tags.back(), 0);
        else if (searchFilterState != nullptr && searchFilterState->onlyShowFavouriteSounds.get())
            appActions->toggleShowFavourites();
    }

    return false;
}

bool TypeAheadDropdown::keyStateChanged (bool, juce::Component*)
{
    return false;
}

//==============================================================================
void TypeAheadDropdown::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Ignores messages from any other broadcaster.
    if (searchFilterState == nullptr || source != searchFilterState)
        return;

    const auto tags = searchFilterState->getTags();

    // The placeholder shows only with no chips and no favourites filter; otherwise it is cleared
    // so it does not sit behind the chips.
    if (! tags.empty())
        editor.setTextToShowWhenEmpty ({}, ColourScheme::DarkGreyText);
    else if (searchFilterState->onlyShowFavouriteSounds.get())
        editor.setTextToShowWhenEmpty ({}, juce::Colours::white);
    else
        editor.setTextToShowWhenEmpty (TRANS (placeholder), juce::Colours::white);

    tagButtons.setTags (tags, false);
    // resized places the editor after the new chips' total width.
    resized();

    // Only a search written elsewhere (a restore, a reset) replaces the field's text, also an
    // empty one, and one equal to the field's own last text. The field's own is older than what
    // was typed since, or trimmed: putting it back would take away keys or a space being typed.
    if (! searchWrittenElsewhere())
        return;

    const auto text = searchFilterState->searchText.get();
    // A changed replacements value forces the text back, even when it equals the field's trimmed
    // text.
    const bool replaced = searchFilterState->searchReplacements() != searchReplacementsShown;
    // Recorded before setText, so later comparisons treat this text as the field's own.
    searchTextWritten = text;
    searchReplacementsShown = searchFilterState->searchReplacements();

    // The same text, up to spaces being typed, leaves the field untouched: a state holding "kick"
    // while the field holds "kick " changes nothing.
    if (! replaced && text == editor.getText().trim())
        return;

    // A pause under way would search for the text replaced, and its suggestions are for that.
    stopTimer();

    // Set without a change message, so no pause or search starts from it.
    if (editor.getText() != text)
        editor.setText (text, false);

    // Closes the list, whose suggestions were for the old text.
    if (active)
        closeList();
}

bool TypeAheadDropdown::searchWrittenElsewhere() const
{
    // True when the state's text differs from what this field last wrote, or when the replacements
    // value changed since this field last saw it.
    return searchFilterState != nullptr
           && (searchFilterState->searchText.get() != searchTextWritten
               || searchFilterState->searchReplacements() != searchReplacementsShown);
}

//==============================================================================
void TypeAheadDropdown::resized()
{
    // The field's height is one list row per match plus editorHeight.
    const auto listRowHeight = listBox.getRowHeight();
    const auto numMatches = (int) matches.size();

    // The field is as tall as its suggestions, whatever its owner gave it.
    setSize (getWidth(), numMatches * listRowHeight + editorHeight);

    const auto w = getWidth();
    const auto h = getHeight();
    int x0 = 0;

    // While only favourites are shown, the favourites chip takes up to favouriteChipWidth px at
    // the left and pushes the chips and editor right.
    if (searchFilterState != nullptr && searchFilterState->onlyShowFavouriteSounds.get())
    {
        const auto chipWidth = juce::jmin (w, favouriteChipWidth);
        favouriteTag.setBounds (0, 0, chipWidth, h);
        favouriteTag.setVisible (true);
        x0 = chipWidth;
    }
    else
    {
        favouriteTag.setVisible (false);
    }

    const auto remaining = w - x0;
    tagButtons.setBounds (x0, 1, remaining, editorHeight);

    // The editor starts after the chips. At w 500 with no favourites chip and 180 px of chips, the
    // editor sits at x 180 and is 320 wide. Chips wider than the field leave it 0 wide.
    const auto used = juce::jmin (tagButtons.getTotalChipWidth(), remaining);
    editor.setBounds (x0 + used, 3, remaining - used, editorHeight);

    // listOverflows is set when the field's whole height, editor row included, exceeds
    // maxVisibleRows list rows, and the row painter widens its highlight then.
    const auto maxList = SuggestionList::maxVisibleRows * listRowHeight;
    const auto listHeight = juce::jmin (h, maxList);
    model.listOverflows = h > maxList;

    // Without overflow the list box reaches 24 px past the field; the backdrop ends with the rows.
    listBackground.heightAdjust = model.listOverflows ? 0.0f : -25.0f;

    // The list starts below the editor row, 6 px right of where the text begins, at the fixed
    // listWidth.
    const juce::Rectangle<int> listArea (x0 + used + 6, editorHeight, listWidth, listHeight);
    listBox.setBounds (listArea);
    listBackground.setBounds (listArea);
}

//==============================================================================
void TypeAheadDropdown::mouseUp (const juce::MouseEvent& e)
{
    // A click into a field holding text reopens the list; an empty field waits for a key.
    if (e.eventComponent == &editor && ! active && editor.getText().trim().isNotEmpty())
        setActive();
}

void TypeAheadDropdown::mouseEnter (const juce::MouseEvent&)
{
    // The field's help shows whenever the mouse enters the editor.
    HoverHelp::show (appActions, fieldHelp);
}

void TypeAheadDropdown::mouseExit (const juce::MouseEvent& e)
{
    // The help stays while the left button is held.
    if (! e.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});
}

void TypeAheadDropdown::parentHierarchyChanged()
{
    // Re-registers the key listener whenever the dropdown moves into or out of a window.
    topLevelKeys.update();
}

} // namespace kavo
