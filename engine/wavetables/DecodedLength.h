#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** How many samples a compressed stream really decodes to.

    The framework's FLAC and Ogg Vorbis readers take a stream's length from its header (the
    FLAC STREAMINFO block, the granule position of the last Ogg page) and read silence where
    the audio behind it ends early. These counts decode the stream with the same codec
    libraries the readers use and count what comes out, so a loader can tell the header's
    claim from the audio that is really there. */
namespace DecodedLength
{
    struct Count
    {
        juce::int64 claimed = 0; // samples per channel as the header states them; 0: none stated
        juce::int64 decoded = 0; // samples per channel that decode whole, counted up to the limit
    };

    /** Decodes FLAC frames from the stream's current position until `limit` samples are
        counted, the stream ends or a frame is damaged (the samples before it count).
        Nothing when the stream is no FLAC stream. */
    std::optional<Count> countFlac (juce::InputStream& stream, juce::int64 limit);

    /** The same for an Ogg Vorbis stream. */
    std::optional<Count> countOggVorbis (juce::InputStream& stream, juce::int64 limit);
}
