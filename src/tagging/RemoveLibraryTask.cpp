/*
 * Runs the removal of one library on the job thread and records whether the store reported it
 * committed.
 */
#include "tagging/RemoveLibraryTask.h"

namespace kavo
{

RemoveLibraryTask::RemoveLibraryTask (JobHost* host, LocalDataService& service)
    : ThreadWithModal (TRANS ("Removing Library Source."), false, false, host, stopWaitMs, {}),
      dataService (service)
{
}

RemoveLibraryTask::~RemoveLibraryTask()
{
    waitForJobToEnd();
}

void RemoveLibraryTask::run()
{
    // The default id means no library was chosen, so nothing is deleted.
    if (sourceId == -1)
        return;

    removed = dataService.deleteSource (sourceId);
}

} // namespace kavo
