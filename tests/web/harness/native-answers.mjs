// Default answers of the 54 native functions, shaped like a fresh plug-in's: JSON text in a
// string where the function gives JSON text, booleans, numbers, plain strings, or null for a
// void result. Each entry is a value or a function (params) => value. Tests override entries
// per page (openPage({ answers })) or later (native.answer(name, value)).
import { modDestNames, modSourceNames } from "./parameters.mjs";

/** Fixed-point text with `digits` decimals, as the native side writes numbers. */
export const fixed = (value, digits) => Number(value).toFixed(digits);
/** "[a,b,...]" of numbers with `digits` decimals. */
export const numberArray = (values, digits) => "[" + values.map((v) => fixed(v, digits)).join(",") + "]";
/** "[\"a\",...]" of names. */
export const nameArray = (names) => "[" + names.map((n) => JSON.stringify(n)).join(",") + "]";

const equalTemperament = Array.from({ length: 13 }, (_, i) => i * 100);
const sineFrame = Array.from({ length: 256 }, (_, i) => Math.sin((2 * Math.PI * i) / 256));

export const factoryTableNames = [
    "Saw", "Square", "Triangle", "Sine", "PWM Sweep", "Supersaw", "Sync Sweep",
    "FM E.Piano", "FM Bell", "FM Metallic", "Wavefold", "Bitcrush",
    "Vowel Morph", "Choir Pad", "Vocal Lead", "Formant Filter",
    "Harmonic Series", "Spectral Tilt", "Odd Harmonics", "Harmonic Stretch", "Comb Sweep", "Vessik Spectrum",
    "Breath", "Plucked String", "Church Bell", "Organ Sweep", "Wind", "Filtered Noise",
];
const factoryTableCategory = (i) => (i < 7 ? "Analog" : i < 12 ? "Digital" : i < 16 ? "Formant" : i < 22 ? "Spectral" : "Organic");

export const defaultPresetList = {
    Pads: ["Glass Harp", "Slow Tide"],
    Lead: ["Brass Ember"],
    Bass: ["Deep Root"],
};

export function defaultAnswers() {
    return {
        // tuning
        getTuningIntervals: numberArray(equalTemperament, 6),
        setTuningIntervals: true,
        getTuningName: "12-TET Standard",
        setSingleInterval: true,
        setTonicNote: true,
        getTonicNote: 0,
        getMasterTune: 440,
        setMasterTune: true,
        getOctaveStretch: 1,
        setOctaveStretch: true,
        setTemperamentPreset: true,
        getTemperamentPreset: 0,
        loadScalaFile: null,
        loadKBMFile: false,
        saveScalaFile: null,
        saveKBMFile: null,
        generateEDO: ([divisions = 12, period = 1200] = []) =>
            numberArray(Array.from({ length: divisions + 1 }, (_, i) => (i * period) / divisions), 6),
        generateHarmonicSeries: ([low = 8, high = 16] = []) =>
            numberArray(Array.from({ length: high - low + 1 }, (_, i) => 1200 * Math.log2((low + i) / low)), 6),
        generateRank2: ([generator = 701.955, period = 1200, count = 7] = []) =>
            numberArray([0, ...Array.from({ length: count - 1 }, (_, i) => ((i + 1) * generator) % period).sort((a, b) => a - b), period], 6),
        getEmbeddedTuningList:
            '[{"id":"just/5limit","name":"5-limit Just","category":"Just Intonation","noteCount":12,"period":1200.0},' +
            '{"id":"edo/19","name":"19-EDO","category":"Equal Divisions","noteCount":19,"period":1200.0}]',
        getEmbeddedTuningCategories: nameArray(["Historical", "Just Intonation", "Equal Divisions", "Non-Octave", "World"]),
        loadEmbeddedTuning: true,
        applyGeneratedScale: true,
        exportTuningHTML: false,
        // wavetables
        getWavetableFrame: numberArray(sineFrame, 4),
        getWavetableInfo: ([table = 0] = []) =>
            `{"numFrames":64,"shapeName":"${factoryTableNames[table] ?? ""}","category":"${factoryTableCategory(table)}","numTables":28}`,
        getWavetableFrameForPosition: numberArray(sineFrame, 4),
        getUserWavetableList: "[]",
        importUserWavetable: '{"success":false}',
        importUserWavetableData: '{"success":false,"error":"Import failed"}',
        selectUserWavetable: true,
        clearUserWavetableOverride: true,
        deleteUserWavetable: false,
        getActiveOscInfo: ([osc = 0] = []) => `{"isUser":false,"factoryIndex":0,"name":"Saw","numFrames":64}`,
        getActiveOscFrame: numberArray(sineFrame, 4),
        getModSourceNames: nameArray(modSourceNames),
        getModDestNames: nameArray(modDestNames),
        startWavetableEditor: `{"numFrames":64,"harmonics":${numberArray(Array.from({ length: 128 }, (_, i) => (i === 0 ? 1 : 0)), 4)}}`,
        stopWavetableEditor: null,
        getEditorFrameWaveform: numberArray(sineFrame, 4),
        getFrameHarmonics: ([, count = 128] = []) => numberArray(Array.from({ length: count }, (_, i) => (i === 0 ? 1 : 0)), 4),
        setFrameHarmonics: numberArray(sineFrame, 4),
        applyFrameOperation: true,
        saveEditedWavetable: ([name] = []) => (name ? `{"success":true,"name":${JSON.stringify(name)}}` : '{"success":false}'),
        getAllEditorFrameWaveforms: "[]",
        // presets
        getPresetListWithCategories: JSON.stringify(defaultPresetList),
        getCurrentPreset: "Default",
        loadPresetFromCategory: true,
        loadPresetByName: true,
        selectNextPreset: "Default",
        selectPreviousPreset: "Default",
        savePreset: true,
        deletePreset: false,
        isFactoryPreset: false,
    };
}

/** The 54 names in the editor's registration order. */
export const nativeFunctionNames = [
    "getTuningIntervals", "setTuningIntervals", "getTuningName", "setSingleInterval", "setTonicNote", "getTonicNote",
    "getMasterTune", "setMasterTune", "getOctaveStretch", "setOctaveStretch", "setTemperamentPreset",
    "getTemperamentPreset", "loadScalaFile", "loadKBMFile", "saveScalaFile", "saveKBMFile", "generateEDO",
    "generateHarmonicSeries", "generateRank2", "getEmbeddedTuningList", "getEmbeddedTuningCategories",
    "loadEmbeddedTuning", "applyGeneratedScale", "getWavetableFrame", "getWavetableInfo",
    "getWavetableFrameForPosition", "exportTuningHTML", "getUserWavetableList", "importUserWavetable",
    "importUserWavetableData", "selectUserWavetable", "clearUserWavetableOverride", "deleteUserWavetable",
    "getActiveOscInfo", "getActiveOscFrame", "getModSourceNames", "getModDestNames", "startWavetableEditor",
    "stopWavetableEditor", "getEditorFrameWaveform", "getFrameHarmonics", "setFrameHarmonics", "applyFrameOperation",
    "saveEditedWavetable", "getAllEditorFrameWaveforms", "getPresetListWithCategories", "getCurrentPreset",
    "loadPresetFromCategory", "loadPresetByName", "selectNextPreset", "selectPreviousPreset", "savePreset",
    "deletePreset", "isFactoryPreset",
];
