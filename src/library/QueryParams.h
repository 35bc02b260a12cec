#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace kavo
{

class TagNode;

/** Which samples a search keeps by their loop flag. SEARCH_FILTER's showLoops stores it as a
    number, in which any value but 0 and 1 keeps the loops. */
enum class LoopOneShotFilter : int
{
    All = 0,
    OneShotsOnly = 1,
    LoopsOnly = 2
};

/** The filter of a stored showLoops number. */
inline LoopOneShotFilter loopOneShotFilterOf (int showLoops) noexcept
{
    if (showLoops == (int) LoopOneShotFilter::All || showLoops == (int) LoopOneShotFilter::OneShotsOnly)
        return static_cast<LoopOneShotFilter> (showLoops);

    return LoopOneShotFilter::LoopsOnly;
}

/** One search of the sample library: the filter and the page of results wanted. */
struct QueryParams
{
    /** Search text, already stripped of the search service's strip characters; empty means no
        text condition. "%" and "_" keep their LIKE wildcard meaning. */
    juce::String text;

    /** Selected tags; a file matches when it carries any of them. */
    std::vector<std::shared_ptr<TagNode>> tags;

    /** First result row of the page. */
    int offset = 0;

    /** Rows of the page; a negative limit means the page runs to the end of the result. */
    int limit = -1;

    /** Keep the current result size instead of counting again. */
    bool skipCount = false;

    /** Only files in the favourites. */
    bool favouritesOnly = false;

    /** A LoopOneShotFilter, as its number: all files, one-shots only (loop = 0) or loops only
        (loop = 1); a number other than 0 and 2 keeps the one-shots. */
    int loopFilter = 0;

    LoopOneShotFilter getLoopFilter() const noexcept
    {
        return loopFilter == (int) LoopOneShotFilter::All || loopFilter == (int) LoopOneShotFilter::LoopsOnly
                   ? static_cast<LoopOneShotFilter> (loopFilter)
                   : LoopOneShotFilter::OneShotsOnly;
    }
};

} // namespace kavo
