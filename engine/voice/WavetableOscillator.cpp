#include "engine/voice/WavetableOscillator.h"

#include <algorithm>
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
}


#if KV_OSCILLATOR_LANES
namespace
{
    /** How the lane path turns a stored phase into a read phase. */
    enum class LaneWarp
    {
        plain,  // the phase itself (Off, and Sync or Window reading their slave phase)
        bend,   // p^exponent
        fm      // p + offset, reduced into [0, 1)
    };

    struct LaneJob
    {
        const float* frames[4];     // level h frame f0, h f1, h2 f0, h2 f1
        float frameBlend;
        float levelBlend;
        LaneWarp warp;
        double exponent;            // Bend: 3a + 1
        double offset;              // FM: a * input, finite
        const double* phases;       // eight read phases
        const double* windowPhases; // Window: eight master phases, else null
        int count;                  // lanes in use; from 4 down only the first four are warped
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

    /** Phases already in [0, 1) pass unchanged, others are reduced into it (as the scalar read does). */
    KV_LANES_TARGET inline __m256d keepInUnit (__m256d x) noexcept
    {
        const __m256d inside = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_GE_OQ),
                                              _mm256_cmp_pd (x, _mm256_set1_pd (1.0), _CMP_LT_OQ));
        if (_mm256_movemask_pd (inside) == 0xf)
            return x;
        return _mm256_blendv_pd (reduceToUnitLanes (x), x, inside);
    }

    /** log2(p) for p > 0, normal: exponent plus 2 atanh(u) / ln 2 with u = (m - 1) / (m + 1),
        m in [sqrt(1/2), sqrt(2)); the series is summed to u^21, below double rounding. */
    KV_LANES_TARGET inline __m256d log2Lanes (__m256d p) noexcept
    {
        const __m256i bits = _mm256_castpd_si256 (p);
        const __m256i mantissaBits = _mm256_or_si256 (_mm256_and_si256 (bits, _mm256_set1_epi64x (0x000fffffffffffffLL)),
                                                      _mm256_set1_epi64x (0x3ff0000000000000LL));
        __m256d m = _mm256_castsi256_pd (mantissaBits);

        // The biased exponent, as a double: shift the bits down and add them into 2^52's mantissa.
        const __m256i exponentBits = _mm256_srli_epi64 (bits, 52);
        const __m256d magic = _mm256_set1_pd (4503599627370496.0); // 2^52
        __m256d e = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_or_si256 (exponentBits, _mm256_castpd_si256 (magic))), magic);
        e = _mm256_sub_pd (e, _mm256_set1_pd (1023.0));

        const __m256d large = _mm256_cmp_pd (m, _mm256_set1_pd (1.4142135623730951), _CMP_GT_OQ);
        m = _mm256_blendv_pd (m, _mm256_mul_pd (m, _mm256_set1_pd (0.5)), large);
        e = _mm256_add_pd (e, _mm256_and_pd (large, _mm256_set1_pd (1.0)));

        const __m256d one = _mm256_set1_pd (1.0);
        const __m256d u = _mm256_div_pd (_mm256_sub_pd (m, one), _mm256_add_pd (m, one));
        const __m256d u2 = _mm256_mul_pd (u, u);
        __m256d series = _mm256_set1_pd (1.0 / 21.0);
        for (int k = 19; k >= 1; k -= 2)
            series = _mm256_fmadd_pd (series, u2, _mm256_set1_pd (1.0 / (double) k));

        const __m256d twoOverLn2 = _mm256_set1_pd (2.8853900817779268); // 2 / ln 2
        return _mm256_fmadd_pd (_mm256_mul_pd (u, series), twoOverLn2, e);
    }

    /** 2^y for y <= 0 (0 below -1020): 2^n times the series of e^(f ln 2), |f| <= 1/2, to f^16. */
    KV_LANES_TARGET inline __m256d exp2Lanes (__m256d y) noexcept
    {
        const __m256d underflow = _mm256_cmp_pd (y, _mm256_set1_pd (-1020.0), _CMP_LT_OQ);
        y = _mm256_max_pd (y, _mm256_set1_pd (-1020.0));
        const __m256d n = _mm256_round_pd (y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d g = _mm256_mul_pd (_mm256_sub_pd (y, n), _mm256_set1_pd (0.6931471805599453));

        static constexpr double inverseFactorials[] = { 1.0 / 20922789888000.0, 1.0 / 1307674368000.0,
            1.0 / 87178291200.0, 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
            1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0,
            1.0 / 2.0, 1.0, 1.0 };
        __m256d r = _mm256_set1_pd (inverseFactorials[0]);
        for (std::size_t k = 1; k < std::size (inverseFactorials); ++k)
            r = _mm256_fmadd_pd (r, g, _mm256_set1_pd (inverseFactorials[k]));

        // Scale by 2^n: add n to the exponent field (n >= -1020 keeps the result normal).
        const __m128i n32 = _mm256_cvtpd_epi32 (n);
        const __m256i n64 = _mm256_slli_epi64 (_mm256_cvtepi32_epi64 (n32), 52);
        r = _mm256_castsi256_pd (_mm256_add_epi64 (_mm256_castpd_si256 (r), n64));
        return _mm256_andnot_pd (underflow, r);
    }

    /** p^k for p in [0, 1) and k >= 1; 0 stays 0. */
    KV_LANES_TARGET inline __m256d powLanes (__m256d p, double k) noexcept
    {
        const __m256d tiny = _mm256_cmp_pd (p, _mm256_set1_pd (1.0e-300), _CMP_LT_OQ);
        const __m256d safe = _mm256_blendv_pd (p, _mm256_set1_pd (0.5), tiny);
        const __m256d r = exp2Lanes (_mm256_mul_pd (log2Lanes (safe), _mm256_set1_pd (k)));
        return _mm256_andnot_pd (tiny, r);
    }

    /** sin(pi x) for x in [0, 1): folded to [0, 1/2] and summed to x^19 (error below 1e-12). */
    KV_LANES_TARGET inline __m256d sinPiLanes (__m256d x) noexcept
    {
        x = _mm256_min_pd (x, _mm256_sub_pd (_mm256_set1_pd (1.0), x));
        const __m256d a = _mm256_mul_pd (x, _mm256_set1_pd (pi));
        const __m256d a2 = _mm256_mul_pd (a, a);
        // sin a = a (1 - a^2/3! + a^4/5! - ...), Horner from the a^18 term.
        __m256d r = _mm256_set1_pd (-1.0 / 121645100408832000.0);
        static constexpr double terms[] = { 1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0,
            -1.0 / 39916800.0, 1.0 / 362880.0, -1.0 / 5040.0, 1.0 / 120.0, -1.0 / 6.0, 1.0 };
        for (double c : terms)
            r = _mm256_fmadd_pd (r, a2, _mm256_set1_pd (c));
        return _mm256_mul_pd (r, a);
    }

    /** Four doubles in [0, 1) to sample indices (trunc of x * 2048) and blends. */
    KV_LANES_TARGET inline void splitPhases (__m256d x, __m128i& index, __m128& blend) noexcept
    {
        const __m256d scaled = _mm256_mul_pd (x, _mm256_set1_pd ((double) Wavetable::frameSize));
        index = _mm256_cvttpd_epi32 (scaled);
        blend = _mm256_cvtpd_ps (_mm256_sub_pd (scaled, _mm256_cvtepi32_pd (index)));
    }

    KV_LANES_TARGET inline __m256 interpolate (const float* frame, __m256i index, __m256 t) noexcept
    {
        const __m256 v0 = _mm256_i32gather_ps (frame, index, 4);
        const __m256 v1 = _mm256_i32gather_ps (frame + 1, index, 4);
        return _mm256_fmadd_ps (t, _mm256_sub_ps (v1, v0), v0);
    }

    /** Eight table reads at once: the same level, frame and sample blends as the scalar read,
        the interpolation in single precision. Writes eight values. */
    KV_LANES_TARGET void readEightLanes (const LaneJob& job, double* values) noexcept
    {
        __m256d x[2] = { _mm256_loadu_pd (job.phases), _mm256_loadu_pd (job.phases + 4) };
        __m128i index[2];
        __m128 blend[2];

        if (job.count <= 4)
            x[1] = _mm256_setzero_pd();

        for (int half = 0; half < 2; ++half)
        {
            if (half == 1 && job.count <= 4)
            {
                splitPhases (x[1], index[1], blend[1]);
                break;
            }

            if (job.warp == LaneWarp::bend)
                x[half] = powLanes (keepInUnit (x[half]), job.exponent);
            else if (job.warp == LaneWarp::fm)
                x[half] = reduceToUnitLanes (_mm256_add_pd (x[half], _mm256_set1_pd (job.offset)));

            x[half] = keepInUnit (x[half]);
            splitPhases (x[half], index[half], blend[half]);
        }

        const __m256i s = _mm256_set_m128i (index[1], index[0]);
        const __m256 t = _mm256_set_m128 (blend[1], blend[0]);

        const __m256 low0 = interpolate (job.frames[0], s, t);
        const __m256 low1 = interpolate (job.frames[1], s, t);
        const __m256 high0 = interpolate (job.frames[2], s, t);
        const __m256 high1 = interpolate (job.frames[3], s, t);

        const __m256 frameBlend = _mm256_set1_ps (job.frameBlend);
        const __m256 a = _mm256_fmadd_ps (frameBlend, _mm256_sub_ps (low1, low0), low0);
        const __m256 b = _mm256_fmadd_ps (frameBlend, _mm256_sub_ps (high1, high0), high0);
        const __m256 r = _mm256_fmadd_ps (_mm256_set1_ps (job.levelBlend), _mm256_sub_ps (b, a), a);

        __m256d lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (r));
        __m256d hi = _mm256_cvtps_pd (_mm256_extractf128_ps (r, 1));
        if (job.windowPhases != nullptr)
        {
            lo = _mm256_mul_pd (lo, sinPiLanes (keepInUnit (_mm256_loadu_pd (job.windowPhases))));
            if (job.count > 4)
                hi = _mm256_mul_pd (hi, sinPiLanes (keepInUnit (_mm256_loadu_pd (job.windowPhases + 4))));
        }
        _mm256_storeu_pd (values, lo);
        _mm256_storeu_pd (values + 4, hi);
    }

    /** The plain modes' mixing and phase advance for the first count lanes: v = value x gain
        into left and right by the pans, then phase += ratio x increment wrapped into [0, 1)
        exactly as wrapAdvancedPhase does. Lanes at or beyond count are left untouched. */
    KV_LANES_TARGET void mixAndAdvanceLanes (const double* values, double gain, const double* panLeft, const double* panRight,
                                             double* phases, const double* increments, int count,
                                             double& left, double& right) noexcept
    {
        const __m256d lane = _mm256_set_pd (3.0, 2.0, 1.0, 0.0);
        __m256d sumLeft = _mm256_setzero_pd(), sumRight = _mm256_setzero_pd();

        for (int half = 0; half < 2; ++half)
        {
            const int offset = 4 * half;
            const __m256d active = _mm256_cmp_pd (_mm256_add_pd (lane, _mm256_set1_pd ((double) offset)),
                                                  _mm256_set1_pd ((double) count), _CMP_LT_OQ);
            const __m256d v = _mm256_and_pd (active, _mm256_mul_pd (_mm256_loadu_pd (values + offset), _mm256_set1_pd (gain)));
            sumLeft = _mm256_add_pd (sumLeft, _mm256_mul_pd (v, _mm256_loadu_pd (panLeft + offset)));
            sumRight = _mm256_add_pd (sumRight, _mm256_mul_pd (v, _mm256_loadu_pd (panRight + offset)));

            const __m256d old = _mm256_loadu_pd (phases + offset);
            const __m256d p = _mm256_add_pd (old, _mm256_loadu_pd (increments + offset));
            const __m256d wraps = _mm256_cmp_pd (p, _mm256_set1_pd (1.0), _CMP_NLT_UQ); // >= 1 or NaN
            __m256d w = _mm256_sub_pd (p, _mm256_floor_pd (p));
            w = _mm256_and_pd (w, _mm256_cmp_pd (w, _mm256_set1_pd (1.0), _CMP_LT_OQ));
            const __m256d advanced = _mm256_blendv_pd (p, w, wraps);
            _mm256_storeu_pd (phases + offset, _mm256_blendv_pd (old, advanced, active));

            if (count <= 4)
                break;
        }

        alignas (32) double l[4], r[4];
        _mm256_store_pd (l, sumLeft);
        _mm256_store_pd (r, sumRight);
        left = (l[0] + l[1]) + (l[2] + l[3]);
        right = (r[0] + r[1]) + (r[2] + r[3]);
    }

    bool lanesAvailable() noexcept
    {
        static const bool available = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        return available;
    }
}
#endif

void WavetableOscillator::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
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

WavetableOscillator::ReadPoint WavetableOscillator::findReadPoint() const noexcept
{
    ReadPoint point;

    // Level: the octave above base = sampleRate / 2048, where harmonic 1024 reaches Nyquist.
    const double base = sampleRate / 2048.0;
    double level = std::log2 (std::max (frequency, base) / base);
    if (! (level > 0.0))
        level = 0.0;
    level = std::min (level, 9.0);
    const int h = (int) level;
    const int h2 = std::min (h + 1, 9);
    point.levelBlend = level - (double) h;

    // Frame: position across the frames, clamped to the last one.
    const int lastFrame = table->numFrames - 1;
    double frame = (double) position * (double) lastFrame;
    if (! (frame > 0.0))
        frame = 0.0;
    frame = std::min (frame, (double) lastFrame);
    const int f0 = (int) frame;
    const int f1 = std::min (f0 + 1, lastFrame);
    point.frameBlend = frame - (double) f0;

    point.lowFrame0 = table->frameData (h, f0);
    point.lowFrame1 = table->frameData (h, f1);
    point.highFrame0 = table->frameData (h2, f0);
    point.highFrame1 = table->frameData (h2, f1);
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

    const double low0 = value (point.lowFrame0);
    const double low1 = value (point.lowFrame1);
    const double high0 = value (point.highFrame0);
    const double high1 = value (point.highFrame1);

    const double a = low0 + point.frameBlend * (low1 - low0);
    const double b = high0 + point.frameBlend * (high1 - high0);
    return a + point.levelBlend * (b - a);
}

double WavetableOscillator::readTable (double phase) const noexcept
{
    if (table == nullptr || table->numFrames <= 0)
        return 0.0;

    return read (findReadPoint(), phase);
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

bool WavetableOscillator::useLanes() const noexcept
{
   #if KV_OSCILLATOR_LANES
    // One lane group costs about two plain reads; with Bend or Window it pays from two copies.
    return lanesAvailable() && (unisonCount >= 3 || (unisonCount == 2 && (warpType == warpBend || warpType == warpWindow)));
   #else
    return false;
   #endif
}

void WavetableOscillator::renderSample (double& left, double& right) noexcept
{
   #if KV_OSCILLATOR_LANES
    if (table == nullptr || table->numFrames <= 0 || ! useLanes())
        return renderSampleScalar (left, right);

    left = right = 0.0;
    const ReadPoint& point = currentReadPoint();
    const bool syncMode = (warpType == warpSync || warpType == warpWindow) && warpAmount > 0.001f;

    LaneJob job { { point.lowFrame0, point.lowFrame1, point.highFrame0, point.highFrame1 },
                  (float) point.frameBlend, (float) point.levelBlend, LaneWarp::plain, 1.0, 0.0,
                  phases.data(), nullptr, unisonCount };

    if (syncMode)
    {
        if (warpType == warpWindow)
            job.windowPhases = syncPhases.data();
    }
    else if (warpType == warpBend)
    {
        job.warp = LaneWarp::bend;
        job.exponent = 3.0 * (double) warpAmount + 1.0;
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

    alignas (32) double values[maxUnison];
    readEightLanes (job, values);

    if (syncMode)
    {
        const double m = 3.0 * (double) warpAmount + 1.0;
        for (int i = 0; i < unisonCount; ++i)
        {
            const auto u = (std::size_t) i;
            const double inc = detuneRatios[u] * phaseIncrement;
            const double v = values[u] * unisonGain;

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

    // The increments are multiplied here, outside the lane code, so that no fused multiply-add
    // changes a phase's rounding: the phases stay bit-identical to the copy-by-copy path.
    alignas (32) double increments[maxUnison];
    for (std::size_t u = 0; u < maxUnison; ++u)
        increments[u] = detuneRatios[u] * phaseIncrement;

    mixAndAdvanceLanes (values, unisonGain, panLeft.data(), panRight.data(), phases.data(), increments,
                        unisonCount, left, right);
   #else
    renderSampleScalar (left, right);
   #endif
}

void WavetableOscillator::renderSampleScalar (double& left, double& right) noexcept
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

            double v = read (point, phases[u]) * unisonGain;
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
        const double v = read (point, unwarped ? phases[u] : warpPhase (phases[u])) * unisonGain;
        left += v * panLeft[u];
        right += v * panRight[u];
        phases[u] = wrapAdvancedPhase (phases[u] + detuneRatios[u] * phaseIncrement);
    }
}
