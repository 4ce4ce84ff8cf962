/*
 * Builds the built-in wavetables from recipes. Each recipe gives a frame count and a function that
 * writes one frame, either as sine terms passed to a FrameSink or as samples written straight into
 * the frame. generate zeroes each frame, runs the recipe through a sink and peak-normalises unless
 * the recipe opts out; it then stores the frame and finally builds the table's levels. ExactSink
 * collects the terms in double precision and rounds once per sample, while TermByTermSink adds
 * each rounded term as it comes and serves as the reference. createFactoryWavetables builds every
 * listed table in parallel by index, and getSharedFactoryWavetables keeps one built set for all
 * callers.
 */
#include "engine/wavetables/FactoryWavetables.h"
#include "engine/wavetables/FrameTransform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
    constexpr double pi = 3.1415926535897932384626433832795;
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr int frameSize = Wavetable::frameSize;

    /** The angle of sample j of a frame: 2 pi j / 2048. */
    double angleOf (int j) noexcept { return twoPi * (double) j / 2048.0; }

    /** Frame position p = i / (N - 1), 0 for a one-frame table. */
    double positionOf (int frame, int numFrames) noexcept
    {
        // For example, with N = 32, frame 0 sits at 0, frame 31 at 1 and frame 16 at about 0.516.
        return numFrames > 1 ? (double) frame / (double) (numFrames - 1) : 0.0;
    }

    /** Where a recipe puts one frame's content: sines through the calls below, or samples
        written directly into samples (which starts at 0). */
    class FrameSink
    {
    public:
        virtual ~FrameSink() = default;

        // renderFrame zeroes the frame before calling begin, so recipes that write samples
        // directly start from silence.
        virtual void begin (float* frame) { samples = frame; }
        // The default does nothing because a term-by-term sink has already added every term by the
        // time the recipe returns.
        virtual void finish() {}

        virtual void harmonic (int k, double amplitude) = 0;
        virtual void harmonicWithPhase (int k, double amplitude, double phase) = 0;
        virtual void partial (double ratio, double amplitude) = 0;
        virtual void partialSeries (double ratio, const double* amplitudes, int count) = 0;

        // Set by begin to the frame being rendered. Recipes that write samples directly use it,
        // and ExactSink adds its collected sums onto it in finish.
        float* samples = nullptr;
    };

    /** The frame tools term by term: each term rounded to float and added to the frame in turn.
        Kept as the reference the exact sums are tested against. */
    class TermByTermSink final : public FrameSink
    {
    public:
        // Each call adds to the frame at once, so the order of calls affects the float rounding of
        // the result.
        void harmonic (int k, double a) override { addHarmonic (samples, k, a); }
        void harmonicWithPhase (int k, double a, double phase) override { WavetableDetail::addHarmonicWithPhase (samples, k, a, phase); }
        void partial (double r, double a) override { addPartial (samples, r, a); }
        void partialSeries (double r, const double* a, int count) override { WavetableDetail::addPartialSeries (samples, r, a, count); }
    };

    /** The same sums formed in double precision and rounded to float once per sample: harmonics
        collected as a spectrum and synthesised by one inverse transform, partial series by the
        chirp-z transform. Within single-precision rounding of the term-by-term sums (which
        accumulate the rounding of up to 7000 float additions). */
    class ExactSink final : public FrameSink
    {
    public:
        void begin (float* frame) override
        {
            // One sink is reused for every frame of a table, so the spectrum, the double buffer
            // and the flags are reset here to keep the previous frame's terms out.
            samples = frame;
            spectrum.clear();
            partials.fill (0.0);
            hasHarmonics = hasPartials = false;
        }

        void finish() override
        {
            // A recipe that writes only samples, such as Sine, FM or Wavefold, leaves both flags
            // false, and its frame is left untouched.
            if (! hasHarmonics && ! hasPartials)
                return;
            // The harmonic spectrum is synthesised into the same double buffer that holds the
            // partial sums; the total is then rounded to float once per sample and added to the
            // frame.
            if (hasHarmonics)
                WavetableDetail::synthesiseHarmonics (spectrum, partials.data());
            for (int i = 0; i < frameSize; ++i)
                samples[i] += (float) partials[(std::size_t) i];
        }

        void harmonic (int k, double a) override { spectrum.add (k, a); hasHarmonics = true; }
        void harmonicWithPhase (int k, double a, double phase) override { spectrum.add (k, a, phase); hasHarmonics = true; }
        void partial (double r, double a) override { WavetableDetail::addPartialExact (partials.data(), r, a); hasPartials = true; }
        void partialSeries (double r, const double* a, int count) override
        {
            WavetableDetail::addPartialSeriesExact (partials.data(), r, a, count);
            hasPartials = true;
        }

    private:
        WavetableDetail::HarmonicSpectrum spectrum;
        // Holds one frame's double-precision sum; as a member it is reused from frame to frame.
        std::array<double, frameSize> partials {};
        bool hasHarmonics = false, hasPartials = false;
    };

    struct Recipe
    {
        int numFrames = 1;
        // Called for each frame index from 0 upward by generate and renderLevelZero. Recipes with
        // a random generator depend on that order.
        std::function<void (int frameIndex, FrameSink& frame)> render;
        // Only the Sine shape turns this off, so its samples stay exactly as computed.
        bool normalise = true;
    };

    enum class Sums
    {
        exact,
        termByTerm
    };

    /** Level 0 of frame i: zeroed, the recipe run through the sink, peak-normalised. */
    void renderFrame (const Recipe& recipe, int i, FrameSink& sink, float* frame)
    {
        // The frame buffer is reused across frames, and both sinks add into it, so it must start
        // at zero.
        std::fill (frame, frame + frameSize, 0.0f);
        sink.begin (frame);
        recipe.render (i, sink);
        sink.finish();
        // Normalisation runs after finish so that it sees the complete sum from either sink.
        if (recipe.normalise)
            normalizeFrame (frame);
    }

    std::unique_ptr<FrameSink> makeSink (Sums sums)
    {
        if (sums == Sums::exact)
            return std::make_unique<ExactSink>();
        return std::make_unique<TermByTermSink>();
    }

    std::unique_ptr<Wavetable> generate (const Recipe& recipe, Sums sums = Sums::exact)
    {
        auto table = std::make_unique<Wavetable> (recipe.numFrames);
        // A single sink serves all frames; begin resets it for each one.
        auto sink = makeSink (sums);
        std::array<float, frameSize> frame {};
        for (int i = 0; i < table->numFrames; ++i)
        {
            renderFrame (recipe, i, *sink, frame.data());
            table->writeFrame (i, frame.data());
        }

        // The exact path uses the table's own level builder, and the term-by-term path uses the
        // reference builder, so a reference table is reference all the way through.
        if (sums == Sums::exact)
            table->buildLevels();
        else
            WavetableDetail::buildLevelsReference (*table);
        return table;
    }

    //==============================================================================
    void addSaw (float* frame)
    {
        // Harmonics 1 to 1024 at 1/k, summed term by term straight into the frame; only
        // bitcrushRecipe uses this.
        for (int k = 1; k <= 1024; ++k)
            addHarmonic (frame, k, 1.0 / (double) k);
    }

    Recipe basicShapeRecipe (BasicShape shape)
    {
        switch (shape)
        {
            case BasicShape::Saw:
                return { 1, [] (int, FrameSink& frame) { for (int k = 1; k <= 1024; ++k)
                                     frame.harmonic (k, 1.0 / (double) k); } };

            case BasicShape::Square:
                return { 1, [] (int, FrameSink& frame)
                         {
                             // Odd harmonics up to 1023 at 1/k.
                             for (int k = 1; k <= 1023; k += 2)
                                 frame.harmonic (k, 1.0 / (double) k);
                         } };

            case BasicShape::Triangle:
                return { 1, [] (int, FrameSink& frame)
                         {
                             // Odd harmonics at 1/k² with alternating sign: +1, -1/9, +1/25 and so
                             // on.
                             double sign = 1.0;
                             for (int k = 1; k <= 1023; k += 2)
                             {
                                 frame.harmonic (k, sign / ((double) k * (double) k));
                                 sign = -sign;
                             }
                         } };

            case BasicShape::Sine:
                return { 1, [] (int, FrameSink& frame)
                         {
                             // One sine cycle written straight into the frame, with no
                             // normalisation.
                             for (int j = 0; j < frameSize; ++j)
                                 frame.samples[j] = (float) std::sin (angleOf (j));
                         },
                         false };
        }

        return { 1, [] (int, FrameSink&) {} }; // an unknown shape gives a silent frame
    }

    Recipe fmRecipe (int numFrames, double ratio, double startIndex, double endIndex)
    {
        return { numFrames, [=] (int i, FrameSink& frame)
                 {
                     // The index moves linearly from startIndex to endIndex. The max(1, N - 1)
                     // keeps a one-frame table from dividing by zero; such a table gets
                     // startIndex. For example, with 16 frames, 0.5 and 3.0, frame 15 gets 0.5 +
                     // 15 · 2.5 / 15 = 3.0.
                     const double index = startIndex + (double) i * (endIndex - startIndex) / (double) std::max (1, numFrames - 1);
                     for (int j = 0; j < frameSize; ++j)
                     {
                         const double t = angleOf (j);
                         // Phase modulation: a carrier at one cycle per frame, offset by a sine at
                         // ratio cycles scaled by the index.
                         frame.samples[j] = (float) std::sin (std::sin (ratio * t) * index + t);
                     }
                 } };
    }

    Recipe vowelRecipe (int numFrames, std::vector<std::pair<int, int>> pairs, double f0)
    {
        return { numFrames, [=] (int i, FrameSink& frame)
                 {
                     // With no pairs the frame stays silent.
                     if (pairs.empty())
                         return;

                     const double p = positionOf (i, numFrames);
                     const int e = (int) pairs.size();
                     // Each pair gets an equal share of the position range, and g picks the pair,
                     // clamped so that p = 1 falls in the last pair. For example, with 5 pairs and
                     // p = 0.5, g = floor(2.5) = 2, the share runs from 0.4 to 0.6, and v = 0.5.
                     const int g = std::min (e - 1, (int) std::floor ((double) e * p));
                     const double start = (double) g / (double) e;
                     const double end = (double) (g + 1) / (double) e;
                     const double v = std::clamp ((p - start) / (end - start), 0.0, 1.0);

                     // Vowel numbers outside 0 to 4 are clamped into the five-entry table.
                     const auto vowel = [] (int n) { return vowelFormants[(std::size_t) std::clamp (n, 0, 4)]; };
                     const FormantSet f = interpolateFormants (vowel (pairs[(std::size_t) g].first),
                                                               vowel (pairs[(std::size_t) g].second), v);
                     // Harmonic k sits at k times f0 and takes the formant curve's gain at that
                     // frequency.
                     for (int k = 1; k <= 1024; ++k)
                         frame.harmonic (k, formantGain ((double) k * f0, f));
                 } };
    }

    Recipe pwmSweepRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // The pulse width w falls from 0.5 at frame 0 to 0.05 at frame 31. Harmonic k
                     // of such a pulse has amplitude 2 sin(kπw)/(kπ), so at w = 0.5 the even
                     // harmonics vanish.
                     const double w = 0.5 - 0.45 * (double) i / 31.0;
                     for (int k = 1; k <= 1024; ++k)
                         frame.harmonic (k, (2.0 / ((double) k * pi)) * std::sin ((double) k * pi * w));
                 } };
    }

    Recipe supersawRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     const double p = positionOf (i, 32);
                     // Each of the seven detuned voices uses amplitudes of 1/(7m), so together
                     // they weigh as much as one 1/m series.
                     std::array<double, 1024> amplitudes {};
                     for (int m = 1; m <= 1024; ++m)
                         amplitudes[(std::size_t) (m - 1)] = 1.0 / (7.0 * (double) m);

                     for (const double q : supersawDetunes)
                     {
                         // d is a frequency ratio; at p = 1 a voice is q · 50 cents off. For
                         // example, q = 0.58 gives 29 cents, so d ≈ 1.0169.
                         const double d = std::pow (2.0, p * 50.0 * q / 1200.0);
                         // Keeps each voice's partials below 1024 times the frame's fundamental;
                         // for d below 1 the max holds the count at 1024.
                         const int count = (int) std::floor (1024.0 / std::max (1.0, d));

                         // A voice with d exactly 1 falls on whole harmonics and takes the
                         // harmonic path; this covers the centre voice and every voice at frame 0.
                         // Any other d gives non-integer ratios, which go to partialSeries.
                         if (d == 1.0)
                             for (int m = 1; m <= count; ++m)
                                 frame.harmonic (m, amplitudes[(std::size_t) (m - 1)]);
                         else
                             frame.partialSeries (d, amplitudes.data(), count);
                     }
                 } };
    }

    Recipe syncSweepRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // s runs from 1 to 4 across the 32 frames.
                     const double s = 1.0 + 3.0 * positionOf (i, 32);
                     for (int k = 1; k <= 1024; ++k)
                     {
                         const double x = ((double) k - s) * pi / s;
                         // Harmonic k gets sin(x)/x with x = (k - s)π/s, divided by k; where x is
                         // near zero the limit 1 is used, giving 1/k. For example, at frame 0 (s =
                         // 1), x = (k - 1)π, so only k = 1 is non-zero.
                         frame.harmonic (k, std::abs (x) < 1e-10 ? 1.0 / (double) k : std::sin (x) / (x * (double) k));
                     }
                 } };
    }

    Recipe wavefoldRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // drive runs from 1 at frame 0 to 9 at frame 31.
                     const double drive = 8.0 * (double) i / 31.0 + 1.0;
                     for (int j = 0; j < frameSize; ++j)
                         frame.samples[j] = (float) std::sin (std::sin (angleOf (j)) * drive);
                 } };
    }

    Recipe bitcrushRecipe()
    {
        // The saw is summed term by term on purpose: rounding it decides the quantisation steps,
        // so it stays exactly the saw these frames have always been made from.
        auto saw = std::make_shared<std::array<float, frameSize>>();
        addSaw (saw->data());
        normalizeFrame (saw->data());

        return { 16, [saw] (int i, FrameSink& frame)
                 {
                     // levels falls geometrically from 256 at frame 0 to 4 at frame 15, since 256
                     // / 64 = 4.
                     const double levels = 256.0 * std::pow (1.0 / 64.0, (double) i / 15.0);
                     const double half = levels / 2.0;
                     for (int j = 0; j < frameSize; ++j)
                     {
                         const double q = std::round ((double) (*saw)[(std::size_t) j] * levels / 2.0); // halves away from zero
                         // Each sample snaps to a step of 2 / levels and is clamped to -1..1. For
                         // example, with levels = 4, a sample of 0.3 gives round(0.6) = 1 and so
                         // 0.5.
                         frame.samples[j] = (float) std::min (1.0, std::max (-1.0, q / half));
                     }
                 } };
    }

    Recipe formantFilterRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // The centre fc runs from 200 at frame 0 to 4000 at frame 31.
                     const double fc = 200.0 * std::pow (20.0, (double) i / 31.0);
                     for (int k = 1; k <= 1024; ++k)
                     {
                         // Harmonic k, taken at k times 261.63, is weighted by a Gaussian around
                         // fc whose width is 0.15 fc.
                         const double z = ((double) k * 261.63 - fc) / (0.15 * fc);
                         frame.harmonic (k, std::exp (-0.5 * z * z) / (double) k);
                     }
                 } };
    }

    Recipe harmonicSeriesRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // Frame i holds harmonics 1 to i + 1: a sine at frame 0 and 32 harmonics at
                     // frame 31.
                     for (int k = 1; k <= i + 1; ++k)
                         frame.harmonic (k, 1.0 / (double) k);
                 } };
    }

    Recipe spectralTiltRecipe()
    {
        return { 16, [] (int i, FrameSink& frame)
                 {
                     // For example, at frame 15 the slope is -24, so harmonic 2 gets about 0.063
                     // and harmonic 4 about 0.004, while harmonic 1 always stays at 1.
                     const double slope = -24.0 * (double) i / 15.0; // dB per octave
                     for (int k = 1; k <= 64; ++k)
                         frame.harmonic (k, std::pow (10.0, slope * std::log2 ((double) k) / 20.0));
                 } };
    }

    Recipe oddHarmonicsRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // Frame i holds the odd harmonics 1 to 2i + 1, from a sine at frame 0 up to
                     // harmonic 63 at frame 31.
                     for (int k = 1; k <= 2 * i + 1; k += 2)
                         frame.harmonic (k, 1.0 / (double) k);
                 } };
    }

    Recipe harmonicStretchRecipe()
    {
        return { 16, [] (int i, FrameSink& frame)
                 {
                     // Partial b sits at b raised to an exponent running from 1 to 2.5.
                     const double exponent = 1.0 + 1.5 * (double) i / 15.0;
                     for (int b = 1; b <= 32; ++b)
                     {
                         const double r = std::pow ((double) b, exponent);
                         // The ratios grow with b, so the first one at 1024 or above ends the
                         // series. For example, with exponent 2.5, 16^2.5 = 1024, which leaves b =
                         // 1 to 15.
                         if (r >= 1024.0)
                             break;
                         frame.partial (r, 1.0 / (double) b);
                     }
                 } };
    }

    Recipe combSweepRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // spacing runs from 2 to 16.
                     const double spacing = 2.0 + 14.0 * (double) i / 31.0;
                     for (int k = 1; k <= 64; ++k)
                     {
                         // cos² silences harmonic k wherever k / spacing is a whole number plus
                         // one half. For example, with spacing 2, odd harmonics get 0 and even
                         // ones keep 1/k.
                         const double c = std::cos ((double) k * pi / spacing);
                         frame.harmonic (k, c * c / (double) k);
                     }
                 } };
    }

    Recipe vessikSpectrumRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     const double p = positionOf (i, 32);
                     // The fundamental is fixed at 0.5. Harmonics 2 to 64 follow a Gaussian whose
                     // centre moves from 1 to 64 and whose width grows from 4 to 16 across the
                     // frames, scaled by 1/√k.
                     frame.harmonic (1, 0.5);
                     for (int k = 2; k <= 64; ++k)
                     {
                         const double z = ((double) k - (1.0 + 63.0 * p)) / (4.0 + 12.0 * p);
                         frame.harmonic (k, std::exp (-0.5 * z * z) / std::sqrt ((double) k));
                     }
                 } };
    }

    Recipe breathRecipe()
    {
        // A new generator with a fixed seed is made each time the recipe is built, so every build
        // of this table draws the same sequence, as long as frames are rendered from 0 upward.
        auto random = std::make_shared<SeededPhaseGenerator> (42u);
        return { 32, [random] (int i, FrameSink& frame)
                 {
                     const double p = positionOf (i, 32);
                     for (int k = 1; k <= 1024; ++k)
                     {
                         // A phase is drawn for every harmonic, so each frame consumes the same
                         // number of draws.
                         const double phaseBase = random->nextPhase();
                         const double a = formantGain ((double) k * 261.63, vowelFormants[0])
                                          * (p / std::sqrt ((double) k) + (1.0 - p) / (double) k);
                         // The random phase is scaled by p, so frame 0 is zero-phase and the last
                         // frame takes the full random phase.
                         frame.harmonicWithPhase (k, a, phaseBase * p);
                     }
                 } };
    }

    Recipe pluckedStringRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // The roll-off exponent runs from 0.3 to 3.0.
                     const double exponent = 0.3 + 2.7 * (double) i / 31.0;
                     for (int k = 1; k <= 128; ++k)
                         frame.harmonic (k, 1.0 / std::pow ((double) k, exponent));
                 } };
    }

    Recipe churchBellRecipe()
    {
        return { 32, [] (int i, FrameSink& frame)
                 {
                     // The decay base is 1 - i / 32 so that the last frame still sounds.
                     const double base = 1.0 - (double) i / 32.0;
                     for (int m = 0; m < 8; ++m)
                     {
                         const auto [ratio, amplitude] = churchBellPartials[(std::size_t) m];
                         // Partial m decays as base^(1 + 0.4m), so higher partials fade faster.
                         // For example, at frame 16 (base 0.5), m = 0 gets 0.5 of its amplitude
                         // and m = 7 gets 0.5^3.8, about 0.072.
                         frame.partial (ratio, amplitude * std::pow (base, 1.0 + 0.4 * (double) m));
                     }
                 } };
    }

    Recipe organSweepRecipe()
    {
        return { 16, [] (int i, FrameSink& frame)
                 {
                     // d runs from 0 to 10 across the 16 frames and selects two adjacent rows of
                     // the 11 registrations to crossfade. For example, at frame 8, d ≈ 5.33, so
                     // rows 5 and 6 are mixed about 0.67 to 0.33.
                     const double d = 10.0 * positionOf (i, 16);
                     const int r0 = (int) std::floor (d);
                     const double f = d - (double) r0;
                     // At the last frame d = 10 and f = 0; clamping r1 keeps the index inside the
                     // table.
                     const int r1 = std::min (r0 + 1, 10);
                     for (int n = 0; n < 9; ++n)
                     {
                         // Drawbar values from 0 to 8, times 0.125, give amplitudes from 0 to 1.
                         const double a = ((double) organRegistrations[(std::size_t) r0][(std::size_t) n] * (1.0 - f)
                                           + (double) organRegistrations[(std::size_t) r1][(std::size_t) n] * f)
                                          * 0.125;
                         // Drawbars at or near zero add no harmonic.
                         if (a > 0.001)
                             frame.harmonic (drawbarHarmonics[(std::size_t) n], a);
                     }
                 } };
    }

    Recipe windRecipe()
    {
        auto random = std::make_shared<SeededPhaseGenerator> (99u);
        return { 16, [random] (int i, FrameSink& frame)
                 {
                     const double p = positionOf (i, 16);
                     // fc runs from 400 at frame 0 to 3000 at frame 15.
                     const double fc = 400.0 * std::pow (7.5, p);
                     for (int k = 1; k <= 256; ++k)
                     {
                         const double phase = random->nextPhase();
                         const double z = ((double) k * 261.63 - fc) / (0.4 * fc);
                         frame.harmonicWithPhase (k, std::exp (-0.5 * z * z) / std::sqrt ((double) k), phase);
                     }
                 } };
    }

    Recipe filteredNoiseRecipe()
    {
        auto random = std::make_shared<SeededPhaseGenerator> (77u);
        return { 32, [random] (int i, FrameSink& frame)
                 {
                     const double p = positionOf (i, 32);
                     // The harmonic count shrinks from 256 at frame 0 to floor(12.8) = 12 at frame
                     // 31.
                     const int count = std::max (2, (int) std::floor ((1.0 - 0.95 * p) * 256.0));
                     for (int k = 1; k <= count; ++k)
                     {
                         const double phaseBase = random->nextPhase();
                         const double a = (1.0 - p) / std::sqrt ((double) k) + p / (double) k;
                         // Phase randomness fades out: it is full at frame 0 and zero at the last
                         // frame.
                         frame.harmonicWithPhase (k, a, phaseBase * (1.0 - p));
                     }
                 } };
    }

    Recipe factoryRecipe (int index)
    {
        // The cases must stay in the order of getFactoryWavetableList, because
        // createFactoryWavetables pairs the generated table at an index with the list entry at
        // that index.
        switch (index)
        {
            case 0:  return basicShapeRecipe (BasicShape::Saw);
            case 1:  return basicShapeRecipe (BasicShape::Square);
            case 2:  return basicShapeRecipe (BasicShape::Triangle);
            case 3:  return basicShapeRecipe (BasicShape::Sine);
            case 4:  return pwmSweepRecipe();
            case 5:  return supersawRecipe();
            case 6:  return syncSweepRecipe();
            case 7:  return fmRecipe (16, 1.0, 0.5, 3.0);
            case 8:  return fmRecipe (32, 1.4, 3.0, 10.0);
            case 9:  return fmRecipe (16, 7.0, 2.0, 6.0);
            case 10: return wavefoldRecipe();
            case 11: return bitcrushRecipe();
            case 12: return vowelRecipe (64, { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 0 } }, 261.63);
            case 13: return vowelRecipe (32, { { 0, 3 }, { 3, 4 }, { 4, 0 } }, 220.0);
            case 14: return vowelRecipe (32, { { 1, 0 } }, 330.0);
            case 15: return formantFilterRecipe();
            case 16: return harmonicSeriesRecipe();
            case 17: return spectralTiltRecipe();
            case 18: return oddHarmonicsRecipe();
            case 19: return harmonicStretchRecipe();
            case 20: return combSweepRecipe();
            case 21: return vessikSpectrumRecipe();
            case 22: return breathRecipe();
            case 23: return pluckedStringRecipe();
            case 24: return churchBellRecipe();
            case 25: return organSweepRecipe();
            case 26: return windRecipe();
            case 27: return filteredNoiseRecipe();
            default: break;
        }

        // An out-of-range index asserts in debug builds and otherwise gives a one-frame silent
        // recipe.
        jassertfalse;
        return { 1, [] (int, FrameSink&) {} };
    }
}

//==============================================================================
const std::array<FormantSet, 5> vowelFormants {
    FormantSet { { 650.0, 1080.0, 2650.0, 2900.0, 3250.0 }, { 1.0, 0.501, 0.447, 0.398, 0.079 }, { 80.0, 90.0, 120.0, 130.0, 140.0 } },
    FormantSet { { 400.0, 1700.0, 2600.0, 3200.0, 3580.0 }, { 1.0, 0.2, 0.251, 0.2, 0.1 }, { 70.0, 80.0, 100.0, 120.0, 120.0 } },
    FormantSet { { 290.0, 1870.0, 2800.0, 3250.0, 3540.0 }, { 1.0, 0.178, 0.355, 0.1, 0.04 }, { 40.0, 90.0, 100.0, 120.0, 120.0 } },
    FormantSet { { 400.0, 800.0, 2600.0, 2800.0, 3000.0 }, { 1.0, 0.316, 0.251, 0.251, 0.05 }, { 40.0, 80.0, 100.0, 120.0, 120.0 } },
    FormantSet { { 350.0, 600.0, 2700.0, 2900.0, 3300.0 }, { 1.0, 0.1, 0.141, 0.2, 0.05 }, { 40.0, 60.0, 100.0, 120.0, 120.0 } },
};

// Seven detune factors, symmetric about 0, which supersawRecipe scales to at most 50 cents.
const std::array<double, 7> supersawDetunes { -1.0, -0.58, -0.29, 0.0, 0.29, 0.58, 1.0 };

// Pairs of frequency ratio and starting amplitude for the eight partials of churchBellRecipe.
const std::array<std::pair<double, double>, 8> churchBellPartials { {
    { 0.5, 0.7 }, { 1.0, 1.0 }, { 1.183, 0.6 }, { 1.506, 0.4 }, { 2.0, 0.8 }, { 2.514, 0.3 }, { 2.997, 0.2 }, { 3.502, 0.15 },
} };

// The harmonic number played by each of the nine drawbar columns in organRegistrations.
const std::array<int, 9> drawbarHarmonics { 1, 3, 2, 4, 6, 8, 10, 12, 16 };

// Eleven registrations of nine drawbar settings from 0 to 8, which organSweepRecipe crossfades.
const std::array<std::array<float, 9>, 11> organRegistrations { {
    { 0, 0, 8, 0, 0, 0, 0, 0, 0 },
    { 0, 0, 8, 4, 0, 0, 0, 0, 0 },
    { 0, 0, 8, 8, 0, 0, 0, 0, 0 },
    { 8, 0, 8, 0, 0, 0, 0, 0, 0 },
    { 8, 3, 8, 0, 0, 0, 0, 0, 0 },
    { 0, 0, 7, 2, 3, 4, 1, 0, 0 },
    { 0, 0, 4, 5, 6, 5, 3, 0, 0 },
    { 0, 0, 6, 7, 8, 8, 6, 5, 4 },
    { 8, 8, 8, 6, 4, 3, 2, 0, 0 },
    { 8, 8, 8, 8, 0, 0, 0, 0, 0 },
    { 8, 8, 8, 8, 8, 8, 8, 8, 8 },
} };

//==============================================================================
std::vector<FactoryWavetableInfo> getFactoryWavetableList()
{
    // The order must match factoryRecipe. numFrames is copied into each FactoryWavetable as given,
    // so it must equal the recipe's frame count.
    return {
        { "Saw", "Analog", 1 },
        { "Square", "Analog", 1 },
        { "Triangle", "Analog", 1 },
        { "Sine", "Analog", 1 },
        { "PWM Sweep", "Analog", 32 },
        { "Supersaw", "Analog", 32 },
        { "Sync Sweep", "Analog", 32 },
        { "FM E.Piano", "Digital", 16 },
        { "FM Bell", "Digital", 32 },
        { "FM Metallic", "Digital", 16 },
        { "Wavefold", "Digital", 32 },
        { "Bitcrush", "Digital", 16 },
        { "Vowel Morph", "Formant", 64 },
        { "Choir Pad", "Formant", 32 },
        { "Vocal Lead", "Formant", 32 },
        { "Formant Filter", "Formant", 32 },
        { "Harmonic Series", "Spectral", 32 },
        { "Spectral Tilt", "Spectral", 16 },
        { "Odd Harmonics", "Spectral", 32 },
        { "Harmonic Stretch", "Spectral", 16 },
        { "Comb Sweep", "Spectral", 32 },
        { "Vessik Spectrum", "Spectral", 32 },
        { "Breath", "Organic", 32 },
        { "Plucked String", "Organic", 32 },
        { "Church Bell", "Organic", 32 },
        { "Organ Sweep", "Organic", 16 },
        { "Wind", "Organic", 16 },
        { "Filtered Noise", "Organic", 32 },
    };
}

std::vector<FactoryWavetable> createFactoryWavetables()
{
    const auto list = getFactoryWavetableList();
    const int count = (int) list.size();
    // One slot per table, so each thread writes only its own elements and no lock is needed.
    std::vector<std::unique_ptr<Wavetable>> generated ((std::size_t) count);

    // The tables are independent: workers take the next index until all are built. Each table is
    // written by one thread only, and all are complete once the workers have been joined.
    std::atomic<int> next { 0 };
    const auto work = [&]
    {
        // fetch_add hands each index to exactly one thread; a thread stops once the counter passes
        // count.
        for (int index = next.fetch_add (1); index < count; index = next.fetch_add (1))
            generated[(std::size_t) index] = generate (factoryRecipe (index));
    };

    // If hardware_concurrency reports 0, the value -1 clamps to 0 and the calling thread builds
    // everything; otherwise there are at most 7 helpers plus the caller.
    const int helpers = std::clamp ((int) std::thread::hardware_concurrency() - 1, 0, 7);
    std::vector<std::thread> workers;
    workers.reserve ((std::size_t) helpers);
    for (int n = 0; n < helpers; ++n)
    {
        try
        {
            // std::thread throws std::system_error when a thread cannot be started.
            workers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break; // no more threads: the calling thread does the rest
        }
    }

    // The caller takes indices too, so all tables get built even when no helper thread started.
    work();
    // Every worker must be joined before generated is read below.
    for (auto& worker : workers)
        worker.join();

    std::vector<FactoryWavetable> tables;
    tables.reserve (list.size());
    for (int index = 0; index < count; ++index)
    {
        const auto& info = list[(std::size_t) index];
        // Moves each table out of generated, leaving that slot null.
        tables.push_back ({ std::move (generated[(std::size_t) index]), info.name, info.category, info.numFrames });
    }

    return tables;
}

std::shared_ptr<const std::vector<FactoryWavetable>> getSharedFactoryWavetables()
{
    // Built once, by the first caller; concurrent first callers wait for it.
    static const std::shared_ptr<const std::vector<FactoryWavetable>> shared =
        std::make_shared<const std::vector<FactoryWavetable>> (createFactoryWavetables());
    // Each call returns the same pointer, so all callers share one immutable set.
    return shared;
}

namespace
{
    std::vector<float> renderLevelZero (int tableIndex, Sums sums)
    {
        const Recipe recipe = factoryRecipe (tableIndex);
        // The frames are laid end to end, with frame i starting at i · frameSize. They are
        // normalised as in generate, but no levels are built.
        std::vector<float> frames ((std::size_t) recipe.numFrames * frameSize, 0.0f);
        auto sink = makeSink (sums);
        for (int i = 0; i < recipe.numFrames; ++i)
            renderFrame (recipe, i, *sink, frames.data() + (std::size_t) i * frameSize);
        return frames;
    }
}

// Level 0 frames as generate makes them, with the exact sums.
std::vector<float> renderFactoryLevelZero (int tableIndex) { return renderLevelZero (tableIndex, Sums::exact); }

// The same frames with term-by-term sums, for comparison against renderFactoryLevelZero.
std::vector<float> renderFactoryLevelZeroReference (int tableIndex) { return renderLevelZero (tableIndex, Sums::termByTerm); }

std::unique_ptr<Wavetable> createFactoryWavetableReference (int tableIndex)
{
    // A full table built the reference way: term-by-term frames and the reference level builder.
    return generate (factoryRecipe (tableIndex), Sums::termByTerm);
}

double formantGain (double frequency, const FormantSet& formants) noexcept
{
    double sum = 0.0;
    for (std::size_t n = 0; n < 5; ++n)
    {
        const double z = (frequency - formants.centres[n]) / formants.bandwidths[n];
        // A sum of five Gaussian peaks. For example, with the first vowel at 650, the first peak
        // gives 1.0; the second, at 1080 with width 90, lies 4.8 widths away and adds about 1e-5.
        sum += formants.gains[n] * std::exp (-0.5 * z * z);
    }
    return sum;
}

FormantSet interpolateFormants (const FormantSet& a, const FormantSet& b, double t) noexcept
{
    FormantSet result;
    for (std::size_t n = 0; n < 5; ++n)
    {
        // Every field is interpolated linearly: t = 0 gives a and t = 1 gives b.
        result.centres[n] = a.centres[n] + (b.centres[n] - a.centres[n]) * t;
        result.gains[n] = a.gains[n] + (b.gains[n] - a.gains[n]) * t;
        result.bandwidths[n] = a.bandwidths[n] + (b.bandwidths[n] - a.bandwidths[n]) * t;
    }
    return result;
}

//==============================================================================
std::unique_ptr<Wavetable> createBasicShapeWavetable (BasicShape shape) { return generate (basicShapeRecipe (shape)); }

std::unique_ptr<Wavetable> createFmWavetable (int numFrames, double modulatorRatio, double startIndex, double endIndex)
{
    return generate (fmRecipe (numFrames, modulatorRatio, startIndex, endIndex));
}

std::unique_ptr<Wavetable> createVowelWavetable (int numFrames, const std::vector<std::pair<int, int>>& vowelPairs, double fundamental)
{
    return generate (vowelRecipe (numFrames, vowelPairs, fundamental));
}

std::unique_ptr<Wavetable> createPwmSweepWavetable() { return generate (pwmSweepRecipe()); }
std::unique_ptr<Wavetable> createSupersawWavetable() { return generate (supersawRecipe()); }
std::unique_ptr<Wavetable> createSyncSweepWavetable() { return generate (syncSweepRecipe()); }
std::unique_ptr<Wavetable> createWavefoldWavetable() { return generate (wavefoldRecipe()); }
std::unique_ptr<Wavetable> createBitcrushWavetable() { return generate (bitcrushRecipe()); }
std::unique_ptr<Wavetable> createFormantFilterWavetable() { return generate (formantFilterRecipe()); }
std::unique_ptr<Wavetable> createHarmonicSeriesWavetable() { return generate (harmonicSeriesRecipe()); }
std::unique_ptr<Wavetable> createSpectralTiltWavetable() { return generate (spectralTiltRecipe()); }
std::unique_ptr<Wavetable> createOddHarmonicsWavetable() { return generate (oddHarmonicsRecipe()); }
std::unique_ptr<Wavetable> createHarmonicStretchWavetable() { return generate (harmonicStretchRecipe()); }
std::unique_ptr<Wavetable> createCombSweepWavetable() { return generate (combSweepRecipe()); }
std::unique_ptr<Wavetable> createVessikSpectrumWavetable() { return generate (vessikSpectrumRecipe()); }
std::unique_ptr<Wavetable> createBreathWavetable() { return generate (breathRecipe()); }
std::unique_ptr<Wavetable> createPluckedStringWavetable() { return generate (pluckedStringRecipe()); }
std::unique_ptr<Wavetable> createChurchBellWavetable() { return generate (churchBellRecipe()); }
std::unique_ptr<Wavetable> createOrganSweepWavetable() { return generate (organSweepRecipe()); }
std::unique_ptr<Wavetable> createWindWavetable() { return generate (windRecipe()); }
std::unique_ptr<Wavetable> createFilteredNoiseWavetable() { return generate (filteredNoiseRecipe()); }
