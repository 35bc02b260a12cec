#pragma once

#include "library/LibraryState.h"
#include "state/KavoLogger.h"

#include <juce_events/juce_events.h>

#include <map>
#include <mutex>
#include <utility>

namespace kavo
{

/** Keeps the file and tagged counts of the libraries in memory in line with the database, which
    other hosts write as well as this one: a thread of its own watches the database's data version
    on a read-only connection and, whenever it changed, reads every library's stored counts; the
    message thread then gives them to the libraries this host knows (the library manager follows
    through their change messages). Adding and dropping whole libraries is left to
    LocalDataService::syncFileSources. */
class LibraryCountsWatcher : private juce::Thread,
                             private juce::AsyncUpdater
{
public:
    LibraryCountsWatcher();
    ~LibraryCountsWatcher() override;

    /** Watches the database at the path, reading the counts once at once; a watch under way
        is stopped first. */
    void start (const juce::String& databasePath);

    /** Stops watching and waits for the thread; counts read and not yet given are dropped. */
    void stop();

    /** How often the data version is read. */
    static constexpr int pollMs = 250;

private:
    void run() override;
    void handleAsyncUpdate() override;

    juce::String path;

    /** Library id -> (file count, tagged count), read and not yet given to the libraries. */
    std::map<int, std::pair<int, int>> readCounts;
    std::mutex readCountsMutex;

    juce::SharedResourcePointer<LibraryState> libraryState;
    juce::SharedResourcePointer<KavoLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (LibraryCountsWatcher)
};

} // namespace kavo
