// The Tuning tab's views of the scale and the held notes the plug-in pushes.

/** The plug-in calls this (as window.updateHeldNotes) whenever the held notes or their frequencies change. */
export function updateHeldNotes(notes = [], freqs = []) {
}
