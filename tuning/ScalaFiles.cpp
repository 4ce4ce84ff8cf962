/*
 * Turns scale and keyboard-mapping text files into values and back. readTextFile loads a file's
 * bytes under a size bound and hands them to decodeText, which reads UTF-16, UTF-8 or Latin-1 into
 * one string. splitTrimmedLines cuts that string into trimmed lines for parseScale and
 * parseKeyboardMapping. These read numbers with readNumber, readInteger and isWholeNumber, and
 * report any refusal as a sentence in the result's error. For writing, toDescriptionLine,
 * formatFixed and isWritablePeriod shape the values, and writeTextFile stores the text with CR LF
 * line ends through a temporary file; the functions share no state.
 */
#include "tuning/ScalaFiles.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
    bool isBlank (char c) noexcept { return c == ' ' || c == '\t'; }

    /** The first value of a line: the text up to a blank or a comment. */
    juce::String firstValue (const juce::String& line)
    {
        // The shown callers pass lines from splitTrimmedLines, which are already trimmed, so a
        // value never comes out empty for a leading blank. "12 ! twelve" gives "12", and "5!x"
        // gives "5".
        return line.upToFirstOccurrenceOf (" ", false, false)
                   .upToFirstOccurrenceOf ("\t", false, false)
                   .upToFirstOccurrenceOf ("!", false, false);
    }

    /** Whether a value starts with a whole number (an optional sign and digits) that is the
        whole of its number: the digits do not run on into a fraction or an exponent ("12.5",
        "1e308"), which would make them another number. When a fraction is allowed, it may
        follow (and is then cut off), but no exponent. Text after the number is ignored. */
    bool isWholeNumber (const juce::String& value, bool allowFraction)
    {
        // "12" and "-3 keys" pass, while "12.5" and "1e308" fail. With allowFraction, "7.9" passes
        // (readInteger then gives 7) but "7.9e2" fails. "", "+" and ".5" fail because no digit
        // comes first.
        auto p = value.getCharPointer();
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '+' || *p == '-')
            ++p;

        bool digits = false;
        while (*p >= '0' && *p <= '9')
            ++p, digits = true;

        if (allowFraction && digits && *p == '.')
            for (++p; *p >= '0' && *p <= '9';)
                ++p;

        // Only the character right after the digits is checked, so "12abc" passes as 12.
        return digits && *p != '.' && *p != 'e' && *p != 'E';
    }

    juce::String quoted (const juce::String& line)
    {
        // Keeps an error message short when a line is long: only its first 40 characters are
        // shown.
        const auto shown = line.length() > 40 ? line.substring (0, 40) + "..." : line;
        return "\"" + shown + "\"";
    }

    constexpr char32_t replacementCharacter = 0xFFFD;

    // Encodes one code point in the one to four UTF-8 bytes its range needs. The callers here pass
    // only byte values, single UTF-16 units, NUL or combined surrogate pairs, all at most
    // U+10FFFF.
    void appendUtf8 (std::string& out, char32_t c)
    {
        if (c == 0)
            c = replacementCharacter; // a NUL is an unreadable character of its line

        if (c < 0x80)
        {
            out.push_back ((char) c);
        }
        else if (c < 0x800)
        {
            // For example, U+00E9 gives 0xC3 0xA9: the bits above the low six go after 0xC0, and
            // the low six go after 0x80.
            out.push_back ((char) (0xC0 | (c >> 6)));
            out.push_back ((char) (0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back ((char) (0xE0 | (c >> 12)));
            out.push_back ((char) (0x80 | ((c >> 6) & 0x3F)));
            out.push_back ((char) (0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back ((char) (0xF0 | (c >> 18)));
            out.push_back ((char) (0x80 | ((c >> 12) & 0x3F)));
            out.push_back ((char) (0x80 | ((c >> 6) & 0x3F)));
            out.push_back ((char) (0x80 | (c & 0x3F)));
        }
    }

    // Length of the well-formed UTF-8 sequence at data[i], or 0 when it is not one
    // (no overlong forms, no surrogates, nothing above U+10FFFF).
    size_t utf8SequenceLength (const unsigned char* data, size_t size, size_t i) noexcept
    {
        // ASCII is a single byte. Any other lead byte sets the length of its sequence and the
        // range allowed for the second byte.
        const unsigned char c = data[i];
        if (c < 0x80)
            return 1;

        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;

        // The narrowed second-byte ranges refuse overlong forms (after 0xE0 and 0xF0), UTF-16
        // surrogates (after 0xED) and code points past U+10FFFF (after 0xF4). 0xC0, 0xC1, 0xF5 and
        // above, and stray continuation bytes are never accepted as leads.
        if (c >= 0xC2 && c <= 0xDF)       length = 2;
        else if (c == 0xE0)               length = 3, low = 0xA0;
        else if (c == 0xED)               length = 3, high = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)  length = 3;
        else if (c == 0xF0)               length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)  length = 4;
        else if (c == 0xF4)               length = 4, high = 0x8F;
        else                              return 0;

        // The length test comes first, so a sequence cut off by the end of the data is refused
        // without reading past it.
        if (size - i < length || data[i + 1] < low || data[i + 1] > high)
            return 0;

        // Every byte after the second must be a plain continuation byte, 0x80 to 0xBF.
        for (size_t k = 2; k < length; ++k)
            if (data[i + k] < 0x80 || data[i + k] > 0xBF)
                return 0;

        return length;
    }

    bool isWellFormedUtf8 (const unsigned char* data, size_t size) noexcept
    {
        // One malformed sequence anywhere makes the whole buffer count as not UTF-8, and
        // decodeText then reads every byte as Latin-1.
        for (size_t i = 0; i < size;)
        {
            const auto length = utf8SequenceLength (data, size, i);
            if (length == 0)
                return false;
            i += length;
        }
        return true;
    }

    // Each unit needs two bytes, so an odd trailing byte is dropped. A surrogate that forms no
    // pair becomes U+FFFD.
    std::string utf16ToUtf8 (const unsigned char* data, size_t size, bool bigEndian)
    {
        std::string out;
        out.reserve (size);

        auto unitAt = [&] (size_t i) -> char32_t
        {
            return bigEndian ? (char32_t) ((data[i] << 8) | data[i + 1]) : (char32_t) (data[i] | (data[i + 1] << 8));
        };

        for (size_t i = 0; i + 1 < size; i += 2)
        {
            const char32_t unit = unitAt (i);

            // A high surrogate pairs only with a low surrogate that lies wholly inside the data.
            // For example, 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < size)
            {
                const char32_t next = unitAt (i + 2);
                if (next >= 0xDC00 && next <= 0xDFFF)
                {
                    appendUtf8 (out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    // Steps over the low surrogate; otherwise the next turn would decode it again
                    // as a lone unit.
                    i += 2;
                    continue;
                }
            }

            appendUtf8 (out, (unit >= 0xD800 && unit <= 0xDFFF) ? replacementCharacter : unit);
        }

        return out;
    }

    juce::String fromUtf8 (const std::string& utf8)
    {
        return juce::String (juce::CharPointer_UTF8 (utf8.data()), juce::CharPointer_UTF8 (utf8.data() + utf8.size()));
    }

    // What a reader may take for white space at the start of a line, in any locale
    // (the no-break space is not: it is what keeps a "!" off the start of a line).
    bool mayBeTrimmed (juce::juce_wchar c) noexcept
    {
        return c <= 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x2006)
            || (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000
            || (c != 0xA0 && juce::CharacterFunctions::isWhitespace (c));
    }
}

//==============================================================================
bool ScalaFiles::readTextFile (const juce::File& file, juce::String& text, juce::String& error)
{
    const auto shownName = "\"" + file.getFileName() + "\"";

    // These path checks give plain messages early. The checks on the opened descriptor below are
    // the ones that decide.
    if (file.isDirectory())
    {
        error = shownName + " is a folder, not a file.";
        return false;
    }

    if (! file.exists())
    {
        error = "The file " + shownName + " does not exist.";
        return false;
    }

    // Opened without blocking, so that a pipe does not wait for a writer; what was
    // opened is then checked, so nothing can be swapped in between.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
    {
        error = "The file " + shownName + " could not be opened: " + juce::String (std::strerror (errno)) + ".";
        return false;
    }

    // Closes the descriptor on every return below, the error paths included.
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    if (::fstat (fd, &info) != 0)
    {
        error = "The file " + shownName + " could not be read: " + juce::String (std::strerror (errno)) + ".";
        return false;
    }

    if (S_ISDIR (info.st_mode))
    {
        error = shownName + " is a folder, not a file.";
        return false;
    }

    // Pipes, devices and sockets are refused here, so the read loop only ever sees a regular file.
    if (! S_ISREG (info.st_mode))
    {
        error = shownName + " is not a regular file (it is a device, a pipe or a socket). "
                "Choose a scale or mapping file saved on disk.";
        return false;
    }

    // Sets the message and returns false, so each size check can end readTextFile with return
    // tooLarge().
    const auto tooLarge = [&]
    {
        error = shownName + " is larger than " + juce::String ((juce::int64) (maxFileBytes / (1024 * 1024)))
              + " MiB, far larger than any scale or mapping file; it was not read.";
        return false;
    };

    // A negative size is refused too; cast to size_t for reserve below, it would ask for a huge
    // allocation.
    if (info.st_size < 0 || (unsigned long long) info.st_size > (unsigned long long) maxFileBytes)
        return tooLarge();

    // The file may still grow while it is read: read no more than the bound allows.
    std::string bytes;
    bytes.reserve ((size_t) info.st_size);
    char chunk[65536];

    for (;;)
    {
        // Reads in 64 KiB pieces until read returns 0 at end of file.
        const auto count = ::read (fd, chunk, sizeof (chunk));

        if (count == 0)
            break;

        if (count < 0)
        {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR)
                continue;

            error = "The file " + shownName + " could not be read: " + juce::String (std::strerror (errno)) + ".";
            return false;
        }

        bytes.append (chunk, (size_t) count);

        // This is checked after each append, so at most one chunk beyond the bound is ever held.
        if (bytes.size() > maxFileBytes)
            return tooLarge();
    }

    // Decoding cannot fail, because malformed UTF-8 falls back to Latin-1; a file that was read
    // always yields text.
    text = decodeText (bytes.data(), bytes.size());
    return true;
}

juce::String ScalaFiles::decodeText (const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);

    // A byte-order mark selects UTF-16: FF FE is little-endian and FE FF is big-endian. The mark
    // itself is dropped before decoding.
    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return fromUtf8 (utf16ToUtf8 (bytes + 2, size - 2, bytes[0] == 0xFE));

    // A UTF-8 byte-order mark is dropped, so it does not become part of the first line.
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    {
        bytes += 3;
        size -= 3;
    }

    std::string utf8;
    // Leaves room for growth: a NUL becomes three bytes, and on the Latin-1 path every byte at
    // 0x80 or above becomes two.
    utf8.reserve (size + size / 8);

    if (isWellFormedUtf8 (bytes, size))
    {
        for (size_t i = 0; i < size; ++i)
        {
            // Bytes are copied as they are, except NUL, which appendUtf8 turns into U+FFFD.
            if (bytes[i] == 0)
                appendUtf8 (utf8, 0);
            else
                utf8.push_back ((char) bytes[i]);
        }
    }
    else
    {
        // Old scale archives hold Latin-1 descriptions; read those byte by byte.
        for (size_t i = 0; i < size; ++i)
            appendUtf8 (utf8, bytes[i]);
    }

    return fromUtf8 (utf8);
}

//==============================================================================
juce::StringArray ScalaFiles::splitTrimmedLines (const juce::String& text)
{
    // Splits at LF, CR LF or a lone CR and trims each line. "a\r\nb\rc\n" gives a, b and c, with
    // no empty line after the final break, while an empty text gives one empty line.
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto start = p;

    for (;;)
    {
        const auto c = *p;

        if (c == 0 || c == '\n' || c == '\r')
        {
            lines.add (juce::String (start, p).trim());

            if (c == 0)
                break;

            ++p;
            // CR LF counts as a single break, so a Windows file does not gain an empty line at
            // each break.
            if (c == '\r' && *p == '\n')
                ++p;

            start = p;

            // Stopping here keeps a break at the very end of the text from adding an empty last
            // line.
            if (*p == 0)
                break;
        }
        else
        {
            ++p;
        }
    }

    return lines;
}

//==============================================================================
double ScalaFiles::readNumber (std::string_view s) noexcept
{
    // For callers that need only the value: where the number ends, and whether it had a point, are
    // discarded.
    size_t end = 0;
    bool hasPoint = false;
    return readNumber (s, end, hasPoint);
}

double ScalaFiles::readNumber (std::string_view s, size_t& endOfNumber, bool& hasPoint) noexcept
{
    // A number is blanks, then a sign, digits, an optional point and fraction, and an exponent
    // only when digits follow the e. endOfNumber stays 0 when no digit is found, which lets a
    // caller tell "0" apart from text that is no number.
    endOfNumber = 0;
    hasPoint = false;
    size_t i = 0;
    while (i < s.size() && isBlank (s[i]))
        ++i;

    bool negative = false;
    // The sign is taken here because std::from_chars accepts no leading plus. The mantissa handed
    // to it starts after the sign.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';

    const size_t mantissaStart = i;
    size_t intDigits = 0, fracDigits = 0;

    while (i < s.size() && isDigit (s[i]))
        ++i, ++intDigits;

    if (i < s.size() && s[i] == '.')
    {
        hasPoint = true;
        ++i;
        while (i < s.size() && isDigit (s[i]))
            ++i, ++fracDigits;
    }

    // Text with no digit at all ("", "-", ".", "e5") reads as 0, with endOfNumber left at 0 and
    // hasPoint false.
    if (intDigits + fracDigits == 0)
    {
        hasPoint = false;
        return 0.0;
    }

    size_t end = i;
    long long exponent = 0;

    // An e with no digits after it ("2e", "2e+") is not part of the number: end stays before the
    // e, and "2e" reads as 2.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            negativeExponent = s[j++] == '-';

        if (j < s.size() && isDigit (s[j]))
        {
            while (j < s.size() && isDigit (s[j]))
            {
                // The exponent is kept only to choose between overflow and underflow, so it stops
                // growing at 100000 instead of overflowing. from_chars still parses every digit of
                // the text.
                if (exponent < 100000)
                    exponent = exponent * 10 + (s[j] - '0');
                ++j;
            }
            if (negativeExponent)
                exponent = -exponent;
            end = j;
        }
    }

    double value = 0.0;
    const auto* first = s.data() + mantissaStart;
    const auto* last = s.data() + end;
    const auto result = std::from_chars (first, last, value, std::chars_format::general);

    // For "123e400", the first significant digit gives magnitude 2, and 2 + 400 is above 0, so the
    // result is infinity. For "0.001e-400", the magnitude is -3, and -3 - 400 is below 0, so the
    // result is 0.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Decide between overflow and underflow from the position of the first
        // significant digit and the exponent.
        long long magnitude = 0;
        bool found = false;
        for (size_t k = 0; k < intDigits && ! found; ++k)
            if (first[k] != '0')
                magnitude = (long long) (intDigits - k - 1), found = true;
        for (size_t k = 0; k < fracDigits && ! found; ++k)
            if (first[intDigits + 1 + k] != '0')
                magnitude = -(long long) (k + 1), found = true;

        // A mantissa of only zeros finds no significant digit and gives 0, whatever its exponent.
        value = (found && magnitude + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    else if (result.ec != std::errc())
    {
        // Any other failure of from_chars reads as 0.
        value = 0.0;
    }

    endOfNumber = end;
    // The sign is applied last, so "-1e999" gives minus infinity and "-0" gives negative zero.
    return negative ? -value : value;
}

double ScalaFiles::readNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    return readNumber (std::string_view (utf8));
}

// Reads a sign and digits after blanks and ignores whatever follows. The result is clamped to the
// int range: "12.9" gives 12, "abc" and "" give 0, and "99999999999" gives INT_MAX.
int ScalaFiles::readInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t')
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    long long value = 0;

    while (*p >= '0' && *p <= '9')
    {
        // Accumulation stops once the value is past INT_MAX + 1, so a long run of digits cannot
        // overflow the long long. INT_MAX + 1 is still reached, so "-2147483648" gives INT_MIN.
        if (value <= (long long) INT_MAX + 1)
            value = value * 10 + (*p - '0');
        ++p;
    }

    if (negative)
        value = -value;

    return (int) juce::jlimit ((long long) INT_MIN, (long long) INT_MAX, value);
}

juce::String ScalaFiles::formatFixed (double value, int decimals)
{
    char buffer[512];
    // to_chars writes no terminator, so the length comes from result.ptr. If the digits do not fit
    // the buffer, JUCE's own formatting is used instead.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);

    if (result.ec != std::errc())
        return juce::String (value);

    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// Each C0 or C1 control, each DEL, and each line or paragraph separator becomes one space, so the
// text cannot span lines in a file. All other characters keep their UTF-8 bytes as they are.
juce::String ScalaFiles::toSingleLine (const juce::String& text)
{
    std::string line;
    line.reserve (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto* start = p.getAddress();
        const auto c = p.getAndAdvance();
        const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;

        if (control)
            line.push_back (' ');
        else
            line.append (start, (size_t) (p.getAddress() - start));
    }

    return fromUtf8 (line);
}

juce::String ScalaFiles::toDescriptionLine (const juce::String& name)
{
    const auto line = toSingleLine (name);
    auto p = line.getCharPointer();

    // For example, "  !tuned" has its leading blanks skipped and comes back as a no-break space
    // followed by "!tuned". Text with no such "!" is returned unchanged, leading characters
    // included.
    while (! p.isEmpty() && mayBeTrimmed (*p))
        ++p;

    // A reader would take a "!" here for the start of a comment, and then the count for the description.
    if (*p == '!')
        return juce::String::charToString (0x00A0) + juce::String (p);

    return line;
}

bool ScalaFiles::isWritablePeriod (double cents)
{
    // The period is checked as it would be written: formatted with six decimals and read back, it
    // must still be above 0. 0.0000004 prints as 0.000000 and is refused, as are NaN, infinity, 0
    // and negative values.
    return std::isfinite (cents) && readNumber (formatFixed (cents, 6)) > 0.0;
}

juce::String ScalaFiles::withCrLfLineEnds (const juce::String& text)
{
    // In UTF-8, a 0x0A byte is always a line feed. Each LF not already preceded by CR gets one, so
    // "a\nb\r\nc" becomes "a\r\nb\r\nc"; a lone CR is left as it is.
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();

    std::string converted;
    converted.reserve (size + size / 16 + 16);
    char previous = 0;

    for (size_t i = 0; i < size; ++i)
    {
        const char c = bytes[i];
        if (c == '\n' && previous != '\r')
            converted.push_back ('\r');
        converted.push_back (c);
        previous = c;
    }

    return fromUtf8 (converted);
}

bool ScalaFiles::writeTextFile (const juce::File& target, const juce::String& text)
{
    const auto converted = withCrLfLineEnds (text);
    const auto numBytes = converted.getNumBytesAsUTF8();
    // The target is replaced only in the final step, so a failure before it leaves the target as
    // it was.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        // The stream is scoped so that it is closed before the size check and the replacement
        // below.
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk())
            return false;

        if (! out.write (converted.toRawUTF8(), numBytes))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    // A short write (a full disk, a file size limit) does not always show in the stream's
    // status: only a temporary file that holds every byte may replace the target.
    if (temporary.getFile().getSize() != (juce::int64) numBytes)
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

//==============================================================================
juce::String ScalaFiles::nameFromPath (const juce::String& path)
{
    // "/scales/just.scl" gives "just", and a path with no separator is returned whole. A dot right
    // after the separator (".scl") or only in a folder name is not taken as an extension.
    const int separator = path.lastIndexOfChar (juce::File::getSeparatorChar());

    if (separator < 0)
        return path;

    const int dot = path.lastIndexOfChar ('.');

    if (dot >= separator + 2)
        return path.substring (separator + 1, dot);

    return path.substring (separator + 1);
}

ScalaFiles::ScaleFile ScalaFiles::parseScale (const juce::String& text)
{
    ScaleFile result;
    // Degree 0, the unison at 0 cents, is always the first interval, so a scale with any pitch has
    // at least two.
    result.intervals.push_back (0.0);

    if (text.trim().isEmpty())
    {
        result.error = "The file is empty.";
        return result;
    }

    bool haveDescription = false, haveCount = false;
    int count = 0, lineNumber = 0;
    juce::String firstSkipped;

    for (const auto& line : splitTrimmedLines (text))
    {
        ++lineNumber;

        // Comment lines are skipped everywhere, even before the description.
        if (line.startsWithChar ('!'))
            continue;

        // The first line that is not a comment is the description, even when it is empty.
        if (! haveDescription)
        {
            result.description = line;
            haveDescription = true;
            continue;
        }

        if (line.isEmpty())
            continue;

        if (! haveCount)
        {
            // "12 notes" gives 12, and text that is no number gives 0. noteCount is set even when
            // the count is then refused.
            count = readInteger (line);
            result.noteCount = count;
            haveCount = true;

            if (count > TuningEngine::maxDegreeCount)
            {
                result.error = "The scale has " + juce::String (count) + " notes; a scale may have at most "
                             + juce::String (TuningEngine::maxDegreeCount) + ".";
                return result;
            }
            continue;
        }

        const double cents = TuningEngine::parseScalaPitch (line);

        // Below 0, however far (even an overflow towards minus infinity): skipped.
        if (cents < 0.0)
        {
            if (firstSkipped.isEmpty())
                firstSkipped = "line " + juce::String (lineNumber) + " (" + quoted (line) + ")";
            continue;
        }

        // A NaN also ends up here, because it fails the test above.
        if (! std::isfinite (cents))
        {
            result.error = "The pitch on line " + juce::String (lineNumber) + " (" + quoted (line)
                         + ") is out of range: it does not give a finite number of cents.";
            return result;
        }

        result.intervals.push_back (cents);

        // Reading stops once count pitches are in, and a count of 0 or below still takes one
        // pitch. With a count of 12, intervals holds 13 values and later lines are ignored; fewer
        // pitches than the count is not an error.
        if ((int) result.intervals.size() - 1 >= std::max (count, 1))
            break;
    }

    // With only the unison, the message names the first thing the file lacks, in this order:
    // description, count, usable pitch.
    if (result.intervals.size() < 2)
    {
        if (! haveDescription)
            result.error = "The file holds no scale: it has no description line.";
        else if (! haveCount)
            result.error = "The scale has no note count and no pitches.";
        else if (firstSkipped.isNotEmpty())
            result.error = "The scale has no usable pitch; the first line that could not be used is " + firstSkipped
                         + ". A pitch is a ratio above 0 such as 3/2, or cents with a decimal point such as 701.955.";
        else
            result.error = "The scale has a note count but no pitch lines.";
    }
    else if (! isWritablePeriod (result.intervals.back()))
    {
        const double period = result.intervals.back();
        // A positive period too small to write is shown as JUCE formats it; 0 and below are shown
        // with six fixed decimals.
        result.error = "The last pitch of the scale (its period) is "
                     + (period > 0.0 ? juce::String (period) : formatFixed (period, 6))
                     + " cents; it must be at least 0.0000005 cents, the smallest period a scale file can hold.";
    }

    return result;
}

ScalaFiles::MappingFile ScalaFiles::parseKeyboardMapping (const juce::String& text)
{
    MappingFile result;

    // Blank and comment lines are dropped first, so the seven header values and the entries are
    // found by their position among the remaining lines.
    juce::StringArray lines;
    for (const auto& line : splitTrimmedLines (text))
        if (line.isNotEmpty() && ! line.startsWithChar ('!'))
            lines.add (line);

    if (lines.size() < 7)
    {
        result.error = "A keyboard mapping needs seven numbers before its entries (map size, first note, last note, "
                       "middle note, reference note, reference frequency, octave degree); this file has "
                     + juce::String (lines.size()) + ".";
        return result;
    }

    // A size written as anything but a whole number ("1e308", "12.5") is not the size it seems.
    const auto sizeText = firstValue (lines[0]);
    const int mapSize = readInteger (sizeText);

    if (! isWholeNumber (sizeText, false))
    {
        result.error = "The map size " + quoted (lines[0]) + " is not a whole number.";
        return result;
    }

    // "0" passes here and stands for twelve keys; below 0 or above the maximum is refused.
    if (mapSize < 0)
    {
        result.error = "The map size " + quoted (lines[0]) + " is negative: it must be 0 (twelve keys) to "
                     + juce::String (TuningEngine::maxKeyboardMapSize) + ".";
        return result;
    }

    if (mapSize > TuningEngine::maxKeyboardMapSize)
    {
        result.error = "The map size " + juce::String (mapSize) + " is larger than the "
                     + juce::String (TuningEngine::maxKeyboardMapSize) + " keys a mapping may have.";
        return result;
    }

    // Keys outside the keyboard are refused rather than clamped: a clamped key is not the
    // mapping the file describes.
    static constexpr const char* keyNames[] { "first note", "last note", "middle note", "reference note" };
    int keys[4] {};

    for (int i = 0; i < 4; ++i)
    {
        // The next four values are the first, last, middle and reference notes, in that order.
        // Each must be a whole number from 0 to 127.
        keys[i] = readInteger (lines[i + 1]);

        if (! isWholeNumber (firstValue (lines[i + 1]), false) || keys[i] < 0 || keys[i] > 127)
        {
            result.error = "The " + juce::String (keyNames[i]) + " " + quoted (lines[i + 1])
                         + " is not a key of the keyboard: it must be 0 to 127.";
            return result;
        }
    }

    size_t frequencyEnd = 0;
    bool frequencyHasPoint = false;
    const auto frequencyText = lines[5].toStdString();
    // The whole line is read, so text after the number does not change it. frequencyEnd tells a
    // written 0 apart from text with no number.
    const double referenceFrequency = readNumber (frequencyText, frequencyEnd, frequencyHasPoint);
    const auto hz = [] (double value) { return formatFixed (value, 0) + " Hz"; };
    const auto range = "it must be " + hz (TuningEngine::minReferenceFrequency) + " to "
                     + hz (TuningEngine::maxReferenceFrequency) + " (or 0 to follow A4).";

    // Only 0 means "follow A4": text that is no number ("NaN", "inf") is refused, not read as 0.
    if (frequencyEnd == 0)
    {
        result.error = "The reference frequency " + quoted (lines[5]) + " is not a number: " + range;
        return result;
    }

    // Accepted values are exactly 0, or a finite value from the minimum to the maximum. "-1" and
    // "1e999" (read as infinity) are refused.
    if (! std::isfinite (referenceFrequency) || referenceFrequency < 0.0
        || (referenceFrequency > 0.0 && (referenceFrequency < TuningEngine::minReferenceFrequency
                                         || referenceFrequency > TuningEngine::maxReferenceFrequency)))
    {
        result.error = "The reference frequency " + quoted (lines[5]) + " is outside the audible range a mapping may use: "
                     + range;
        return result;
    }

    auto& km = result.mapping;
    km.mapSize = mapSize;
    km.firstNote = keys[0];
    km.lastNote = keys[1];
    km.middleNote = keys[2];
    km.referenceNote = keys[3];
    km.referenceFrequency = referenceFrequency > 0.0 ? referenceFrequency : 0.0; // 0 (or -0): follow A4
    // The octave degree is stored as read, with no range check here.
    result.octaveDegreeRead = readInteger (lines[6]);

    // A map size of 0 means twelve keys, so twelve entries are read or filled.
    const int m = mapSize >= 1 ? mapSize : 12;
    km.mapping.clear();
    km.mapping.reserve ((size_t) m);

    // Entries beyond m are ignored, and the loop also ends when the lines run out.
    for (int i = 7; i < lines.size() && (int) km.mapping.size() < m; ++i)
    {
        // The entry is the first value of its line: "x" marks a key that is not mapped, anything
        // else must be a degree (a fraction is cut off). What is neither is refused: read as 0
        // or as unmapped it would play another note than the file asks for.
        const auto token = firstValue (lines[i]).toLowerCase();

        // The token is lowercased first, so "X" also marks a key that is not mapped, which is
        // stored as -1.
        if (token == "x")
        {
            km.mapping.push_back (-1);
            continue;
        }

        const int degree = readInteger (token);

        // With a fraction allowed, "3.0" and "3.7" both give degree 3, while "3e1" and "three" are
        // refused.
        if (! isWholeNumber (token, true) || degree < 0 || degree > TuningEngine::maxDegreeCount)
        {
            // The entry number counts mapping entries from 1, not lines of the file.
            result.error = "The mapping entry " + juce::String ((int) km.mapping.size() + 1) + " (" + quoted (lines[i])
                         + ") is not a degree of a scale: it must be 0 to " + juce::String (TuningEngine::maxDegreeCount)
                         + ", or x for a key that is not mapped.";
            return result;
        }

        km.mapping.push_back (degree);
    }

    // Missing entries take their own index as degree: a map size of 12 with five entries gets
    // degrees 5 to 11 for the rest.
    while ((int) km.mapping.size() < m)
        km.mapping.push_back ((int) km.mapping.size());

    // active is set only here, once every check has passed.
    km.active = true;
    return result;
}
