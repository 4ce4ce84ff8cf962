#pragma once

#include <array>
#include <atomic>

/** Per-note tuning offsets in semitones, one per MIDI note, 0 meaning none. Written by the
    note-expression path on the audio thread, taken (exchanged with 0) by a voice whose note
    starts. */
using NoteTuningTable = std::array<std::atomic<double>, 128>;
