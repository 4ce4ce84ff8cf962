/*
 * Fills output arrays with exp2, sine and cosine, sine alone, float sin(2 pi p), tangent and the
 * filter's per-sample terms. Each public function first hands the array to a four-lane AVX2/FMA
 * loop when useLanes() holds. That loop covers whole groups of four and returns how many it did; a
 * scalar loop over the scalar:: forms then finishes the rest, or the whole array. The lane path is
 * chosen at every call from a CPU check made once and an atomic switch. On builds without the lane
 * code, stubs return 0 and every element runs scalar.
 */
#include "engine/voice/VoiceMath.h"

#include <atomic>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
  #include <immintrin.h>
  #define KV_VOICE_MATH_LANES 1
#else
  #define KV_VOICE_MATH_LANES 0
#endif

namespace voicemath
{
namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    // Read with relaxed order at the start of each call, so a change from setVectorPathAllowed
    // takes effect from the next call and never part-way through an array.
    std::atomic<bool> vectorAllowed { true };

    // NaN fails both comparisons, so it counts as outside and reaches std::exp2 instead of the
    // exponent-bit construction.
    bool inExp2Range (double x) noexcept { return x >= -1000.0 && x <= 1000.0; }

#if KV_VOICE_MATH_LANES
    // Lets these functions use AVX2 and FMA while the rest of the file is built for the baseline;
    // they may run only once lanesAvailable() has returned true.
    #define KV_VOICE_MATH_TARGET __attribute__ ((target ("avx2,fma")))

    bool lanesAvailable() noexcept
    {
        // A function-local static, so the CPU is queried once and later calls only read the cached
        // flag.
        static const bool available = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        return available;
    }

    // One Horner step, acc * z + c, fused into a single rounding.
    KV_VOICE_MATH_TARGET inline __m256d poly (__m256d z, __m256d c, __m256d acc) noexcept
    {
        return _mm256_fmadd_pd (acc, z, c);
    }

    /** The scalar sinCos, four lanes at once (quadrant choice by blends and sign flips). */
    KV_VOICE_MATH_TARGET inline void sinCosLanes (__m256d t, __m256d& sine, __m256d& cosine) noexcept
    {
        using namespace scalar;
        // q is t * 2/pi rounded to the nearest integer; for example t = 2.0 gives 1.273, so q = 1.
        const __m256d q = _mm256_round_pd (_mm256_mul_pd (t, _mm256_set1_pd (twoOverPi)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        // r = t - q pi/2, subtracting the high and low parts of pi/2 separately to keep the
        // reduction accurate; t = 2.0 gives r of about 0.4292.
        const __m256d r = _mm256_fnmadd_pd (q, _mm256_set1_pd (pio2Lo), _mm256_fnmadd_pd (q, _mm256_set1_pd (pio2Hi), t));
        const __m256d z = _mm256_mul_pd (r, r);

        __m256d s = _mm256_set1_pd (s17);
        s = poly (z, _mm256_set1_pd (s15), s);
        s = poly (z, _mm256_set1_pd (s13), s);
        s = poly (z, _mm256_set1_pd (s11), s);
        s = poly (z, _mm256_set1_pd (s9), s);
        s = poly (z, _mm256_set1_pd (s7), s);
        s = poly (z, _mm256_set1_pd (s5), s);
        s = poly (z, _mm256_set1_pd (s3), s);
        // sin r = r + r^3 * s(z), with r^2 in z.
        const __m256d sr = _mm256_fmadd_pd (_mm256_mul_pd (r, z), s, r);

        __m256d c = _mm256_set1_pd (c18);
        c = poly (z, _mm256_set1_pd (c16), c);
        c = poly (z, _mm256_set1_pd (c14), c);
        c = poly (z, _mm256_set1_pd (c12), c);
        c = poly (z, _mm256_set1_pd (c10), c);
        c = poly (z, _mm256_set1_pd (c8), c);
        c = poly (z, _mm256_set1_pd (c6), c);
        c = poly (z, _mm256_set1_pd (c4), c);
        c = poly (z, _mm256_set1_pd (c2), c);
        // cos r = 1 + z * c(z).
        const __m256d cr = _mm256_fmadd_pd (z, c, _mm256_set1_pd (1.0));

        // Quadrant bits: bit 0 swaps sine and cosine, bit 1 negates the sine, bit 1 of (q + 1) the cosine.
        const __m256i qi = _mm256_cvtepi32_epi64 (_mm256_cvtpd_epi32 (q));
        // Shifting each bit to bit 63 makes it a sign bit, which blendv reads as its mask and xor
        // uses as a negation. With t = 2.0 and q = 1, sine takes cos 0.4292, about 0.909. Cosine
        // takes sin 0.4292 with bit 1 of q + 1 set, giving about -0.416. Both match sin 2 and cos
        // 2.
        const __m256d swap = _mm256_castsi256_pd (_mm256_slli_epi64 (qi, 63));
        const __m256d sineSign = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_srli_epi64 (qi, 1), 63));
        const __m256d cosineSign = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_srli_epi64 (_mm256_add_epi64 (qi, _mm256_set1_epi64x (1)), 1), 63));
        sine = _mm256_xor_pd (_mm256_blendv_pd (sr, cr, swap), sineSign);
        cosine = _mm256_xor_pd (_mm256_blendv_pd (cr, sr, swap), cosineSign);
    }

    /** The scalar sin, four lanes at once. */
    KV_VOICE_MATH_TARGET inline __m256d sinLanes (__m256d t) noexcept
    {
        using namespace scalar;
        // Reduces by whole multiples of pi, since 0.5 * twoOverPi is 1/pi; sin(r + k pi) is sin r
        // with the sign of (-1)^k.
        const __m256d k = _mm256_round_pd (_mm256_mul_pd (t, _mm256_set1_pd (0.5 * twoOverPi)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d r = _mm256_fnmadd_pd (k, _mm256_set1_pd (2.0 * pio2Lo), _mm256_fnmadd_pd (k, _mm256_set1_pd (2.0 * pio2Hi), t));
        const __m256d z = _mm256_mul_pd (r, r);
        __m256d s = _mm256_set1_pd (w25);
        // Horner from w23 down to w3, starting from w25.
        for (const double c : { w23, w21, w19, w17, w15, w13, w11, w9, w7, w5, w3 })
            s = poly (z, _mm256_set1_pd (c), s);
        const __m256d sr = _mm256_fmadd_pd (_mm256_mul_pd (r, z), s, r);
        const __m256i ki = _mm256_cvtepi32_epi64 (_mm256_cvtpd_epi32 (k));
        // The low bit of k, shifted into the sign position, negates the odd multiples of pi.
        return _mm256_xor_pd (sr, _mm256_castsi256_pd (_mm256_slli_epi64 (ki, 63)));
    }

    KV_VOICE_MATH_TARGET inline __m256d exp2Lanes (__m256d x) noexcept
    {
        using namespace scalar;
        // n = round(x), leaving f in [-0.5, 0.5] for the series.
        const __m256d n = _mm256_round_pd (x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d f = _mm256_sub_pd (x, n);
        __m256d p = _mm256_set1_pd (e13);
        p = poly (f, _mm256_set1_pd (e12), p);
        p = poly (f, _mm256_set1_pd (e11), p);
        p = poly (f, _mm256_set1_pd (e10), p);
        p = poly (f, _mm256_set1_pd (e9), p);
        p = poly (f, _mm256_set1_pd (e8), p);
        p = poly (f, _mm256_set1_pd (e7), p);
        p = poly (f, _mm256_set1_pd (e6), p);
        p = poly (f, _mm256_set1_pd (e5), p);
        p = poly (f, _mm256_set1_pd (e4), p);
        p = poly (f, _mm256_set1_pd (e3), p);
        p = poly (f, _mm256_set1_pd (e2), p);
        p = poly (f, _mm256_set1_pd (e1), p);
        p = poly (f, _mm256_set1_pd (e0), p);
        // n + 1023 is placed in the exponent field to form 2^n. For x = 3.3: n = 3, f = 0.3, the
        // scale is 8, p is about 1.231 and the result about 9.85. Within +-1000 the biased
        // exponent stays between 23 and 2023, so 2^n is normal and finite.
        const __m128i ni = _mm_add_epi32 (_mm256_cvtpd_epi32 (n), _mm_set1_epi32 (1023));
        const __m256d scale = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_cvtepi32_epi64 (ni), 52));
        return _mm256_mul_pd (p, scale);
    }

    /** Lanes outside the polynomial's range go to std::exp2 one by one. */
    KV_VOICE_MATH_TARGET int exp2Vector (const double* x, double* out, int n) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            __m256d v = _mm256_loadu_pd (x + i);
            const __m256d inside = _mm256_and_pd (_mm256_cmp_pd (v, _mm256_set1_pd (-1000.0), _CMP_GE_OQ),
                                                  _mm256_cmp_pd (v, _mm256_set1_pd (1000.0), _CMP_LE_OQ));
            // The mask also zeroes NaN lanes, so no lane feeds a non-finite value to the exponent
            // bits.
            const __m256d safe = _mm256_and_pd (v, inside); // outside lanes compute 2^0
            _mm256_storeu_pd (out + i, exp2Lanes (safe));
            // Only when some lane was outside; those lanes' results are replaced one by one.
            if (_mm256_movemask_pd (inside) != 0xf)
                for (int j = i; j < i + 4; ++j)
                    if (! inExp2Range (x[j]))
                        out[j] = std::exp2 (x[j]);
        }
        // A multiple of four; for n = 10 this is 8, and the caller's scalar loop does elements 8
        // and 9.
        return i;
    }

    KV_VOICE_MATH_TARGET int sinCosVector (const double* t, double* sine, double* cosine, int n) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            __m256d s, c;
            sinCosLanes (_mm256_loadu_pd (t + i), s, c);
            // The loop runs either way, so that a null output only skips its store.
            if (sine != nullptr)
                _mm256_storeu_pd (sine + i, s);
            if (cosine != nullptr)
                _mm256_storeu_pd (cosine + i, c);
        }
        return i;
    }

    KV_VOICE_MATH_TARGET int sinVector (const double* t, double* out, int n) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd (out + i, sinLanes (_mm256_loadu_pd (t + i)));
        return i;
    }

    KV_VOICE_MATH_TARGET int sinTwoPiVector (const double* p, float* out, int n) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            // sin(2 pi p) in double precision, narrowed to four floats at the end.
            _mm_storeu_ps (out + i, _mm256_cvtpd_ps (sinLanes (_mm256_mul_pd (_mm256_set1_pd (twoPi), _mm256_loadu_pd (p + i)))));
        }
        return i;
    }

    KV_VOICE_MATH_TARGET int tanVector (const double* x, double* out, int n) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            __m256d s, c;
            sinCosLanes (_mm256_loadu_pd (x + i), s, c);
            _mm256_storeu_pd (out + i, _mm256_div_pd (s, c));
        }
        return i;
    }

    KV_VOICE_MATH_TARGET int filterTermsVector (const double* g, const double* k, double secondDamping, double* kPlusG,
                                                double* firstScale, double* secondPlusG, double* secondScale, int n) noexcept
    {
        const __m256d one = _mm256_set1_pd (1.0), d2 = _mm256_set1_pd (secondDamping);
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const __m256d gv = _mm256_loadu_pd (g + i), kv = _mm256_loadu_pd (k + i);
            const __m256d gg = _mm256_mul_pd (gv, gv);
            _mm256_storeu_pd (kPlusG + i, _mm256_add_pd (kv, gv));
            // firstScale = 1 / (1 + k g + g^2), with each product and sum rounded separately as in
            // the scalar loop.
            _mm256_storeu_pd (firstScale + i, _mm256_div_pd (one, _mm256_add_pd (_mm256_add_pd (one, _mm256_mul_pd (kv, gv)), gg)));
            _mm256_storeu_pd (secondPlusG + i, _mm256_add_pd (d2, gv));
            _mm256_storeu_pd (secondScale + i, _mm256_div_pd (one, _mm256_add_pd (_mm256_add_pd (one, _mm256_mul_pd (d2, gv)), gg)));
        }
        return i;
    }

    bool useLanes() noexcept { return lanesAvailable() && vectorAllowed.load (std::memory_order_relaxed); }
#else
    // Each stub returns 0, so the public functions run their scalar loop from the first element.
    int filterTermsVector (const double*, const double*, double, double*, double*, double*, double*, int) noexcept { return 0; }
    bool useLanes() noexcept { return false; }
    int exp2Vector (const double*, double*, int) noexcept { return 0; }
    int sinCosVector (const double*, double*, double*, int) noexcept { return 0; }
    int sinTwoPiVector (const double*, float*, int) noexcept { return 0; }
    int sinVector (const double*, double*, int) noexcept { return 0; }
    int tanVector (const double*, double*, int) noexcept { return 0; }
#endif
}


void setVectorPathAllowed (bool allowed) noexcept { vectorAllowed.store (allowed, std::memory_order_relaxed); }

void exp2 (const double* x, double* out, int n) noexcept
{
    // i is where the scalar loop resumes: 0 without lanes, else the end of the last full group of
    // four.
    int i = useLanes() ? exp2Vector (x, out, n) : 0;
    for (; i < n; ++i)
        out[i] = inExp2Range (x[i]) ? scalar::exp2 (x[i]) : std::exp2 (x[i]);
}

void sinCos (const double* t, double* sine, double* cosine, int n) noexcept
{
    int i = useLanes() ? sinCosVector (t, sine, cosine, n) : 0;
    for (; i < n; ++i)
    {
        double s, c;
        // Computes both values even when one output is null, then stores only the requested ones.
        scalar::sinCos (t[i], s, c);
        if (sine != nullptr)
            sine[i] = s;
        if (cosine != nullptr)
            cosine[i] = c;
    }
}

void sin (const double* t, double* out, int n) noexcept
{
    int i = useLanes() ? sinVector (t, out, n) : 0;
    for (; i < n; ++i)
        out[i] = scalar::sin (t[i]);
}

void sinTwoPi (const double* p, float* out, int n) noexcept
{
    int i = useLanes() ? sinTwoPiVector (p, out, n) : 0;
    // Narrowed after the double-precision sine, as the lane path does.
    for (; i < n; ++i)
        out[i] = (float) scalar::sin (twoPi * p[i]);
}

void tan (const double* x, double* out, int n) noexcept
{
    int i = useLanes() ? tanVector (x, out, n) : 0;
    for (; i < n; ++i)
    {
        double s, c;
        scalar::sinCos (x[i], s, c);
        out[i] = s / c;
    }
}

void filterTerms (const double* g, const double* k, double secondDamping, double* kPlusG, double* firstScale,
                  double* secondPlusG, double* secondScale, int n) noexcept
{
    int i = useLanes() ? filterTermsVector (g, k, secondDamping, kPlusG, firstScale, secondPlusG, secondScale, n) : 0;
    for (; i < n; ++i)
    {
        kPlusG[i] = k[i] + g[i];
        // With g = 1 and k = 0.5: 1 / (1 + 0.5 + 1) = 0.4.
        firstScale[i] = 1.0 / (1.0 + k[i] * g[i] + g[i] * g[i]);
        secondPlusG[i] = secondDamping + g[i];
        secondScale[i] = 1.0 / (1.0 + secondDamping * g[i] + g[i] * g[i]);
    }
}
}
