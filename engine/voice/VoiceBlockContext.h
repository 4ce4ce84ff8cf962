#pragma once

#include <array>

/** What every voice reads once per block from the instrument that plays it: the host's tempo,
    the phases of the four free-running LFOs and the channel's mod wheel and aftertouch (0..1).

    A plain value owned by the instrument, which fills it on the audio thread before the voices
    render each block; the voices hold a pointer to it and only read it. */
struct VoiceBlockContext
{
    double tempoBpm = 120.0;
    std::array<double, 4> freeRunLfoPhases {};
    float modWheel = 0.0f;
    float aftertouch = 0.0f;
};
