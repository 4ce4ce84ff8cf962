// The 172 parameters as a DAW sees them through JUCE's VST3 hosting of the
// built bundle. The expected table is written out here on its own, not taken
// from the plug-in's layout code.
#include "HostTestSupport.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
    // The enumerator order matters: the kind split test counts into an array indexed by (int)
    // Kind.
    enum class Kind { Float, Int, Choice, Bool };

    // One row of the hand-written table: the VST3 id string, the display name, the kind, the plain
    // range, the default in plain units and, for choices, the texts.
    struct Expected
    {
        std::string id;
        std::string name;
        Kind kind;
        // Choices and bools reuse start/end as index bounds: 0 to count − 1 for a choice, and 0 to
        // 1 for a bool.
        double start = 0.0, end = 1.0, interval = 0.0, skew = 1.0; // float range; int uses start/end
        double defaultValue = 0.0;                                   // units, integer, index or 0/1
        std::vector<std::string> choices;
    };

    Expected floatParam (std::string id, std::string name, double start, double end, double interval, double skew, double def)
    {
        return { std::move (id), std::move (name), Kind::Float, start, end, interval, skew, def, {} };
    }

    Expected intParam (std::string id, std::string name, int min, int max, int def)
    {
        // Ints get interval 1 and skew 1, so their normalisation is linear.
        return { std::move (id), std::move (name), Kind::Int, (double) min, (double) max, 1.0, 1.0, (double) def, {} };
    }

    Expected choiceParam (std::string id, std::string name, std::vector<std::string> choices, int def)
    {
        // end is the last index, so a choice index normalises to index / (n − 1). For example,
        // Filter Type's default 1 of 7 choices normalises to 1/6 ≈ 0.167.
        return { std::move (id), std::move (name), Kind::Choice, 0.0, (double) choices.size() - 1.0, 1.0, 1.0, (double) def, std::move (choices) };
    }

    Expected boolParam (std::string id, std::string name, bool def)
    {
        return { std::move (id), std::move (name), Kind::Bool, 0.0, 1.0, 1.0, 1.0, def ? 1.0 : 0.0, {} };
    }

    // These lists are shared by all 16 modulation slots: 11 sources and 26 destinations, with
    // "None" at index 0 of each.
    const std::vector<std::string> modSources { "None", "LFO1", "LFO2", "LFO3", "LFO4", "AmpEnv", "FilterEnv",
                                                "Velocity", "NoteNum", "ModWheel", "Aftertouch" };

    const std::vector<std::string> modDestinations {
        "None", "OscA Pos", "OscB Pos", "FiltA Cut", "FiltB Cut", "FiltA Res", "FiltB Res", "Osc Mix", "Sub Level",
        "Noise Level", "LFO1 Rate", "LFO2 Rate", "LFO3 Rate", "LFO4 Rate", "OscA Detune", "OscB Detune", "OscA Pan",
        "OscB Pan", "Reverb Mix", "Delay Mix", "Chorus Mix", "Dist Mix", "Master Vol", "Pitch", "OscA Warp", "OscB Warp" };

    // The 18 divisions are six straight values, then the dotted set, then the triplet set. The LFO
    // default index 2 is "1/4".
    const std::vector<std::string> divisions { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32",
                                               "1/1D", "1/2D", "1/4D", "1/8D", "1/16D", "1/32D",
                                               "1/1T", "1/2T", "1/4T", "1/8T", "1/16T", "1/32T" };

    // Row order is host index order: the table test compares params[i] with row i. The rows add up
    // to 24 oscillator, 6 sub and noise, 10 envelope, 11 filter, 7 tuning and glide, 26 effect, 20
    // LFO, 64 modulation and 4 output rows, 172 in all.
    std::vector<Expected> expectedParameters()
    {
        std::vector<Expected> t;

        for (std::string p : { "oscA", "oscB" })
        {
            // p.back() is 'A' or 'B', so the names read "Osc A …" and "Osc B …".
            const std::string n = std::string ("Osc ") + p.back();
            t.push_back (intParam   (p + "Table",   n + " Wavetable", 0, 27, 0));
            t.push_back (floatParam (p + "Pos",     n + " Position", 0, 1, 0.001, 1, 0));
            // Only Osc A sounds by default; Osc B's level starts at 0.
            t.push_back (floatParam (p + "Level",   n + " Level", 0, 1, 0.001, 1, p == "oscA" ? 0.8 : 0.0));
            t.push_back (floatParam (p + "Pan",     n + " Pan", -1, 1, 0.01, 1, 0));
            t.push_back (intParam   (p + "Coarse",  n + " Coarse", -24, 24, 0));
            t.push_back (floatParam (p + "Fine",    n + " Fine", -100, 100, 0.1, 1, 0));
            t.push_back (floatParam (p + "Phase",   n + " Phase", 0, 1, 0.001, 1, 0));
            t.push_back (intParam   (p + "Unison",  n + " Unison", 1, 8, 1));
            t.push_back (floatParam (p + "Detune",  n + " Detune", 0, 1, 0.001, 1, 0.2));
            t.push_back (floatParam (p + "Width",   n + " Width", 0, 1, 0.001, 1, 0.5));
            t.push_back (choiceParam (p + "WarpType", n + " Warp Type", { "Off", "Sync", "Bend", "FM", "Window" }, 0));
            t.push_back (floatParam (p + "WarpAmt", n + " Warp Amount", 0, 1, 0.001, 1, 0));
        }

        t.push_back (choiceParam ("subShape", "Sub Shape", { "Sine", "Triangle", "Saw", "Square" }, 0));
        t.push_back (choiceParam ("subOctave", "Sub Octave", { "-1 Oct", "-2 Oct", "-3 Oct", "-4 Oct" }, 0));
        t.push_back (floatParam ("subLevel", "Sub Level", 0, 1, 0.001, 1, 0));
        t.push_back (choiceParam ("noiseType", "Noise Type", { "White", "Pink", "Brown", "Digital", "Vinyl", "Wind" }, 0));
        t.push_back (floatParam ("noiseLevel", "Noise Level", 0, 1, 0.001, 1, 0));
        t.push_back (choiceParam ("subRouting", "Sub Routing", { "Post-Filter", "Pre-Filter" }, 0));

        // For skewed times, the default sits low on the normalised scale. For example, Amp Attack
        // 0.01 gives ((0.01 − 0.001) / 9.999)^0.35 ≈ 0.086.
        t.push_back (floatParam ("ampAttack", "Amp Attack", 0.001, 10, 0.001, 0.35, 0.01));
        t.push_back (floatParam ("ampDecay", "Amp Decay", 0.001, 10, 0.001, 0.35, 0.3));
        t.push_back (floatParam ("ampSustain", "Amp Sustain", 0, 1, 0.001, 1, 0.7));
        t.push_back (floatParam ("ampRelease", "Amp Release", 0.001, 20, 0.001, 0.3, 0.5));

        t.push_back (floatParam ("filtAttack", "Filter Attack", 0.001, 10, 0.001, 0.35, 0.01));
        t.push_back (floatParam ("filtDecay", "Filter Decay", 0.001, 10, 0.001, 0.35, 0.5));
        t.push_back (floatParam ("filtSustain", "Filter Sustain", 0, 1, 0.001, 1, 0.5));
        t.push_back (floatParam ("filtRelease", "Filter Release", 0.001, 20, 0.001, 0.3, 0.5));
        t.push_back (floatParam ("filtAEnvDepth", "Filter A Env Depth", -1, 1, 0.01, 1, 0));
        t.push_back (floatParam ("filtBEnvDepth", "Filter B Env Depth", -1, 1, 0.01, 1, 0));

        for (std::string p : { "filtA", "filtB" })
        {
            const std::string n = std::string ("Filter ") + p.back();
            t.push_back (choiceParam (p + "Type", n + " Type", { "LP12", "LP24", "HP12", "HP24", "BP12", "BP24", "Notch" }, 1));
            // The cutoff default equals the range end, so its normalised default is exactly 1.
            t.push_back (floatParam (p + "Cutoff", n + " Cutoff", 20, 20000, 0.1, 0.25, 20000));
            t.push_back (floatParam (p + "Res", n + " Resonance", 0, 1, 0.001, 1, 0));
            t.push_back (floatParam (p + "Drive", n + " Drive", 0, 1, 0.001, 1, 0));
            t.push_back (floatParam (p + "KeyTrack", n + " KeyTrack", 0, 1, 0.001, 1, 0));
        }

        t.push_back (choiceParam ("filtRouting", "Filter Routing", { "Serial", "Parallel" }, 0));

        t.push_back (choiceParam ("tuningPreset", "Tuning Preset",
                                  { "12-TET", "Pythagorean", "Zarlino", "Meantone 1/4", "Werckmeister III", "Kirnberger III",
                                    "Vallotti", "Well Tempered", "Just Intonation", "Bohlen-Pierce", "Custom" }, 0));
        t.push_back (choiceParam ("tonic", "Tonic", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0));
        // The 440 default is the middle of 420–460, so it normalises to 0.5.
        t.push_back (floatParam ("masterTune", "Master Tune", 420, 460, 0.1, 1, 440));
        t.push_back (floatParam ("octaveStretch", "Octave Stretch", 0.95, 1.25, 0.001, 1, 1));
        t.push_back (intParam ("pitchBendRange", "Pitch Bend Range", 1, 48, 2));
        t.push_back (choiceParam ("glideMode", "Glide Mode", { "Off", "Legato", "Always" }, 0));
        t.push_back (floatParam ("glideTime", "Glide Time", 0.001, 5, 0.001, 0.35, 0.1));

        t.push_back (boolParam ("reverbBypass", "Reverb Bypass", false));
        t.push_back (floatParam ("reverbSize", "Reverb Size", 0, 1, 0.001, 1, 0.5));
        t.push_back (floatParam ("reverbDamp", "Reverb Damping", 0, 1, 0.001, 1, 0.5));
        t.push_back (floatParam ("reverbPredelay", "Reverb Pre-delay", 0, 200, 0.1, 0.5, 20));
        t.push_back (floatParam ("reverbMix", "Reverb Mix", 0, 1, 0.001, 1, 0));
        t.push_back (floatParam ("reverbModDepth", "Reverb Mod Depth", 0, 1, 0.001, 1, 0.3));
        t.push_back (floatParam ("reverbModRate", "Reverb Mod Rate", 0.1, 5, 0.01, 0.5, 1));

        t.push_back (boolParam ("delayBypass", "Delay Bypass", false));
        t.push_back (floatParam ("delayTime", "Delay Time", 0.001, 2, 0.001, 0.35, 0.375));
        t.push_back (floatParam ("delayFeedback", "Delay Feedback", 0, 0.95, 0.001, 1, 0.3));
        t.push_back (boolParam ("delaySync", "Delay Sync", false));
        t.push_back (choiceParam ("delayMode", "Delay Mode", { "Normal", "PingPong" }, 0));
        t.push_back (floatParam ("delayMix", "Delay Mix", 0, 1, 0.001, 1, 0));

        t.push_back (boolParam ("chorusBypass", "Chorus Bypass", false));
        t.push_back (floatParam ("chorusRate", "Chorus Rate", 0.1, 10, 0.01, 0.4, 1));
        t.push_back (floatParam ("chorusDepth", "Chorus Depth", 0, 1, 0.001, 1, 0.5));
        t.push_back (floatParam ("chorusMix", "Chorus Mix", 0, 1, 0.001, 1, 0));

        t.push_back (boolParam ("distBypass", "Distortion Bypass", false));
        t.push_back (choiceParam ("distType", "Distortion Type", { "SoftClip", "HardClip", "Tube", "Fold" }, 0));
        t.push_back (floatParam ("distDrive", "Distortion Drive", 0, 1, 0.001, 1, 0));
        t.push_back (floatParam ("distMix", "Distortion Mix", 0, 1, 0.001, 1, 0));

        t.push_back (boolParam ("eqBypass", "EQ Bypass", false));
        t.push_back (floatParam ("eqLowGain", "EQ Low Gain", -12, 12, 0.1, 1, 0));
        t.push_back (floatParam ("eqMidGain", "EQ Mid Gain", -12, 12, 0.1, 1, 0));
        t.push_back (floatParam ("eqMidFreq", "EQ Mid Freq", 200, 8000, 0.1, 0.35, 1000));
        t.push_back (floatParam ("eqHighGain", "EQ High Gain", -12, 12, 0.1, 1, 0));

        for (int n = 1; n <= 4; ++n)
        {
            const auto p = "lfo" + std::to_string (n);
            const auto name = "LFO " + std::to_string (n);
            t.push_back (floatParam (p + "Rate", name + " Rate", 0.01, 20, 0.01, 0.35, 1));
            t.push_back (choiceParam (p + "Shape", name + " Shape", { "Sine", "Triangle", "Saw", "Square", "S&H" }, 0));
            t.push_back (boolParam (p + "Sync", name + " Sync", false));
            t.push_back (choiceParam (p + "Division", name + " Division", divisions, 2));
            t.push_back (boolParam (p + "FreeRun", name + " Free Run", false));
        }

        // Ids count slots from 0 and names count from 1: modSlot0 is "Mod 1".
        for (int n = 0; n < 16; ++n)
        {
            const auto p = "modSlot" + std::to_string (n);
            const auto name = "Mod " + std::to_string (n + 1);
            t.push_back (choiceParam (p + "Src", name + " Source", modSources, 0));
            t.push_back (choiceParam (p + "Dst", name + " Dest", modDestinations, 0));
            t.push_back (floatParam (p + "Amt", name + " Amount", -1, 1, 0.01, 1, 0));
            t.push_back (boolParam (p + "On", name + " Enabled", false));
        }

        t.push_back (floatParam ("masterVol", "Master Volume", 0, 1, 0.001, 1, 0.8));
        t.push_back (floatParam ("stereoWidth", "Stereo Width", 0, 2, 0.001, 1, 1));
        t.push_back (floatParam ("oscMix", "Osc Mix", 0, 1, 0.001, 1, 0.5));
        t.push_back (choiceParam ("velocityCurve", "Velocity Curve", { "Linear", "Soft", "Hard", "Fixed" }, 0));

        return t;
    }

    /** The VST3 parameter id JUCE's wrapper derives from a parameter id string
        (its hash, top bit cleared for hosts that dislike negative ids). */
    juce::String hostIdFor (const std::string& id)
    {
        // The string's hash is cast to unsigned, masked to 31 bits and written as decimal text.
        // That text is compared with the host's parameter id string.
        return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
    }

    /** Normalised position of a plain value under the framework's skewed mapping. */
    double normalise (const Expected& e, double value)
    {
        // Only floats apply the skew exponent; ints, choices and bools map linearly. The range end
        // must differ from the start, or this divides by zero. For example, Master Tune 440 gives
        // (440 − 420) / 40 = 0.5.
        const auto proportion = (value - e.start) / (e.end - e.start);
        return e.kind == Kind::Float ? std::pow (proportion, e.skew) : proportion;
    }

    /** Plain value at a normalised position: start + (end − start) · p^(1/skew). */
    double denormalise (const Expected& e, double normalised)
    {
        // This inverts normalise for float rows, the only rows it is called for. For example, Amp
        // Attack at 0.5 gives 0.001 + 9.999 · 0.5^(1/0.35) ≈ 1.381 s.
        return e.start + (e.end - e.start) * std::pow (normalised, 1.0 / e.skew);
    }

    int decimalsOf (double interval)
    {
        int decimals = 0;
        // Counts the powers of ten needed to make the interval a whole number within 1e-9, capped
        // at 7. For example, 0.001 → 3, 0.1 → 1 and 1 → 0.
        while (decimals < 7 && std::abs (interval * std::pow (10.0, decimals) - std::round (interval * std::pow (10.0, decimals))) > 1.0e-9)
            ++decimals;
        return decimals;
    }

    int decimalsIn (const juce::String& text)
    {
        // Counts every character after the first '.'. Labels are empty (checked in the table
        // test), so only digits follow the point. For example, "20.0" → 1.
        return text.containsChar ('.') ? text.fromFirstOccurrenceOf (".", false, false).length() : 0;
    }

    std::string kindName (Kind k)
    {
        switch (k)
        {
            case Kind::Float:  return "float";
            case Kind::Int:    return "int";
            case Kind::Choice: return "choice";
            case Kind::Bool:   return "bool";
        }
        // Reached only for a value outside the four enumerators.
        return {};
    }

    /** The plug-in's own state block, out of the state a JUCE host saves. */
    std::unique_ptr<juce::XmlElement> pluginStateXml (juce::AudioPluginInstance& instance)
    {
        // The saved host state is JUCE binary XML. Its IComponent child holds the component state
        // as base64, which is binary XML again. Null is returned when any of these steps fails.
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);

        auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
            return {};

        juce::MemoryBlock component;
        if (! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
            return {};

        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    }
}

TEST (HostParameters, ExpectedTableHasTheDocumentedKindSplit)
{
    const auto table = expectedParameters();
    // This checks the table itself, before any comparison with the plug-in.
    ASSERT_EQ (table.size(), 172u);

    // Indexing by (int) kind depends on the enumerator order Float, Int, Choice, Bool.
    int counts[4] {};
    for (const auto& e : table)
        ++counts[(int) e.kind];

    EXPECT_EQ (counts[(int) Kind::Int], 7);
    EXPECT_EQ (counts[(int) Kind::Choice], 55);
    EXPECT_EQ (counts[(int) Kind::Bool], 30);
    EXPECT_EQ (counts[(int) Kind::Float], 80);
}

TEST (HostParameters, EveryParameterMatchesTheTableAsTheHostSeesIt)
{
    KV_LOAD_PLUGIN (plugin);
    const auto& params = plugin.instance->getParameters();
    const auto table = expectedParameters();
    // At least as many, not equal: the wrapper adds its bypass and MIDI controller parameters
    // after ours.
    ASSERT_GE (params.size(), (int) table.size());

    // The step count JUCE reports for a continuous parameter; float and int rows must report this.
    const auto continuous = juce::AudioProcessor::getDefaultNumParameterSteps();

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& e = table[i];
        // A failed cast or a null here stops the whole test at the first bad index.
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[(int) i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE ("host index " + std::to_string (i) + " " + e.id + " (" + kindName (e.kind) + ")");

        // The host index must equal the table position, so a reordering in the plug-in shows up
        // here.
        EXPECT_EQ (p->getParameterIndex(), (int) i);
        EXPECT_EQ (p->getParameterID(), hostIdFor (e.id));
        EXPECT_EQ (p->getName (1024).toStdString(), e.name);
        // Every one of our parameters is automatable and has no unit label, so getText returns a
        // bare number or choice text.
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getLabel(), juce::String());

        auto text = [p] (double normalised) { return p->getText ((float) normalised, 1024); };

        switch (e.kind)
        {
            case Kind::Float:
            {
                // Continuous to the host; the number is shown with the interval's decimals.
                EXPECT_EQ (p->getNumSteps(), continuous);
                EXPECT_NEAR (p->getDefaultValue(), normalise (e, e.defaultValue), 1.0e-5);

                // The range ends and the default must round-trip within half an interval. The
                // skewed midpoints allow just over a whole interval, because the value at that
                // position is snapped to the nearest step. For example, Amp Attack at 0.5 is ≈
                // 1.381 s.
                const auto tolerance = e.interval * 0.5 + 1.0e-9;
                EXPECT_NEAR (text (0.0).getDoubleValue(), e.start, tolerance);
                EXPECT_NEAR (text (1.0).getDoubleValue(), e.end, tolerance);
                // The midpoint lands where the skew puts it, snapped to the interval.
                EXPECT_NEAR (text (0.5).getDoubleValue(), denormalise (e, 0.5), e.interval * 1.01);
                EXPECT_NEAR (text (0.25).getDoubleValue(), denormalise (e, 0.25), e.interval * 1.01);
                EXPECT_NEAR (text (p->getDefaultValue()).getDoubleValue(), e.defaultValue, tolerance);
                // The text shows as many decimals as the interval has. For example, a cutoff of
                // "20.0" has one decimal for the 0.1 interval.
                EXPECT_EQ (decimalsIn (text (0.0)), decimalsOf (e.interval)) << text (0.0);
                break;
            }

            case Kind::Int:
            {
                // JUCE's int parameters are not discrete, so the wrapper publishes them without steps.
                EXPECT_EQ (p->getNumSteps(), continuous);
                EXPECT_NEAR (p->getDefaultValue(), normalise (e, e.defaultValue), 1.0e-5);

                const auto span = e.end - e.start;
                EXPECT_EQ (text (0.0), juce::String ((int) e.start));
                EXPECT_EQ (text (1.0), juce::String ((int) e.end));
                // A normalised value of 1/span is one integer step above the start. For example,
                // Coarse spans 48, so 1/48 reads "-23".
                EXPECT_EQ (text (1.0 / span), juce::String ((int) e.start + 1));
                EXPECT_EQ (text (p->getDefaultValue()), juce::String ((int) e.defaultValue));
                break;
            }

            case Kind::Choice:
            {
                const auto n = (int) e.choices.size();
                EXPECT_EQ (p->getNumSteps(), n);
                EXPECT_TRUE (p->isDiscrete());
                // A choice default normalises to index / (n − 1), the same mapping that
                // choiceParam sets up.
                EXPECT_NEAR (p->getDefaultValue(), e.defaultValue / (n - 1), 1.0e-5);

                // Every choice text must appear at its own normalised position c / (n − 1), in
                // table order.
                for (int c = 0; c < n; ++c)
                    EXPECT_EQ (text ((double) c / (n - 1)).toStdString(), e.choices[(size_t) c]) << "choice " << c;

                EXPECT_EQ (text (p->getDefaultValue()).toStdString(), e.choices[(size_t) e.defaultValue]);
                break;
            }

            case Kind::Bool:
            {
                EXPECT_EQ (p->getNumSteps(), 2);
                EXPECT_TRUE (p->isDiscrete());
                // A bool default is exactly 0 or 1, so an exact comparison is used.
                EXPECT_EQ (p->getDefaultValue(), (float) e.defaultValue);
                EXPECT_EQ (text (0.0), "Off");
                EXPECT_EQ (text (1.0), "On");
                break;
            }
        }
    }
}

TEST (HostParameters, HostIdsAreUniqueAndOursComeFirst)
{
    KV_LOAD_PLUGIN (plugin);
    const auto& params = plugin.instance->getParameters();

    // Collecting the ids into a set collapses duplicates. Equal sizes therefore mean every host id
    // is unique across all parameters, ours and the wrapper's.
    std::set<juce::String> ids;
    for (auto* p : params)
        ids.insert (dynamic_cast<juce::HostedAudioProcessorParameter*> (p)->getParameterID());
    EXPECT_EQ ((int) ids.size(), params.size());

    // After our 172: the wrapper's own bypass, then its 16 × 130 MIDI-controller parameters.
    ASSERT_EQ (params.size(), 172 + 1 + 16 * 130);
    EXPECT_EQ (params[172]->getName (1024), "Bypass");
    EXPECT_EQ (params[172]->getNumSteps(), 2);
    // The controller names carry a zero-based channel and controller number. The last, "15|129",
    // sits at index 172 + 2080 = 2252.
    EXPECT_EQ (params[173]->getName (1024), "MIDI CC 0|0");
    EXPECT_EQ (params[172 + 16 * 130]->getName (1024), "MIDI CC 15|129");

    // None of our parameters may take a name the wrapper uses for its own.
    for (int i = 0; i < 172; ++i)
        EXPECT_FALSE (params[i]->getName (1024).startsWith ("MIDI CC") || params[i]->getName (1024) == "Bypass") << i;
}

TEST (HostParameters, FreshStateHoldsEveryIdAtItsDefault)
{
    KV_LOAD_PLUGIN (plugin);
    // The state holds one PARAM child per parameter id under a single root tag.
    auto xml = pluginStateXml (*plugin.instance);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KVessikParameters");

    std::map<std::string, double> saved;
    // Map keys are ids, so a repeated id collapses into one entry and fails the size check below.
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        saved[child->getStringAttribute ("id").toStdString()] = child->getDoubleAttribute ("value");

    const auto table = expectedParameters();
    EXPECT_EQ (saved.size(), table.size());

    for (const auto& e : table)
    {
        const auto found = saved.find (e.id);
        ASSERT_NE (found, saved.end()) << e.id;
        // Saved values are plain units, not normalised positions. For example, Master Tune saves
        // 440 and Filter A Type saves index 1.
        EXPECT_NEAR (found->second, e.defaultValue, 1.0e-6) << e.id;
    }
}
