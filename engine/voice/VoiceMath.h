#pragma once

#include <cstdint>
#include <cstring>

/** The voice's per-sample functions over short arrays: exp2, sine and cosine, tangent.

    Each is a polynomial in double precision (relative error about 1e-16 over the ranges the
    voice uses, so a result rounded to single precision is almost always the float libm gives)
    evaluated four at a time with AVX2 and FMA where the processor has them (checked once at
    run time), and one at a time by the same formulas elsewhere.
*/
namespace voicemath
{
    /** 2^x. Arguments outside +-1000 (and NaN) are handed to std::exp2. */
    void exp2 (const double* x, double* out, int n) noexcept;

    /** sin(t) and cos(t) for t in about [-8, 8]; either output may be null. */
    void sinCos (const double* t, double* sine, double* cosine, int n) noexcept;

    /** sin(t) for t in about [-8, 16]. */
    void sin (const double* t, double* out, int n) noexcept;

    /** (float) sin(2 pi p) for phases p in [0, 1). */
    void sinTwoPi (const double* p, float* out, int n) noexcept;

    /** tan(x) for x in [0, 0.49 pi]. */
    void tan (const double* x, double* out, int n) noexcept;

    /** The state-variable filter's per-sample terms from g and damping k: k + g, 1 / (1 + k g + g^2),
        d2 + g and 1 / (1 + d2 g + g^2) for the second stage's fixed damping d2. */
    void filterTerms (const double* g, const double* k, double secondDamping, double* kPlusG, double* firstScale,
                      double* secondPlusG, double* secondScale, int n) noexcept;

    /** Whether all n floats are finite. An exponent field of all ones (infinity or NaN) carries
        into the sign bit when its lowest bit is added; the carries are ORed over the run, so the
        loop has no branch and vectorises. */
    inline bool allFinite (const float* x, int n) noexcept
    {
        std::uint32_t carries = 0;
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, x + i, sizeof (bits));
            carries |= (bits & 0x7f800000u) + 0x00800000u;
        }
        return (carries & 0x80000000u) == 0;
    }

    /** Switches the AVX2 form off or back on, so that tests can run the portable form too. */
    void setVectorPathAllowed (bool allowed) noexcept;

    //==============================================================================
    // The scalar forms, also used for the tails of the vector loops.
    namespace scalar
    {
        constexpr double twoOverPi = 0.63661977236758134308;
        constexpr double pio2Hi = 1.57079632673412561417e+00; // first 33 bits of pi/2
        constexpr double pio2Lo = 6.07710050650619224932e-11; // pi/2 - pio2Hi
        constexpr double roundMagic = 6755399441055744.0;      // 1.5 * 2^52: adding it rounds to an integer

        // Taylor coefficients: |r| <= pi/4 + a little, truncation error below 1e-17.
        constexpr double s3 = -1.0 / 6.0, s5 = 1.0 / 120.0, s7 = -1.0 / 5040.0, s9 = 1.0 / 362880.0,
                         s11 = -1.0 / 39916800.0, s13 = 1.0 / 6227020800.0, s15 = -1.0 / 1307674368000.0,
                         s17 = 1.0 / 355687428096000.0;
        constexpr double c2 = -1.0 / 2.0, c4 = 1.0 / 24.0, c6 = -1.0 / 720.0, c8 = 1.0 / 40320.0,
                         c10 = -1.0 / 3628800.0, c12 = 1.0 / 479001600.0, c14 = -1.0 / 87178291200.0,
                         c16 = 1.0 / 20922789888000.0, c18 = -1.0 / 6402373705728000.0;

        // sin alone for |r| <= pi/2 + a little: the series to r^25 (truncation below 1e-18).
        constexpr double w3 = -1.0 / 6.0, w5 = 1.0 / 120.0, w7 = -1.0 / 5040.0, w9 = 1.0 / 362880.0,
                         w11 = -1.0 / 39916800.0, w13 = 1.0 / 6227020800.0, w15 = -1.0 / 1307674368000.0,
                         w17 = 1.0 / 355687428096000.0, w19 = -1.0 / 121645100408832000.0,
                         w21 = 1.0 / 51090942171709440000.0, w23 = -1.0 / 25852016738884976640000.0,
                         w25 = 1.0 / 15511210043330985984000000.0;

        /** sin(t) alone: t = k pi + r, |r| <= pi/2, sin t = (-1)^k sin r. */
        inline double sin (double t) noexcept
        {
            const double k = (t * (0.5 * twoOverPi) + roundMagic) - roundMagic;
            const double r = (t - k * (2.0 * pio2Hi)) - k * (2.0 * pio2Lo);
            const double z = r * r;
            const double s = r + r * z * (w3 + z * (w5 + z * (w7 + z * (w9 + z * (w11 + z * (w13 + z * (w15 + z * (w17 + z * (w19 + z * (w21 + z * (w23 + z * w25)))))))))));
            return ((std::int64_t) k & 1) != 0 ? -s : s;
        }

        constexpr double ln2 = 0.69314718055994530942;
        /** ln2^k / k!, k = 0..13: 2^f for |f| <= 0.5 with truncation error below 1e-17. */
        constexpr double e0 = 1.0, e1 = ln2, e2 = e1 * ln2 / 2.0, e3 = e2 * ln2 / 3.0, e4 = e3 * ln2 / 4.0,
                         e5 = e4 * ln2 / 5.0, e6 = e5 * ln2 / 6.0, e7 = e6 * ln2 / 7.0, e8 = e7 * ln2 / 8.0,
                         e9 = e8 * ln2 / 9.0, e10 = e9 * ln2 / 10.0, e11 = e10 * ln2 / 11.0,
                         e12 = e11 * ln2 / 12.0, e13 = e12 * ln2 / 13.0;

        /** sin and cos of t by quadrant: t = q pi/2 + r, |r| <= pi/4. */
        inline void sinCos (double t, double& sine, double& cosine) noexcept
        {
            const double q = (t * twoOverPi + roundMagic) - roundMagic;
            const double r = (t - q * pio2Hi) - q * pio2Lo;
            const double z = r * r;
            const double sr = r + r * z * (s3 + z * (s5 + z * (s7 + z * (s9 + z * (s11 + z * (s13 + z * (s15 + z * s17)))))));
            const double cr = 1.0 + z * (c2 + z * (c4 + z * (c6 + z * (c8 + z * (c10 + z * (c12 + z * (c14 + z * (c16 + z * c18))))))));
            const auto quadrant = (int) (std::int64_t) q & 3;
            switch (quadrant)
            {
                case 0:  sine = sr;  cosine = cr;  break;
                case 1:  sine = cr;  cosine = -sr; break;
                case 2:  sine = -sr; cosine = -cr; break;
                default: sine = -cr; cosine = sr;  break;
            }
        }

        /** 2^x for |x| <= 1000: 2^n by the exponent bits, 2^f by its series. */
        inline double exp2 (double x) noexcept
        {
            const double n = (x + roundMagic) - roundMagic;
            const double f = x - n;
            const double p = e0 + f * (e1 + f * (e2 + f * (e3 + f * (e4 + f * (e5 + f * (e6 + f * (e7 + f * (e8 + f * (e9 + f * (e10 + f * (e11 + f * (e12 + f * e13))))))))))));
            const auto bits = (std::uint64_t) ((std::int64_t) n + 1023) << 52;
            double scale;
            std::memcpy (&scale, &bits, sizeof (scale));
            return p * scale;
        }
    }
}
