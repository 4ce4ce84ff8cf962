// The plug-in's parameters as the page's relays see them: the 172 parameters in host order
// (id, display name, kind, range, default, choices), and the relay lists the editor offers
// (141 slider relays, 30 toggle relays; "stereoWidth" has none). Kept in step with
// plugin/ParameterLayout.cpp and editor/PluginEditor.cpp by hand.

const divisionNames = ["1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/1D", "1/2D", "1/4D", "1/8D", "1/16D",
                       "1/32D", "1/1T", "1/2T", "1/4T", "1/8T", "1/16T", "1/32T"];
export const modSourceNames = ["None", "LFO1", "LFO2", "LFO3", "LFO4", "AmpEnv", "FilterEnv", "Velocity", "NoteNum",
                               "ModWheel", "Aftertouch"];
export const modDestNames = ["None", "OscA Pos", "OscB Pos", "FiltA Cut", "FiltB Cut", "FiltA Res", "FiltB Res",
                             "Osc Mix", "Sub Level", "Noise Level", "LFO1 Rate", "LFO2 Rate", "LFO3 Rate",
                             "LFO4 Rate", "OscA Detune", "OscB Detune", "OscA Pan", "OscB Pan", "Reverb Mix",
                             "Delay Mix", "Chorus Mix", "Dist Mix", "Master Vol", "Pitch", "OscA Warp", "OscB Warp"];

const list = [];
const float = (id, name, start, end, interval, skew, def) =>
    list.push({ id, name, kind: "float", start, end, interval, skew, default: def });
const int = (id, name, start, end, def) => list.push({ id, name, kind: "int", start, end, interval: 1, skew: 1, default: def });
const choice = (id, name, choices, defIndex) =>
    list.push({ id, name, kind: "choice", start: 0, end: choices.length - 1, interval: 1, skew: 1, default: defIndex, choices });
const bool = (id, name, def) => list.push({ id, name, kind: "bool", default: def });

for (const p of ["oscA", "oscB"]) {
    const base = "Osc " + p.slice(-1);
    int(p + "Table", base + " Wavetable", 0, 27, 0);
    float(p + "Pos", base + " Position", 0, 1, 0.001, 1, 0);
    float(p + "Level", base + " Level", 0, 1, 0.001, 1, p === "oscA" ? 0.8 : 0);
    float(p + "Pan", base + " Pan", -1, 1, 0.01, 1, 0);
    int(p + "Coarse", base + " Coarse", -24, 24, 0);
    float(p + "Fine", base + " Fine", -100, 100, 0.1, 1, 0);
    float(p + "Phase", base + " Phase", 0, 1, 0.001, 1, 0);
    int(p + "Unison", base + " Unison", 1, 8, 1);
    float(p + "Detune", base + " Detune", 0, 1, 0.001, 1, 0.2);
    float(p + "Width", base + " Width", 0, 1, 0.001, 1, 0.5);
    choice(p + "WarpType", base + " Warp Type", ["Off", "Sync", "Bend", "FM", "Window"], 0);
    float(p + "WarpAmt", base + " Warp Amount", 0, 1, 0.001, 1, 0);
}
choice("subShape", "Sub Shape", ["Sine", "Triangle", "Saw", "Square"], 0);
choice("subOctave", "Sub Octave", ["-1 Oct", "-2 Oct", "-3 Oct", "-4 Oct"], 0);
float("subLevel", "Sub Level", 0, 1, 0.001, 1, 0);
choice("noiseType", "Noise Type", ["White", "Pink", "Brown", "Digital", "Vinyl", "Wind"], 0);
float("noiseLevel", "Noise Level", 0, 1, 0.001, 1, 0);
choice("subRouting", "Sub Routing", ["Post-Filter", "Pre-Filter"], 0);
float("ampAttack", "Amp Attack", 0.001, 10, 0.001, 0.35, 0.01);
float("ampDecay", "Amp Decay", 0.001, 10, 0.001, 0.35, 0.3);
float("ampSustain", "Amp Sustain", 0, 1, 0.001, 1, 0.7);
float("ampRelease", "Amp Release", 0.001, 20, 0.001, 0.3, 0.5);
float("filtAttack", "Filter Attack", 0.001, 10, 0.001, 0.35, 0.01);
float("filtDecay", "Filter Decay", 0.001, 10, 0.001, 0.35, 0.5);
float("filtSustain", "Filter Sustain", 0, 1, 0.001, 1, 0.5);
float("filtRelease", "Filter Release", 0.001, 20, 0.001, 0.3, 0.5);
float("filtAEnvDepth", "Filter A Env Depth", -1, 1, 0.01, 1, 0);
float("filtBEnvDepth", "Filter B Env Depth", -1, 1, 0.01, 1, 0);
for (const p of ["filtA", "filtB"]) {
    const base = "Filter " + p.slice(-1);
    choice(p + "Type", base + " Type", ["LP12", "LP24", "HP12", "HP24", "BP12", "BP24", "Notch"], 1);
    float(p + "Cutoff", base + " Cutoff", 20, 20000, 0.1, 0.25, 20000);
    float(p + "Res", base + " Resonance", 0, 1, 0.001, 1, 0);
    float(p + "Drive", base + " Drive", 0, 1, 0.001, 1, 0);
    float(p + "KeyTrack", base + " KeyTrack", 0, 1, 0.001, 1, 0);
}
choice("filtRouting", "Filter Routing", ["Serial", "Parallel"], 0);
choice("tuningPreset", "Tuning Preset", ["12-TET", "Pythagorean", "Zarlino", "Meantone 1/4", "Werckmeister III",
                                         "Kirnberger III", "Vallotti", "Well Tempered", "Just Intonation",
                                         "Bohlen-Pierce", "Custom"], 0);
choice("tonic", "Tonic", ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"], 0);
float("masterTune", "Master Tune", 420, 460, 0.1, 1, 440);
float("octaveStretch", "Octave Stretch", 0.95, 1.25, 0.001, 1, 1);
int("pitchBendRange", "Pitch Bend Range", 1, 48, 2);
choice("glideMode", "Glide Mode", ["Off", "Legato", "Always"], 0);
float("glideTime", "Glide Time", 0.001, 5, 0.001, 0.35, 0.1);
bool("reverbBypass", "Reverb Bypass", false);
float("reverbSize", "Reverb Size", 0, 1, 0.001, 1, 0.5);
float("reverbDamp", "Reverb Damping", 0, 1, 0.001, 1, 0.5);
float("reverbPredelay", "Reverb Pre-delay", 0, 200, 0.1, 0.5, 20);
float("reverbMix", "Reverb Mix", 0, 1, 0.001, 1, 0);
float("reverbModDepth", "Reverb Mod Depth", 0, 1, 0.001, 1, 0.3);
float("reverbModRate", "Reverb Mod Rate", 0.1, 5, 0.01, 0.5, 1);
bool("delayBypass", "Delay Bypass", false);
float("delayTime", "Delay Time", 0.001, 2, 0.001, 0.35, 0.375);
float("delayFeedback", "Delay Feedback", 0, 0.95, 0.001, 1, 0.3);
bool("delaySync", "Delay Sync", false);
choice("delayMode", "Delay Mode", ["Normal", "PingPong"], 0);
float("delayMix", "Delay Mix", 0, 1, 0.001, 1, 0);
bool("chorusBypass", "Chorus Bypass", false);
float("chorusRate", "Chorus Rate", 0.1, 10, 0.01, 0.4, 1);
float("chorusDepth", "Chorus Depth", 0, 1, 0.001, 1, 0.5);
float("chorusMix", "Chorus Mix", 0, 1, 0.001, 1, 0);
bool("distBypass", "Distortion Bypass", false);
choice("distType", "Distortion Type", ["SoftClip", "HardClip", "Tube", "Fold"], 0);
float("distDrive", "Distortion Drive", 0, 1, 0.001, 1, 0);
float("distMix", "Distortion Mix", 0, 1, 0.001, 1, 0);
bool("eqBypass", "EQ Bypass", false);
float("eqLowGain", "EQ Low Gain", -12, 12, 0.1, 1, 0);
float("eqMidGain", "EQ Mid Gain", -12, 12, 0.1, 1, 0);
float("eqMidFreq", "EQ Mid Freq", 200, 8000, 0.1, 0.35, 1000);
float("eqHighGain", "EQ High Gain", -12, 12, 0.1, 1, 0);
for (let n = 1; n <= 4; ++n) {
    float(`lfo${n}Rate`, `LFO ${n} Rate`, 0.01, 20, 0.01, 0.35, 1);
    choice(`lfo${n}Shape`, `LFO ${n} Shape`, ["Sine", "Triangle", "Saw", "Square", "S&H"], 0);
    bool(`lfo${n}Sync`, `LFO ${n} Sync`, false);
    choice(`lfo${n}Division`, `LFO ${n} Division`, divisionNames, 2);
    bool(`lfo${n}FreeRun`, `LFO ${n} Free Run`, false);
}
for (let n = 0; n < 16; ++n) {
    choice(`modSlot${n}Src`, `Mod ${n + 1} Source`, modSourceNames, 0);
    choice(`modSlot${n}Dst`, `Mod ${n + 1} Dest`, modDestNames, 0);
    float(`modSlot${n}Amt`, `Mod ${n + 1} Amount`, -1, 1, 0.01, 1, 0);
    bool(`modSlot${n}On`, `Mod ${n + 1} Enabled`, false);
}
float("masterVol", "Master Volume", 0, 1, 0.001, 1, 0.8);
float("stereoWidth", "Stereo Width", 0, 2, 0.001, 1, 1);
float("oscMix", "Osc Mix", 0, 1, 0.001, 1, 0.5);
choice("velocityCurve", "Velocity Curve", ["Linear", "Soft", "Hard", "Fixed"], 0);

list.forEach((p, index) => { p.index = index; });

/** Every parameter in host order. */
export const parameters = list;
/** Parameter by id. */
export const parameterById = new Map(list.map((p) => [p.id, p]));

/** The slider relays, in the editor's order. */
export const sliderRelayIds = [
    ...["oscA", "oscB"].flatMap((p) => ["Table", "Pos", "Level", "Pan", "Coarse", "Fine", "Phase", "Unison", "Detune",
                                        "Width", "WarpType", "WarpAmt"].map((s) => p + s)),
    "subShape", "subOctave", "subLevel", "noiseType", "noiseLevel", "subRouting",
    "ampAttack", "ampDecay", "ampSustain", "ampRelease",
    "filtAttack", "filtDecay", "filtSustain", "filtRelease", "filtAEnvDepth", "filtBEnvDepth",
    ...["filtA", "filtB"].flatMap((p) => ["Type", "Cutoff", "Res", "Drive", "KeyTrack"].map((s) => p + s)),
    "filtRouting",
    "tuningPreset", "tonic", "masterTune", "octaveStretch", "pitchBendRange", "glideMode", "glideTime",
    "reverbSize", "reverbDamp", "reverbPredelay", "reverbMix", "reverbModDepth", "reverbModRate",
    "delayTime", "delayFeedback", "delayMode", "delayMix",
    "chorusRate", "chorusDepth", "chorusMix",
    "distType", "distDrive", "distMix",
    "eqLowGain", "eqMidGain", "eqMidFreq", "eqHighGain",
    ...[1, 2, 3, 4].flatMap((n) => [`lfo${n}Rate`, `lfo${n}Shape`, `lfo${n}Division`]),
    ...Array.from({ length: 16 }, (_, n) => [`modSlot${n}Src`, `modSlot${n}Dst`, `modSlot${n}Amt`]).flat(),
    "masterVol", "oscMix", "velocityCurve",
];

/** The toggle relays, in the editor's order. */
export const toggleRelayIds = [
    "delaySync",
    ...[1, 2, 3, 4].map((n) => `lfo${n}Sync`),
    ...[1, 2, 3, 4].map((n) => `lfo${n}FreeRun`),
    "reverbBypass", "delayBypass", "chorusBypass", "distBypass", "eqBypass",
    ...Array.from({ length: 16 }, (_, n) => `modSlot${n}On`),
];

/** Normalised value of a plain value, the way the page's slider state reads it. */
export function normalise(p, plain) {
    return Math.pow((plain - p.start) / (p.end - p.start), p.skew);
}
