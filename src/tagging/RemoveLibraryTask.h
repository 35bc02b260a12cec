#pragma once

#include "library/LocalDataService.h"
#include "tagging/ThreadWithModal.h"

namespace kavo
{

/** Deletes everything stored about one library, in one transaction on the job thread, behind the
    "Removing Library Source." spinner. Nothing on disk is touched. */
class RemoveLibraryTask : public ThreadWithModal
{
public:
    RemoveLibraryTask (JobHost* host, LocalDataService& dataService);
    ~RemoveLibraryTask() override;

    void run() override;

    LocalDataService& dataService;
    /** The library to remove; -1 removes nothing. */
    int sourceId = -1;
    /** Set when the removal was committed. */
    bool removed = false;

    static constexpr int stopWaitMs = 10000;
};

} // namespace kavo
