#pragma once
// The background analysis of a host, as the analysing plug-in instance runs it beside the library
// jobs: the analyser on its "analysis" thread measures the stored files of the libraries the host
// knows, and the analysis data service writes the results on the message thread and keeps the
// libraries' analysed counts and statuses. The controller's check whether files wait runs every
// few milliseconds here, so the analysis keeps up with a library being added.

#include "library/AnalysisDataService.h"
#include "multihost/HostServices.h"
#include "tagging/AudioFileAnalyser.h"

#include <memory>

namespace kavo::test::hosts
{

class HostAnalysis : private juce::Timer
{
public:
    explicit HostAnalysis (HostServices& host)
        : service (host.model, host.data, host.list)
    {
        analyser = std::make_unique<AudioFileAnalyser> (thread, service);
        service.setAnalyser (analyser.get());
        service.open (databaseFile().getFullPathName());

        analyser->config.analysisIntervalMs = 2;
        service.config.resultRetryMs = 2;
        analyser->enabled = true;
        startTimer (checkMs);
    }

    ~HostAnalysis() override
    {
        stopTimer();
        analyser->stopAnalysing();
        thread.stopThread (-1);
        service.stop();
        analyser.reset();
        service.closeDb();
    }

    /** True when nothing waits to be measured or written. */
    bool isIdle()
    {
        return thread.getNumClients() == 0 && ! analyser->hasResults() && service.getPendingResults().empty()
            && ! service.hasUnanalysedFiles();
    }

private:
    void timerCallback() override
    {
        if (analyser->hasResults() && ! service.isTimerRunning())
            service.startTimer (service.config.resultRetryMs);

        if (thread.getNumClients() == 0 && service.hasUnanalysedFiles())
        {
            analyser->startAnalysing();
            thread.startThread (juce::Thread::Priority::low);
        }
    }

    static constexpr int checkMs = 5;

    AnalysisDataService service;
    juce::TimeSliceThread thread { "analysis" };
    std::unique_ptr<AudioFileAnalyser> analyser;

    JUCE_DECLARE_NON_COPYABLE (HostAnalysis)
};

} // namespace kavo::test::hosts
