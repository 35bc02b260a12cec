/*
 * Implements the sample panel's add-tag field: a collapsed "+" button that opens into a text
 * editor with a suggestion list growing upwards above it. Typing runs getMatchingTags, which fills
 * matches from the controller and refreshes the list. keyPressed, the editor's key listener, steps
 * the list with the arrow keys. On Return or Tab it either hands the selected suggestion to
 * onTagSelected or creates a user tag from the typed text. setActive is the only place that
 * changes active. resized places the editor at the bottom and the list above it, within the height
 * the owner gives.
 */
#include "ui/AddTagSelector.h"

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
const char* const createHelp = "Add a new tag to the KAVO Trovel internal database. Any tags you add will only be on this computer.";
const char* const invalidHelp = "Entered tag is not valid or already exists.";
} // namespace

AddTagSelector::AddTagSelector()
{
    editor.addListener (this);
    editor.setBorder (juce::BorderSize<int> (1));
    // Return and Escape are not swallowed by the editor, so they can reach keyPressed here.
    editor.setEscapeAndReturnKeysConsumed (false);
    editor.addKeyListener (this);
    editor.setFont (fonts::textFont());
    editor.setTooltip (TRANS ("Start typing the name of a tag"));
    // Any loss of focus closes the field, text or not; textEditorFocusLost below closes it only
    // when the text is empty.
    editor.onFocusLost = [this] { setActive (false); };

    addChildComponent (editor);
    addChildComponent (listBackground);
    addChildComponent (listBox);
    listBackground.widthAdjust = -7.0f;

    listBox.setModel (this);
    listBox.setAlwaysOnTop (true);
    listBox.setMouseMoveSelectsRows (true);
    // Clicks in the list leave the keyboard focus, and with it the open field, with the editor.
    listBox.setWantsKeyboardFocus (false);
    listLookAndFeel = std::make_unique<ListBoxLookAndFeel>();
    listBox.setLookAndFeel (listLookAndFeel.get());

    setTooltip (TRANS ("Associate a new tag with this sample"));
}

AddTagSelector::~AddTagSelector()
{
    editor.removeListener (this);
    editor.removeKeyListener (this);
    listBox.setLookAndFeel (nullptr);
    listBox.setModel (nullptr);
}

//==============================================================================
void AddTagSelector::setActive (bool on)
{
    active = on;

    if (on)
    {
        listBox.setVisible (true);
        listBackground.setVisible (true);
        editor.setVisible (true);
        editor.grabKeyboardFocus();
        // The close path clears the text, so a fresh open usually finds an empty editor;
        // getMatchingTags then returns at once and the list stays empty until the first keystroke.
        matches.clear();
        listBox.updateContent();
        getMatchingTags();
    }
    else
    {
        listBox.setVisible (false);
        listBackground.setVisible (false);
        editor.setVisible (false);
        // Cleared without a change notification, so textEditorTextChanged does not run for it.
        editor.setText ({}, false);
    }

    // Sent on both paths, so the owner can re-read getDesiredHeight and lay the field out again.
    sendChangeMessage();
}

void AddTagSelector::getMatchingTags()
{
    const auto trimmed = editor.getText().trim();

    // Blank text or a missing controller leaves the current matches untouched.
    if (trimmed.isEmpty() || appActions == nullptr)
        return;

    matches = appActions->matchTags (trimmed, sampleTags, AppActions::tagEntryMatch);
    listBox.updateContent();
    // The first suggestion starts selected, so Return or Tab picks it straight away.
    SuggestionList::preselectFirstRow (listBox, (int) matches.size());
    sendChangeMessage();
}

int AddTagSelector::getDesiredHeight() const
{
    // For example, open with three matches and a row height of 20: 24 + 3 * 20 = 84.
    return active ? editorHeight + (int) matches.size() * listBox.getRowHeight() : editorHeight;
}

bool AddTagSelector::isSampleTagName (const juce::String& text) const
{
    // Compares, ignoring case, against each tag's name and its other names; null entries are
    // skipped.
    for (const auto& tag : sampleTags)
    {
        if (tag == nullptr)
            continue;

        if (tag->name.equalsIgnoreCase (text))
            return true;

        for (const auto& name : tag->names)
            if (juce::String (name).equalsIgnoreCase (text))
                return true;
    }

    return false;
}

void AddTagSelector::textEditorTextChanged (juce::TextEditor& textEditor)
{
    if (&textEditor != &editor)
        return;

    getMatchingTags();

    const auto text = editor.getText();
    const auto trimmed = text.trim();
    // Text made only of spaces blocks creation: "  " gives false, while an empty editor still
    // gives true.
    canCreate = ! (text.isNotEmpty() && trimmed.isEmpty());

    // A suggestion whose name equals the typed text, ignoring case, means the tag already exists.
    for (const auto& match : matches)
        if (match.tag != nullptr && match.tag->name.equalsIgnoreCase (trimmed))
            canCreate = false;

    if (isSampleTagName (trimmed))
        canCreate = false;

    // With no suggestions, the hint says whether Return will create a tag; while suggestions show,
    // the hint is left as it is.
    if (active && canCreate && matches.empty())
        HoverHelp::show (appActions, createHelp);
    else if (matches.empty())
        HoverHelp::show (appActions, invalidHelp);

    repaint();
}

void AddTagSelector::textEditorFocusLost (juce::TextEditor& textEditor)
{
    if (&textEditor == &editor && editor.getText().isEmpty())
        setActive (false);
}

//==============================================================================
void AddTagSelector::pickRow (int row)
{
    // A row that yields no match does nothing.
    const auto* match = SuggestionList::matchAtRow (matches, row);

    if (match == nullptr)
        return;

    // The tag is copied out so that it stays alive even if the callback changes matches.
    const auto tag = match->tag;

    // The write may wait behind the window's dialog, which can close meanwhile.
    const juce::Component::SafePointer<AddTagSelector> safeThis (this);

    if (onTagSelected != nullptr)
        onTagSelected (tag);

    // The callback may have destroyed this selector; if so, no member is touched.
    if (safeThis == nullptr)
        return;

    matches.clear();
    setActive (false);
}

bool AddTagSelector::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    const auto code = key.getKeyCode();

    // Escape closes the field yet returns false, so other listeners still see the key.
    if (code == juce::KeyPress::escapeKey)
    {
        if (active)
            setActive (false);

        return false;
    }

    // Only the editor's keys drive the list and tag creation.
    if (originatingComponent != &editor)
        return false;

    if (code == juce::KeyPress::downKey || code == juce::KeyPress::upKey)
    {
        SuggestionList::stepSelection (listBox, (int) matches.size(), code == juce::KeyPress::downKey ? 1 : -1);
        return true;
    }

    if (code != juce::KeyPress::returnKey && code != juce::KeyPress::tabKey)
        return false;

    if (! active)
        return false;

    // A selected suggestion wins over creating a tag from the typed text.
    if (SuggestionList::matchAtRow (matches, listBox.getSelectedRow()) != nullptr)
    {
        pickRow (listBox.getSelectedRow());
        return true;
    }

    const auto trimmed = editor.getText().trim();

    // canCreate alone allows an empty editor, so the trimmed text is checked here too.
    if (canCreate && trimmed.isNotEmpty())
    {
        const juce::Component::SafePointer<AddTagSelector> safeThis (this);

        if (appActions != nullptr)
            appActions->createUserTag (trimmed, true);

        // The window closed while the tag waited behind its dialog.
        if (safeThis == nullptr)
            return true;

        editor.setText ({}, false);
        setActive (false);
        return true;
    }

    return false;
}

bool AddTagSelector::keyStateChanged (bool, juce::Component*)
{
    // Key state changes are never consumed.
    return false;
}

//==============================================================================
int AddTagSelector::getNumRows()
{
    return (int) matches.size();
}

void AddTagSelector::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    pickRow (row);
}

void AddTagSelector::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto numRows = (int) matches.size();

    if (selected)
    {
        // The list opens upwards: without overflow the top row's outer corners are rounded.
        const auto w = (float) width, h = (float) height;

        // There are three highlight shapes: the top row and the bottom row of a list that does not
        // overflow, and any other row.
        if (row == 0 && ! listOverflows)
            SuggestionList::paintHighlight (g, { w - 7.0f, h }, numRows == 1 ? juce::Rectangle<float>() : juce::Rectangle<float> (0.0f, h - 5.0f, w - 7.0f, 5.0f));
        else if (row == numRows - 1 && ! listOverflows)
            SuggestionList::paintHighlight (g, { w, h }, { w, 5.0f });
        else
            SuggestionList::paintHighlight (g, {}, { w, h });
    }

    if (const auto* match = SuggestionList::matchAtRow (matches, row))
        SuggestionList::paintRowText (g, *match, width, height);

    // The dot sits one row height in from the right edge, and 5 pixels further right once there
    // are more rows than maxVisibleRows; with width 128 and height 20 that is x 112, or 117.
    if (selected)
        SuggestionList::paintSelectionDot (g, width - height + 4 + (numRows > SuggestionList::maxVisibleRows ? 5 : 0), height);
}

//==============================================================================
void AddTagSelector::resized()
{
    if (! active)
    {
        // While closed, the size is forced back to 55 by 24, whatever the owner set.
        setBounds (getX(), getY(), collapsedWidth, editorHeight);
        return;
    }

    setBounds (getX(), getY(), expandedWidth, getHeight());

    const auto w = getWidth();
    const auto h = getHeight();
    const auto fieldHeight = juce::jmin (h, editorHeight);

    // The editor sits at the bottom; the list opens upwards from it.
    editor.setBounds (0, h - fieldHeight, w, fieldHeight);

    const auto area = h - fieldHeight;
    const auto maxList = SuggestionList::maxVisibleRows * listBox.getRowHeight();
    // Here "overflow" means the space above the editor exceeds what maxVisibleRows rows need; the
    // list then keeps that maximum height and sits at the bottom of the space, against the editor.
    // For example, a height of 90 puts the editor at y 66 and leaves a space of 66; with a maximum
    // of 60, the list runs from y 6 to 66.
    listOverflows = area > maxList;

    const auto listY = listOverflows ? area - maxList : 0;
    const auto listHeight = listOverflows ? maxList : area;
    // The list and its background share bounds, offset 6 pixels right of the editor.
    listBox.setBounds (6, listY, w, listHeight);
    listBackground.setBounds (6, listY, w, listHeight);
}

void AddTagSelector::paint (juce::Graphics& g)
{
    // While open, the editor and list draw themselves; while closed, a rounded box with a "+" is
    // drawn.
    if (active)
        return;

    const auto w = getWidth();
    const auto h = getHeight();
    const auto over = isMouseOver (true);

    g.setColour (ColourScheme::Grey4);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (w - 2, 0), (float) juce::jmax (h - 2, 0), 2.0f);

    g.setColour (over ? ColourScheme::HoverOnWhite : findColour (juce::ListBox::outlineColourId));
    g.drawRoundedRectangle (2.0f, 2.0f, (float) juce::jmax (w - 4, 0), (float) juce::jmax (h - 4, 0), 2.0f, 1.0f);

    g.setColour (over ? ColourScheme::HoverOnWhite : findColour (juce::ListBox::textColourId));
    // The "+" is centred on the collapsed width: two 8-by-2 bars crossing at x 27 and at half the
    // height.
    const auto cx = collapsedWidth / 2;
    const auto cy = h / 2;
    g.fillRect (cx - 4, cy - 1, 8, 2);
    g.fillRect (cx - 1, cy - 4, 2, 8);
}

//==============================================================================
void AddTagSelector::mouseUp (const juce::MouseEvent&)
{
    if (! active)
        setActive (true);
}

void AddTagSelector::mouseEnter (const juce::MouseEvent&)
{
    HoverHelp::show (appActions, "Adds a tag to be associated with this sample.");
    repaint();
}

void AddTagSelector::mouseExit (const juce::MouseEvent& e)
{
    // While the left button is held, for instance mid-drag, the hint stays.
    if (! e.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});

    repaint();
}

void AddTagSelector::parentHierarchyChanged()
{
    // topLevelKeys is refreshed whenever the parent chain changes.
    topLevelKeys.update();
}

} // namespace kavo
