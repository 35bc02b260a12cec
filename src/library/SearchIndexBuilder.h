#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace kavo
{

/** Builds the search index objects of a library database (SearchIndex::install) on a thread of
    its own, and tells the message thread when the build has ended.

    Stopping it, or destroying it, stops the step under way; what was built stays for the next
    build to go on from. */
class SearchIndexBuilder : private juce::Thread,
                           private juce::AsyncUpdater
{
public:
    /** onEnded runs on the message thread once a started build has ended, with whether it built
        the index; never after stop() or destruction. */
    explicit SearchIndexBuilder (std::function<void (bool built)> onEnded);
    ~SearchIndexBuilder() override;

    /** Starts building the index of the database at the path; does nothing while a build runs. */
    void start (const juce::String& databasePath);

    /** Stops a build under way and waits for its thread. */
    void stop();

    /** True from start until the end of the build has been told. */
    bool isBuilding() const { return building; }

private:
    void run() override;
    void handleAsyncUpdate() override;

    std::function<void (bool)> onEnded;
    juce::String path;
    bool built = false;
    bool building = false;

    JUCE_DECLARE_NON_COPYABLE (SearchIndexBuilder)
};

} // namespace kavo
