#pragma once

/** The gain that silences an oscillator whose fundamental has left the band.

    At or above highestIncrement cycles per sample (just under half the sample rate) nothing of
    an oscillator's tone can be played without folding back to a wrong pitch, so its output is
    faded to silence; below it the gain returns to 1. The gain moves linearly over fadeSeconds,
    so a bend across the limit does not click. A non-finite increment counts as out of band.
*/
class BandLimitFade
{
public:
    /** Cycles per sample: 0.49 of the sample rate (23.52 kHz at 48 kHz, 21.61 kHz at 44.1 kHz). */
    static constexpr double highestIncrement = 0.49;
    static constexpr double fadeSeconds = 0.005;

    static bool inBand (double increment) noexcept
    {
        return increment < highestIncrement && increment > -highestIncrement; // NaN is not
    }

    void prepare (double sampleRate) noexcept
    {
        step = sampleRate > 0.0 ? 1.0 / (fadeSeconds * sampleRate) : 1.0;
        if (! (step > 0.0 && step <= 1.0))
            step = 1.0;
    }

    /** Jumps to where the increment belongs: used where a note starts. */
    void snap (double increment) noexcept { gain = inBand (increment) ? 1.0 : 0.0; }

    /** The gain for this sample: one step towards 1 in band, towards 0 outside it. */
    double next (double increment) noexcept
    {
        if (inBand (increment))
        {
            if (gain < 1.0)
                gain = gain + step < 1.0 ? gain + step : 1.0;
        }
        else if (gain > 0.0)
        {
            gain = gain - step > 0.0 ? gain - step : 0.0;
        }
        return gain;
    }

    double getGain() const noexcept { return gain; }

    /** Whether the gain rests at 1 for every increment of at most largestIncrement in
        magnitude: next() would then return 1 without moving. */
    bool restsFor (double largestIncrement) const noexcept { return gain == 1.0 && inBand (largestIncrement); }

private:
    double gain = 1.0;
    double step = 1.0 / (fadeSeconds * 44100.0);
};
