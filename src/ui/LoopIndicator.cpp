/*
 * Draws a row's loop or one-shot mark from two paths built once in the constructor. It binds to
 * one sample through rebindItem, and the sample's change messages refresh the tooltip and repaint
 * the cell. A left click goes to onClick. A right click offers one menu item that flips the
 * sample's loop flag through the controller.
 */
#include "ui/LoopIndicator.h"

#include "app/AppActions.h"
#include "ui/CellMenu.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/ItemBinding.h"

namespace kavo
{

LoopIndicator::LoopIndicator()
{
    const auto pi = juce::MathConstants<float>::pi;
    // Both paths are drawn in a 16 by 16 box at the origin; paint shifts them into the cell when
    // stroking.
    loopPath.addCentredArc (8.0f, 8.0f, 6.0f, 6.0f, 0.0f, 0.7f * pi, 2.5f * pi, true);
    loopPath.addLineSegment ({ 15.0f, 7.0f, 15.0f, 3.0f }, 0.5f);
    loopPath.addLineSegment ({ 15.0f, 7.0f, 10.0f, 7.0f }, 0.5f);

    oneShotPath.addLineSegment ({ 1.0f, 7.0f, 15.0f, 7.0f }, 0.5f);
    oneShotPath.addLineSegment ({ 15.0f, 7.0f, 10.0f, 1.0f }, 0.5f);
    oneShotPath.addLineSegment ({ 15.0f, 7.0f, 10.0f, 13.0f }, 0.5f);
}

LoopIndicator::~LoopIndicator()
{
    // Binding to null lets go of the sample before the cell is destroyed.
    rebindItem (*this, item, nullptr);
}

void LoopIndicator::setActive (bool isActive)
{
    active = isActive;
    repaint();
}

void LoopIndicator::bind (std::shared_ptr<AudioLibraryItem> newItem)
{
    rebindItem (*this, item, std::move (newItem));
    setTooltip (item != nullptr ? tooltipFor (*item) : juce::String());
}

juce::String LoopIndicator::tooltipFor (const AudioLibraryItem& sample)
{
    // A tempo above zero counts as analysed. Below that, the waiting text shows whatever the loop
    // flag says.
    return sample.tempo > 0.0 ? TRANS (sample.loop ? "Loop" : "One-shot") : TRANS (waitingText);
}

void LoopIndicator::paint (juce::Graphics& g)
{
    // Not analysed yet, or unreadable.
    if (item == nullptr || item->length < 0)
        return;

    g.setColour (active ? ColourScheme::Active : ColourScheme::GreyText);

    // The loop flag counts only once the tempo is known: a sample with loop set and tempo 0 shows
    // "-".
    if (item->tempo > 0.0 && item->loop)
    {
        g.strokePath (loopPath, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                      juce::AffineTransform::translation (8.0f, 6.0f));
    }
    else if (item->tempo > 0.0)
    {
        g.strokePath (oneShotPath, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (9.0f, 7.0f));
    }
    else
    {
        g.setFont (fonts::textFontMedium().withHeight (16.0f));
        g.drawText ("-", 2, 0, getWidth() - 4, getHeight(), juce::Justification::centred);
    }
}

void LoopIndicator::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
    {
        if (onClick != nullptr)
            onClick();

        return;
    }

    if (item == nullptr)
        return;

    // The menu runs a message loop, during which the rows may be rebuilt and the sample may take
    // a measure stored elsewhere: the change the menu offered applies to the sample it was opened
    // on, whatever the cell shows by then.
    const auto target = item;
    const bool makeLoop = ! target->loop;
    auto* const controller = actions;
    juce::Component::SafePointer<LoopIndicator> safeThis (this);

    if (! chooseFromMenu (controller, makeLoop ? "Change to Loop" : "Change to One Shot", changeMenuItemId))
        return;

    // Without a controller the menu choice is dropped and nothing is stored.
    if (controller != nullptr)
        controller->updateItemLoopState (target, makeLoop);

    // The menu's loop may delete this cell; the SafePointer is null then and the repaint is
    // skipped.
    if (safeThis != nullptr)
        repaint();
}

void LoopIndicator::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (item != nullptr)
        setTooltip (tooltipFor (*item));

    repaint();
}

} // namespace kavo
