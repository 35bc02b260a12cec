#include "library/SearchIndexBuilder.h"

#include "library/SearchIndex.h"

namespace kavo
{

namespace
{
// A step is stopped as soon as asked; this only bounds a step that cannot be.
constexpr int stopWaitMs = 10000;
} // namespace

SearchIndexBuilder::SearchIndexBuilder (std::function<void (bool)> whenEnded)
    : juce::Thread ("SearchIndexBuilder"),
      onEnded (std::move (whenEnded))
{
}

SearchIndexBuilder::~SearchIndexBuilder()
{
    stop();
}

void SearchIndexBuilder::start (const juce::String& databasePath)
{
    if (building)
        return;

    path = databasePath;
    built = false;
    building = true;
    startThread (juce::Thread::Priority::low);
}

void SearchIndexBuilder::stop()
{
    stopThread (stopWaitMs);
    cancelPendingUpdate();
    building = false;
}

void SearchIndexBuilder::run()
{
    built = SearchIndex::install (path, [this] { return threadShouldExit(); });

    if (! threadShouldExit())
        triggerAsyncUpdate();
}

void SearchIndexBuilder::handleAsyncUpdate()
{
    // The thread has posted its last word; let it finish before it can be started again.
    waitForThreadToExit (-1);
    building = false;

    if (onEnded != nullptr)
        onEnded (built);
}

} // namespace kavo
