#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
  #include <emmintrin.h>
#endif

/** The voice's resonant state-variable filter in the topology-preserving (trapezoidal) form,
    with an optional tanh drive: 12 and 24 dB low-, high- and band-pass, and a notch. The
    24 dB types add a second stage with a fixed Q of about 0.707; only the first is resonant. */
class VoiceFilter
{
public:
    enum FilterType
    {
        lp12 = 0,
        lp24 = 1,
        hp12 = 2,
        hp24 = 3,
        bp12 = 4,
        bp24 = 5,
        notch = 6
    };

    /** The two integrator states of one stage. */
    struct Stage
    {
        double ic1 = 0.0;
        double ic2 = 0.0;
    };

    /** The three outputs of one stage step. */
    struct StageOutput
    {
        double lp, bp, hp;
    };

    static constexpr double minCutoff = 20.0;
    static constexpr double maxCutoff = 20000.0;
    /** The highest cutoff as a fraction of the sample rate: tan(pi * fc / fs) must stay finite
        and positive, so at 22.05, 32 or 39 kHz a 20 kHz cutoff is lowered to just below Nyquist. */
    static constexpr double maxCutoffRatio = 0.49;
    /** The second stage's damping (Q of about 0.707). */
    static constexpr double secondStageDamping = 1.414;

    /** Everything a sample's step needs from cutoff and resonance, worked out ahead:
        g, d + g and 1 / (1 + d g + g^2) for the first stage (d = k) and the second. */
    struct Coefficients
    {
        double g = 0.0;
        double firstDampingPlusG = 0.0, firstScale = 1.0;
        double secondDampingPlusG = 0.0, secondScale = 1.0;

        static Coefficients make (double g, double k) noexcept
        {
            return { g, k + g, 1.0 / (1.0 + k * g + g * g),
                     secondStageDamping + g, 1.0 / (1.0 + secondStageDamping * g + g * g) };
        }
    };

    VoiceFilter() = default;

    /** Stores the rate and computes the coefficients. */
    void prepare (double newSampleRate) noexcept;

    /** Stores a cutoff that differs from the current one (NaN always counts as different). */
    void setCutoff (double hz) noexcept
    {
        if (hz != cutoff || hz != hz || cutoff != cutoff)
        {
            cutoff = hz;
            dirty = true;
        }
    }

    void setResonance (double newResonance) noexcept
    {
        if (newResonance != resonance || newResonance != newResonance || resonance != resonance)
        {
            resonance = newResonance;
            dirty = true;
        }
    }

    void setDrive (double newDrive) noexcept { drive = newDrive; }

    /** Keeps the states, so a type change does not click to silence. */
    void setType (int newType) noexcept { type = newType; }

    void reset() noexcept;

    /** g = tan(pi * fc / sampleRate), fc clamped to 20 .. min(20000, 0.49 sampleRate);
        k = 2 / (19 resonance + 1), from Q 0.5 at resonance 0 to Q 10 at resonance 1. */
    void updateCoefficients() noexcept;

    double processSample (double x) noexcept;

    /** Recomputes g and k now if cutoff or resonance changed. */
    void updateIfDirty() noexcept
    {
        if (dirty)
        {
            updateCoefficients();
            dirty = false;
        }
    }

    /** Takes g and k from a filter of the other channel when both were set to the same
        cutoff, resonance and rate, so a stereo pair computes its tan once. */
    void shareCoefficientsWith (const VoiceFilter& other) noexcept
    {
        if (dirty && ! other.dirty && other.cutoff == cutoff && other.resonance == resonance && other.sampleRate == sampleRate)
        {
            g = other.g;
            k = other.k;
            dirty = false;
        }
    }

    /** One stage step with damping d. */
    static inline StageOutput processStage (double x, Stage& s, double g, double d) noexcept
    {
        const double hp = (x - (d + g) * s.ic1 - s.ic2) / (1.0 + d * g + g * g);
        const double bp = g * hp + s.ic1;
        s.ic1 = bp + g * hp;
        const double lp = g * bp + s.ic2;
        s.ic2 = lp + g * bp;
        return { lp, bp, hp };
    }

    /** processStage with the division replaced by the precomputed scale. */
    static inline StageOutput processStage (double x, Stage& s, double g, double dampingPlusG, double scale) noexcept
    {
        const double hp = (x - dampingPlusG * s.ic1 - s.ic2) * scale;
        const double bp = g * hp + s.ic1;
        s.ic1 = bp + g * hp;
        const double lp = g * bp + s.ic2;
        s.ic2 = lp + g * bp;
        return { lp, bp, hp };
    }

    /** processSample with coefficients from outside (the stored cutoff, resonance, g and k
        are neither read nor changed); the same result within rounding. */
    double processSample (double x, const Coefficients& c) noexcept
    {
        return processSample (x, stage1, stage2, type, drive, c);
    }

    /** One sample through states held elsewhere, with the given type and drive. */
    static inline double processSample (double x, Stage& first, Stage& second, int type, double drive,
                                        const Coefficients& c) noexcept
    {
        if (drive > 0.0)
            x = std::tanh ((9.0 * drive + 1.0) * x);

        const auto out = processStage (x, first, c.g, c.firstDampingPlusG, c.firstScale);

        switch (type)
        {
            case lp12:  return out.lp;
            case hp12:  return out.hp;
            case bp12:  return out.bp;
            case notch: return out.lp + out.hp;
            case lp24:  return processStage (out.lp, second, c.g, c.secondDampingPlusG, c.secondScale).lp;
            case hp24:  return processStage (out.hp, second, c.g, c.secondDampingPlusG, c.secondScale).hp;
            case bp24:  return processStage (out.bp, second, c.g, c.secondDampingPlusG, c.secondScale).bp;
            default:
                processStage (out.lp, second, c.g, c.secondDampingPlusG, c.secondScale);
                return out.lp;
        }
    }

    /** A run's coefficients, one of each per sample. */
    struct RunCoefficients
    {
        const double* g;
        const double* firstDampingPlusG;
        const double* firstScale;
        const double* secondDampingPlusG;
        const double* secondScale;
    };

    /** n samples from in to out (which may be the same) through states held elsewhere, one stage
        after the other over the whole run: the drive, the first stage, then the second. Each
        stage's recurrence sees the same values in the same order as sample by sample, so every
        sample and state comes out as processSample (x, first, second, type, drive, c) gives them. */
    static void processRun (const double* in, double* out, int n, Stage& first, Stage& second, int type, double drive,
                            const RunCoefficients& c) noexcept
    {
        if (drive > 0.0)
        {
            for (int i = 0; i < n; ++i)
                out[i] = std::tanh ((9.0 * drive + 1.0) * in[i]);
            in = out;
        }

        const double *g = c.g, *d1 = c.firstDampingPlusG, *s1 = c.firstScale, *d2 = c.secondDampingPlusG, *s2 = c.secondScale;
        switch (type)
        {
            case lp12:  stageRun<lpOut> (in, out, n, first, g, d1, s1); return;
            case hp12:  stageRun<hpOut> (in, out, n, first, g, d1, s1); return;
            case bp12:  stageRun<bpOut> (in, out, n, first, g, d1, s1); return;
            case notch: stageRun<notchOut> (in, out, n, first, g, d1, s1); return;
            case lp24:  stageRun<lpOut> (in, out, n, first, g, d1, s1); stageRun<lpOut> (out, out, n, second, g, d2, s2); return;
            case hp24:  stageRun<hpOut> (in, out, n, first, g, d1, s1); stageRun<hpOut> (out, out, n, second, g, d2, s2); return;
            case bp24:  stageRun<bpOut> (in, out, n, first, g, d1, s1); stageRun<bpOut> (out, out, n, second, g, d2, s2); return;
            default:
                stageRun<lpOut> (in, out, n, first, g, d1, s1);
                stageRun<noOut> (out, out, n, second, g, d2, s2);
                return;
        }
    }

    /** k = 2 / (19 resonance + 1), NaN counting as 0. */
    static double dampingFor (double resonance) noexcept
    {
        const double r = resonance == resonance ? resonance : 0.0;
        return 2.0 / (19.0 * r + 1.0);
    }

    /** The cutoff the coefficients use for a requested one at a sample rate. */
    static double effectiveCutoff (double requested, double rate) noexcept
    {
        const double upper = std::min (maxCutoff, maxCutoffRatio * rate);
        if (requested != requested)
            return upper;
        return std::min (std::max (requested, minCutoff), upper);
    }

    double getCutoff() const noexcept { return cutoff; }
    double getResonance() const noexcept { return resonance; }
    double getDrive() const noexcept { return drive; }
    int getType() const noexcept { return type; }
    double getG() const noexcept { return g; }
    double getK() const noexcept { return k; }
    bool isDirty() const noexcept { return dirty; }
    const Stage& getStage1() const noexcept { return stage1; }
    const Stage& getStage2() const noexcept { return stage2; }

private:
    friend class VoiceFilterPair;

    enum StageOutputKind { lpOut, bpOut, hpOut, notchOut, noOut };

    /** processStage over a run, writing the chosen output (noOut steps the states only). */
    template <StageOutputKind kind>
    static void stageRun (const double* in, double* out, int n, Stage& s, const double* g, const double* dampingPlusG,
                          const double* scale) noexcept
    {
        Stage state = s;
        for (int i = 0; i < n; ++i)
        {
            const auto y = processStage (in[i], state, g[i], dampingPlusG[i], scale[i]);
            if constexpr (kind == lpOut)    out[i] = y.lp;
            if constexpr (kind == bpOut)    out[i] = y.bp;
            if constexpr (kind == hpOut)    out[i] = y.hp;
            if constexpr (kind == notchOut) out[i] = y.lp + y.hp;
        }
        s = state;
    }

    double sampleRate = 44100.0;
    double cutoff = 20000.0;
    double resonance = 0.0;
    double drive = 0.0;
    int type = lp12;
    Stage stage1, stage2;
    double g = 0.0;
    double k = 0.0;
    bool dirty = true;
};

//==============================================================================
/** A left and a right filter stepping together with shared coefficients: the two channels
    in the two lanes of one SSE2 register, the states held in registers from construction until
    store() (or destruction) writes them back. The same arithmetic, in the same order, as
    VoiceFilter::processSample (x, coefficients) on each filter. Where both channels take the same
    samples into filters that match, the shared path runs one channel's arithmetic for both. */
class VoiceFilterPair
{
public:
    VoiceFilterPair (VoiceFilter& leftFilter, VoiceFilter& rightFilter) noexcept
        : left (leftFilter), right (rightFilter), sameType (leftFilter.type == rightFilter.type)
    {
       #if defined(__SSE2__)
        s1ic1 = _mm_set_pd (right.stage1.ic1, left.stage1.ic1);
        s1ic2 = _mm_set_pd (right.stage1.ic2, left.stage1.ic2);
        s2ic1 = _mm_set_pd (right.stage2.ic1, left.stage2.ic1);
        s2ic2 = _mm_set_pd (right.stage2.ic2, left.stage2.ic2);
       #endif
    }

    ~VoiceFilterPair()
    {
        if (keep)
            store();
    }

    /** Drops everything processed since construction: the two filters get back the states
        they had then, and destruction stores nothing. */
    void discard() noexcept
    {
        left.stage1 = start[0]; left.stage2 = start[1];
        right.stage1 = start[2]; right.stage2 = start[3];
        keep = false;
    }

    /** Clears both filters' states, here and in the filters. */
    void reset() noexcept
    {
        left.reset();
        right.reset();
       #if defined(__SSE2__)
        s1ic1 = s1ic2 = s2ic1 = s2ic2 = _mm_setzero_pd();
       #endif
    }

    /** Whether the two filters, fed the same samples, give the same samples out: the same
        type and drive, and every state the same bit for bit. */
    static bool channelsMatch (const VoiceFilter& l, const VoiceFilter& r) noexcept
    {
        auto same = [] (double a, double b) { return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b); };
        return l.type == r.type && same (l.drive, r.drive)
               && same (l.stage1.ic1, r.stage1.ic1) && same (l.stage1.ic2, r.stage1.ic2)
               && same (l.stage2.ic1, r.stage2.ic1) && same (l.stage2.ic2, r.stage2.ic2);
    }

    /** From here to endShared() both channels take the same samples, and channelsMatch() held
        for the two filters at construction: the left channel's arithmetic alone gives the
        output of both, the right channel's being the same bit for bit. */
    void beginShared() noexcept
    {
       #if defined(__SSE2__)
        shared[0] = { _mm_cvtsd_f64 (s1ic1), _mm_cvtsd_f64 (s1ic2) };
        shared[1] = { _mm_cvtsd_f64 (s2ic1), _mm_cvtsd_f64 (s2ic2) };
       #else
        shared[0] = left.stage1;
        shared[1] = left.stage2;
       #endif
    }

    /** Filters n samples that both channels take (between beginShared() and endShared()). */
    void processShared (const double* in, double* out, int n, const VoiceFilter::RunCoefficients& c) noexcept
    {
        VoiceFilter::processRun (in, out, n, shared[0], shared[1], left.type, left.drive, c);
    }

    /** Gives both channels the states the shared samples left behind. */
    void endShared() noexcept
    {
       #if defined(__SSE2__)
        s1ic1 = _mm_set1_pd (shared[0].ic1);
        s1ic2 = _mm_set1_pd (shared[0].ic2);
        s2ic1 = _mm_set1_pd (shared[1].ic1);
        s2ic2 = _mm_set1_pd (shared[1].ic2);
       #else
        left.stage1 = right.stage1 = shared[0];
        left.stage2 = right.stage2 = shared[1];
       #endif
    }

    /** Writes the states back to the two filters. */
    void store() noexcept
    {
       #if defined(__SSE2__)
        double l[2], r[2];
        _mm_storeu_pd (l, s1ic1); _mm_storeu_pd (r, s1ic2);
        left.stage1 = { l[0], r[0] };
        right.stage1 = { l[1], r[1] };
        _mm_storeu_pd (l, s2ic1); _mm_storeu_pd (r, s2ic2);
        left.stage2 = { l[0], r[0] };
        right.stage2 = { l[1], r[1] };
       #endif
    }

    /** Filters one sample of each channel in place. */
   #if defined(__GNUC__)
    __attribute__ ((always_inline))
   #endif
    inline void process (double& l, double& r, const VoiceFilter::Coefficients& c) noexcept
    {
       #if defined(__SSE2__)
        if (sameType)
        {
            double xl = l, xr = r;
            if (left.drive > 0.0)
                xl = std::tanh ((9.0 * left.drive + 1.0) * xl);
            if (right.drive > 0.0)
                xr = std::tanh ((9.0 * right.drive + 1.0) * xr);

            const __m128d g = _mm_set1_pd (c.g);
            __m128d lp, bp, hp;
            step (_mm_set_pd (xr, xl), s1ic1, s1ic2, g, c.firstDampingPlusG, c.firstScale, lp, bp, hp);

            __m128d y;
            switch (left.type)
            {
                case VoiceFilter::lp12:  y = lp; break;
                case VoiceFilter::hp12:  y = hp; break;
                case VoiceFilter::bp12:  y = bp; break;
                case VoiceFilter::notch: y = _mm_add_pd (lp, hp); break;
                case VoiceFilter::lp24:  step (lp, s2ic1, s2ic2, g, c.secondDampingPlusG, c.secondScale, y, bp, hp); break;
                case VoiceFilter::hp24:  step (hp, s2ic1, s2ic2, g, c.secondDampingPlusG, c.secondScale, lp, bp, y); break;
                case VoiceFilter::bp24:  step (bp, s2ic1, s2ic2, g, c.secondDampingPlusG, c.secondScale, lp, y, hp); break;
                default:
                {
                    y = lp;
                    __m128d unusedLp, unusedBp, unusedHp;
                    step (lp, s2ic1, s2ic2, g, c.secondDampingPlusG, c.secondScale, unusedLp, unusedBp, unusedHp);
                    break;
                }
            }

            double out[2];
            _mm_storeu_pd (out, y);
            l = out[0];
            r = out[1];
            return;
        }
        store();
        l = left.processSample (l, c);
        r = right.processSample (r, c);
        s1ic1 = _mm_set_pd (right.stage1.ic1, left.stage1.ic1);
        s1ic2 = _mm_set_pd (right.stage1.ic2, left.stage1.ic2);
        s2ic1 = _mm_set_pd (right.stage2.ic1, left.stage2.ic1);
        s2ic2 = _mm_set_pd (right.stage2.ic2, left.stage2.ic2);
       #else
        l = left.processSample (l, c);
        r = right.processSample (r, c);
       #endif
    }

private:
   #if defined(__SSE2__)
    /** VoiceFilter::processStage on both lanes. */
    static inline void step (__m128d x, __m128d& ic1, __m128d& ic2, __m128d g, double dampingPlusG, double scale,
                             __m128d& lp, __m128d& bp, __m128d& hp) noexcept
    {
        hp = _mm_mul_pd (_mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (_mm_set1_pd (dampingPlusG), ic1)), ic2), _mm_set1_pd (scale));
        const __m128d ghp = _mm_mul_pd (g, hp);
        bp = _mm_add_pd (ghp, ic1);
        ic1 = _mm_add_pd (bp, ghp);
        const __m128d gbp = _mm_mul_pd (g, bp);
        lp = _mm_add_pd (gbp, ic2);
        ic2 = _mm_add_pd (lp, gbp);
    }

    __m128d s1ic1, s1ic2, s2ic1, s2ic2;
   #endif

    VoiceFilter& left;
    VoiceFilter& right;
    bool sameType;
    bool keep = true;
    const VoiceFilter::Stage start[4] { left.stage1, left.stage2, right.stage1, right.stage2 };
    VoiceFilter::Stage shared[2];

public:
    VoiceFilterPair (const VoiceFilterPair&) = delete;
    VoiceFilterPair& operator= (const VoiceFilterPair&) = delete;
};
