#include "audio/SampleMeasure.h"

#include <cmath>

namespace kavo
{

bool SampleMeasure::isLoop (double lengthMs, double minLoopLengthMs) noexcept
{
    return lengthMs > 0.0 && lengthMs >= minLoopLengthMs;
}

double SampleMeasure::tempoForLength (double lengthMs) noexcept
{
    if (! (lengthMs > 0.0))
        return 0.0;

    auto tempo = 60000.0 / (lengthMs * 0.25);

    // An absurd length (from an absurd sample rate) would never fold.
    if (! std::isfinite (tempo) || tempo <= 0.0)
        return 0.0;

    while (tempo > 150.0)
        tempo *= 0.5;

    while (tempo <= 75.0)
        tempo *= 2.0;

    return tempo;
}

} // namespace kavo
