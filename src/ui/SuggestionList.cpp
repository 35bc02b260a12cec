/*
 * Provides stateless helpers that the tag fields' suggestion lists call with their own ListBox and
 * match vector. They cover selection stepping and preselection that only select rows in range, a
 * bounds-checked lookup from row to match, and the painting of a row's text, dot and highlight.
 */
#include "ui/SuggestionList.h"

#include "library/TagNode.h"
#include "ui/Fonts.h"
#include "ui/Colours.h"

namespace kavo::SuggestionList
{

void stepSelection (juce::ListBox& list, int numRows, int step)
{
    if (numRows <= 0)
        return;

    const auto selected = list.getSelectedRow();
    int row = 0;

    if (step > 0)
        row = (selected < 0 || selected >= numRows - 1) ? 0 : selected + 1;
    else
        row = (selected <= 0 || selected >= numRows) ? numRows - 1 : selected - 1;

    list.selectRow (row);
}

void preselectFirstRow (juce::ListBox& list, int numRows)
{
    if (numRows == 1 || (numRows > 1 && list.getSelectedRow() < 0))
        list.selectRow (0);
}

const MatchResult* matchAtRow (const std::vector<MatchResult>& matches, int row)
{
    // A negative or too-large row gives null instead of indexing past the vector.
    return juce::isPositiveAndBelow (row, (int) matches.size()) ? &matches[(size_t) row] : nullptr;
}

juce::String rowText (const MatchResult& match)
{
    const auto name = match.tag != nullptr ? match.tag->name : juce::String();
    return match.matchedName.isEmpty() ? name : name + " (" + match.matchedName + ")";
}

void paintRowText (juce::Graphics& g, const MatchResult& match, int width, int height)
{
    g.setColour (juce::Colours::white);
    g.setFont (fonts::labelFont().withHeight (16.0f));
    g.drawText (rowText (match), juce::Rectangle<int> (5, 2, width - 9, height - 4), juce::Justification::centredLeft, true);
}

void paintSelectionDot (juce::Graphics& g, int x, int height)
{
    // The disc leaves 7 px above and below itself, for example a 10 px disc in a 24 px row, and
    // its ring adds 2 px on each side.
    const auto diameter = (float) (height - 14);
    g.setColour (ColourScheme::Grey4);
    g.fillEllipse ((float) (x - 2), 5.0f, diameter + 4.0f, diameter + 4.0f);
    g.setColour (ColourScheme::Active);
    g.fillEllipse ((float) x, 7.0f, diameter, diameter);
}

void paintHighlight (juce::Graphics& g, juce::Rectangle<float> rounded, juce::Rectangle<float> patch)
{
    g.setColour (ColourScheme::Grey4);

    if (! rounded.isEmpty())
        g.fillRoundedRectangle (rounded, 2.0f);

    if (! patch.isEmpty())
        g.fillRect (patch);
}

} // namespace kavo::SuggestionList
