// The wavetable editor tab's script. Filled in with the wavetable editor.
