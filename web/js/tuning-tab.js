// The Tuning tab: temperament, tonic, A4, stretch, scale editing, Scala files, the tuning
// library and the scale generators.

/** Starts the Tuning tab. */
export function initTuningTab() {
}
