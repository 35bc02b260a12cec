#pragma once

namespace kavo
{

/** What the analyser measured of one stored file: its length, whether it plays as a loop, and a
    tempo guess (0 when none). */
struct AnalysisResult
{
    int fileId = -1;
    double lengthMs = 0.0;
    bool isLoop = false;
    double tempo = 0.0;
};

} // namespace kavo
