/*
 * Runs the add-tag control. A click on its left part opens a text field, and each edit asks the
 * controller for tags matching the trimmed text. The same edit decides through canCreate whether
 * the name may be created, and Return hands the name to the controller. The handlers share the
 * editor's text, the matches, canCreate and editing. Closing keeps the typed text, so reopening
 * shows it again.
 */
#include "ui/CreateTagButton.h"

#include "app/AppActions.h"
#include "library/TagNode.h"
#include "ui/HoverHelp.h"
#include "ui/Fonts.h"
#include "ui/Colours.h"

namespace kavo
{

namespace
{
const char* const createHelp = "Add a new tag to the KAVO Trovel internal database. Any tags you add will only be on this computer.";
const char* const invalidHelp = "Entered tag is not valid or already exists.";
} // namespace

CreateTagButton::CreateTagButton() = default;

CreateTagButton::~CreateTagButton()
{
    editor.removeListener (this);
    editor.removeKeyListener (this);
}

void CreateTagButton::componentCreate()
{
    addChildComponent (duplicateLabel);
    duplicateLabel.setColour (juce::Label::textColourId, ColourScheme::Invalid);
    duplicateLabel.setFont (fonts::Signika13());
    duplicateLabel.setJustificationType (juce::Justification::centredRight);
    duplicateLabel.setText (TRANS ("*duplicate tag"), juce::dontSendNotification);

    addChildComponent (editor);
    editor.addListener (this);
    editor.setBorder (juce::BorderSize<int> (1));
    // The editor's own key handling does not swallow Return and Escape, so this button's key
    // listener decides what they do.
    editor.setEscapeAndReturnKeysConsumed (false);
    editor.addKeyListener (this);
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    editor.setFont (fonts::Signika13());
    // Clicking elsewhere closes the field without creating anything; the text stays for the next
    // opening.
    editor.onFocusLost = [this] { closeField(); };

    setTooltip (TRANS ("Add a new tag to the tag database"));
}

void CreateTagButton::closeField()
{
    editing = false;
    editor.setVisible (false);
    repaint();
}

//==============================================================================
void CreateTagButton::getMatchingTags()
{
    const auto trimmed = editor.getText().trim();

    if (trimmed.isEmpty() || appActions == nullptr)
        return;

    // The result replaces matches wholesale; isTakenName reads this list.
    matches = appActions->matchTags (trimmed, {}, AppActions::createTagMatch);
    repaint();
}

bool CreateTagButton::isTakenName (const juce::String& trimmed) const
{
    // Case is ignored: with the text "drums" and a match named "Drums", the name counts as taken.
    for (const auto& match : matches)
        if (match.tag != nullptr && match.tag->name.equalsIgnoreCase (trimmed))
            return true;

    // The suggestions hold names only: a synonym, or a name that no word of the text starts,
    // is a tag already too, and would be refused when created.
    return appActions != nullptr && trimmed.isNotEmpty() && appActions->findTagByNameOrSynonym (trimmed) != nullptr;
}

void CreateTagButton::textEditorTextChanged (juce::TextEditor& textEditor)
{
    if (&textEditor != &editor)
        return;

    getMatchingTags();

    const auto text = editor.getText();
    const auto trimmed = text.trim();
    // An empty text counts as creatable, so clearing the field shows no warning, but blanks alone
    // do not. "" gives true unless isTakenName objects, while "   " gives false. Return on an
    // empty text only closes the field.
    canCreate = (text.isEmpty() || trimmed.isNotEmpty()) && ! isTakenName (trimmed);

    const auto valid = editing && canCreate;
    HoverHelp::show (appActions, valid ? createHelp : invalidHelp);
    duplicateLabel.setVisible (! valid);
    repaint();
}

//==============================================================================
bool CreateTagButton::keyPressed (const juce::KeyPress&)
{
    return false;
}

bool CreateTagButton::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    if (originatingComponent != &editor || ! editing)
        return false;

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // Escape closes the field but returns false, so the key is not consumed here.
        closeField();
        return false;
    }

    if (key.getKeyCode() != juce::KeyPress::returnKey)
        return false;

    const auto trimmed = editor.getText().trim();

    if (trimmed.isEmpty())
    {
        closeField();
        return false;
    }

    // A taken or blank name leaves the field open with its text, waiting for a change.
    if (! canCreate)
        return false;

    // The field closes before the create call, because that call may wait behind a dialog while
    // focus and the window change.
    closeField();

    const juce::Component::SafePointer<CreateTagButton> safeThis (this);

    if (appActions != nullptr)
        appActions->createUserTag (trimmed, false);

    // The window closed while the tag waited behind its dialog.
    if (safeThis != nullptr)
        editor.setText ({}, false);

    return true;
}

bool CreateTagButton::keyStateChanged (bool, juce::Component*)
{
    return false;
}

//==============================================================================
void CreateTagButton::mouseUp (const juce::MouseEvent& e)
{
    // Only clicks within the first buttonWidth pixels open the field, and only while it is closed.
    // Matches are emptied, then refilled from the kept text.
    if (editing || e.x > buttonWidth)
        return;

    editing = true;
    matches.clear();
    editor.setVisible (true);
    editor.grabKeyboardFocus();
    getMatchingTags();
    repaint();
}

void CreateTagButton::mouseEnter (const juce::MouseEvent&)
{
    HoverHelp::show (appActions, ! editing || canCreate ? createHelp : invalidHelp);
    repaint();
}

void CreateTagButton::mouseExit (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        HoverHelp::show (appActions, {});

    repaint();
}

//==============================================================================
void CreateTagButton::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The editor starts 16 pixels in, right of the plus sign; jmax keeps sizes from going negative
    // when the button is tiny.
    editor.setBounds (16, 1, juce::jmax (w - 4, 0), juce::jmax (h - 4, 0));
    duplicateLabel.setBounds (16, 3, w - 15, juce::jmax (h - 4, 0));
}

void CreateTagButton::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto over = isMouseOver (true);
    const auto lineColour = over ? ColourScheme::HoverOnWhite : juce::Colours::white;

    if (editing)
    {
        g.setColour (ColourScheme::CreateTagBackground);
        g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (w - 2, 0), (float) juce::jmax (h - 2, 0), 2.0f);
    }
    else
    {
        const juce::Rectangle<float> button (1.0f, 1.0f, (float) buttonWidth, (float) juce::jmax (h - 2, 0));
        g.setColour (ColourScheme::Grey4);
        g.fillRoundedRectangle (button, 2.0f);
        g.setColour (lineColour);
        g.drawRoundedRectangle (button, 2.0f, 1.0f);
        g.setFont (fonts::Signika13());
        // Narrowed, never cut, where the platform's glyphs run wider than the box.
        g.drawFittedText (TRANS ("ADD TAG"), juce::Rectangle<int> (22, 3, 55, 20), juce::Justification::centredLeft, 1, 0.8f);
    }

    // The plus sign is an 8 by 2 bar at x 8 to 16 crossed by a 2 by 8 bar at y 8 to 16, both
    // centred on (12, 12). It takes the invalid colour while an open field holds an uncreatable
    // name.
    g.setColour (editing && ! canCreate ? ColourScheme::Invalid : lineColour);
    g.fillRect (8, 11, 8, 2);
    g.fillRect (11, 8, 2, 8);
}

} // namespace kavo
