#pragma once

#include <juce_core/juce_core.h>

/** The container sizes of an audio file, checked before a decoder sees it.

    The framework's readers trust the sizes a file declares: a WAV "bext" chunk that claims
    2 GB is allocated and read whole, and a "data" chunk that claims more than the file holds
    reads as silence past the real end. This walk reads only the chunk headers of RIFF/RF64
    WAVE, AIFF/AIFC and FLAC files and refuses a file in which a container, a chunk or a
    sub-chunk claims more bytes than the file holds, an AIFF "COMM" chunk too short for its
    fields, and an uncompressed AIFF whose "COMM" chunk claims more sample frames than its
    "SSND" chunk holds. Other formats (Ogg pages carry their own bounded sizes) pass
    unchecked here; how many samples a FLAC or Ogg Vorbis stream really holds is only known
    by decoding it (DecodedLength). */
class AudioFileLayout
{
public:
    /** An empty string when every declared size fits inside the stream's bytes; otherwise why
        the file is refused. Leaves the stream at its start. */
    static juce::String findOverclaim (juce::InputStream& stream);

private:
    static juce::String checkRiff (juce::InputStream& stream, juce::int64 total, bool isRf64);
    static juce::String checkAiff (juce::InputStream& stream, juce::int64 total, bool isAifc);
    static juce::String checkFlac (juce::InputStream& stream, juce::int64 total, juce::int64 start);
};
