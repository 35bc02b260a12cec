/*
 * Measures stored files on a time-slice thread in small batches. A slice waits while earlier
 * results are untaken, refills its queue from the data service once it has run dry, leaving out
 * set-aside ids, and moves a batch off the front under the lock. It then asks the service which of
 * those files are still unmeasured and reads their headers with the lock released. Results and
 * missing ids go back under the lock, and one change message tells the data service, listening
 * since construction, to take them.
 */
#include "tagging/AudioFileAnalyser.h"

#include "audio/SampleMeasure.h"
#include "library/AnalysisDataService.h"

#include <cmath>
#include <limits>

namespace kavo
{

// The shortest loop length is read here on the constructing thread and again in startAnalysing, so
// slices never read the settings themselves.
AudioFileAnalyser::AudioFileAnalyser (juce::TimeSliceThread& analysisThread, AnalysisDataService& dataService)
    : thread (analysisThread),
      service (dataService),
      minLoopLengthMs (settings->getMinimumLoopLengthMs())
{
    addChangeListener (&service);
}

AudioFileAnalyser::~AudioFileAnalyser()
{
    // Off the thread first, so no slice sends a change message while the listener goes.
    stopAnalysing();
    removeChangeListener (&service);
    service.analyserDestroyed (this);
}

//==================================================================================================
void AudioFileAnalyser::startAnalysing()
{
    trace ("AudioFileAnalyser::startAnalysing");

    if (! enabled)
    {
        logger->logMessage ("AudioFileAnalyser:: !!! This analyser is not enabled");
        return;
    }

    {
        const juce::ScopedLock sl (lock);
        // Cleared before the analyser goes back on the thread, so its first fetch already includes
        // the files set aside earlier.
        setAsideIds.clear();
    }

    minLoopLengthMs = settings->getMinimumLoopLengthMs();
    thread.addTimeSliceClient (this);
}

void AudioFileAnalyser::stopAnalysing()
{
    trace ("AudioFileAnalyser::stopAnalysing");
    thread.removeTimeSliceClient (this);
}

void AudioFileAnalyser::reset()
{
    const juce::ScopedLock sl (lock);
    filesToAnalyse.clear();
    // Set-aside ids survive a reset; only startAnalysing forgets them.
    results.clear();
}

bool AudioFileAnalyser::hasResults() const
{
    const juce::ScopedLock sl (lock);
    return ! results.empty();
}

void AudioFileAnalyser::setAside (int fileId)
{
    const juce::ScopedLock sl (lock);
    setAsideIds.insert (fileId);
}

//==================================================================================================
int AudioFileAnalyser::useTimeSlice()
{
    // leaveOut is a copy taken under the lock, so the service call below runs unlocked.
    std::set<int> leaveOut;
    bool needsFetch = false;

    {
        const juce::ScopedLock sl (lock);

        // The data service has not taken the last results yet.
        if (! results.empty())
            return config.analysisIntervalMs;

        needsFetch = filesToAnalyse.empty();

        if (needsFetch)
            leaveOut = setAsideIds;
    }

    if (needsFetch)
    {
        auto fetched = service.getUnanalysedFiles (leaveOut);

        // No unmeasured file is left outside the set-aside ids, so the slice returns -1, the
        // nothing-left answer.
        if (fetched.empty())
            return -1;

        const juce::ScopedLock sl (lock);
        filesToAnalyse.clear();

        for (auto& entry : fetched)
            filesToAnalyse.emplace_back (entry.id, std::move (entry.file));
    }

    std::vector<std::pair<int, juce::File>> batch;

    {
        const juce::ScopedLock sl (lock);
        // jmax guards a zero or negative setting: with analysisFilesPerSlice at 0, one file still
        // goes per slice; with 5 per slice and 3 queued, 3 go.
        const auto count = std::min (filesToAnalyse.size(), (size_t) juce::jmax (1, config.analysisFilesPerSlice));

        for (size_t i = 0; i < count; ++i)
        {
            batch.push_back (std::move (filesToAnalyse.front()));
            filesToAnalyse.pop_front();
        }
    }

    // Fetched a while ago: a file measured since then is left as it is.
    std::vector<int> batchIds;

    for (const auto& entry : batch)
        batchIds.push_back (entry.first);

    const auto unmeasured = service.stillUnanalysed (batchIds);

    // The files are read without the lock, so the message thread never waits for a disk.
    std::vector<AnalysisResult> measured;
    std::vector<int> missing;

    for (const auto& [id, file] : batch)
    {
        if (unmeasured.count (id) == 0)
        {
            trace ("AudioFileAnalyser:: " + file.getFullPathName() + " was measured meanwhile");
            continue;
        }

        if (! file.exists())
        {
            trace ("AudioFileAnalyser:: " + file.getFullPathName() + " is missing, leaving it for later");
            missing.push_back (id);
            continue;
        }

        // minLoopLengthMs is atomic because startAnalysing can overwrite it on the message thread
        // while this slice runs.
        measured.push_back (resultForLength (id, measureLength (file), minLoopLengthMs.load()));
    }

    {
        const juce::ScopedLock sl (lock);
        results.insert (results.end(), measured.begin(), measured.end());
        // Missing ids are set aside so the next fetch moves past them instead of returning the
        // same files again.
        setAsideIds.insert (missing.begin(), missing.end());
    }

    if (! measured.empty())
        sendChangeMessage();

    return config.analysisIntervalMs;
}

//==================================================================================================
double AudioFileAnalyser::measureLength (const juce::File& file)
{
    try
    {
        if (const auto reader = formats.createReaderFor (file))
        {
            const auto samples = reader->lengthInSamples;
            const auto rate = reader->sampleRate;

            // The integer product is exact while samples * 1000 fits in int64, e.g. 88200 samples
            // at 44100 Hz give 88200000 / 44100 = 2000 ms; beyond that the product is taken in
            // doubles so it cannot overflow.
            if (samples <= std::numeric_limits<juce::int64>::max() / 1000)
                return (double) (samples * 1000) / rate;

            return (double) samples * 1000.0 / rate;
        }
    }
    catch (...)
    {
        // A reader that throws reads nothing; nothing may leave the analysis thread.
    }

    logger->logMessage ("AudioFileAnalyser:: Reader for " + file.getFullPathName() + " was nullptr");
    return -2.0;
}

AnalysisResult AudioFileAnalyser::resultForLength (int fileId, double lengthMs, double minLoopLengthMs)
{
    AnalysisResult result;
    result.fileId = fileId;
    result.lengthMs = lengthMs;
    result.isLoop = SampleMeasure::isLoop (lengthMs, minLoopLengthMs);
    result.tempo = SampleMeasure::tempoForLength (lengthMs);
    return result;
}

double AudioFileAnalyser::tempoForLength (double lengthMs)
{
    return SampleMeasure::tempoForLength (lengthMs);
}

void AudioFileAnalyser::trace (const juce::String& message)
{
    if (config.logAnalysis)
        logger->logMessage (message);
}

} // namespace kavo
