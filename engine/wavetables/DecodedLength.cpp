/*
 * Counts the samples per channel that a FLAC or Ogg Vorbis stream really decodes to, by driving
 * libFLAC and libvorbisfile through callbacks that read, seek and tell on a juce::InputStream. For
 * FLAC, the callbacks share one FlacCounting record. The metadata callback stores the STREAMINFO
 * total as the claim, the write callback adds each frame's block size to the decoded count, and
 * the error callback marks the stream damaged so that later frames stop counting. countFlac steps
 * the decoder one frame at a time so it can stop at the limit. countOggVorbis reads float blocks
 * of at most 4096 samples until it reaches the limit or the decoder stops giving samples.
 */
#include "engine/wavetables/DecodedLength.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace
{
    using juce::int64;

    //==============================================================================
    struct FlacCounting
    {
        juce::InputStream& in;
        DecodedLength::Count count;
        bool damaged = false; // a frame failed to decode: nothing after it counts
    };

    FLAC__StreamDecoderReadStatus flacRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& state = *static_cast<FlacCounting*> (data);
        // The request is capped at INT_MAX because InputStream::read takes an int; libFLAC asks
        // again for whatever it still needs.
        const auto got = state.in.read (buffer, (int) std::min<size_t> (*bytes, INT_MAX));
        // Zero or a negative result is reported as end of stream with no bytes, so a failing
        // stream ends decoding instead of being retried.
        if (got <= 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        *bytes = (size_t) got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    FLAC__StreamDecoderSeekStatus flacSeek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        auto& in = static_cast<FlacCounting*> (data)->in;
        // When the length is unknown, the negative total converts to a very large unsigned value,
        // so only setPosition decides whether the seek succeeds.
        return offset <= (FLAC__uint64) in.getTotalLength() && in.setPosition ((int64) offset)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    FLAC__StreamDecoderTellStatus flacTell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) static_cast<FlacCounting*> (data)->in.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    FLAC__StreamDecoderLengthStatus flacLength (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        const auto total = static_cast<FlacCounting*> (data)->in.getTotalLength();
        // A negative total means the stream cannot tell its length, so libFLAC is told that length
        // queries are unsupported.
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    FLAC__bool flacEof (const FLAC__StreamDecoder*, void* data)
    {
        return static_cast<FlacCounting*> (data)->in.isExhausted();
    }

    FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
    {
        auto& state = *static_cast<FlacCounting*> (data);
        // A frame reported damaged comes out as silence: it and what follows are not audio.
        if (! state.damaged)
            state.count.decoded += (int64) frame->header.blocksize;
        // Decoding continues even after damage; the loop in countFlac reads the damaged flag and
        // stops stepping.
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        // Only STREAMINFO carries the total; a total of 0 there passes through as Count's "none
        // stated".
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<FlacCounting*> (data)->count.claimed = (int64) metadata->data.stream_info.total_samples;
    }

    void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        // Lost sync is also what junk after the last frame (a trailing tag) gives; the frames
        // before it were whole. Anything else means a frame that does not decode.
        if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
            static_cast<FlacCounting*> (data)->damaged = true;
    }

    struct FlacDecoderDeleter
    {
        // Lets unique_ptr free the decoder on every return path, including the early nullopt
        // returns.
        void operator() (FLAC__StreamDecoder* d) const noexcept { FLAC__stream_decoder_delete (d); }
    };

    //==============================================================================
    size_t oggRead (void* buffer, size_t size, size_t count, void* data)
    {
        if (size == 0)
            return 0;
        const auto bytes = std::min<size_t> (size * count, INT_MAX);
        const auto got = static_cast<juce::InputStream*> (data)->read (buffer, (int) bytes);
        return got > 0 ? (size_t) got / size : 0;
    }

    int oggSeek (void* data, ogg_int64_t offset, int whence)
    {
        auto& in = *static_cast<juce::InputStream*> (data);
        if (whence == SEEK_CUR)
            offset += in.getPosition();
        else if (whence == SEEK_END)
            offset += in.getTotalLength();
        return offset >= 0 && in.setPosition (offset) ? 0 : -1;
    }

    long oggTell (void* data)
    {
        return (long) static_cast<juce::InputStream*> (data)->getPosition();
    }
}

namespace DecodedLength
{
std::optional<Count> countFlac (juce::InputStream& stream, int64 limit)
{
    std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter> decoder (FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return std::nullopt;

    // The count starts at zero claimed and zero decoded, and damaged starts false.
    FlacCounting state { stream, {} };
    if (FLAC__stream_decoder_init_stream (decoder.get(), flacRead, flacSeek, flacTell, flacLength, flacEof, flacWrite,
                                          flacMetadata, flacError, &state)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::nullopt;

    if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()))
        return state.count; // no metadata that decodes: nothing is there

    // The limit is checked only between frames, so decoded can pass it by up to one block. For
    // example, with a limit of 1000 and 4096-sample blocks, the first frame counts 4096 and the
    // loop ends.
    while (! state.damaged && state.count.decoded < limit)
    {
        const auto decodedBefore = state.count.decoded;
        const auto positionBefore = stream.getPosition();

        // process_single handles at most one frame or metadata block per call, which is what lets
        // the limit be checked between frames.
        if (! FLAC__stream_decoder_process_single (decoder.get()))
            break;

        const auto decoderState = FLAC__stream_decoder_get_state (decoder.get());
        // At END_OF_STREAM or ABORTED no further frame will come, so stepping again would only
        // spin.
        if (decoderState == FLAC__STREAM_DECODER_END_OF_STREAM || decoderState == FLAC__STREAM_DECODER_ABORTED)
            break;

        // A step that neither reads nor decodes would repeat for ever.
        if (state.count.decoded == decodedBefore && stream.getPosition() == positionBefore)
            break;
    }

    // The count gathered so far is returned whichever condition ended the loop.
    FLAC__stream_decoder_finish (decoder.get());
    return state.count;
}

std::optional<Count> countOggVorbis (juce::InputStream& stream, int64 limit)
{
    ov_callbacks callbacks {};
    callbacks.read_func = oggRead;
    callbacks.seek_func = oggSeek;
    // With no close callback, ov_clear leaves the stream open; it stays the caller's.
    callbacks.close_func = nullptr;
    callbacks.tell_func = oggTell;

    OggVorbis_File file {};
    // The stream itself is the datasource handed to every callback; nullptr and 0 mean that no
    // bytes were read ahead of time.
    if (ov_open_callbacks (&stream, &file, nullptr, 0, callbacks) != 0)
        return std::nullopt;

    Count count;
    // ov_pcm_total with -1 totals every logical bitstream and returns a negative error code when
    // it cannot, for example on an unseekable stream; the max turns that into 0, meaning no claim.
    count.claimed = std::max<int64> ((int64) ov_pcm_total (&file, -1), 0);

    // As the framework's reader reads: until the decoder gives nothing more (a hole or the end).
    while (count.decoded < limit)
    {
        float** pcm = nullptr;
        int section = 0;
        // Asking for at most the remaining samples keeps decoded from passing the limit. For
        // example, with a limit of 5000, the first call asks for 4096 and the next asks for at
        // most 904.
        const auto got = ov_read_float (&file, &pcm, (int) std::min<int64> (limit - count.decoded, 4096), &section);
        if (got <= 0)
            break;
        // got counts samples per channel and may be less than requested; a short block just leads
        // to another call.
        count.decoded += got;
    }

    // Frees the decoder's state on both the early-stop path and the normal path.
    ov_clear (&file);
    return count;
}
}
