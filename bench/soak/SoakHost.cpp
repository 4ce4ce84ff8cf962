// The soak host: plays the real bundle as a busy session would, for as long as asked.
//
// An audio thread renders blocks with dense random MIDI (chords, fast repeats, sustain,
// pitch-wheel storms, mod wheel and pressure) while every parameter takes a random in-range
// value every block for ten seconds, then a few at a time for ten; the message thread saves and
// restores the state every second and loads a factory preset every seven. After the last
// note-off the parameters stay as they are and the tail is listened to. It reports NaN, Inf and
// subnormal counts, samples above 0 dBFS, the peak, the slowest block and the resident memory at
// the start and the end. Exits with 1 when any output sample was not finite.
//
//   HOME=$(mktemp -d) build/bench/soak/kv_soak SECONDS [--seed N] [--block N] [--rate HZ]
//       [--tail SECONDS] [--params FIRST-LAST] [--no-state] [--bundle PATH]
//
// --params drives only the parameters with those indexes (every block), for narrowing a fault
// down; --no-state leaves out the state round trips and preset loads.

#include "tools/kvhost/PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own step of the message loop (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    // Reads the VmRSS line of /proc/self/status. std::stol skips the spaces after "VmRSS:" and
    // stops at " kB", so "VmRSS:    123456 kB" gives 123456. Returns -1 when no such line is read,
    // including when the file cannot be opened.
    long residentKilobytes()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stol (line.substr (6));
        return -1;
    }

    // These defaults stand when a flag is absent. firstParameter -1 means no --params range was
    // given, so the audio thread uses its twenty-second cycle of all parameters and then a few.
    struct Options
    {
        juce::String bundle { KV_VST3_BUNDLE };
        double seconds = 60.0;
        unsigned seed = 1;
        int block = 256;
        double rate = 48000.0;
        double tailSeconds = 20.0;
        int firstParameter = -1, lastParameter = -1;
        bool stateRoundTrips = true;
    };

    // argv[1] must be the soak length in seconds. Any unknown flag, or a valued flag given last
    // without its value, makes this return false, and main prints the usage. atof and atoi give 0
    // for text that is not a number, which the final check rejects for seconds and block.
    bool parseOptions (int argc, char** argv, Options& options)
    {
        if (argc < 2)
            return false;
        options.seconds = std::atof (argv[1]);
        for (int i = 2; i < argc; ++i)
        {
            const std::string a = argv[i];
            // Guarding argv[++i] with hasValue lets a trailing "--seed" fall through to the else
            // branch instead of reading past argv.
            const bool hasValue = i + 1 < argc;
            if (a == "--no-state")
                options.stateRoundTrips = false;
            else if (a == "--seed" && hasValue)
                options.seed = (unsigned) std::atoi (argv[++i]);
            else if (a == "--block" && hasValue)
                options.block = std::atoi (argv[++i]);
            else if (a == "--rate" && hasValue)
                options.rate = std::atof (argv[++i]);
            else if (a == "--tail" && hasValue)
                options.tailSeconds = std::atof (argv[++i]);
            else if (a == "--bundle" && hasValue)
                options.bundle = juce::String::fromUTF8 (argv[++i]);
            else if (a == "--params" && hasValue)
            {
                // "--params 10-20" gives first 10 and last 20. The audio thread later clamps both
                // ends to the plug-in's own parameters.
                const juce::String range (argv[++i]);
                options.firstParameter = range.upToFirstOccurrenceOf ("-", false, false).getIntValue();
                options.lastParameter = range.fromFirstOccurrenceOf ("-", false, false).getIntValue();
            }
            else
                return false;
        }
        // Accepted ranges are a block of 1 to 8192 samples and a rate of 8 kHz to 384 kHz. A tail
        // of 0 is allowed: the release block is then the only listened block.
        return options.seconds > 0.0 && options.block > 0 && options.block <= 8192 && options.rate >= 8000.0
               && options.rate <= 384000.0 && options.tailSeconds >= 0.0;
    }

    // The audio thread writes these and the message thread reads them for the minute reports, so
    // each is atomic. peak and slowestBlockMs use a load, a compare and a store, which holds only
    // because the audio thread is their one writer.
    struct Statistics
    {
        std::atomic<long long> samples { 0 }, blocks { 0 }, nan { 0 }, inf { 0 }, subnormal { 0 }, over0dB { 0 };
        std::atomic<float> peak { 0.0f };
        std::atomic<double> slowestBlockMs { 0.0 }, firstNonFiniteSecond { -1.0 };
    };

    /** Factory presets as written under HOME: parameter index and normalised value pairs. */
    std::vector<std::vector<std::pair<int, float>>> readFactoryPresets (juce::AudioPluginInstance& instance)
    {
        std::map<juce::String, int> indexById; // the host's parameter id is the hash of the plug-in's id
        const auto parameters = instance.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]))
                indexById[hosted->getParameterID()] = i;

        std::vector<std::vector<std::pair<int, float>>> presets;
        // The folder is resolved under HOME, which is why the usage line runs the soak with HOME
        // set to a fresh temporary directory. The search recurses into subfolders.
        const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library/K-Vessik/Presets/Factory");
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.json"))
        {
            const auto json = juce::JSON::parse (file);
            std::vector<std::pair<int, float>> values;
            // Values that are not numbers, such as strings or booleans, and ids with no matching
            // parameter are skipped. A preset left with no values is dropped at 693.
            if (auto* object = json["parameters"].getDynamicObject())
                for (const auto& property : object->getProperties())
                {
                    const auto id = juce::String (property.name.toString().hashCode() & 0x7fffffff);
                    if (const auto found = indexById.find (id); found != indexById.end()
                        && (property.value.isDouble() || property.value.isInt() || property.value.isInt64()))
                        values.emplace_back (found->second, (float) (double) property.value);
                }
            if (! values.empty())
                presets.push_back (std::move (values));
        }
        return presets;
    }
}

int main (int argc, char** argv)
{
    Options options;
    // Exit code 2 marks a usage or load failure, kept apart from 1, which reports non-finite
    // output.
    if (! parseOptions (argc, argv, options))
    {
        std::cerr << "usage: kv_soak SECONDS [--seed N] [--block N] [--rate HZ] [--tail SECONDS] [--params FIRST-LAST]"
                     " [--no-state] [--bundle PATH]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    PluginHost host;
    juce::String error;
    auto instance = host.load (juce::File (options.bundle), options.rate, options.block, error);
    if (instance == nullptr)
    {
        std::cerr << error << "\n";
        return 2;
    }
    // Buses, rate and prepareToPlay are all set before the audio thread starts. Its stereo buffer
    // of options.block samples relies on this setup.
    instance->enableAllBuses();
    instance->setRateAndBufferSizeDetails (options.rate, options.block);
    instance->prepareToPlay (options.rate, options.block);

    // The plug-in's own 172 parameters come first; the host's MIDI controller stand-ins follow.
    const auto parameters = instance->getParameters();
    const int parameterCount = std::min (172, parameters.size());
    const auto presets = readFactoryPresets (*instance);
    std::cout << "bundle " << options.bundle << "\nseed " << options.seed << ", " << options.seconds << " s at " << options.rate
              << " Hz in blocks of " << options.block << ", " << parameterCount << " parameters, " << presets.size()
              << " factory presets" << std::endl;

    const long rssStart = residentKilobytes();
    std::cout << "RSS start kB " << rssStart << std::endl;

    Statistics stats;
    std::atomic<bool> stop { false }, listening { false };
    // Active play length in samples: 60 s at 48 kHz gives 2,880,000, and the default 20 s tail
    // adds 960,000.
    const auto total = (long long) (options.seconds * options.rate);
    const auto tailTotal = (long long) (options.tailSeconds * options.rate);
    // The audio thread appends under tailLock. main reads the vector only after audio.join().
    std::vector<float> tailPeaks; // per block, after the last note-off
    std::mutex tailLock;

    // The MIDI and parameter values drawn here depend only on the seed, the block size and the
    // rate. The message thread's timing does not change them.
    std::thread audio ([&]
    {
        std::mt19937 rng (options.seed);
        auto uniform = [&rng] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };
        auto integer = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
        const int block = options.block;
        juce::AudioBuffer<float> buffer (2, block);
        std::vector<int> held;
        bool sustain = false;
        long long stormUntil = 0, position = 0;

        while (! stop.load())
        {
            juce::MidiBuffer midi;
            // Once listening is set, each block goes out with empty MIDI and untouched parameters.
            if (! listening.load())
            {
                // In 60% of blocks, one to four notes start, 90% of them on channel 1. held keeps
                // only the note number, so its note-offs always go to channel 1.
                if (uniform (0, 1) < 0.6)
                    for (int k = integer (1, 4); k-- > 0;)
                    {
                        const int note = integer (0, 127);
                        midi.addEvent (juce::MidiMessage::noteOn (uniform (0, 1) < 0.9 ? 1 : integer (1, 16), note, (juce::uint8) integer (1, 127)),
                                       integer (0, block - 1));
                        held.push_back (note);
                    }
                if (uniform (0, 1) < 0.1) // fast repeats of one key inside the block
                {
                    const int note = integer (0, 127);
                    // Six events alternate on, off, on, off, on, off at samples 0 to 5. std::min
                    // keeps them inside short blocks: with a block of 4, events 3, 4 and 5 all
                    // land on sample 3.
                    for (int r = 0; r < 6; ++r)
                        midi.addEvent (r % 2 != 0 ? juce::MidiMessage::noteOff (1, note)
                                                  : juce::MidiMessage::noteOn (1, note, (juce::uint8) integer (1, 127)),
                                       std::min (block - 1, r));
                }
                if (! held.empty() && uniform (0, 1) < 0.55)
                    for (int k = integer (1, 3); k-- > 0 && ! held.empty();)
                    {
                        // A random held note is released at a random offset and removed from held.
                        const auto index = (std::size_t) integer (0, (int) held.size() - 1);
                        midi.addEvent (juce::MidiMessage::noteOff (1, held[index]), integer (0, block - 1));
                        held.erase (held.begin() + (std::ptrdiff_t) index);
                    }
                // At most 160 notes stay held; the oldest are released at sample 0 until the count
                // fits.
                while (held.size() > 160)
                {
                    midi.addEvent (juce::MidiMessage::noteOff (1, held.front()), 0);
                    held.erase (held.begin());
                }
                if (uniform (0, 1) < 0.02)
                {
                    sustain = ! sustain;
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, sustain ? 127 : 0), integer (0, block - 1));
                }
                // A storm starts with 0.3% chance per block and lasts half a second of samples. At
                // 48 kHz that is 24,000 samples, about 94 blocks of 256. Each storm block carries
                // 32 wheel events, a quarter of them at 0 or 16383.
                if (position >= stormUntil && uniform (0, 1) < 0.003)
                    stormUntil = position + (long long) (0.5 * options.rate);
                if (position < stormUntil)
                    for (int k = 0; k < 32; ++k)
                        midi.addEvent (juce::MidiMessage::pitchWheel (1, integer (0, 3) == 0 ? (integer (0, 1) != 0 ? 16383 : 0)
                                                                                             : integer (0, 16383)),
                                       integer (0, block - 1));
                if (uniform (0, 1) < 0.05)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, integer (0, 127)), integer (0, block - 1));
                if (uniform (0, 1) < 0.03)
                    midi.addEvent (juce::MidiMessage::channelPressureChange (1, integer (0, 127)), integer (0, block - 1));
                if (uniform (0, 1) < 0.03)
                    midi.addEvent (juce::MidiMessage::aftertouchChange (1, integer (0, 127), integer (0, 127)), integer (0, block - 1));
                // held is not cleared here, so later note-offs for those numbers are still sent.
                if (uniform (0, 1) < 0.0005)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

                if (options.firstParameter >= 0)
                {
                    // The --params range is clamped to [max(0, first), min(last, count - 1)] and
                    // written every block.
                    for (int i = std::max (0, options.firstParameter); i <= std::min (options.lastParameter, parameterCount - 1); ++i)
                        parameters[i]->setValue ((float) uniform (0, 1));
                }
                else if ((position / (long long) options.rate) % 20 < 10) // ten seconds all, every block
                {
                    // The phase comes from whole seconds of rendered audio modulo 20. Seconds 0 to
                    // 9 set every parameter, seconds 10 to 19 only a few. Position 720,000 at 48
                    // kHz is 15 s, which falls in the few-at-a-time half.
                    for (int i = 0; i < parameterCount; ++i)
                        parameters[i]->setValue ((float) uniform (0, 1));
                }
                else // then ten seconds a few at a time
                {
                    // Eight random picks, so one parameter can be set twice in a block.
                    for (int k = 0; k < 8; ++k)
                        parameters[integer (0, parameterCount - 1)]->setValue ((float) uniform (0, 1));
                }

                // The block that reaches total still gets its notes and parameter values first.
                // Its release events sit at the last sample, after them.
                if (position >= total)
                {
                    // Every note off, sustain off, wheels centred; then listen with the parameters as they are.
                    for (int channel = 1; channel <= 16; ++channel)
                    {
                        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), block - 1);
                        midi.addEvent (juce::MidiMessage::pitchWheel (channel, 8192), block - 1);
                        for (int note = 0; note < 128; ++note)
                            midi.addEvent (juce::MidiMessage::noteOff (channel, note), block - 1);
                    }
                    held.clear();
                    listening.store (true);
                }
            }

            // The buffer is cleared each block, so the counts below see only this block's output.
            // The timing covers processBlock alone.
            buffer.clear();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            instance->processBlock (buffer, midi);
            const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
            if (ms > stats.slowestBlockMs.load())
                stats.slowestBlockMs.store (ms);

            float blockPeak = 0.0f;
            for (int c = 0; c < 2; ++c)
            {
                const float* data = buffer.getReadPointer (c);
                // Both channels are scanned sample by sample. A subnormal is a nonzero magnitude
                // below FLT_MIN, and over 0 dBFS means above 1.0. Non-finite samples are left out
                // of the peak.
                for (int i = 0; i < block; ++i)
                {
                    const float s = data[i];
                    if (std::isnan (s))
                        ++stats.nan;
                    else if (std::isinf (s))
                        ++stats.inf;
                    else
                    {
                        const float magnitude = std::abs (s);
                        if (magnitude != 0.0f && magnitude < FLT_MIN)
                            ++stats.subnormal;
                        if (magnitude > 1.0f)
                            ++stats.over0dB;
                        blockPeak = std::max (blockPeak, magnitude);
                    }
                }
            }
            // This stores the block's start position. The first non-finite second is therefore
            // accurate only to one block.
            if ((stats.nan.load() > 0 || stats.inf.load() > 0) && stats.firstNonFiniteSecond.load() < 0.0)
                stats.firstNonFiniteSecond.store ((double) position / options.rate);
            if (blockPeak > stats.peak.load())
                stats.peak.store (blockPeak);
            // listening was set earlier in this same pass, so the release block becomes tail index
            // 0.
            if (listening.load())
            {
                const std::lock_guard<std::mutex> lock (tailLock);
                tailPeaks.push_back (blockPeak);
            }

            position += block;
            stats.samples.store (position);
            ++stats.blocks;
            // stop is checked at the top of the loop. The run can go up to block - 1 samples past
            // total plus the tail.
            if (position >= total + tailTotal)
                stop.store (true);
        }
    });

    // The message thread: state round trips, preset loads, a report every minute of audio.
    std::mt19937 rng (options.seed + 99);
    // The message thread draws from seed + 99, a stream apart from the audio thread's.
    std::vector<juce::MemoryBlock> saved;
    // The schedule runs on rendered samples, not wall time: the first round trip comes at 1 s of
    // audio, the first preset at 7 s and the first report at 60 s.
    auto nextState = (long long) options.rate, nextPreset = (long long) (7 * options.rate);
    auto nextReport = (long long) (60 * options.rate);
    int saves = 0, restores = 0, presetLoads = 0;
    double slowestSaveMs = 0.0, slowestRestoreMs = 0.0;

    while (true)
    {
        // Messages posted to the message thread are delivered while the soak runs. The loop sleeps
        // 2 ms when none are pending.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);

        const auto position = stats.samples.load();
        if (stop.load())
            break;
        // During the tail, no state is restored and no preset is loaded, so the parameters stay as
        // they are.
        if (listening.load())
            continue;

        // One round trip is made per pass. If rendering ran several seconds ahead, nextState
        // catches up one second per pass.
        if (options.stateRoundTrips && position >= nextState)
        {
            nextState += (long long) options.rate;
            juce::MemoryBlock state;
            auto start = juce::Time::getMillisecondCounterHiRes();
            instance->getStateInformation (state);
            slowestSaveMs = std::max (slowestSaveMs, juce::Time::getMillisecondCounterHiRes() - start);
            ++saves;
            if (state.getSize() == 0)
                std::cout << "EMPTY STATE at " << (double) position / options.rate << " s" << std::endl;
            saved.push_back (std::move (state));
            // Only the newest 50 states are kept. The restore picks any of them, the one just
            // saved included, while the audio thread keeps rendering.
            if (saved.size() > 50)
                saved.erase (saved.begin());

            const auto& pick = saved[(std::size_t) std::uniform_int_distribution<int> (0, (int) saved.size() - 1) (rng)];
            start = juce::Time::getMillisecondCounterHiRes();
            instance->setStateInformation (pick.getData(), (int) pick.getSize());
            slowestRestoreMs = std::max (slowestRestoreMs, juce::Time::getMillisecondCounterHiRes() - start);
            ++restores;
        }

        if (options.stateRoundTrips && position >= nextPreset && ! presets.empty())
        {
            nextPreset += (long long) (7 * options.rate);
            const auto& preset = presets[(std::size_t) std::uniform_int_distribution<int> (0, (int) presets.size() - 1) (rng)];
            // Preset values go through setValueNotifyingHost by parameter index while blocks keep
            // rendering.
            for (const auto& [index, value] : preset)
                parameters[index]->setValueNotifyingHost (value);
            ++presetLoads;
        }

        if (position >= nextReport)
        {
            nextReport += (long long) (60 * options.rate);
            std::cout << "t=" << (double) position / options.rate << " s RSS kB " << residentKilobytes() << " nan=" << stats.nan
                      << " inf=" << stats.inf << " subnormal=" << stats.subnormal << " over0dB=" << stats.over0dB
                      << " peak=" << stats.peak.load() << " slowestBlockMs=" << stats.slowestBlockMs.load() << std::endl;
        }
    }
    audio.join();
    const long rssEnd = residentKilobytes();

    // When did the tail fall below -90 dBFS for good?
    const float quiet = std::pow (10.0f, -90.0f / 20.0f);
    // lastLoud becomes the last tail block whose peak is above -90 dBFS, about 3.16e-5.
    // quietAfter_s is (lastLoud + 1) × block ÷ rate: with lastLoud 374, a block of 256 and 48 kHz,
    // that is 375 × 256 ÷ 48000 = 2.0 s. It is 0 when no tail block was loud.
    int lastLoud = -1;
    for (int i = 0; i < (int) tailPeaks.size(); ++i)
        if (tailPeaks[(std::size_t) i] > quiet)
            lastLoud = i;

    // The 1e-30 floor makes a silent run print -600 dBFS instead of -inf.
    const float peak = stats.peak.load();
    std::cout << "SUMMARY seconds=" << options.seconds << " tail=" << options.tailSeconds << " blocks=" << stats.blocks
              << " nan=" << stats.nan << " inf=" << stats.inf << " firstNonFinite_s=" << stats.firstNonFiniteSecond.load()
              << " subnormal=" << stats.subnormal << " over0dB=" << stats.over0dB << " peak=" << peak
              << " peak_dBFS=" << 20.0f * std::log10 (std::max (1.0e-30f, peak)) << " slowestBlockMs=" << stats.slowestBlockMs.load() << "\n"
              << "STATE saves=" << saves << " restores=" << restores << " slowestSaveMs=" << slowestSaveMs
              << " slowestRestoreMs=" << slowestRestoreMs << " presetLoads=" << presetLoads << "\n"
              << "RSS startKb=" << rssStart << " endKb=" << rssEnd << "\n"
              << "TAIL quietAfter_s=" << (lastLoud + 1) * options.block / options.rate << " of " << options.tailSeconds << std::endl;

    // releaseResources pairs with the earlier prepareToPlay. The instance is destroyed here,
    // before the host at the end of main.
    instance->releaseResources();
    instance.reset();
    // Only NaN or Inf output sets exit code 1. Subnormal samples and overs are reported but leave
    // it at 0.
    return stats.nan.load() + stats.inf.load() > 0 ? 1 : 0;
}
