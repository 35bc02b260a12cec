#pragma once

#include "library/LocalDataService.h"
#include "tagging/ThreadWithModal.h"

#include <optional>

namespace kavo
{

/** Removes the links of the deleted tags on the job thread, in short writes, behind the
    "Removing Tag." progress bar. Stopped (window closed, instance gone), it leaves the rest to the
    next run; the tags themselves are gone already. */
class DeleteTagsJob : public ThreadWithModal
{
public:
    DeleteTagsJob (JobHost* host, LocalDataService& dataService);
    ~DeleteTagsJob() override;

    void run() override;

    LocalDataService& dataService;
    /** The number of untagged markers added, once every link is removed. */
    std::optional<int> markersAdded;

    static constexpr int stopWaitMs = 10000;
};

/** Empties the library database on the job thread behind the "Resetting Everything." spinner,
    in one transaction, so the window answers meanwhile; a reset cut short (window or instance
    closed) is rolled back and changes nothing. */
class ResetLibraryJob : public ThreadWithModal
{
public:
    ResetLibraryJob (JobHost* host, LocalDataService& dataService);
    ~ResetLibraryJob() override;

    void run() override;

    LocalDataService& dataService;
    /** The tag tree stored with the reset, read on the message thread. */
    const std::optional<std::vector<StoredTag>> tagTree;
    /** Set once the reset was committed. */
    bool cleared = false;

    static constexpr int stopWaitMs = 10000;
};

} // namespace kavo
