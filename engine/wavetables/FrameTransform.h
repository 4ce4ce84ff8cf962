#pragma once

#include "engine/wavetables/Wavetable.h"

#include <array>
#include <cstdint>
#include <utility>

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
}
