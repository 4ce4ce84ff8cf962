#include "engine/voice/WavetableOscillator.h"
#include "engine/voice/PhaseWalk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
 #define KV_OSCILLATOR_LANES 1
#else
 #define KV_OSCILLATOR_LANES 0
#endif

namespace
{
    constexpr double pi = 3.1415926535897932384626433832795;
    constexpr double ln2 = 0.6931471805599453;

    /** Brings a phase of 1 or more back into [0, 1) by its integer part (one subtraction of 1
        for increments below 1); a non-finite phase restarts at 0. */
    inline double wrapAdvancedPhase (double phase) noexcept
    {
        if (phase >= 1.0 || phase != phase)
        {
            phase -= std::floor (phase);
            if (! (phase < 1.0))
                phase = 0.0;
        }
        return phase;
    }

    /** Any phase into [0, 1): x - floor(x), with the rounding of tiny negatives to 1 taken back to 0. */
    inline double reduceToUnit (double x) noexcept
    {
        x -= std::floor (x);
        return x >= 0.0 && x < 1.0 ? x : 0.0;
    }

    //==============================================================================
    // Scalar log2, exp2 and sin(pi x) for the fast copy-by-copy path (no library calls).

    struct FastMathTables
    {
        // log2: a mantissa m in [1, 2) lies in cell i = [1 + i/256, 1 + (i+1)/256), centre c_i.
        struct LogCell
        {
            double centre, inverseCentre, log2OfCentre;
        };
        LogCell logCells[256];
        double exp2OfFraction[256]; // 2^(j/256)

        FastMathTables() noexcept
        {
            for (int i = 0; i < 256; ++i)
            {
                const double c = 1.0 + (2.0 * i + 1.0) / 512.0;
                logCells[i] = { c, 1.0 / c, std::log2 (c) };
                exp2OfFraction[i] = std::exp2 (i / 256.0);
            }
        }
    };

    const FastMathTables fastMath; // built when the library loads, never on the audio thread

    /** log2 of a mantissa m in [1, 2) given the bits of any positive normal double: the cell
        centre's log2 plus ln(1 + r) / ln 2, r = (m - c) / c, |r| <= 1/512, as a series to r^4
        (absolute error below 1e-14). The terms are grouped to keep the dependency chain short. */
    inline double log2OfMantissa (std::uint64_t bits) noexcept
    {
        const auto& cell = fastMath.logCells[(bits >> 44) & 255];
        const double m = std::bit_cast<double> ((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
        const double r = (m - cell.centre) * cell.inverseCentre; // the subtraction is exact
        const double r2 = r * r;
        constexpr double k1 = 1.4426950408889634, k2 = -k1 / 2.0, k3 = k1 / 3.0, k4 = -k1 / 4.0;
        return cell.log2OfCentre + ((r * k1 + r2 * (k2 + r * k3)) + (r2 * r2) * k4);
    }

    /** log2(x) for a positive normal x (absolute error below 1e-14). */
    inline double fastLog2 (double x) noexcept
    {
        const auto bits = std::bit_cast<std::uint64_t> (x);
        return (double) ((int) (bits >> 52) - 1023) + log2OfMantissa (bits);
    }

    /** 2^y for y in [-1020, 0] (relative error below 1e-13): y = n + j/256 + f, |f| <= 1/512;
        2^n by the exponent field, 2^(j/256) from the table, e^(f ln 2) as a series to f^3. */
    inline double fastExp2 (double y) noexcept
    {
        constexpr double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
        const double scaled = y * 256.0;                // exact
        const double shifted = scaled + shifter;
        const auto n256 = (std::int64_t) std::bit_cast<std::uint64_t> (shifted) - (std::int64_t) std::bit_cast<std::uint64_t> (shifter);
        const double g = (scaled - (shifted - shifter)) * (ln2 / 256.0); // exact difference, |g| <= ln 2 / 512
        const double series = (1.0 + g) + (g * g) * (1.0 / 2.0 + g * (1.0 / 6.0));
        const auto n = n256 >> 8;                                          // floor(n256 / 256) >= -1020
        const double scale = std::bit_cast<double> ((std::uint64_t) (n + 1023) << 52);
        return (fastMath.exp2OfFraction[n256 & 255] * scale) * series;
    }

    /** p^k for p in [0, 1) and k in [1, 4], relative error about 1e-14; results below 2^-1020 are 0. */
    inline double fastPowUnit (double p, double k) noexcept
    {
        if (! (p >= 1.0e-300))
            return 0.0;
        const double y = k * fastLog2 (p);
        return y < -1020.0 ? 0.0 : fastExp2 (y);
    }

    /** sin(pi x) for x in [0, 1): folded to [0, 1/2], odd series to x^15 (error below 1e-11),
        grouped to keep the dependency chain short. */
    inline double fastSinPi (double x) noexcept
    {
        x = std::min (x, 1.0 - x);
        const double a = x * pi;
        const double b = a * a;
        const double b2 = b * b;
        const double b4 = b2 * b2;
        const double q0 = (1.0 + b * (-1.0 / 6.0)) + b2 * (1.0 / 120.0 + b * (-1.0 / 5040.0));
        const double q1 = (1.0 / 362880.0 + b * (-1.0 / 39916800.0)) + b2 * (1.0 / 6227020800.0 + b * (-1.0 / 1307674368000.0));
        return (q0 + b4 * q1) * a;
    }

    /** floor(x), exactly, without a library call where |x| < 2^52 (the common case). */
    inline double fastFloor (double x) noexcept
    {
        if (! (std::abs (x) < 4503599627370496.0))
            return std::floor (x);
        const double t = (double) (std::int64_t) x;
        return t > x ? t - 1.0 : t;
    }
}


#if KV_OSCILLATOR_LANES
namespace
{
    /** How the lane path turns a stored phase into a read phase. */
    enum class LaneWarp
    {
        plain,  // the phase itself (Off, and Sync or Window reading their slave phase)
        bend,   // p^speed
        fm      // p + offset, reduced into [0, 1)
    };

    /** Everything one sample of the lane path reads and writes. */
    struct LaneJob
    {
        const float* const* frames; // level h frame f0, h f1, h2 f0, h2 f1 (read one by one)
        float frameBlend;
        float levelBlend;
        LaneWarp warp;
        double speed;               // 3a + 1: Bend's exponent; Sync and Window: the slave's speed relative to the master
        double offset;              // FM: a * input, finite
        double* phases;             // the eight (slave) phases
        double* syncPhases;         // Sync and Window: the eight master phases, else null
        bool window;                // Window: values x sin(pi master phase)
        const double* ratios;       // detune ratios
        double increment;           // the phase increment of ratio 1
        double gain;
        const double* panLeft;
        const double* panRight;
        int count;                  // lanes in use; from 4 down only the first four are touched
    };

    #define KV_LANES_TARGET __attribute__ ((target ("avx2,fma")))

    /** x - floor(x), with anything outside [0, 1) (tiny negatives rounding to 1, NaN) at 0. */
    KV_LANES_TARGET inline __m256d reduceToUnitLanes (__m256d x) noexcept
    {
        const __m256d r = _mm256_sub_pd (x, _mm256_floor_pd (x));
        const __m256d inside = _mm256_and_pd (_mm256_cmp_pd (r, _mm256_setzero_pd(), _CMP_GE_OQ),
                                              _mm256_cmp_pd (r, _mm256_set1_pd (1.0), _CMP_LT_OQ));
        return _mm256_and_pd (r, inside);
    }

    /** log2(p) for a positive normal p: e + 2 atanh(u) / ln 2, p = m 2^e with m in [sqrt(1/2), sqrt(2))
        (found by adding the offset that carries the exponent from sqrt(2) on), u = (m - 1) / (m + 1),
        |u| < 0.172; the series is summed to u^13 (absolute error below 7e-13) in Estrin's order. */
    KV_LANES_TARGET inline __m256d log2Lanes (__m256d p) noexcept
    {
        const __m256i bits = _mm256_castpd_si256 (p);
        const __m256i biased = _mm256_srli_epi64 (_mm256_add_epi64 (bits, _mm256_set1_epi64x (0x3ff0000000000000LL - 0x3fe6a09e667f3bcdLL)), 52);
        const __m256d m = _mm256_castsi256_pd (_mm256_add_epi64 (_mm256_sub_epi64 (bits, _mm256_slli_epi64 (biased, 52)),
                                                                 _mm256_set1_epi64x (0x3ff0000000000000LL)));
        // The biased exponent as a double: placed in 2^52's mantissa, then 2^52 + 1023 taken off.
        const __m256d e = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_or_si256 (biased, _mm256_set1_epi64x (0x4330000000000000LL))),
                                         _mm256_set1_pd (4503599627370496.0 + 1023.0));

        const __m256d one = _mm256_set1_pd (1.0);
        const __m256d u = _mm256_div_pd (_mm256_sub_pd (m, one), _mm256_add_pd (m, one));
        const __m256d v = _mm256_mul_pd (u, u);
        const __m256d v2 = _mm256_mul_pd (v, v);
        const __m256d v4 = _mm256_mul_pd (v2, v2);
        const __m256d a0 = _mm256_fmadd_pd (v, _mm256_set1_pd (1.0 / 3.0), one);
        const __m256d a1 = _mm256_fmadd_pd (v, _mm256_set1_pd (1.0 / 7.0), _mm256_set1_pd (1.0 / 5.0));
        const __m256d a2 = _mm256_fmadd_pd (v, _mm256_set1_pd (1.0 / 11.0), _mm256_set1_pd (1.0 / 9.0));
        const __m256d b0 = _mm256_fmadd_pd (v2, a1, a0);
        const __m256d b1 = _mm256_fmadd_pd (v2, _mm256_set1_pd (1.0 / 13.0), a2);
        const __m256d series = _mm256_fmadd_pd (v4, b1, b0);

        const __m256d twoOverLn2 = _mm256_set1_pd (2.8853900817779268); // 2 / ln 2
        return _mm256_fmadd_pd (_mm256_mul_pd (u, twoOverLn2), series, e);
    }

    /** 2^y for y in [-1000, 0]: 2^n times 2^f, n = round(y), |f| <= 1/2, as the series of
        e^(f ln 2) to f^10 (relative error below 3e-13) in Estrin's order; 2^n is built in the
        exponent field from the rounding's own bits. */
    KV_LANES_TARGET inline __m256d exp2Lanes (__m256d y) noexcept
    {
        const __m256d shifter = _mm256_set1_pd (6755399441055744.0); // 1.5 * 2^52: adding it rounds to an integer
        const __m256d shifted = _mm256_add_pd (y, shifter);
        const __m256d f = _mm256_sub_pd (y, _mm256_sub_pd (shifted, shifter));
        const __m256d scale = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_add_epi64 (_mm256_castpd_si256 (shifted),
                                                                                        _mm256_set1_epi64x (1023)), 52));

        // c_k = (ln 2)^k / k!
        constexpr double c[] = { 1.0, 0.6931471805599453, 0.2402265069591007, 0.055504108664821576,
                                 0.009618129107628477, 0.0013333558146428441, 0.00015403530393381606,
                                 1.5252733804059838e-05, 1.3215486790144305e-06, 1.0178086009239696e-07,
                                 7.054911620801121e-09 };
        const __m256d f2 = _mm256_mul_pd (f, f);
        const __m256d f4 = _mm256_mul_pd (f2, f2);
        const __m256d f8 = _mm256_mul_pd (f4, f4);
        const __m256d p01 = _mm256_fmadd_pd (f, _mm256_set1_pd (c[1]), _mm256_set1_pd (c[0]));
        const __m256d p23 = _mm256_fmadd_pd (f, _mm256_set1_pd (c[3]), _mm256_set1_pd (c[2]));
        const __m256d p45 = _mm256_fmadd_pd (f, _mm256_set1_pd (c[5]), _mm256_set1_pd (c[4]));
        const __m256d p67 = _mm256_fmadd_pd (f, _mm256_set1_pd (c[7]), _mm256_set1_pd (c[6]));
        const __m256d p89 = _mm256_fmadd_pd (f, _mm256_set1_pd (c[9]), _mm256_set1_pd (c[8]));
        const __m256d q0 = _mm256_fmadd_pd (f2, p23, p01);
        const __m256d q1 = _mm256_fmadd_pd (f2, p67, p45);
        const __m256d q2 = _mm256_fmadd_pd (f2, _mm256_set1_pd (c[10]), p89);
        const __m256d r = _mm256_fmadd_pd (f8, q2, _mm256_fmadd_pd (f4, q1, q0));
        return _mm256_mul_pd (r, scale);
    }

    /** p^k for p in [0, 1) and k in [1, 4], relative error below 3e-12, kept below 1; p below
        2^-250 reads 0 (its power is below 2^-250 too). */
    KV_LANES_TARGET inline __m256d powLanes (__m256d p, double k) noexcept
    {
        const __m256d tiny = _mm256_cmp_pd (p, _mm256_set1_pd (0x1.0p-250), _CMP_LT_OQ);
        const __m256d safe = _mm256_blendv_pd (p, _mm256_set1_pd (0.5), tiny);
        const __m256d r = exp2Lanes (_mm256_mul_pd (log2Lanes (safe), _mm256_set1_pd (k)));
        return _mm256_andnot_pd (tiny, _mm256_min_pd (r, _mm256_set1_pd (0x1.fffffffffffffp-1)));
    }

    /** sin(pi x) for x in [0, 1): folded to [0, 1/2] and summed to x^15 (error below 1e-11),
        in Estrin's order. */
    KV_LANES_TARGET inline __m256d sinPiLanes (__m256d x) noexcept
    {
        x = _mm256_min_pd (x, _mm256_sub_pd (_mm256_set1_pd (1.0), x));
        const __m256d a = _mm256_mul_pd (x, _mm256_set1_pd (pi));
        const __m256d b = _mm256_mul_pd (a, a);
        // sin a = a (s0 + s1 b + ... + s7 b^7), s_k = (-1)^k / (2k + 1)!
        constexpr double s[] = { 1.0, -1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0, 1.0 / 362880.0, -1.0 / 39916800.0,
                                 1.0 / 6227020800.0, -1.0 / 1307674368000.0 };
        const __m256d b2 = _mm256_mul_pd (b, b);
        const __m256d b4 = _mm256_mul_pd (b2, b2);
        const __m256d p01 = _mm256_fmadd_pd (b, _mm256_set1_pd (s[1]), _mm256_set1_pd (s[0]));
        const __m256d p23 = _mm256_fmadd_pd (b, _mm256_set1_pd (s[3]), _mm256_set1_pd (s[2]));
        const __m256d p45 = _mm256_fmadd_pd (b, _mm256_set1_pd (s[5]), _mm256_set1_pd (s[4]));
        const __m256d p67 = _mm256_fmadd_pd (b, _mm256_set1_pd (s[7]), _mm256_set1_pd (s[6]));
        const __m256d q0 = _mm256_fmadd_pd (b2, p23, p01);
        const __m256d q1 = _mm256_fmadd_pd (b2, p67, p45);
        return _mm256_mul_pd (_mm256_fmadd_pd (b4, q1, q0), a);
    }

    /** Four doubles in [0, 1) to sample indices (trunc of x * 2048) and blends. */
    KV_LANES_TARGET inline void splitPhases (__m256d x, __m128i& index, __m128& blend) noexcept
    {
        const __m256d scaled = _mm256_mul_pd (x, _mm256_set1_pd ((double) Wavetable::frameSize));
        index = _mm256_cvttpd_epi32 (scaled);
        blend = _mm256_cvtpd_ps (_mm256_sub_pd (scaled, _mm256_cvtepi32_pd (index)));
    }

    /** A read phase of the job's warp, in [0, 1), from a stored phase in [0, 1). */
    KV_LANES_TARGET inline __m256d warpLanes (const LaneJob& job, __m256d x) noexcept
    {
        if (job.warp == LaneWarp::bend)
            return powLanes (x, job.speed);
        if (job.warp == LaneWarp::fm)
            return reduceToUnitLanes (_mm256_add_pd (x, _mm256_set1_pd (job.offset)));
        return x;
    }

    /** One frame's interpolated values for eight lanes. Each lane's two neighbouring samples
        come as one 64-bit element (two gathers of four rather than two of eight); the result's
        lanes are in the order 0 1 4 5 2 3 6 7, as is t. With four lanes or fewer the upper
        gather is skipped and lanes 4 to 7 repeat 0 to 3. */
    KV_LANES_TARGET inline __m256 interpolatePairs (const float* frame, __m128i lower, __m128i upper, bool readUpper, __m256 t) noexcept
    {
        const auto* base = reinterpret_cast<const double*> (frame);
        const __m256 a = _mm256_castpd_ps (_mm256_i32gather_pd (base, lower, 4));
        const __m256 b = readUpper ? _mm256_castpd_ps (_mm256_i32gather_pd (base, upper, 4)) : a;
        const __m256 v0 = _mm256_shuffle_ps (a, b, 0x88);
        const __m256 v1 = _mm256_shuffle_ps (a, b, 0xdd);
        return _mm256_fmadd_ps (t, _mm256_sub_ps (v1, v0), v0);
    }

    /** A product that the compiler may not fuse into a following addition or subtraction
        (the empty asm hides where it came from): the phases must round as in the copy-by-copy
        code, where every product is rounded on its own. */
    KV_LANES_TARGET inline __m256d roundedProduct (__m256d a, __m256d b) noexcept
    {
        __m256d p = _mm256_mul_pd (a, b);
        asm ("" : "+x" (p));
        return p;
    }

    /** wrapAdvancedPhase in lanes: a phase of 1 or more (or NaN) loses its integer part, and
        anything that is then not below 1 restarts at 0. */
    KV_LANES_TARGET inline __m256d wrapAdvancedLanes (__m256d p) noexcept
    {
        const __m256d one = _mm256_set1_pd (1.0);
        const __m256d wraps = _mm256_cmp_pd (p, one, _CMP_NLT_UQ); // >= 1 or NaN
        __m256d w = _mm256_sub_pd (p, _mm256_floor_pd (p));
        w = _mm256_and_pd (w, _mm256_cmp_pd (w, one, _CMP_LT_OQ));
        return _mm256_blendv_pd (p, w, wraps);
    }

    /** Lanes offset to offset + 3: v = value x gain (x sin(pi master) for Window) into the sums by
        the pans, then the phase advance (see renderLanes). */
    KV_LANES_TARGET __attribute__ ((always_inline)) inline void mixAndAdvanceFour (const LaneJob& job, int offset, __m256d value,
                                                                                  __m256d old, __m256d& sumLeft, __m256d& sumRight) noexcept
    {
        const __m256d active = _mm256_cmp_pd (_mm256_set_pd (offset + 3.0, offset + 2.0, offset + 1.0, (double) offset),
                                              _mm256_set1_pd ((double) job.count), _CMP_LT_OQ);
        __m256d v = _mm256_mul_pd (value, _mm256_set1_pd (job.gain));
        if (job.window)
            v = _mm256_mul_pd (v, sinPiLanes (_mm256_loadu_pd (job.syncPhases + offset)));
        v = _mm256_and_pd (active, v);
        sumLeft = _mm256_fmadd_pd (v, _mm256_loadu_pd (job.panLeft + offset), sumLeft);
        sumRight = _mm256_fmadd_pd (v, _mm256_loadu_pd (job.panRight + offset), sumRight);

        const __m256d inc = roundedProduct (_mm256_loadu_pd (job.ratios + offset), _mm256_set1_pd (job.increment));

        if (job.syncPhases == nullptr)
        {
            const __m256d advanced = wrapAdvancedLanes (_mm256_add_pd (old, inc));
            _mm256_storeu_pd (job.phases + offset, _mm256_blendv_pd (old, advanced, active));
            return;
        }

        const __m256d m = _mm256_set1_pd (job.speed);
        const __m256d oldMaster = _mm256_loadu_pd (job.syncPhases + offset);
        const __m256d master = _mm256_add_pd (oldMaster, inc);
        __m256d slave = wrapAdvancedLanes (_mm256_add_pd (old, roundedProduct (inc, m)));
        const __m256d restarts = _mm256_cmp_pd (master, _mm256_set1_pd (1.0), _CMP_NLT_UQ); // >= 1 or NaN
        if (_mm256_movemask_pd (_mm256_and_pd (restarts, active)) == 0) // most samples: no master wraps
        {
            _mm256_storeu_pd (job.phases + offset, _mm256_blendv_pd (old, slave, active));
            _mm256_storeu_pd (job.syncPhases + offset, _mm256_blendv_pd (oldMaster, master, active));
            return;
        }
        const __m256d wrappedMaster = wrapAdvancedLanes (master);
        slave = _mm256_blendv_pd (slave, wrapAdvancedLanes (roundedProduct (wrappedMaster, m)), restarts);
        _mm256_storeu_pd (job.phases + offset, _mm256_blendv_pd (old, slave, active));
        _mm256_storeu_pd (job.syncPhases + offset, _mm256_blendv_pd (oldMaster, wrappedMaster, active));
    }

    /** One sample of up to eight copies. Reads: the same level, frame and sample choices as the
        scalar read, the interpolation in single precision. Then v = value x gain into left and
        right by the pans, and with inc = ratio x increment the phase advances by inc, or (Sync,
        Window) the slave by inc x m and the master by inc, the slave restarting at the master's
        overshoot x m when the master wraps: the copy-by-copy code's steps with its roundings.
        Lanes at or beyond count are left untouched. */
    // GCC 12 takes the gather intrinsic's deliberately undefined source operand for an
    // uninitialised value once the gathers are inlined here.
   #if defined (__GNUC__) && ! defined (__clang__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wuninitialized"
    #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
   #endif
    template <bool fundamentalOnly>
    KV_LANES_TARGET void renderLanesReading (const LaneJob& job, double& left, double& right) noexcept
    {
        const bool upper = job.count > 4;
        const __m256d phases0 = _mm256_loadu_pd (job.phases);
        const __m256d phases1 = upper ? _mm256_loadu_pd (job.phases + 4) : phases0;

        __m128i index0, index1;
        __m128 blend0, blend1;
        splitPhases (warpLanes (job, phases0), index0, blend0);
        if (upper)
            splitPhases (warpLanes (job, phases1), index1, blend1);
        else
        {
            index1 = index0;
            blend1 = blend0;
        }

        // t in the pairs' lane order: 64-bit pairs (0 1) (4 5) (2 3) (6 7).
        const __m256 t = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_set_m128 (blend1, blend0)), 0xd8));

        // A blend of exactly 0 leaves the first value unchanged: the second frame is not read.
        const __m256 frameBlend = _mm256_set1_ps (job.frameBlend);
        __m256 r;
        if constexpr (fundamentalOnly)
        {
            // Level 9's frames: half the difference of the reads 1024 samples apart (the same
            // blend) is harmonic 1 alone.
            const __m128i opposite0 = _mm_xor_si128 (index0, _mm_set1_epi32 (1024));
            const __m128i opposite1 = _mm_xor_si128 (index1, _mm_set1_epi32 (1024));
            const __m256 d0 = _mm256_sub_ps (interpolatePairs (job.frames[0], index0, index1, upper, t),
                                             interpolatePairs (job.frames[0], opposite0, opposite1, upper, t));
            r = d0;
            if (job.frameBlend != 0.0f)
            {
                const __m256 d1 = _mm256_sub_ps (interpolatePairs (job.frames[1], index0, index1, upper, t),
                                                 interpolatePairs (job.frames[1], opposite0, opposite1, upper, t));
                r = _mm256_fmadd_ps (frameBlend, _mm256_sub_ps (d1, d0), d0);
            }
            r = _mm256_mul_ps (r, _mm256_set1_ps (0.5f));
        }
        else
        {
            const __m256 low0 = interpolatePairs (job.frames[0], index0, index1, upper, t);
            r = job.frameBlend == 0.0f ? low0
              : _mm256_fmadd_ps (frameBlend, _mm256_sub_ps (interpolatePairs (job.frames[1], index0, index1, upper, t), low0), low0);
            if (job.levelBlend != 0.0f)
            {
                const __m256 high0 = interpolatePairs (job.frames[2], index0, index1, upper, t);
                const __m256 b = job.frameBlend == 0.0f ? high0
                               : _mm256_fmadd_ps (frameBlend, _mm256_sub_ps (interpolatePairs (job.frames[3], index0, index1, upper, t), high0), high0);
                r = _mm256_fmadd_ps (_mm256_set1_ps (job.levelBlend), _mm256_sub_ps (b, r), r);
            }
        }

        // Back to lane order 0 ... 7.
        r = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (r), 0xd8));
        __m256d sumLeft = _mm256_setzero_pd(), sumRight = _mm256_setzero_pd();
        mixAndAdvanceFour (job, 0, _mm256_cvtps_pd (_mm256_castps256_ps128 (r)), phases0, sumLeft, sumRight);
        if (upper)
            mixAndAdvanceFour (job, 4, _mm256_cvtps_pd (_mm256_extractf128_ps (r, 1)), phases1, sumLeft, sumRight);

        // (l0 + l1) + (l2 + l3), (r0 + r1) + (r2 + r3)
        const __m256d pairs = _mm256_hadd_pd (sumLeft, sumRight); // l0+l1, r0+r1, l2+l3, r2+r3
        const __m128d sums = _mm_add_pd (_mm256_castpd256_pd128 (pairs), _mm256_extractf128_pd (pairs, 1));
        left = _mm_cvtsd_f64 (sums);
        right = _mm_cvtsd_f64 (_mm_unpackhi_pd (sums, sums));
    }
   #if defined (__GNUC__) && ! defined (__clang__)
    #pragma GCC diagnostic pop
   #endif

    bool lanesAvailable() noexcept
    {
        __builtin_cpu_init(); // may run before the runtime's own initialisation
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }

    const bool lanesOnThisMachine = lanesAvailable(); // decided when the library loads
}
#endif

void WavetableOscillator::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    bandLimit.prepare (sampleRate);
    phaseIncrement = frequency / sampleRate;
}

void WavetableOscillator::setFrequency (double newFrequency) noexcept
{
    frequency = newFrequency;
    phaseIncrement = frequency / sampleRate;
}

void WavetableOscillator::setWarpType (int newWarpType) noexcept
{
    if (newWarpType == warpType)
        return;

    warpType = newWarpType;
    syncPhases = phases;
}

void WavetableOscillator::setUnison (int count, float detune, float width) noexcept
{
    unisonCount = count >= 1 ? std::min (count, maxUnison) : 1;
    phasesMayBeOutside = true; // copies that were idle are checked before the fast paths read them

    if (unisonCount == 1)
    {
        // A single copy is not panned here; the voice's own pan stage places it.
        detuneRatios[0] = 1.0;
        panLeft[0] = panRight[0] = 1.0;
        unisonGain = 1.0;
        return;
    }

    const double n = (double) unisonCount;
    unisonGain = 1.0 / std::sqrt (n);
    const double half = (n - 1.0) / 2.0;

    for (int i = 0; i < unisonCount; ++i)
    {
        const double x = ((double) i - half) / half; // -1 ... +1
        detuneRatios[(std::size_t) i] = std::pow (2.0, x * (double) detune * 50.0 / 1200.0);
        const double angle = std::clamp (((double) width * x + 1.0) / 2.0, 0.0, 1.0) * (pi / 2.0);
        panLeft[(std::size_t) i] = std::cos (angle);
        panRight[(std::size_t) i] = std::sin (angle);
    }
}

void WavetableOscillator::randomisePhases() noexcept
{
    std::uint32_t s = (std::uint32_t) (reinterpret_cast<std::uintptr_t> (this) & 0xffffffffu) ^ 0x12345678u;
    for (int i = 0; i < maxUnison; ++i)
    {
        s = s * 1664525u + 1013904223u;
        phases[(std::size_t) i] = syncPhases[(std::size_t) i] = (double) s / 4294967296.0;
    }
}

double WavetableOscillator::warpPhase (double p) const noexcept
{
    const double a = (double) warpAmount;

    switch (warpType)
    {
        case warpBend:
            return std::pow (p, 3.0 * a + 1.0);

        case warpFm:
        {
            // Phase modulation by the other oscillator; a non-finite input counts as 0.
            double x = p + a * fmInput;
            if (! std::isfinite (x))
                x = p;
            return reduceToUnit (x);
        }

        default:
            return p;
    }
}

void WavetableOscillator::chooseFrames (const Wavetable& t, float position, int& f0, int& f1, double& blend) noexcept
{
    // The position across the frames, clamped to the last one.
    const int lastFrame = t.numFrames - 1;
    double frame = (double) position * (double) lastFrame;
    if (! (frame > 0.0))
        frame = 0.0;
    frame = std::min (frame, (double) lastFrame);
    f0 = (int) frame;
    f1 = std::min (f0 + 1, lastFrame);
    blend = frame - (double) f0;
}

WavetableOscillator::ReadPoint WavetableOscillator::findReadPoint() const noexcept
{
    ReadPoint point;
    int f0, f1;
    chooseFrames (*table, position, f0, f1, point.frameBlend);

    // From a quarter of the rate up: level 9's frames as the low pair, of which only harmonic 1
    // is read (the fundamental's reads never take the high pair).
    if (phaseIncrement >= fundamentalOnlyIncrement)
    {
        point.fundamentalOnly = true;
        point.frames[ReadPoint::lowFrame0] = table->frameData (9, f0);
        point.frames[ReadPoint::lowFrame1] = table->frameData (9, f1);
        return point;
    }

    // Level: the octave above base = sampleRate / 2048, where harmonic 1024 reaches Nyquist.
    const double base = sampleRate / 2048.0;
    double level = std::log2 (std::max (frequency, base) / base);
    if (! (level > 0.0))
        level = 0.0;
    level = std::min (level, 9.0);
    const int h = (int) level;
    const int h2 = std::min (h + 1, 9);
    point.levelBlend = level - (double) h;

    point.frames[ReadPoint::lowFrame0] = table->frameData (h, f0);
    point.frames[ReadPoint::lowFrame1] = table->frameData (h, f1);
    point.frames[ReadPoint::highFrame0] = table->frameData (h2, f0);
    point.frames[ReadPoint::highFrame1] = table->frameData (h2, f1);
    return point;
}

#if defined (__GNUC__)
__attribute__ ((always_inline))
#endif
inline double WavetableOscillator::read (const ReadPoint& point, double x) noexcept
{
    if (! (x >= 0.0 && x < 1.0))
        x = reduceToUnit (x);

    const double scaled = x * (double) Wavetable::frameSize;
    const int s = (int) scaled; // 0 ... 2047; s + 1 may be the guard sample
    const double t = scaled - (double) s;

    const auto value = [s, t] (const float* frame)
    {
        const double v0 = (double) Wavetable::loadSample (frame + s);
        const double v1 = (double) Wavetable::loadSample (frame + s + 1);
        return v0 + t * (v1 - v0);
    };

    const double low0 = value (point.frames[ReadPoint::lowFrame0]);
    const double low1 = value (point.frames[ReadPoint::lowFrame1]);
    const double high0 = value (point.frames[ReadPoint::highFrame0]);
    const double high1 = value (point.frames[ReadPoint::highFrame1]);

    const double a = low0 + point.frameBlend * (low1 - low0);
    const double b = high0 + point.frameBlend * (high1 - high0);
    return a + point.levelBlend * (b - a);
}

inline double WavetableOscillator::readFundamental (const ReadPoint& point, double x) noexcept
{
    // Level 9 holds harmonics 1 and 2 only. Half a cycle on (1024 samples on, with the same
    // interpolation blend) harmonic 1 has the opposite sign and harmonic 2 the same, so half the
    // difference of the two reads is harmonic 1 alone, in the level and phase level 9 gives it:
    // y(x) = (v(x) - v(x + 1/2)) / 2, between the two frames by the frame blend.
    if (! (x >= 0.0 && x < 1.0))
        x = reduceToUnit (x);

    const double scaled = x * (double) Wavetable::frameSize;
    const int s = (int) scaled;  // 0 ... 2047; s + 1 may be the guard sample
    const int opposite = s ^ 1024; // s + 1024 modulo 2048
    const double t = scaled - (double) s;

    const auto difference = [s, opposite, t] (const float* frame)
    {
        const double v0 = (double) Wavetable::loadSample (frame + s);
        const double v1 = (double) Wavetable::loadSample (frame + s + 1);
        const double w0 = (double) Wavetable::loadSample (frame + opposite);
        const double w1 = (double) Wavetable::loadSample (frame + opposite + 1);
        return (v0 + t * (v1 - v0)) - (w0 + t * (w1 - w0));
    };

    const double d0 = difference (point.frames[ReadPoint::lowFrame0]);
    const double d1 = difference (point.frames[ReadPoint::lowFrame1]);
    return 0.5 * (d0 + point.frameBlend * (d1 - d0));
}

inline double WavetableOscillator::readPoint (const ReadPoint& point, double x) noexcept
{
    return point.fundamentalOnly ? readFundamental (point, x) : read (point, x);
}

double WavetableOscillator::warpedFrameMean (const float* frame, bool fundamentalOnly, const double* points,
                                             const double* weights) noexcept
{
    // The midpoint rule over the cycle: the reads at the warped phases, weighed (Window's half
    // sine, else 1), one frame at a time as read and readFundamental take it.
    double sum = 0.0;
    for (int j = 0; j < warpMeanPoints; ++j)
    {
        const double scaled = points[j] * (double) Wavetable::frameSize;
        const int s = std::min ((int) scaled, Wavetable::frameSize - 1);
        const double t = scaled - (double) s;
        double v = (double) Wavetable::loadSample (frame + s);
        v += t * ((double) Wavetable::loadSample (frame + s + 1) - v);
        if (fundamentalOnly)
        {
            const int opposite = s ^ 1024;
            double w = (double) Wavetable::loadSample (frame + opposite);
            w += t * ((double) Wavetable::loadSample (frame + opposite + 1) - w);
            v = 0.5 * (v - w);
        }
        sum += weights[j] * v;
    }
    return sum / (double) warpMeanPoints;
}

void WavetableOscillator::getWarpOffset (double& left, double& right) noexcept
{
    left = right = 0.0;
    const bool syncMode = (warpType == warpSync || warpType == warpWindow) && warpAmount > 0.001f;
    if (table == nullptr || table->numFrames <= 0 || ! (syncMode || warpType == warpBend)
        || ! (warpAmount >= 0.0f && warpAmount <= 1.0f))
        return;

    // Below a quarter of the rate the fast paths' own read point, which the next sample's render
    // would bring up to date anyway.
    const ReadPoint& point = phaseIncrement >= 0.0 && phaseIncrement < fundamentalOnlyIncrement ? fastReadPoint()
                                                                                                 : currentReadPoint();
    const int framesRead = point.fundamentalOnly ? 2 : 4;

    if (warpType != meanWarpType)
    {
        for (auto& m : frameMeans)
            m.taken = 0;
        meanWarpType = warpType;
    }

    bool sameFrames = true;
    for (int j = 0; j < framesRead && sameFrames; ++j)
        sameFrames = frameMeans[(std::size_t) j].frame == point.frames[j]
                     && frameMeans[(std::size_t) j].fundamentalOnly == point.fundamentalOnly;
    if (! sameFrames)
        arrangeFrameMeans (point);

    // The two amount steps around the amount, and the blend between them.
    const double scaled = (double) warpAmount * (double) warpMeanSteps;
    const int step = std::min ((int) scaled, warpMeanSteps - 1);
    const double stepBlend = scaled - (double) step;
    for (const int s : { step, step + 1 })
        for (int j = 0; j < framesRead; ++j)
            if ((frameMeans[(std::size_t) j].taken & (std::uint64_t { 1 } << s)) == 0)
            {
                takeFrameMeans (s, framesRead);
                break;
            }

    const auto frameMean = [this, step, stepBlend] (int j)
    {
        const auto& m = frameMeans[(std::size_t) j].means;
        return m[(std::size_t) step] + stepBlend * (m[(std::size_t) step + 1] - m[(std::size_t) step]);
    };

    // The read's own blends, between the frames and then the levels.
    const auto blend = [&point, &frameMean] (int j0, int j1)
    {
        const double m0 = frameMean (j0);
        return m0 + point.frameBlend * (frameMean (j1) - m0);
    };
    double mean = blend (ReadPoint::lowFrame0, ReadPoint::lowFrame1);
    if (! point.fundamentalOnly)
        mean += point.levelBlend * (blend (ReadPoint::highFrame0, ReadPoint::highFrame1) - mean);

    double panSumLeft = 0.0, panSumRight = 0.0;
    for (std::size_t u = 0; u < (std::size_t) unisonCount; ++u)
    {
        panSumLeft += panLeft[u];
        panSumRight += panRight[u];
    }
    const double l = mean * unisonGain * panSumLeft, r = mean * unisonGain * panSumRight;
    if (std::isfinite (l) && std::isfinite (r))
    {
        left = l;
        right = r;
    }
}

void WavetableOscillator::arrangeFrameMeans (const ReadPoint& point) noexcept
{
    // A frame still read keeps its means (a position moving across frames keeps one of the two).
    std::array<FrameMean, 4> arranged {};
    for (int j = 0; j < 4; ++j)
    {
        arranged[(std::size_t) j].frame = point.frames[j];
        arranged[(std::size_t) j].fundamentalOnly = point.fundamentalOnly;
        for (const auto& kept : frameMeans)
            if (kept.frame == point.frames[j] && kept.fundamentalOnly == point.fundamentalOnly && kept.taken != 0)
            {
                arranged[(std::size_t) j] = kept;
                break;
            }
    }
    frameMeans = arranged;
}

void WavetableOscillator::takeFrameMeans (int step, int framesRead) noexcept
{
    // The warped phases and weights at the step's amount, then each frame's mean over them.
    const double speed = 3.0 * (double) step / (double) warpMeanSteps + 1.0; // Bend's exponent, or the slave's speed
    double points[warpMeanPoints], weights[warpMeanPoints];
    for (int j = 0; j < warpMeanPoints; ++j)
    {
        const double p = ((double) j + 0.5) / (double) warpMeanPoints;
        if (warpType == warpBend)
        {
            points[j] = std::min (fastPowUnit (p, speed), 0x1.fffffffffffffp-1);
            weights[j] = 1.0;
        }
        else
        {
            // The slave at the master phase p: p * speed less its whole cycles.
            const double x = p * speed;
            points[j] = std::min (x - std::floor (x), 0x1.fffffffffffffp-1);
            weights[j] = warpType == warpWindow ? fastSinPi (p) : 1.0;
        }
    }

    const auto bit = std::uint64_t { 1 } << step;
    for (int j = 0; j < framesRead; ++j)
    {
        auto& m = frameMeans[(std::size_t) j];
        if ((m.taken & bit) != 0)
            continue;
        // Two slots may read one frame (a one-frame table, or level 9 read twice).
        bool copied = false;
        for (int k = 0; k < j && ! copied; ++k)
            if (frameMeans[(std::size_t) k].frame == m.frame && (frameMeans[(std::size_t) k].taken & bit) != 0)
            {
                m.means[(std::size_t) step] = frameMeans[(std::size_t) k].means[(std::size_t) step];
                copied = true;
            }
        if (! copied)
            m.means[(std::size_t) step] = warpedFrameMean (m.frame, m.fundamentalOnly, points, weights);
        m.taken |= bit;
    }
}

double WavetableOscillator::readTable (double phase) const noexcept
{
    if (table == nullptr || table->numFrames <= 0)
        return 0.0;

    return readPoint (findReadPoint(), phase);
}

const WavetableOscillator::ReadPoint& WavetableOscillator::currentReadPoint() noexcept
{
    if (table != cachedTable || table->samples.data() != cachedSamples || table->numFrames != cachedNumFrames
        || frequency != cachedFrequency || sampleRate != cachedSampleRate || position != cachedPosition)
    {
        cachedPoint = findReadPoint();
        cachedTable = table;
        cachedSamples = table->samples.data();
        cachedNumFrames = table->numFrames;
        cachedFrequency = frequency;
        cachedSampleRate = sampleRate;
        cachedPosition = position;
    }
    return cachedPoint;
}

inline const WavetableOscillator::ReadPoint& WavetableOscillator::fastReadPoint() noexcept
{
    const bool tableMoved = table != fastTable || table->samples.data() != fastSamples || table->numFrames != fastNumFrames;
    const bool levelMoved = tableMoved || phaseIncrement != fastIncrement;
    const bool frameMoved = tableMoved || position != fastPosition;
    if (levelMoved || frameMoved)
        updateFastReadPoint (tableMoved, levelMoved, frameMoved);
    return fastPoint;
}

void WavetableOscillator::updateFastReadPoint (bool tableMoved, bool levelMoved, bool frameMoved) noexcept
{
    // The blends follow every move of the increment and position; the four frame pointers only
    // change where the level or the frames around the position do (a pitch or position under
    // slow modulation keeps them for many samples).
    bool choiceMoved = tableMoved;

    if (levelMoved)
    {
        // The reference's level, log2(max(f, base) / base) with base = rate / 2048: f / base is
        // the increment times 2048 exactly (a power of two commutes with rounding).
        // For x in (1, 512) the level is e + log2(m), x = m 2^e: h = e, blend = log2(m). Where
        // m lies within rounding of 2 the blend may be 1 where the library's level is e + 1 with
        // blend 0: both read level e + 1 alone.
        const double x = phaseIncrement * (double) Wavetable::frameSize;
        int h = 0;
        double blend = 0.0;
        if (x >= 512.0)
            h = 9;
        else if (x > 1.0) // NaN and anything at or below the base read level 0
        {
            const auto bits = std::bit_cast<std::uint64_t> (x);
            h = (int) (bits >> 52) - 1023;
            blend = std::max (log2OfMantissa (bits), 0.0);
        }
        choiceMoved = choiceMoved || h != fastLevels[0];
        fastLevels[0] = h;
        fastLevels[1] = std::min (h + 1, 9);
        fastPoint.levelBlend = blend;
        fastIncrement = phaseIncrement;
    }

    if (frameMoved)
    {
        int f0, f1;
        chooseFrames (*table, position, f0, f1, fastPoint.frameBlend);
        choiceMoved = choiceMoved || f0 != fastFrames[0] || f1 != fastFrames[1];
        fastFrames[0] = f0;
        fastFrames[1] = f1;
        fastPosition = position;
    }

    if (! choiceMoved)
        return;

    fastTable = table;
    fastSamples = table->samples.data();
    fastNumFrames = table->numFrames;

    fastPoint.frames[ReadPoint::lowFrame0] = table->frameData (fastLevels[0], fastFrames[0]);
    fastPoint.frames[ReadPoint::lowFrame1] = table->frameData (fastLevels[0], fastFrames[1]);
    fastPoint.frames[ReadPoint::highFrame0] = table->frameData (fastLevels[1], fastFrames[0]);
    fastPoint.frames[ReadPoint::highFrame1] = table->frameData (fastLevels[1], fastFrames[1]);
}

inline bool WavetableOscillator::fastPathApplies() noexcept
{
    // The fast paths assume a table, phases in [0, 1) and Bend's exponent in [1, 4]. Stored
    // phases stay in [0, 1) unless a negative increment moved them below 0; then the reference
    // renders until every phase in use is back. (The increment's range is the caller's test.)
    if (table == nullptr || table->numFrames <= 0)
        return false;

    if (phasesMayBeOutside)
    {
        for (std::size_t u = 0; u < (std::size_t) unisonCount; ++u)
            if (! (phases[u] >= 0.0 && phases[u] < 1.0 && syncPhases[u] >= 0.0 && syncPhases[u] < 1.0))
                return false;
        phasesMayBeOutside = false;
    }

    return warpType != warpBend || (warpAmount >= 0.0f && warpAmount <= 1.0f);
}

inline bool WavetableOscillator::levelCrossfadeApplies() noexcept
{
    return phaseIncrement >= 0.0 && phaseIncrement < fundamentalOnlyIncrement && fastPathApplies();
}

void WavetableOscillator::renderSampleCopyByCopy (double& left, double& right) noexcept
{
    renderBandLimited (left, right, [this] (double& l, double& r)
    {
        if (levelCrossfadeApplies())
            renderCopiesReading<false> (l, r);
        else
            renderOutsideLevelCrossfade (l, r, false);
    });
}

// The lane job is filled from fields that the setters and the read point have just written one
// by one; combining two of those loads into one wide load would wait for both stores to retire
// (no store forwarding), so the fast path is kept free of such pairing (and renderSample carries
// the same setting, so that the fast path is inlined into it).
#if defined (__GNUC__) && ! defined (__clang__)
 #define KV_NO_LOAD_PAIRING __attribute__ ((optimize ("no-tree-slp-vectorize")))
#else
 #define KV_NO_LOAD_PAIRING
#endif

KV_NO_LOAD_PAIRING void WavetableOscillator::renderSample (double& left, double& right) noexcept
{
    renderBandLimited (left, right, [this] (double& l, double& r) { renderFast (l, r); });
}

KV_NO_LOAD_PAIRING void WavetableOscillator::renderSampleInBand (double& left, double& right) noexcept
{
    renderFast (left, right);
}

void WavetableOscillator::renderSampleScalar (double& left, double& right) noexcept
{
    renderBandLimited (left, right, [this] (double& l, double& r) { renderReference (l, r); });
}

template <bool fundamentalOnly>
inline void WavetableOscillator::renderCopiesReading (double& left, double& right) noexcept
{
    left = right = 0.0;
    const ReadPoint& point = fundamentalOnly ? currentReadPoint() : fastReadPoint();
    const auto readAt = [&point] (double x)
    {
        if constexpr (fundamentalOnly)
            return readFundamental (point, x);
        else
            return read (point, x);
    };
    const bool syncMode = (warpType == warpSync || warpType == warpWindow) && warpAmount > 0.001f;

    if (syncMode)
    {
        const double m = 3.0 * (double) warpAmount + 1.0;
        const bool window = warpType == warpWindow;

        for (int i = 0; i < unisonCount; ++i)
        {
            const auto u = (std::size_t) i;
            const double inc = detuneRatios[u] * phaseIncrement;

            double v = readAt (phases[u]) * unisonGain;
            if (window)
                v *= fastSinPi (syncPhases[u]);

            syncPhases[u] += inc;
            left += v * panLeft[u];
            right += v * panRight[u];

            phases[u] = wrapAdvancedPhase (phases[u] + inc * m);

            if (syncPhases[u] >= 1.0 || syncPhases[u] != syncPhases[u])
            {
                syncPhases[u] = wrapAdvancedPhase (syncPhases[u]);
                phases[u] = wrapAdvancedPhase (syncPhases[u] * m);
            }
        }
        return;
    }

    const double exponent = 3.0 * (double) warpAmount + 1.0;

    for (int i = 0; i < unisonCount; ++i)
    {
        const auto u = (std::size_t) i;
        double x = phases[u];
        if (warpType == warpBend)
            x = fastPowUnit (x, exponent);
        else if (warpType == warpFm)
        {
            // warpPhase's FM with the floor taken without a library call.
            double y = x + (double) warpAmount * fmInput;
            if (! std::isfinite (y))
                y = x;
            y -= fastFloor (y);
            x = y >= 0.0 && y < 1.0 ? y : 0.0;
        }

        const double v = readAt (x) * unisonGain;
        left += v * panLeft[u];
        right += v * panRight[u];
        phases[u] = wrapAdvancedPhase (phases[u] + detuneRatios[u] * phaseIncrement);
    }
}

template <bool fundamentalOnly>
KV_NO_LOAD_PAIRING inline void WavetableOscillator::renderLanesOrCopies (double& left, double& right) noexcept
{
   #if KV_OSCILLATOR_LANES
    // One or two copies are cheaper read one by one, except two with Bend: their powers are
    // cheaper as one lane group than as two scalar ones.
    if ((unisonCount < 3 && ! (unisonCount == 2 && warpType == warpBend)) || ! lanesOnThisMachine)
        return renderCopiesReading<fundamentalOnly> (left, right);

    left = right = 0.0;
    const ReadPoint& point = fundamentalOnly ? currentReadPoint() : fastReadPoint();
    const bool syncMode = (warpType == warpSync || warpType == warpWindow) && warpAmount > 0.001f;

    // Filled field by field: an aggregate initialiser makes the compiler clear the whole struct first.
    LaneJob job;
    job.frames = point.frames;
    job.frameBlend = (float) point.frameBlend;
    job.levelBlend = (float) point.levelBlend;
    job.warp = LaneWarp::plain;
    job.speed = 3.0 * (double) warpAmount + 1.0;
    job.offset = 0.0;
    job.phases = phases.data();
    job.syncPhases = nullptr;
    job.window = false;
    job.ratios = detuneRatios.data();
    job.increment = phaseIncrement;
    job.gain = unisonGain;
    job.panLeft = panLeft.data();
    job.panRight = panRight.data();
    job.count = unisonCount;

    if (syncMode)
    {
        job.syncPhases = syncPhases.data();
        job.window = warpType == warpWindow;
    }
    else if (warpType == warpBend)
    {
        job.warp = LaneWarp::bend;
    }
    else if (warpType == warpFm)
    {
        // A non-finite input counts as 0, as in warpPhase.
        const double offset = (double) warpAmount * fmInput;
        if (std::isfinite (offset))
        {
            job.warp = LaneWarp::fm;
            job.offset = offset;
        }
    }

    renderLanesReading<fundamentalOnly> (job, left, right);
   #else
    renderCopiesReading<fundamentalOnly> (left, right);
   #endif
}

// Kept out of the common path's code, so that the level crossfade's render keeps its registers.
void WavetableOscillator::renderOutsideLevelCrossfade (double& left, double& right, bool lanes) noexcept
{
    // From a quarter of the rate up the fast paths read the fundamental alone. A negative,
    // non-finite or vast increment is left to the reference, as is all the fast paths cannot take.
    if (! (phaseIncrement >= fundamentalOnlyIncrement && phaseIncrement < 1.0e300 && fastPathApplies()))
    {
        phasesMayBeOutside = phasesMayBeOutside || phaseIncrement < 0.0;
        renderReference (left, right);
    }
    else if (lanes)
    {
        renderLanesOrCopies<true> (left, right);
    }
    else
    {
        renderCopiesReading<true> (left, right);
    }
}

KV_NO_LOAD_PAIRING inline void WavetableOscillator::renderFast (double& left, double& right) noexcept
{
    if (levelCrossfadeApplies())
        renderLanesOrCopies<false> (left, right);
    else
        renderOutsideLevelCrossfade (left, right, true);
}

void WavetableOscillator::skipSample() noexcept
{
    bandLimit.next (phaseIncrement);
    skipSampleInBand();
}

void WavetableOscillator::skipSampleInBand() noexcept
{
    // The render paths' phase steps with their roundings (and, like them, none without a table).
    if (table == nullptr || table->numFrames <= 0)
        return;
    phasesMayBeOutside = phasesMayBeOutside || phaseIncrement < 0.0;

    if ((warpType == warpSync || warpType == warpWindow) && warpAmount > 0.001f)
    {
        const double m = 3.0 * (double) warpAmount + 1.0;
        for (std::size_t u = 0; u < (std::size_t) unisonCount; ++u)
        {
            const double inc = detuneRatios[u] * phaseIncrement;
            syncPhases[u] += inc;
            phases[u] = wrapAdvancedPhase (phases[u] + inc * m);
            if (syncPhases[u] >= 1.0 || syncPhases[u] != syncPhases[u])
            {
                syncPhases[u] = wrapAdvancedPhase (syncPhases[u]);
                phases[u] = wrapAdvancedPhase (syncPhases[u] * m);
            }
        }
        return;
    }

    for (std::size_t u = 0; u < (std::size_t) unisonCount; ++u)
        phases[u] = wrapAdvancedPhase (phases[u] + detuneRatios[u] * phaseIncrement);
}

void WavetableOscillator::skipSamplesInBand (int n) noexcept
{
    const bool syncMode = (warpType == warpSync || warpType == warpWindow) && warpAmount > 0.001f;
    if (table == nullptr || table->numFrames <= 0 || syncMode || ! (phaseIncrement >= 0.0))
    {
        for (int i = 0; i < n; ++i)
            skipSampleInBand();
        return;
    }

    for (std::size_t u = 0; u < (std::size_t) unisonCount; ++u)
    {
        const double inc = detuneRatios[u] * phaseIncrement;
        voicemath::walkPhase (phases[u], inc, n, [this, u, inc] { phases[u] = wrapAdvancedPhase (phases[u] + inc); });
    }
}

void WavetableOscillator::renderReference (double& left, double& right) noexcept
{
    left = right = 0.0;
    if (table == nullptr || table->numFrames <= 0)
        return;

    // The level and frames depend only on the base frequency and position.
    const ReadPoint& point = currentReadPoint();
    const bool syncMode = (warpType == warpSync || warpType == warpWindow) && warpAmount > 0.001f;

    if (syncMode)
    {
        const double m = 3.0 * (double) warpAmount + 1.0; // slave speed relative to the master
        const bool window = warpType == warpWindow;

        for (int i = 0; i < unisonCount; ++i)
        {
            const auto u = (std::size_t) i;
            const double inc = detuneRatios[u] * phaseIncrement;

            double v = readPoint (point, phases[u]) * unisonGain;
            if (window)
                v *= std::sin (pi * syncPhases[u]);

            syncPhases[u] += inc;
            left += v * panLeft[u];
            right += v * panRight[u];

            phases[u] = wrapAdvancedPhase (phases[u] + inc * m);

            if (syncPhases[u] >= 1.0 || syncPhases[u] != syncPhases[u])
            {
                // The slave restarts from the master's overshoot, scaled to its own speed.
                syncPhases[u] = wrapAdvancedPhase (syncPhases[u]);
                phases[u] = wrapAdvancedPhase (syncPhases[u] * m);
            }
        }
        return;
    }

    const bool unwarped = warpType != warpBend && warpType != warpFm;

    for (int i = 0; i < unisonCount; ++i)
    {
        const auto u = (std::size_t) i;
        const double v = readPoint (point, unwarped ? phases[u] : warpPhase (phases[u])) * unisonGain;
        left += v * panLeft[u];
        right += v * panRight[u];
        phases[u] = wrapAdvancedPhase (phases[u] + detuneRatios[u] * phaseIncrement);
    }
}
