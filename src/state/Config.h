#pragma once

namespace kavo
{

/** Tuning constants and developer switches. Every holder keeps its own copy; the switches are set
    from marker files by the holder's constructor and never change afterwards. */
struct Config
{
    int previewNote = 60;
    double minLoopLengthMs = 1200.0;
    bool logAnalysis = false;
    int analysisFetchLimit = 100;
    int analysisIntervalMs = 1500;
    int analysisFilesPerSlice = 20;
    int resultRetryMs = 70;
    bool useRegex = false;
    bool allParents = false;
    int typeAheadDelayMs = 200;
    bool keepPreviewing = false;
    bool useOpenGL = false;
    bool alwaysUpdateReady = false;
};

} // namespace kavo
