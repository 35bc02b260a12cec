#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "library/AnalysisResult.h"
#include "audio/SampleFormats.h"
#include "state/Config.h"
#include "state/KavoLogger.h"
#include "state/SettingsState.h"

#include <atomic>
#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace kavo
{

class AnalysisDataService;

/** Measures, in the background, the stored files whose length is not known yet: each file's
    header gives its length in milliseconds, from which follow the loop flag and a tempo guess.
    It runs on the instance's "analysis" thread, at most analysisFilesPerSlice files per slice and
    analysisIntervalMs between slices, and hands its results to the data service (a change
    message), which writes them on the message thread.

    The lock guards the lists and is only held for moments, never while a file or the database
    is read, so the message thread never waits on file I/O. While results wait for the data
    service nothing new is measured.

    A file that is missing (say its drive is unplugged) gets no result: it stays at length -1 so
    it is measured once it is back, and is set aside until the next startAnalysing() so the fetch
    moves on past it. A file that exists but cannot be read gets length -2 and is not fetched
    again. */
class AudioFileAnalyser : public juce::TimeSliceClient,
                          public juce::ChangeBroadcaster
{
public:
    AudioFileAnalyser (juce::TimeSliceThread& thread, AnalysisDataService& service);
    ~AudioFileAnalyser() override;

    /** Puts the analyser on its thread when it is enabled; the caller starts the thread.
        Also forgets the files set aside, so they are tried again. */
    void startAnalysing();

    /** Takes the analyser off its thread, waiting for a running slice to end. Both lists stay. */
    void stopAnalysing();

    /** Empties the files to measure and the results. */
    void reset();

    /** One slice: returns the time until the next one, or -1 when nothing is left to measure. */
    int useTimeSlice() override;

    /** True while results wait for the data service. */
    bool hasResults() const;

    /** Leaves the file out of later fetches until the next startAnalysing(). */
    void setAside (int fileId);

    /** What a measured length gives: the loop flag and the tempo guess. */
    static AnalysisResult resultForLength (int fileId, double lengthMs, double minLoopLengthMs);

    /** One bar of four beats in the length, folded into (75, 150]; 0 without a usable length. */
    static double tempoForLength (double lengthMs);

    /** Set for the one live instance of the process that analyses, until it goes; a disabled
        analyser refuses to start. */
    std::atomic<bool> enabled { false };

    /** Guards results (and the analyser's own lists). */
    juce::CriticalSection lock;

    /** Measured and not taken by the data service yet. */
    std::vector<AnalysisResult> results;

    /** The analyser's own tuning: analysisIntervalMs, analysisFilesPerSlice and logAnalysis. */
    Config config;

private:
    /** The length in ms of a file that exists, or -2 when no format reads it. */
    double measureLength (const juce::File& file);

    void trace (const juce::String& message);

    juce::TimeSliceThread& thread;
    AnalysisDataService& service;
    SampleFormats formats;
    juce::SharedResourcePointer<KavoLogger> logger;
    juce::SharedResourcePointer<SettingsState> settings;

    /** The settings' shortest loop, taken on the message thread when the analyser is made and
        each time it starts, for the slices on the analysis thread. */
    std::atomic<double> minLoopLengthMs;

    std::deque<std::pair<int, juce::File>> filesToAnalyse;
    std::set<int> setAsideIds;

    JUCE_DECLARE_NON_COPYABLE (AudioFileAnalyser)
};

} // namespace kavo
