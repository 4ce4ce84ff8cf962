// The note-expression path through the real bundle, driven by a raw VST3 host.

#include "RawVst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace Steinberg;

namespace
{
    // The fixture loads the bundle through the raw host before each test, and a failed load stops
    // the test with the loader's message.
    struct LoadedPlugin : public ::testing::Test
    {
        void SetUp() override
        {
            std::string error;
            ASSERT_TRUE (plugin.load (KV_VST3_BUNDLE, error)) << error;
        }

        // Each call queries the edit controller again, and callers release what they receive.
        Vst::INoteExpressionController* controller()
        {
            void* obj = nullptr;
            // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT.
            // On failure whatever obj holds is returned, and callers check it for null.
            EXPECT_EQ (plugin.queryController (Vst::INoteExpressionController::iid, &obj), kResultOk);
            return static_cast<Vst::INoteExpressionController*> (obj);
        }

        rawhost::Plugin plugin;
    };

    constexpr double pi = 3.1415926535897932384626433832795;

    /** Frequency of the strongest component: Hann window, radix-2 FFT, parabolic refinement
        through the log magnitudes around the peak. */
    double peakFrequency (const std::vector<float>& signal, double sampleRate)
    {
        // n is the largest power of two not above the signal's length, and later samples are
        // ignored. For example, 70 blocks of 512 give 35840 samples and n = 32768.
        std::size_t n = 1;
        while (n * 2 <= signal.size())
            n *= 2;

        std::vector<std::complex<double>> x (n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = signal[i] * (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (n - 1)));

        for (std::size_t i = 1, j = 0; i < n; ++i) // bit reversal
        {
            std::size_t bit = n >> 1;
            // Adds one to j in bit-reversed order: leading ones are cleared from the top down,
            // then the first zero is set.
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (x[i], x[j]);
        }
        // Butterfly passes of doubling length. step is the primitive root of unity for that
        // length, so w runs through its twiddle factors.
        for (std::size_t length = 2; length <= n; length <<= 1)
        {
            const auto step = std::polar (1.0, -2.0 * pi / (double) length);
            for (std::size_t start = 0; start < n; start += length)
            {
                std::complex<double> w (1.0);
                for (std::size_t k = 0; k < length / 2; ++k, w *= step)
                {
                    const auto u = x[start + k];
                    const auto v = x[start + k + length / 2] * w;
                    x[start + k] = u + v;
                    x[start + k + length / 2] = u - v;
                }
            }
        }

        // Bin 0 is never chosen, and the search stops short of n/2 - 1, so both neighbours peak -
        // 1 and peak + 1 exist.
        std::size_t peak = 1;
        for (std::size_t k = 2; k < n / 2 - 1; ++k)
            if (std::abs (x[k]) > std::abs (x[peak]))
                peak = k;
        // 1e-30 keeps the logarithm finite on an empty bin.
        const double a = std::log (std::abs (x[peak - 1]) + 1e-30);
        const double b = std::log (std::abs (x[peak]) + 1e-30);
        const double c = std::log (std::abs (x[peak + 1]) + 1e-30);
        // The vertex of the parabola through the three log magnitudes gives a fractional bin, and
        // sampleRate / n turns that into hertz. At 48 kHz with n = 32768, one bin is about 1.46
        // Hz.
        return ((double) peak + 0.5 * (a - c) / (a - 2.0 * b + c)) * sampleRate / (double) n;
    }

    /** Plays the blocks' events at 48 kHz in blocks of 512 and returns the pitch of the
        left channel over the following 0.7 s. */
    double renderedPitch (rawhost::Plugin& plugin, std::vector<rawhost::EventList>& blocks)
    {
        constexpr double rate = 48000.0;
        constexpr int blockSize = 512;
        std::string error;
        EXPECT_TRUE (plugin.startProcessing (rate, blockSize, error)) << error;

        std::vector<float> left, right, all;
        rawhost::EventList none;
        // 80 blocks of 512 at 48 kHz is about 0.85 s. Blocks beyond the given list are played with
        // an empty event list.
        for (int block = 0; block < 80; ++block)
        {
            auto& events = block < (int) blocks.size() ? blocks[(size_t) block] : none;
            EXPECT_TRUE (plugin.process (events, blockSize, left, right));
            // The first 10 blocks (about 0.107 s) are skipped, which leaves 70 blocks, about 0.75
            // s, for the analysis.
            if (block >= 10) // past the attack
                all.insert (all.end(), left.begin(), left.end());
        }
        return peakFrequency (all, rate);
    }

    // Nine semitones below 440 Hz in equal temperament, about 261.63 Hz.
    const double middleC = 440.0 * std::pow (2.0, -9.0 / 12.0);
}

TEST_F (LoadedPlugin, ATuningValueWithItsNoteOnInOneBlockRetunesThatNote)
{
    std::vector<rawhost::EventList> blocks (1);
    blocks[0].addNoteOn (7, 60);
    blocks[0].addNoteExpression (7, Vst::kTuningTypeID, 0.75); // +60 semitones

    // 60 semitones is five octaves, so the note should sound at 32 times middle C, about 8372 Hz,
    // within 0.2 %.
    EXPECT_NEAR (renderedPitch (plugin, blocks), middleC * 32.0, middleC * 32.0 * 0.002);
}

TEST_F (LoadedPlugin, ATuningValueOneBlockAfterItsNoteOnChangesNothing)
{
    std::vector<rawhost::EventList> blocks (2);
    blocks[0].addNoteOn (7, 60);
    // The value arrives one block later than its note-on.
    blocks[1].addNoteExpression (7, Vst::kTuningTypeID, 0.75);

    EXPECT_NEAR (renderedPitch (plugin, blocks), middleC, middleC * 0.002);
}

TEST_F (LoadedPlugin, TheEditControllerHandsOutOneTuningExpressionController)
{
    auto* first = controller();
    auto* second = controller();
    ASSERT_NE (first, nullptr);
    // Both queries hand back the same object.
    EXPECT_EQ (first, second);

    EXPECT_EQ (first->getNoteExpressionCount (0, 0), 1);

    Vst::NoteExpressionTypeInfo info {};
    ASSERT_EQ (first->getNoteExpressionInfo (0, 0, 0, info), kResultOk);
    EXPECT_EQ (info.typeId, (Vst::NoteExpressionTypeID) Vst::kTuningTypeID);
    EXPECT_EQ (rawhost::fromString128 (info.title), "Tuning");
    EXPECT_EQ (rawhost::fromString128 (info.shortTitle), "Tun");
    EXPECT_EQ (rawhost::fromString128 (info.units), "semitones");
    // 0.5 is the neutral value, with no offset.
    EXPECT_EQ (info.valueDesc.defaultValue, 0.5);
    EXPECT_EQ (info.flags, Vst::NoteExpressionTypeInfo::kIsBipolar | Vst::NoteExpressionTypeInfo::kIsAbsolute);
    EXPECT_EQ (first->getNoteExpressionInfo (0, 0, 1, info), kResultFalse);

    Vst::String128 text {};
    // Normalised values map linearly onto -120..+120 semitones: 0.75 gives +60 and 0 gives -120.
    ASSERT_EQ (first->getNoteExpressionStringByValue (0, 0, Vst::kTuningTypeID, 0.75, text), kResultOk);
    EXPECT_EQ (rawhost::fromString128 (text), "60.00");
    ASSERT_EQ (first->getNoteExpressionStringByValue (0, 0, Vst::kTuningTypeID, 0.0, text), kResultOk);
    EXPECT_EQ (rawhost::fromString128 (text), "-120.00");

    struct Case { const char* text; double value; };
    // Texts map back the same way. 12 semitones gives 0.5 + 12/240 = 0.55, 500 is clamped to 1,
    // and unreadable text gives the neutral 0.5.
    for (const auto& c : { Case { "12", 0.55 }, Case { "500", 1.0 }, Case { "abc", 0.5 } })
    {
        const auto input = rawhost::toU16 (c.text);
        double value = -1.0;
        ASSERT_EQ (first->getNoteExpressionValueByString (0, 0, Vst::kTuningTypeID,
                                                          reinterpret_cast<const Vst::TChar*> (input.c_str()), value), kResultOk);
        EXPECT_NEAR (value, c.value, 1e-12) << c.text;
    }

    // Other interfaces are not ours to answer with this object.
    void* other = reinterpret_cast<void*> (1);
    EXPECT_EQ (first->queryInterface (Vst::IEditController::iid, &other), kNoInterface);
    EXPECT_EQ (other, nullptr);

    first->release();
    second->release();
}

TEST_F (LoadedPlugin, TheControllerOutlivesThePluginInstanceWhileTheHostHoldsIt)
{
    auto* held = controller();
    ASSERT_NE (held, nullptr);

    // Only the host's reference keeps the controller alive from here on.
    plugin.destroyInstance(); // the processor and its extension are gone

    Vst::NoteExpressionTypeInfo info {};
    EXPECT_EQ (held->getNoteExpressionInfo (0, 0, 0, info), kResultOk);
    EXPECT_EQ (rawhost::fromString128 (info.title), "Tuning");
    // release returns the count left, so 0 means the held reference was the last one.
    EXPECT_EQ (held->release(), 0u); // the host's was the last reference
}

int main (int argc, char** argv)
{
    // Like every test process: a fresh HOME, since the plug-in writes under it.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvessik-test-home-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it gets the writable buffer from
    // pattern.data().
    const char* home = ::mkdtemp (pattern.data());
    if (home == nullptr)
        return 2;
    ::setenv ("HOME", home, 1);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    // Errors while removing the directory are ignored, so they cannot change the test result.
    std::filesystem::remove_all (home, ignored);
    return result;
}
