#pragma once

#include "engine/wavetables/Wavetable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace WavetableDetail
{
    /** A 2048-point real transform done as a 1024-point complex one on the even/odd samples.
        Forward is unscaled; inverse is scaled by 1/2048; spectra hold bins 0 to 1024. */
    class RealTransform
    {
    public:
        static constexpr int size = Wavetable::frameSize; // N
        static constexpr int half = size / 2;             // M, complex points
        static constexpr int bins = half + 1;

        RealTransform()
        {
            const double* sine = WavetableDetail::sineTable();
            for (int length = 2; length <= half; length <<= 1)
                for (int j = 0; j < length / 2; ++j)
                {
                    const int m = j * (size / length); // angle 2 pi j / length in table steps
                    stageRe[(std::size_t) (length / 2 + j)] = (float) sine[(m + 512) & 2047];
                    stageIm[(std::size_t) (length / 2 + j)] = (float) -sine[m];
                }

            // e^(-2 pi i k / N) for k = 0 to M, with the exact values at the quarter points.
            for (int k = 0; k <= half; ++k)
            {
                rotateRe[(std::size_t) k] = (float) sine[(k + 512) & 2047];
                rotateIm[(std::size_t) k] = (float) -sine[k & 2047];
            }

            for (int i = 0; i < half; ++i)
            {
                int r = 0;
                for (int b = 0; b < 10; ++b)
                    r |= ((i >> b) & 1) << (9 - b);
                bitReverse[(std::size_t) i] = (std::uint16_t) r;
            }
        }

        // Always inlined, so that a caller compiled for wider vectors gets wide loops here too.
        [[gnu::always_inline]] inline void forward (const float* x, float* outRe, float* outIm) noexcept
        {
            // Even samples as real parts, odd as imaginary, stored in bit-reversed order.
            for (int n = 0; n < half; ++n)
            {
                const auto r = (std::size_t) bitReverse[(std::size_t) n];
                re[r] = x[2 * n];
                im[r] = x[2 * n + 1];
            }
            butterflies();

            // X[k] = E[k] + W^k O[k], E and O the transforms of the even and odd samples.
            for (int k = 0; k <= half; ++k)
            {
                const auto a = (std::size_t) (k & (half - 1));
                const auto b = (std::size_t) ((half - k) & (half - 1));
                const float zr = re[a], zi = im[a];
                const float cr = re[b], ci = -im[b];
                const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
                const float orr = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
                const float wr = rotateRe[(std::size_t) k], wi = rotateIm[(std::size_t) k];
                outRe[k] = er + (wr * orr - wi * oi);
                outIm[k] = ei + (wr * oi + wi * orr);
            }
        }

        /** The inverse of a spectrum whose bins above highestBin are 0 (they are not read). */
        [[gnu::always_inline]] inline void inverse (const float* inRe, const float* inIm, float* x, int highestBin = half) noexcept
        {
            // Bins k and half - k are both 0 strictly between highestBin and half - highestBin.
            const int zeroFrom = std::min (highestBin + 1, half), zeroTo = std::max (half - highestBin, zeroFrom);
            const auto bin = [&] (const float* v, int k) { return k <= highestBin ? v[k] : 0.0f; };

            // The complex inverse is the forward transform of the conjugate, conjugated: the
            // imaginary parts are stored negated, in bit-reversed order, and negated on the way out.
            const auto prepare = [&] (int k)
            {
                const float xr = bin (inRe, k), xi = k == 0 ? 0.0f : bin (inIm, k);
                const float cr = bin (inRe, half - k), ci = k == 0 ? 0.0f : -bin (inIm, half - k);
                const float er = 0.5f * (xr + cr), ei = 0.5f * (xi + ci);
                const float dr = 0.5f * (xr - cr), di = 0.5f * (xi - ci);
                const float wr = rotateRe[(std::size_t) k], wi = -rotateIm[(std::size_t) k];
                const float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
                const auto r = (std::size_t) bitReverse[(std::size_t) k];
                re[r] = er - oi; // E + i O
                im[r] = -(ei + orr);
            };

            if (zeroTo > zeroFrom)
            {
                re.fill (0.0f);
                im.fill (0.0f);
            }
            for (int k = 0; k < zeroFrom; ++k)
                prepare (k);
            for (int k = zeroTo; k < half; ++k)
                prepare (k);

            butterflies();

            constexpr float scale = 1.0f / (float) half;
            for (int n = 0; n < half; ++n)
            {
                x[2 * n] = re[(std::size_t) n] * scale;
                x[2 * n + 1] = -im[(std::size_t) n] * scale;
            }
        }

    private:
        /** The forward complex transform's butterflies on re/im, already in bit-reversed order. */
        [[gnu::always_inline]] inline void butterflies() noexcept
        {
            // Lengths 2 and 4 need no multiplications (twiddles 1 and -i).
            for (int a = 0; a < half; a += 4)
            {
                float* r = re.data() + a;
                float* m = im.data() + a;
                const float r0 = r[0] + r[1], i0 = m[0] + m[1], r1 = r[0] - r[1], i1 = m[0] - m[1];
                const float r2 = r[2] + r[3], i2 = m[2] + m[3], r3 = r[2] - r[3], i3 = m[2] - m[3];
                r[0] = r0 + r2; m[0] = i0 + i2;
                r[2] = r0 - r2; m[2] = i0 - i2;
                r[1] = r1 + i3; m[1] = i1 - r3; // (r3 + i i3) * -i = i3 - i r3
                r[3] = r1 - i3; m[3] = i1 + r3;
            }

            for (int length = 8; length <= half; length <<= 1)
            {
                const int span = length / 2;
                const float* __restrict wRe = stageRe.data() + span;
                const float* __restrict wIm = stageIm.data() + span;
                for (int start = 0; start < half; start += length)
                {
                    // Four disjoint runs: the loop below runs in vectors.
                    float* __restrict ar = re.data() + start;
                    float* __restrict ai = im.data() + start;
                    float* __restrict br = re.data() + start + span;
                    float* __restrict bi = im.data() + start + span;
                   #pragma GCC ivdep
                    for (int j = 0; j < span; ++j)
                    {
                        const float tr = br[j] * wRe[j] - bi[j] * wIm[j];
                        const float ti = br[j] * wIm[j] + bi[j] * wRe[j];
                        br[j] = ar[j] - tr;
                        bi[j] = ai[j] - ti;
                        ar[j] += tr;
                        ai[j] += ti;
                    }
                }
            }
        }

        // Twiddles of each stage side by side: e^(-2 pi i j / length) at [length / 2 + j].
        std::array<float, half> stageRe {}, stageIm {};
        std::array<float, half + 1> rotateRe {}, rotateIm {};
        std::array<std::uint16_t, half> bitReverse {};
        std::array<float, half> re {}, im {};
    };

    /** RealTransform as it was first written (bit reversal by swaps, every bin read, scalar
        butterflies): the reference the level builder is tested against. */
    class RealTransformReference
    {
    public:
        static constexpr int size = Wavetable::frameSize; // N
        static constexpr int half = size / 2;             // M, complex points
        static constexpr int bins = half + 1;

        RealTransformReference()
        {
            const double* sine = WavetableDetail::sineTable();
            for (int length = 2; length <= half; length <<= 1)
                for (int j = 0; j < length / 2; ++j)
                {
                    const int m = j * (size / length); // angle 2 pi j / length in table steps
                    stageRe[(std::size_t) (length / 2 + j)] = (float) sine[(m + 512) & 2047];
                    stageIm[(std::size_t) (length / 2 + j)] = (float) -sine[m];
                }

            // e^(-2 pi i k / N) for k = 0 to M, with the exact values at the quarter points.
            for (int k = 0; k <= half; ++k)
            {
                rotateRe[(std::size_t) k] = (float) sine[(k + 512) & 2047];
                rotateIm[(std::size_t) k] = (float) -sine[k & 2047];
            }

            for (int i = 0; i < half; ++i)
            {
                int r = 0;
                for (int b = 0; b < 10; ++b)
                    r |= ((i >> b) & 1) << (9 - b);
                bitReverse[(std::size_t) i] = (std::uint16_t) r;
            }
        }

        void forward (const float* x, float* outRe, float* outIm) noexcept
        {
            for (int n = 0; n < half; ++n)
            {
                re[(std::size_t) n] = x[2 * n];
                im[(std::size_t) n] = x[2 * n + 1];
            }
            complexTransform (false);

            // X[k] = E[k] + W^k O[k], E and O the transforms of the even and odd samples.
            for (int k = 0; k <= half; ++k)
            {
                const auto a = (std::size_t) (k & (half - 1));
                const auto b = (std::size_t) ((half - k) & (half - 1));
                const float zr = re[a], zi = im[a];
                const float cr = re[b], ci = -im[b];
                const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
                const float orr = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
                const float wr = rotateRe[(std::size_t) k], wi = rotateIm[(std::size_t) k];
                outRe[k] = er + (wr * orr - wi * oi);
                outIm[k] = ei + (wr * oi + wi * orr);
            }
        }

        void inverse (const float* inRe, const float* inIm, float* x) noexcept
        {
            for (int k = 0; k < half; ++k)
            {
                const float xr = inRe[k], xi = k == 0 ? 0.0f : inIm[k];
                const float cr = inRe[half - k], ci = k == 0 ? 0.0f : -inIm[half - k];
                const float er = 0.5f * (xr + cr), ei = 0.5f * (xi + ci);
                const float dr = 0.5f * (xr - cr), di = 0.5f * (xi - ci);
                const float wr = rotateRe[(std::size_t) k], wi = -rotateIm[(std::size_t) k];
                const float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
                re[(std::size_t) k] = er - oi; // E + i O
                im[(std::size_t) k] = ei + orr;
            }
            complexTransform (true);

            constexpr float scale = 1.0f / (float) half;
            for (int n = 0; n < half; ++n)
            {
                x[2 * n] = re[(std::size_t) n] * scale;
                x[2 * n + 1] = im[(std::size_t) n] * scale;
            }
        }

    private:
        /** In-place forward complex transform of re/im; the inverse conjugates around it. */
        void complexTransform (bool inverse) noexcept
        {
            if (inverse)
                for (auto& v : im)
                    v = -v;

            for (int i = 0; i < half; ++i)
            {
                const int r = bitReverse[(std::size_t) i];
                if (r > i)
                {
                    std::swap (re[(std::size_t) i], re[(std::size_t) r]);
                    std::swap (im[(std::size_t) i], im[(std::size_t) r]);
                }
            }

            // Lengths 2 and 4 need no multiplications (twiddles 1 and -i).
            for (int a = 0; a < half; a += 4)
            {
                float* r = re.data() + a;
                float* m = im.data() + a;
                const float r0 = r[0] + r[1], i0 = m[0] + m[1], r1 = r[0] - r[1], i1 = m[0] - m[1];
                const float r2 = r[2] + r[3], i2 = m[2] + m[3], r3 = r[2] - r[3], i3 = m[2] - m[3];
                r[0] = r0 + r2; m[0] = i0 + i2;
                r[2] = r0 - r2; m[2] = i0 - i2;
                r[1] = r1 + i3; m[1] = i1 - r3; // (r3 + i i3) * -i = i3 - i r3
                r[3] = r1 - i3; m[3] = i1 + r3;
            }

            for (int length = 8; length <= half; length <<= 1)
            {
                const int span = length / 2;
                const float* wRe = stageRe.data() + span;
                const float* wIm = stageIm.data() + span;
                for (int start = 0; start < half; start += length)
                {
                    float* ar = re.data() + start;
                    float* ai = im.data() + start;
                    float* br = ar + span;
                    float* bi = ai + span;
                    for (int j = 0; j < span; ++j)
                    {
                        const float tr = br[j] * wRe[j] - bi[j] * wIm[j];
                        const float ti = br[j] * wIm[j] + bi[j] * wRe[j];
                        br[j] = ar[j] - tr;
                        bi[j] = ai[j] - ti;
                        ar[j] += tr;
                        ai[j] += ti;
                    }
                }
            }

            if (inverse)
                for (auto& v : im)
                    v = -v;
        }

        // Twiddles of each stage side by side: e^(-2 pi i j / length) at [length / 2 + j].
        std::array<float, half> stageRe {}, stageIm {};
        std::array<float, half + 1> rotateRe {}, rotateIm {};
        std::array<std::uint16_t, half> bitReverse {};
        std::array<float, half> re {}, im {};
    };

    /** Wavetable::buildLevels as it was first written, on RealTransformReference: the reference
        for tests. */
    void buildLevelsReference (Wavetable& table);

    //==============================================================================
    /** An in-place complex transform of 2^order points on split real and imaginary arrays
        (iterative radix 2). Twiddles are made once, in double precision, so one object can be
        shared by any number of threads: transforms keep no state of their own. */
    template <typename Sample>
    class ComplexTransform
    {
    public:
        explicit ComplexTransform (int order)
            : size (1 << order), twiddleRe ((std::size_t) size), twiddleIm ((std::size_t) size)
        {
            constexpr double twoPi = 6.283185307179586476925286766559;
            for (int length = 2; length <= size; length <<= 1)
                for (int j = 0; j < length / 2; ++j)
                {
                    const double angle = twoPi * (double) j / (double) length;
                    twiddleRe[(std::size_t) (length / 2 + j)] = (Sample) std::cos (angle);
                    twiddleIm[(std::size_t) (length / 2 + j)] = (Sample) -std::sin (angle);
                }

            for (int i = 0; i < size; ++i)
            {
                int r = 0;
                for (int b = 0; b < order; ++b)
                    r |= ((i >> b) & 1) << (order - 1 - b);
                if (r > i)
                    swaps.push_back ({ (std::uint32_t) i, (std::uint32_t) r });
            }
        }

        /** X[k] = sum of x[n] e^(-2 pi i k n / size), unscaled. */
        [[gnu::always_inline]] inline void forward (Sample* re, Sample* im) const noexcept
        {
            for (const auto& [a, b] : swaps)
            {
                std::swap (re[a], re[b]);
                std::swap (im[a], im[b]);
            }

            for (int a = 0; a < size; a += 2)
            {
                const Sample r0 = re[a], i0 = im[a], r1 = re[a + 1], i1 = im[a + 1];
                re[a] = r0 + r1; im[a] = i0 + i1;
                re[a + 1] = r0 - r1; im[a + 1] = i0 - i1;
            }

            for (int length = 4; length <= size; length <<= 1)
            {
                const int span = length / 2;
                const Sample* __restrict wRe = twiddleRe.data() + span;
                const Sample* __restrict wIm = twiddleIm.data() + span;
                for (int start = 0; start < size; start += length)
                {
                    Sample* __restrict ar = re + start;
                    Sample* __restrict ai = im + start;
                    Sample* __restrict br = re + start + span;
                    Sample* __restrict bi = im + start + span;
                   #pragma GCC ivdep
                    for (int j = 0; j < span; ++j)
                    {
                        const Sample tr = br[j] * wRe[j] - bi[j] * wIm[j];
                        const Sample ti = br[j] * wIm[j] + bi[j] * wRe[j];
                        br[j] = ar[j] - tr;
                        bi[j] = ai[j] - ti;
                        ar[j] += tr;
                        ai[j] += ti;
                    }
                }
            }
        }

        /** x[n] = sum of X[k] e^(+2 pi i k n / size), unscaled: the forward transform with the
            real and imaginary parts swapped on the way in and out. */
        [[gnu::always_inline]] inline void inverse (Sample* re, Sample* im) const noexcept { forward (im, re); }

        const int size;

    private:
        std::vector<Sample> twiddleRe, twiddleIm; // e^(-2 pi i j / length) at [length / 2 + j]
        std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps;
    };

    /** The double-precision transforms of 1024 and 2048 points, made once per process. */
    const ComplexTransform<double>& complexTransform1024();
    const ComplexTransform<double>& complexTransform2048();

    /** A frame's harmonic content in double precision: frame[i] = sum over k of
        sines[k] sin(k t) + cosines[k] cos(k t), t = 2 pi i / 2048, k = 0 to 1024. */
    struct HarmonicSpectrum
    {
        std::array<double, 1025> sines {}, cosines {};

        void clear() noexcept
        {
            sines.fill (0.0);
            cosines.fill (0.0);
        }

        /** a sin(k t + phase) for any whole k: k is taken modulo 2048 (as addHarmonic does). */
        void add (int harmonic, double amplitude, double phase = 0.0) noexcept;
    };

    /** Adds the 2048 samples of a harmonic spectrum to out, by one inverse real transform in double precision. */
    void synthesiseHarmonics (const HarmonicSpectrum& spectrum, double* out) noexcept;

    /** Adds a sin(r 2 pi i / 2048) for i = 0 to 2047 to out (double precision throughout). */
    void addPartialExact (double* out, double ratio, double amplitude) noexcept;

    /** Adds the partials m * ratio at amplitudes[m - 1], m = 1 to count, to out, in double
        precision throughout: the first 1024 as the chirp-z form of their sum (five 2048-point
        transforms), any further ones one by one. */
    void addPartialSeriesExact (double* out, double ratio, const double* amplitudes, int count);
}
