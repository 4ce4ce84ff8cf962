// The oscillators' wavetable selectors and displays, the drop of audio files onto a display and
// the wavetable manager dialog.

/** Creates the two wavetable displays and selectors. */
export function initWavetableDisplays() {
}
