#pragma once

#include "tagging/TagMatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kavo
{

/** What the two tag fields' suggestion lists share: keyboard moves through the rows, the row
    picked first, and the row's text and selection dot. */
namespace SuggestionList
{
/** Rows shown at most before the list scrolls. */
constexpr int maxVisibleRows = 18;

/** Selects the next (step 1) or previous (step -1) row, wrapping around at both ends; with no
    row selected, Down picks the first row and Up the last. Nothing happens without rows. */
void stepSelection (juce::ListBox& list, int numRows, int step);

/** Selects the first row when it is the only one, or when there are several and none is
    selected; a row selected before that still exists stays selected. */
void preselectFirstRow (juce::ListBox& list, int numRows);

/** The suggestion's row in the list (when the row is one of them), else null. */
const MatchResult* matchAtRow (const std::vector<MatchResult>& matches, int row);

/** The tag's name, followed by the synonym in brackets when a synonym matched. */
juce::String rowText (const MatchResult& match);

/** The suggestion's text in white, 16 px, shortened with an ellipsis when it does not fit. */
void paintRowText (juce::Graphics& g, const MatchResult& match, int width, int height);

/** The selected row's dot, a blue disc in a dark ring, with its ring's left edge at x - 2. */
void paintSelectionDot (juce::Graphics& g, int x, int height);

/** Fills a selected row's highlight: the rounded shape with the plain patch over it (the patch
    squares the corners that face the neighbouring rows). */
void paintHighlight (juce::Graphics& g, juce::Rectangle<float> rounded, juce::Rectangle<float> patch);

} // namespace SuggestionList

} // namespace kavo
