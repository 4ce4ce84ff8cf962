// The preset browser in the header: the current preset, previous and next, save, and the menu of
// every preset by category.

/** Starts the preset browser. */
export function initPresetBrowser() {
}
