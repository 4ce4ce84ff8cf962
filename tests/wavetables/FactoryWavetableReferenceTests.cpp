#include "engine/wavetables/FactoryWavetables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

// The factory tables sum their sines in double precision (harmonics by an inverse transform,
// partial series by the chirp-z transform, single partials by rotations) and round each sample
// once. The reference adds every term, rounded to float, to the frame one after another, as the
// tables were first made. The two differ by the reference's own accumulated rounding.
TEST (FactoryWavetableReference, EveryTableLevelAndFrameMatchesTheTermByTermReference)
{
    const auto shared = getSharedFactoryWavetables();
    const int count = (int) shared->size();

    std::vector<double> worst ((std::size_t) count, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            for (int index = t; index < count; index += 4)
            {
                const auto reference = createFactoryWavetableReference (index);
                const Wavetable& table = *(*shared)[(std::size_t) index].table;
                double w = reference->numFrames == table.numFrames && reference->samples.size() == table.samples.size() ? 0.0 : INFINITY;
                for (std::size_t i = 0; w < INFINITY && i < table.samples.size(); ++i)
                    w = std::max (w, (double) std::abs (table.samples[i] - reference->samples[i]));
                worst[(std::size_t) index] = w;
            }
        });
    for (auto& t : threads)
        t.join();

    // 1e-5 of full scale; Supersaw's reference adds 7000 float terms per sample and itself strays
    // up to 2.5e-5 from the exact sum (the double-precision sum the literal-sine test checks).
    // Measured: Supersaw 3.0e-5, Sync Sweep 4.9e-6, PWM Sweep 3.1e-6, the rest below 2.4e-6,
    // the directly written tables (Sine, FM, Wavefold, Bitcrush) 0.
    for (int index = 0; index < count; ++index)
    {
        const double bound = index == 5 ? 4e-5 : 1e-5;
        EXPECT_LE (worst[(std::size_t) index], bound) << (*shared)[(std::size_t) index].name;
    }
}
