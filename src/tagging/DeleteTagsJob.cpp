/*
 * Runs the database work of the two library jobs on their thread. Each run hands the data service
 * a stop check wired to threadShouldExit, so closing the dialog or the instance cuts the work
 * short. It stores the outcome for the message thread to read once the job has ended.
 */
#include "tagging/DeleteTagsJob.h"

namespace kavo
{

DeleteTagsJob::DeleteTagsJob (JobHost* host, LocalDataService& service)
    : ThreadWithModal (TRANS ("Removing Tag."), true, false, host, stopWaitMs, {}),
      dataService (service)
{
}

DeleteTagsJob::~DeleteTagsJob()
{
    // Waits so that run never outlives the service reference or the result fields.
    waitForJobToEnd();
}

void DeleteTagsJob::run()
{
    markersAdded = dataService.clearDeletedTagRows ([this] { return threadShouldExit(); },
                                                    [this] (double progress) { setProgress (progress); });
}

//==================================================================================================
ResetLibraryJob::ResetLibraryJob (JobHost* host, LocalDataService& service)
    : ThreadWithModal (TRANS ("Resetting Everything."), false, false, host, stopWaitMs, {}),
      dataService (service),
      tagTree (service.readTagTreeRows())
{
}

ResetLibraryJob::~ResetLibraryJob()
{
    waitForJobToEnd();
}

void ResetLibraryJob::run()
{
    cleared = dataService.clearLibraryData (tagTree, [this] { return threadShouldExit(); });
}

} // namespace kavo
