#include "engine/wavetables/AudioFileLayout.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
    using juce::int64;
    using juce::uint32;
    using juce::uint64;

    /** A chunk id as text: its four characters, or its hex value when they are not printable. */
    juce::String chunkName (const char id[4])
    {
        for (int i = 0; i < 4; ++i)
            if (id[i] < 32 || id[i] > 126)
                return "0x" + juce::String::toHexString (id, 4, 0);
        return "\"" + juce::String (id, 4) + "\"";
    }

    juce::String chunkOverclaim (const char id[4], uint64 claimed, int64 available)
    {
        return "the " + chunkName (id) + " chunk claims " + juce::String ((juce::int64) std::min<uint64> (claimed, (uint64) std::numeric_limits<int64>::max()))
               + " bytes but only " + juce::String (std::max<int64> (available, 0)) + " follow it";
    }

    bool readExactly (juce::InputStream& in, void* dest, int numBytes)
    {
        return in.read (dest, numBytes) == numBytes;
    }

    bool sameTag (const char* a, const char* b) { return std::memcmp (a, b, 4) == 0; }

    /** Walks the sub-chunks of a RIFF "LIST" body [start, end): each must fit inside it. */
    juce::String checkListBody (juce::InputStream& in, int64 start, int64 end)
    {
        for (int64 pos = start; pos + 8 <= end;)
        {
            char header[8];
            if (! in.setPosition (pos) || ! readExactly (in, header, 8))
                break;
            const auto length = (uint64) juce::ByteOrder::littleEndianInt (header + 4);
            if (length > (uint64) (end - pos - 8))
                return chunkOverclaim (header, length, end - pos - 8);
            pos += 8 + (int64) length + (int64) (length & 1);
        }
        return {};
    }
}

juce::String AudioFileLayout::findOverclaim (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    const auto total = stream.getTotalLength();
    if (total < 0)
        return {}; // no known length to bound anything by

    char magic[12] {};
    const auto got = stream.read (magic, (int) sizeof (magic));
    juce::String error;

    if (got == 12 && (sameTag (magic, "RIFF") || sameTag (magic, "RF64")) && sameTag (magic + 8, "WAVE"))
        error = checkRiff (stream, total - start, sameTag (magic, "RF64"));
    else if (got == 12 && sameTag (magic, "FORM") && (sameTag (magic + 8, "AIFF") || sameTag (magic + 8, "AIFC")))
        error = checkAiff (stream, total - start, sameTag (magic + 8, "AIFC"));
    else if (got >= 4 && (sameTag (magic, "fLaC") || std::memcmp (magic, "ID3", 3) == 0))
        error = checkFlac (stream, total, start);

    stream.setPosition (start);
    return error;
}

// Positions below are relative to the container's first byte (the stream is at 12 on entry).
juce::String AudioFileLayout::checkRiff (juce::InputStream& in, int64 total, bool isRf64)
{
    const auto base = in.getPosition() - 12;
    in.setPosition (base + 4);
    uint64 riffEnd = 8 + (uint64) (uint32) in.readInt();
    uint64 rf64DataSize = 0;
    int64 pos = 12;

    if (isRf64)
    {
        // RF64: the real sizes are in a "ds64" chunk that must come first: RIFF size, data size.
        char header[8];
        in.setPosition (base + pos);
        if (! readExactly (in, header, 8) || ! sameTag (header, "ds64"))
            return "the RF64 file has no \"ds64\" chunk";
        const auto length = (uint64) juce::ByteOrder::littleEndianInt (header + 4);
        if (length < 16 || length > (uint64) (total - pos - 8))
            return chunkOverclaim (header, length, total - pos - 8);
        riffEnd = 8 + std::min ((uint64) in.readInt64(), (uint64) std::numeric_limits<int64>::max());
        rf64DataSize = (uint64) in.readInt64();
        pos += 8 + (int64) length + (int64) (length & 1);
    }

    // One byte of slack: a writer may count the pad byte of an odd last chunk that it never wrote.
    if (riffEnd > (uint64) total + 1)
        return "the RIFF header claims " + juce::String ((int64) std::min<uint64> (riffEnd, (uint64) std::numeric_limits<int64>::max()))
               + " bytes but the file holds " + juce::String (total);

    const auto end = (int64) std::min<uint64> (riffEnd, (uint64) total);

    while (pos + 8 <= end)
    {
        char header[8];
        in.setPosition (base + pos);
        if (! readExactly (in, header, 8))
            break;

        uint64 length = (uint64) juce::ByteOrder::littleEndianInt (header + 4);
        if (isRf64 && sameTag (header, "data") && rf64DataSize > 0)
            length = rf64DataSize; // the reader takes the data size from "ds64"

        const auto available = end - pos - 8;
        if (length > (uint64) available)
            return chunkOverclaim (header, length, available);

        if (sameTag (header, "LIST"))
            if (auto error = checkListBody (in, base + pos + 12, base + pos + 8 + (int64) length); error.isNotEmpty())
                return error;

        pos += 8 + (int64) length + (int64) (length & 1);
    }

    return {};
}

juce::String AudioFileLayout::checkAiff (juce::InputStream& in, int64 total, bool isAifc)
{
    const auto base = in.getPosition() - 12;
    in.setPosition (base + 4);
    const uint64 formEnd = 8 + (uint64) (uint32) in.readIntBigEndian();

    if (formEnd > (uint64) total + 1)
        return "the FORM header claims " + juce::String ((int64) formEnd) + " bytes but the file holds " + juce::String (total);

    const auto end = (int64) std::min<uint64> (formEnd, (uint64) total);

    // What the "COMM" chunk claims (channels, sample frames, bits per sample, and for AIFC the
    // compression type) and how many sample bytes the "SSND" chunk holds after its offset.
    bool haveComm = false, haveSound = false, uncompressed = true;
    uint64 commFrames = 0, frameBytes = 0, soundBytes = 0;

    for (int64 pos = 12; pos + 8 <= end;)
    {
        char header[8];
        in.setPosition (base + pos);
        if (! readExactly (in, header, 8))
            break;

        const auto length = (uint64) juce::ByteOrder::bigEndianInt (header + 4);
        const auto available = end - pos - 8;
        if (length > (uint64) available)
            return chunkOverclaim (header, length, available);

        if (sameTag (header, "COMM") && ! haveComm)
        {
            // Channels (2 bytes), sample frames (4, unsigned), bits (2), rate (10); an AIFC file
            // follows them with its compression type (4) and compression name, a Pascal string:
            // a count byte and that many characters (23 bytes at least, 37 for "not
            // compressed"). The string's pad byte to an even length may be counted in the chunk
            // or left to the pad every odd-sized chunk gets; the bytes are the same either way.
            // A shorter chunk would have the reader take the next chunk's bytes for its fields.
            juce::uint8 comm[23] {};
            const int fixedPart = isAifc ? 23 : 18; // up to the AIFC name's count byte
            if (length >= (uint64) fixedPart && ! readExactly (in, comm, fixedPart))
                break;
            const uint64 needed = isAifc ? 23u + comm[22] : 18u;
            if (length < needed)
                return "the \"COMM\" chunk is " + juce::String ((int64) length) + " bytes, too short for an "
                       + (isAifc ? "AIFC" : "AIFF") + " file's " + juce::String ((int64) needed);

            const auto channels = (uint64) juce::ByteOrder::bigEndianShort (comm);
            const auto bits = (uint64) juce::ByteOrder::bigEndianShort (comm + 6);
            commFrames = (uint64) juce::ByteOrder::bigEndianInt (comm + 2);
            frameBytes = (channels * bits) >> 3; // as the reader counts a sample frame
            if (isAifc)
            {
                const char* type = reinterpret_cast<const char*> (comm + 18);
                uncompressed = sameTag (type, "NONE") || sameTag (type, "twos") || sameTag (type, "sowt")
                            || sameTag (type, "fl32") || sameTag (type, "FL32");
            }
            haveComm = true;
        }
        else if (sameTag (header, "SSND") && ! haveSound)
        {
            // Sound data: an offset and a block size, then the samples from that offset on.
            const auto offset = (uint64) (uint32) in.readIntBigEndian();
            if (length < 8 || offset > length - 8)
                return "the \"SSND\" chunk's sample offset " + juce::String ((int64) offset)
                       + " lies past its " + juce::String ((int64) length) + " bytes";
            soundBytes = length - 8 - offset;
            haveSound = true;
        }

        pos += 8 + (int64) length + (int64) (length & 1);
    }

    // Uncompressed sample frames take a fixed size: the frames claimed must all be there.
    if (haveComm && haveSound && uncompressed && frameBytes > 0 && commFrames > soundBytes / frameBytes)
        return "the \"COMM\" chunk claims " + juce::String ((int64) commFrames) + " sample frames but the \"SSND\" chunk holds "
               + juce::String ((int64) (soundBytes / frameBytes));

    return {};
}

juce::String AudioFileLayout::checkFlac (juce::InputStream& in, int64 total, int64 start)
{
    int64 pos = start;
    in.setPosition (pos);

    char id3[10];
    if (readExactly (in, id3, 10) && std::memcmp (id3, "ID3", 3) == 0)
    {
        // An ID3v2 tag before the stream: a 10-byte header, a "syncsafe" size (7 bits per byte)
        // and, when flagged, a 10-byte footer.
        const auto size = ((int64) (id3[6] & 0x7f) << 21) | ((int64) (id3[7] & 0x7f) << 14)
                        | ((int64) (id3[8] & 0x7f) << 7) | (int64) (id3[9] & 0x7f);
        pos += 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
        if (pos > total)
            return "the ID3 tag claims " + juce::String (size) + " bytes but the file holds " + juce::String (total - start);
    }

    char magic[4];
    in.setPosition (pos);
    if (! readExactly (in, magic, 4) || ! sameTag (magic, "fLaC"))
        return {}; // not FLAC: left to the decoders
    pos += 4;

    // Metadata blocks: a flag byte (bit 7: the last block) and a 24-bit big-endian length.
    for (bool last = false; ! last;)
    {
        juce::uint8 header[4];
        in.setPosition (pos);
        if (! readExactly (in, header, 4))
            return "the FLAC stream ends inside its metadata";

        last = (header[0] & 0x80) != 0;
        const auto length = ((int64) header[1] << 16) | ((int64) header[2] << 8) | (int64) header[3];
        const auto available = total - pos - 4;
        if (length > available)
            return "a FLAC metadata block claims " + juce::String (length) + " bytes but only "
                   + juce::String (std::max<int64> (available, 0)) + " follow it";
        pos += 4 + length;
    }

    return {};
}
