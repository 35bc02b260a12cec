#include "ui/BpmCell.h"

#include "app/AppActions.h"
#include "ui/CellMenu.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/ItemBinding.h"

#include <cmath>

namespace kavo
{

BpmCell::BpmCell()
    : font (fonts::textFontMedium().withHeight (16.0f))
{
    editor.setFont (font.withPointHeight (13.0f));
    editor.setColour (juce::TextEditor::textColourId, ColourScheme::GreyText);
    editor.setJustification (juce::Justification::centredRight);
    editor.setSelectAllWhenFocused (false);
    editor.onReturnKey = [this] { finishedEditing(); };
    editor.onFocusLost = [this] { finishedEditing(); };
    editor.onEscapeKey = [this] { cancelEditing(); };
    addChildComponent (editor);
}

BpmCell::~BpmCell()
{
    editor.onReturnKey = nullptr;
    editor.onFocusLost = nullptr;
    editor.onEscapeKey = nullptr;
    rebindItem (*this, item, nullptr);
}

void BpmCell::setActive (bool isActive)
{
    active = isActive;
    repaint();
}

void BpmCell::bind (std::shared_ptr<AudioLibraryItem> newItem)
{
    if (editing && newItem != item)
        cancelEditing();

    rebindItem (*this, item, std::move (newItem));
}

juce::String BpmCell::formattedBPM (double value)
{
    const auto scaled = (juce::int64) std::floor (std::abs (value) * 1000.0 + 0.5);
    auto text = juce::String (value < 0.0 ? "-" : "") + juce::String (scaled / 1000) + "."
              + juce::String (scaled % 1000).paddedLeft ('0', 3);

    while (text.endsWithChar ('0') || text.endsWithChar ('.'))
    {
        const auto wasPoint = text.endsWithChar ('.');
        text = text.dropLastCharacters (1);

        if (wasPoint)
            break;
    }

    return text;
}

juce::String BpmCell::displayedTempo (bool isLoop, double tempo)
{
    if (! isLoop)
        return "-";

    const auto rounded = std::nearbyint (tempo); // half to even
    return rounded <= 0.0 ? juce::String ("?") : juce::String ((juce::int64) rounded);
}

void BpmCell::paint (juce::Graphics& g)
{
    if (editing || item == nullptr)
        return;

    g.setFont (font);
    g.setColour (active ? ColourScheme::Active : ColourScheme::GreyText);
    g.drawText (displayedTempo (item->loop, item->tempo), getLocalBounds(), juce::Justification::centred, true);
}

void BpmCell::resized()
{
    editor.setBounds (-editorOverhang, 0, getWidth() + editorOverhang, getHeight());
}

void BpmCell::mouseUp (const juce::MouseEvent& e)
{
    juce::Component::SafePointer<BpmCell> safeThis (this);

    if (onClick != nullptr && e.getNumberOfClicks() == 1)
        onClick();

    // One-shots have no tempo to correct.
    if (safeThis == nullptr || item == nullptr || ! item->loop)
        return;

    if (e.mods.isRightButtonDown())
    {
        const auto target = item;
        const auto chosen = chooseFromMenu (actions, "Edit BPM", editMenuItemId);

        // The menu ran a message loop: the cell may be gone, or show another sample by now.
        if (chosen && safeThis != nullptr && item == target)
            startEditing();
    }
    else if (e.getNumberOfClicks() == 2)
    {
        startEditing();
    }
}

void BpmCell::startEditing()
{
    editor.setVisible (true);
    editor.grabKeyboardFocus();
    editing = true;
    setPaintingIsUnclipped (true);

    // The editor reaches into the cells on the left, which the cell's own repaint would not cover.
    if (auto* parent = getParentComponent())
        parent->repaint();
}

void BpmCell::endEditing()
{
    // Hiding the editor takes its focus away, which calls finishedEditing again: editing is
    // already false then.
    editing = false;
    editor.setVisible (false);
    setPaintingIsUnclipped (false);

    if (auto* parent = getParentComponent())
        parent->repaint();
}

void BpmCell::cancelEditing()
{
    endEditing();

    if (item != nullptr)
        editor.setText (formattedBPM (item->tempo), juce::dontSendNotification);

    repaint();
}

void BpmCell::finishedEditing()
{
    if (! editing)
    {
        editor.setVisible (false);
        return;
    }

    const auto tempo = editor.getText().getDoubleValue();

    if (item == nullptr || ! isAcceptedTempo (tempo))
    {
        cancelEditing();
        return;
    }

    endEditing();

    // The write may wait behind the window's dialog, which can close meanwhile, and the rows may
    // be rebuilt: the tempo goes to the sample edited, which takes it once it is stored.
    const auto edited = item;
    const auto selectedBefore = actions != nullptr ? actions->getModel().selectedItem : nullptr;
    const juce::Component::SafePointer<BpmCell> safeThis (this);

    if (actions != nullptr)
        actions->saveSampleTempo (edited, tempo);

    if (safeThis == nullptr)
        return;

    // The stored tempo: the new one, or the old one again after a refused write.
    if (item == edited)
        editor.setText (formattedBPM (edited->tempo), juce::dontSendNotification);

    // Selected again, so the preview takes up the new tempo; but a sample the user selected while
    // the write waited stays selected.
    if (actions != nullptr && actions->getModel().selectedItem == selectedBefore)
        actions->libraryItemSelected (edited, true);

    repaint();
}

void BpmCell::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (item == nullptr || source != item.get() || actions == nullptr)
        return;

    if (! editing)
        editor.setText (formattedBPM (item->tempo), juce::dontSendNotification);

    repaint();
}

} // namespace kavo
