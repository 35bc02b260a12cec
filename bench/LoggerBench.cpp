// Logging one line through the shared logger, against appending the same line to a file with a
// plain stream (the logger's cost over the bare write is its lock and reopening the file).
#include <benchmark/benchmark.h>

#include "state/KavoLogger.h"

#include <fstream>

static void BM_KavoLoggerLine (benchmark::State& state)
{
    juce::SharedResourcePointer<kavo::KavoLogger> logger;
    for (auto _ : state)
        logger->logMessage ("LocalDataService:: Opened DB at : /home/user/.config/KAVO/kavo.db3");
}
BENCHMARK (BM_KavoLoggerLine);

static void BM_Baseline_OpenAppendCloseLine (benchmark::State& state)
{
    const auto file = juce::File::createTempFile ("bench.txt");
    for (auto _ : state)
    {
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::app | std::ios::binary);
        out << "LocalDataService:: Opened DB at : /home/user/.config/KAVO/kavo.db3\r\n";
    }
    file.deleteFile();
}
BENCHMARK (BM_Baseline_OpenAppendCloseLine);
