#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace kavo
{

class TagNode;

/** Which files the loop and one-shot filter shows; its number is SEARCH_FILTER showLoops. */
enum class LoopOneShotFilter
{
    All = 0,
    OneShotsOnly = 1,
    LoopsOnly = 2
};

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

    /** 0 all files, 1 one-shots only (loop = 0), 2 loops only (loop = 1). */
    int loopFilter = 0;
};

} // namespace kavo
